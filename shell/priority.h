// Process_Priority: 1 "High", 2 "Normal", 3 "Low" as the process's nice value.
#pragma once
#include <string>

namespace tessaly {

// Empty when the priority was set, else why not (an ordinary user may not raise
// it); the current priority then stays. Threads started later inherit it.
std::string SetProcessPriority(int process_priority);

}  // namespace tessaly
