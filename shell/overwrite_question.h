// The question before a command replaces files that exist: their names, "Yes"
// to replace them, "No" (the default) to leave everything as it is.
#pragma once
#include <string>
#include <vector>

class QWidget;

namespace tessaly {

// True when nothing exists or the user chose to replace what does.
bool ConfirmReplace(QWidget* parent, const std::vector<std::string>& existing);

}  // namespace tessaly
