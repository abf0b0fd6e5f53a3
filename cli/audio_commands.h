// The audio commands of the headless driver: `ac3` decodes a bare AC-3 file to a
// WAV file through the program's decoder; `prescale` runs the Pre-Scale Decision
// over the sources and prints the gain it decides and the peak it measured.
#pragma once

#include "cli/options.h"

namespace tessaly {

// Both return the process exit code (0 success, 1 failure, 130 interrupted).
int RunAc3Command(const CliOptions& o);
int RunPreScaleCommand(const CliOptions& o);

}  // namespace tessaly
