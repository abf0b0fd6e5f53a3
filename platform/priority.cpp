/*
 * Turns a priority code into a nice value relative to the one found at the first call, and asks
 * the system for a change only when the current value differs.
 */
#include "platform/priority.h"

#include <sys/resource.h>

#include <cerrno>
#include <mutex>

#include "project/setting_codes.h"

namespace tessaly {

bool SetProcessPriority(int process_priority) {
  static std::once_flag once;
  static int started_with = 0;
  std::call_once(once, [] {
    // A nice value may itself be -1, so only errno shows a failure.
    errno = 0;
    const int v = getpriority(PRIO_PROCESS, 0);
    started_with = errno == 0 ? v : 0;
  });
  int nice = started_with;
  if (process_priority == kPriorityHigh) nice = started_with - 5 < -20 ? -20 : started_with - 5;
  else if (process_priority == kPriorityLow) nice = 19;
  else if (process_priority != kPriorityNormal) return false;
  errno = 0;
  if (getpriority(PRIO_PROCESS, 0) == nice && errno == 0) return true;
  return setpriority(PRIO_PROCESS, 0, nice) == 0;
}

}  // namespace tessaly
