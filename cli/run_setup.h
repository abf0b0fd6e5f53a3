// What every run of the headless driver starts from: the settings given with --set,
// the sources opened in order, and the marked range.
#pragma once
#include <string>

#include "cli/options.h"

namespace tessaly {

struct Engine;

// Empty on success, else the message to print.
std::string PrepareEngine(Engine& e, const CliOptions& o);

// SIGINT, SIGTERM and SIGHUP stop the run as the Stop command does (a second one
// ends the program at once). Installed by RunToEnd; the ac3 command polls
// StopSignal itself.
void CatchStopSignals();
// The signal that asked for a stop, 0 when none.
int StopSignal();
// Exit status of a stopped run: 128 + that signal.
int StoppedStatus();

// Runs the prepared run on its worker until it ends, stopping it on a signal.
void RunToEnd(Engine& e);

// Prints "tessaly-cli: MESSAGE" on stderr; returns the exit status 1.
int Fail(const std::string& message);

}  // namespace tessaly
