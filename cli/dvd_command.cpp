/*
 * Reads the folder's DVD structure and prints its description; a failed read returns through Fail
 * with the reader's message.
 */
#include "cli/dvd_command.h"

#include <cstdio>

#include "cli/run_setup.h"
#include "input/dvd_structure.h"

namespace tessaly {

int RunDvdCommand(const CliOptions& o) {
  DvdStructure dvd;
  std::string error;
  if (!ReadDvdStructure(o.sources[0], &dvd, &error)) return Fail(error);
  std::fputs(DescribeDvd(dvd).c_str(), stdout);
  return 0;
}

}  // namespace tessaly
