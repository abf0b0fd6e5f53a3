#include "cli/run_setup.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <filesystem>

#include "input/dvd_run.h"
#include "project/ini_file.h"
#include "run/engine.h"

namespace tessaly {

namespace {

std::atomic<int> g_stop_signal{0};
static_assert(std::atomic<int>::is_always_lock_free);

// What RunToEnd sleeps on: a byte written by a stop signal's handler or by the
// worker's end (ConsoleWindow::WorkerEnded). Both ends non-blocking; a full pipe
// already holds a wake-up.
int g_wake[2] = {-1, -1};

void Wake() {
  const int saved = errno;  // also called from a signal handler
  const char byte = 1;
  if (g_wake[1] >= 0) (void)!::write(g_wake[1], &byte, 1);
  errno = saved;
}

// Blocks until a wake-up is written, then takes every one written so far.
void WaitForWake() {
  pollfd p{g_wake[0], POLLIN, 0};
  while (::poll(&p, 1, -1) < 0 && errno == EINTR) {
  }
  char bytes[64];
  while (::read(g_wake[0], bytes, sizeof bytes) > 0) {
  }
}

extern "C" void OnStopSignal(int n) {
  g_stop_signal = n;
  std::signal(n, SIG_DFL);  // a second one ends the program at once
  Wake();
}

}  // namespace

void CatchStopSignals() {
  if (g_wake[0] < 0 && ::pipe2(g_wake, O_CLOEXEC | O_NONBLOCK) != 0) g_wake[0] = g_wake[1] = -1;
  for (const int n : {SIGINT, SIGTERM, SIGHUP}) std::signal(n, OnStopSignal);
}

void WakeRunToEnd() { Wake(); }

int StopSignal() { return g_stop_signal; }

int StoppedStatus() { return 128 + (g_stop_signal ? g_stop_signal.load() : SIGINT); }

int Fail(const std::string& message) {
  std::fprintf(stderr, "tessaly-cli: %s\n", message.c_str());
  return 1;
}

void RunToEnd(Engine& e, const RunRequest& request) {
  RunToEnd(e, [&] { StartRun(e, request); });
}

void RunToEnd(Engine& e, const std::function<void()>& start) {
  CatchStopSignals();
  start();
  // A wake-up written between a look and the wait is still in the pipe.
  while (!WorkerEnded(e)) {
    if (g_stop_signal) RequestStop(e);
    if (g_wake[0] < 0) break;  // no pipe: the join below waits for the end
    WaitForWake();
  }
  WaitForWorker(e);
  TakeRunResults(e);
}

void WarnUnreadIni(IniReading r, const CliOptions& o) {
  if (r == IniReading::Unreadable)
    std::fprintf(stderr, "tessaly-cli: Warning: cannot read %s; the default settings apply\n", o.ini.c_str());
}

void LoadIniOption(Engine& e, const CliOptions& o) {
  if (!o.ini.empty()) WarnUnreadIni(LoadIni(e, o.ini), o);
}

std::string ApplySetOptions(Engine& e, const CliOptions& o) {
  for (const auto& [key, value] : o.settings)
    if (std::string error = SetIniKey(e.settings, e.window_state, key, value); !error.empty()) return error;
  // An iDCT_Algorithm given on the command line is taken as it is (the variants are
  // compared that way); stored settings are brought in line with the processor.
  bool idct_given = false;
  for (const auto& kv : o.settings) idct_given |= kv.first == "iDCT_Algorithm";
  if (!idct_given) NormaliseIdct(e.settings, e.cpu);
  if (o.decode_threads >= 0) e.settings.decode_threads = o.decode_threads;
  e.window->ApplySettingsToMenus(e.settings);
  return {};
}

namespace {

// A source name as an absolute path (as the desktop program keeps them), so that a
// project or session written from it opens from any folder. "." components go;
// ".." stays, since it means what the folder it follows leads to.
std::string AbsoluteName(const std::string& name) {
  if (name.empty() || name[0] == '/') return name;
  std::error_code error;
  std::filesystem::path p = std::filesystem::absolute(name, error);
  if (error) return name;
  std::filesystem::path out;
  for (const auto& part : p)
    if (part != ".") out /= part;
  return out.string();
}

}  // namespace

std::string PrepareEngine(Engine& e, const CliOptions& o) {
  LoadIniOption(e, o);
  if (std::string error = ApplySetOptions(e, o); !error.empty()) return error;

  // A DVD folder (or its VIDEO_TS.IFO): one of its titles, over its cells.
  if (o.title > 0 || (o.sources.size() == 1 && !DvdFolderOf(o.sources[0]).empty())) {
    if (o.sources.size() != 1) return "--title takes one DVD folder";
    if (o.has_range) return "--range cannot be given with a DVD title (the title gives the range)";
    std::string error;
    if (!OpenDvdTitle(e, AbsoluteName(o.sources[0]), o.title, &error)) return error;
    return {};
  }
  for (const std::string& name : o.sources) {
    std::string error;
    if (!AddSource(e.sources, AbsoluteName(name), &error)) {
      CloseSources(e.sources);
      return error == "File not found or bad file format !" ? error + " (" + name + ")" : error;
    }
  }
  RebuildSourceList(e);

  const int last = e.sources.count() - 1;
  Location& l = e.range.location;
  if (o.has_range) {
    if (o.range[0] > last || o.range[2] > last) return "--range names a file beyond the sources";
    l = {o.range[0], o.range_sectors[0], o.range[2], o.range_sectors[1]};
  } else {
    // Sectors are 32-bit in the project file: a last file beyond 8 TiB is covered
    // up to sector FFFFFFFF.
    l = {0, 0, last, std::min<int64_t>(e.sources.sizes[last] / kSectorSize, 0xFFFFFFFFll)};
  }
  return {};
}

}  // namespace tessaly
