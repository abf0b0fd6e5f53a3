// The open and save dialogs: eight kinds, each with its filter and "All Files (*.*)".
#pragma once
#include <functional>
#include <string>

class QWidget;

namespace tessaly {

enum class FileKind { SaveAvi, SaveProject, SaveWav, SaveSession, OpenProject, OpenSources, OpenWav, OpenSession };

// The chosen name, empty when cancelled. Save kinds return it without the kind's
// own extension when the user typed it (the caller appends it).
std::string AskFileName(QWidget* parent, FileKind kind);

// Answers the dialogs instead of the user (tests): the name as typed, or empty to
// cancel. An empty function restores the dialogs.
void SetFileDialogAnswer(std::function<std::string(FileKind)> answer);

}  // namespace tessaly
