// Fuzz target: project files through libtessaly-serve's reader and the frames it
// serves from them. The first byte picks the form: even, the bytes follow a
// header naming a small fixture stream (so that the settings, the Location and
// the group lines meet a real stream); odd, the bytes are the whole file. A few
// frames are then served: the first, the last and some the bytes choose.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "serve/tessaly_serve.h"

namespace {

const std::string& Fixture() {
  static const std::string path = std::string(TESSALY_SOURCE_DIR) + "/tests/fixtures/es_progressive_420.m2v";
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  std::string text;
  if (data[0] % 2 == 0)
    text = "TessalyProjectFile\n1\n" + std::to_string(Fixture().size()) + " " + Fixture() + "\n";
  text.append(reinterpret_cast<const char*>(data + 1), size - 1);
  const int fd = memfd_create("project", 0);
  if (fd < 0) return 0;
  if (write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
    close(fd);
    return 0;
  }
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  tessaly_serve* s = nullptr;
  if (tessaly_serve_open(path.c_str(), data[0] & 2 ? TESSALY_SERVE_RGB24 : TESSALY_SERVE_YUY2, &s) ==
      TESSALY_SERVE_OK) {
    tessaly_serve_info info;
    tessaly_serve_get_info(s, &info);
    std::vector<uint8_t> frame(info.frame_bytes);
    std::vector<int64_t> picks = {0, info.frame_count - 1, info.frame_count, -1};
    for (size_t i = 1; i < size && picks.size() < 8; i += size / 4 + 1) picks.push_back(data[i] % info.frame_count);
    for (int64_t n : picks) tessaly_serve_get_frame(s, n, frame.data(), frame.size());
  }
  tessaly_serve_close(s);
  close(fd);
  return 0;
}
