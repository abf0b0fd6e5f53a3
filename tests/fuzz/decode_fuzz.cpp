// Fuzz target: any bytes as one elementary or program stream, decoded in full
// (slices, macroblocks, coefficients, vectors, predictions) with the inverse DCT
// chosen by the first byte.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "run/engine.h"

using namespace tessaly;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const int idct = 1 + data[0] % 5;
  data += 1;
  size -= 1;
  const int fd = memfd_create("source", 0);
  if (fd < 0) return 0;
  for (size_t done = 0; done < size;) {
    const ssize_t w = write(fd, data + done, size - done);
    if (w <= 0) break;
    done += static_cast<size_t>(w);
  }
  {
    Engine e;
    e.settings.iDCT_Algorithm = idct;
    AddSource(e.sources, "/proc/self/fd/" + std::to_string(fd));
    RebuildSourceList(e);
    if (e.sources.count() > 0) {
      e.range.location = {0, 0, 0, e.sources.sizes[0] / kSectorSize + 2};
      e.run.run_mode = kFullRange;
      e.raw_frame_sink = [](uint8_t* const*, const PictureInfo&, int) {};
      try {
        RunWorker(e);
      } catch (const RunEnded&) {
      }
    }
  }
  close(fd);
  return 0;
}
