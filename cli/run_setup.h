// What every run of the headless driver starts from: the settings given with --set,
// the sources opened in order, and the marked range.
#pragma once
#include <string>

#include "cli/options.h"

namespace tessaly {

struct Engine;

// Empty on success, else the message to print.
std::string PrepareEngine(Engine& e, const CliOptions& o);

}  // namespace tessaly
