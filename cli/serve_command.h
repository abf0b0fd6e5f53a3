// `tessaly-cli serve`: the frames of a project file through libtessaly-serve, as
// `frames` writes them (YUV4MPEG2 4:2:2, or raw BGR with --rgb).
#pragma once

#include "cli/options.h"

namespace tessaly {

// Returns the process exit code (0 success, 1 failure).
int RunServeCommand(const CliOptions& o);

}  // namespace tessaly
