/*
 * Sets the nice value of the caller and returns a refusal as text; a setting other than 1 or 3
 * counts as Normal, in the value and the message alike.
 */
#include "shell/priority.h"

#include <cerrno>
#include <cstring>
#include <sys/resource.h>

namespace tessaly {

std::string SetProcessPriority(int process_priority) {
  const int nice = process_priority == 1 ? -10 : process_priority == 3 ? 19 : 0;
  if (setpriority(PRIO_PROCESS, 0, nice) == 0) return {};
  const char* names[] = {"High", "Normal", "Low"};
  const int i = process_priority >= 1 && process_priority <= 3 ? process_priority - 1 : 1;
  return std::string(names[i]) + " priority refused: " + std::strerror(errno);
}

}  // namespace tessaly
