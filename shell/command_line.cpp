/*
 * Maps argv[1] to an action and takes argv[2] as its file unchecked; further arguments are
 * ignored, and every early return leaves the action None.
 */
#include "shell/command_line.h"

#include <cstring>

namespace tessaly {

CommandLine ParseCommandLine(int argc, char** argv) {
  CommandLine c;
  if (argc < 3) return c;
  if (!std::strcmp(argv[1], "/preview")) c.action = CommandLineSwitch::Preview;
  else if (!std::strcmp(argv[1], "/saveavi")) c.action = CommandLineSwitch::SaveAvi;
  else if (!std::strcmp(argv[1], "--open")) c.action = CommandLineSwitch::Open;
  else return c;
  c.session = argv[2];
  return c;
}

}  // namespace tessaly
