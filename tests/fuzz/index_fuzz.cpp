// Fuzz target: any bytes, as one to three sources, through the indexing run
// (stream-type detection, demultiplexers, header layer, project values).
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "run/engine.h"

using namespace tessaly;

namespace {

std::string MemoryFile(const uint8_t* data, size_t size) {
  const int fd = memfd_create("source", 0);
  if (fd < 0) return {};
  size_t done = 0;
  while (done < size) {
    const ssize_t w = write(fd, data + done, size - done);
    if (w <= 0) break;
    done += static_cast<size_t>(w);
  }
  return "/proc/self/fd/" + std::to_string(fd);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  // First byte: file count (1..3), transport name, cut positions.
  const int files = 1 + data[0] % 3;
  const bool ts_name = data[0] & 0x80;
  data += 1;
  size -= 1;
  std::vector<std::string> paths;
  std::vector<int> fds;
  size_t pos = 0;
  for (int i = 0; i < files; ++i) {
    const size_t n = i == files - 1 ? size - pos : (size - pos) / static_cast<size_t>(files - i) + (data[0] % 7);
    const size_t take = std::min(n, size - pos);
    paths.push_back(MemoryFile(data + pos, take));
    pos += take;
  }
  {
    Engine e;
    for (const std::string& p : paths) AddSource(e.sources, p);
    if (ts_name && !e.sources.names.empty()) e.sources.names[0] += ".ts";  // only the name test looks at it
    RebuildSourceList(e);
    if (e.sources.count() > 0) {
      const int last = e.sources.count() - 1;
      e.range.location = {0, 0, last, e.sources.sizes[last] / kSectorSize};
      e.project.count_only = true;
      e.run.run_mode = kFullRange;
      e.run.project_writing = 1;
      ApplyRunRequest(e, CurrentRequest(e));
      CatchRunEnd(e, RunThread::kWorker, [&e] { RunWorker(e); });
    }
  }
  for (const std::string& p : paths) close(std::stoi(p.substr(p.rfind('/') + 1)));
  return 0;
}
