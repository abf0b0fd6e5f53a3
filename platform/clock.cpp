/*
 * Counts whole milliseconds from steady_clock's arbitrary epoch, so only differences matter.
 */
#include "platform/clock.h"
#include <chrono>

namespace tessaly {
int64_t NowMilliseconds() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}
}
