// The program's command line: "/preview SESSION" or "/saveavi SESSION".
#pragma once
#include <string>

namespace tessaly {

enum class CommandLineSwitch { None, Preview, SaveAvi };

struct CommandLine {
  CommandLineSwitch action = CommandLineSwitch::None;
  std::string session;
};

// The first two words: the switch, compared in full and case-sensitively, and the
// session file. Fewer words or another switch: nothing to do.
CommandLine ParseCommandLine(int argc, char** argv);

}  // namespace tessaly
