// tessaly-cli dvd FOLDER: the titles of a DVD folder.
#pragma once
#include "cli/options.h"

namespace tessaly {

int RunDvdCommand(const CliOptions& o);

}  // namespace tessaly
