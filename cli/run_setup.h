// What every run of the headless driver starts from: the settings given with --set,
// the sources opened in order, and the marked range.
#pragma once
#include <functional>
#include <string>

#include "cli/options.h"
#include "project/ini_file.h"
#include "run/run_request.h"

namespace tessaly {

struct Engine;

// Empty on success, else the message to print.
std::string PrepareEngine(Engine& e, const CliOptions& o);

// The two steps of the settings in PrepareEngine: --ini FILE when given (a warning
// when it cannot be read: its defaults apply), then every --set in order and
// iDCT_Algorithm in line with the processor unless --set gave it, the process
// priority following.
void LoadIniOption(Engine& e, const CliOptions& o);
std::string ApplySetOptions(Engine& e, const CliOptions& o);
void WarnUnreadIni(IniReading r, const CliOptions& o);

// SIGINT, SIGTERM and SIGHUP stop the run as the Stop command does (a second one
// ends the program at once). Installed by RunToEnd; the ac3 command, which runs
// no worker, looks at StopSignal between its frames.
void CatchStopSignals();
// The signal that asked for a stop, 0 when none.
int StopSignal();
// Exit status of a stopped run: 128 + that signal.
int StoppedStatus();

// Runs `request` on its worker until it ends, stopping it on a signal. Sleeps until
// a stop signal or the worker's end wakes it (the worker's window must call
// WakeRunToEnd from WorkerEnded, as ConsoleWindow does).
void RunToEnd(Engine& e, const RunRequest& request);
// The same for another worker, started by `start` (a Process WAV job).
void RunToEnd(Engine& e, const std::function<void()>& start);
// Wakes RunToEnd to look again (safe from any thread).
void WakeRunToEnd();

// Prints "tessaly-cli: MESSAGE" on stderr; returns the exit status 1.
int Fail(const std::string& message);

}  // namespace tessaly
