#pragma once
#include <cstdint>

namespace tessaly {
// Milliseconds of a monotonic clock.
int64_t NowMilliseconds();
}
