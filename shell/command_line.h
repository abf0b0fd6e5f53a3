// The program's command line: "/preview SESSION" or "/saveavi SESSION".
#pragma once
#include <string>

namespace tessaly {

// Open: "--open FILE", how the desktop entry hands over a file (opened as if dropped).
enum class CommandLineSwitch { None, Preview, SaveAvi, Open };

struct CommandLine {
  CommandLineSwitch action = CommandLineSwitch::None;
  std::string session;
};

// The first two words: the switch, compared in full and case-sensitively, and the
// session (or, for "--open", any) file. Fewer words or another switch: nothing to do.
CommandLine ParseCommandLine(int argc, char** argv);

}  // namespace tessaly
