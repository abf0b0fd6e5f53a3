// tessaly-cli wav: one Process WAV job from the command line.
#pragma once
#include "cli/options.h"

namespace tessaly {

int RunWavCommand(const CliOptions& o);

}  // namespace tessaly
