// The process priority class of Process_Priority.
#pragma once

namespace tessaly {

// 1 "High", 2 "Normal", 3 "Low" (idle). Sets the nice value of the calling thread,
// which the threads it starts afterwards inherit: "Normal" is the value the program
// started with, "High" five steps above it (only with the privilege to raise it),
// "Low" the lowest. Best effort: false when the system refused.
bool SetProcessPriority(int process_priority);

}  // namespace tessaly
