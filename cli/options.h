// Command line of the headless driver.
#pragma once
#include <string>
#include <utility>
#include <vector>

namespace tessaly {

struct CliOptions {
  std::string command;                 // "info", "project", "frames", "decode", "prescale", "ac3"
  std::string output_base;             // -o BASE
  std::vector<std::pair<std::string, std::string>> settings;  // --set KEY=VALUE
  bool has_range = false;
  int range[4] = {};                   // --range SF,SS,EF,ES (sectors in hexadecimal)
  long long range_sectors[2] = {};
  bool quiet = false;
  bool raw = false;                    // frames --raw: the decoder's frames as they are
  std::vector<std::string> sources;
};

// Empty string on success, otherwise the message to print.
std::string ParseCommandLine(int argc, char** argv, CliOptions& out);

extern const char kUsage[];

}  // namespace tessaly
