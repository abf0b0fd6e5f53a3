// Fuzz target: any bytes as an ini file and as a session file. The ini is read as
// LoadIni reads it (with a screen, so that the position check runs) and written back;
// the session is loaded from a file, its sources opened when they name files, and
// saved again.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "project/ini_file.h"
#include "project/session_file.h"
#include "run/engine.h"

using namespace tessaly;

namespace {

class Screen : public NullWindow {
 public:
  bool ScreenSize(int& w, int& h) const override {
    w = 1280, h = 720;
    return true;
  }
};

std::string TempPath() {
  static std::string path = [] {
    char name[] = "/tmp/tessaly-ini-fuzz.XXXXXX";
    const int fd = mkstemp(name);
    if (fd >= 0) close(fd);
    return std::string(name);
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = TempPath();
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);

  Engine e;
  Screen screen;
  e.window = &screen;
  LoadIni(e, path);
  const int* p = e.window_state.Window_Position;
  if (p[0] < 0 || p[1] < 0 || p[0] + 100 > 1280 || p[1] + 100 > 720) std::abort();
  (void)IniText(e.settings, e.window_state);

  const LoadSessionResult r = LoadSession(e, path, size & 1, size & 2);
  if (r.sources_opened != (e.sources.count() > 0)) std::abort();
  const Location& l = e.range.location;
  if (r.sources_opened && (l.start_file < 0 || l.end_file >= e.sources.count())) std::abort();
  (void)SessionText(e);
  return 0;
}
