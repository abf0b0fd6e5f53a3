// Fuzz target: any bytes as one elementary or program stream, decoded in full
// (slices, macroblocks, coefficients, vectors, predictions) with the inverse DCT
// chosen by the first byte, and every frame converted to output frames with the
// colour space, field operation, clip and resize chosen by the second.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "run/engine.h"

using namespace tessaly;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const int idct = 1 + data[0] % 5;
  const int sizes = ((data[0] / 5) & 1) * 8;
  const int output = data[1];
  data += 2;
  size -= 2;
  // Clips and reductions as a stored setting may hold them: odd, large, tiny, and
  // negative reductions (scaling up).
  static const PictureSize kSizes[16] = {
      {0, 0, 0, 0, 0, 0},     {8, 8, 16, 16, 0, 0},  {1, 3, 5, 7, 2, 5},   {0, 0, 0, 0, 32, 16},
      {2, 2, 8, 8, 344, 40},  {0, 0, 0, 0, 0, 1},    {100, 100, 8, 8, 0, 0}, {0, 0, 0, 0, 8, 300},
      {24, 24, 0, 0, 0, -48}, {0, 0, 8, 8, -16, 0},  {56, 56, 16, 16, -32, -112}, {0, 0, 0, 0, -2, -2},
      {3, 1, 6, 2, -8, -4},   {0, 0, 0, 0, -64, 0},  {0, 0, 0, 0, 0, -64}, {8, 8, 8, 8, -16, -16}};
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
    e.settings.Store_Flag = 1 + (output & 1);
    e.settings.Field_Operation = (output >> 1) % 3;
    e.settings.Picture_Size = kSizes[sizes + ((output >> 3) & 7)];
    e.settings.Resize_Function = (output >> 6) == 3 ? 7 : (output >> 6);
    e.settings.Luminance = {(output & 4) ? 200 : 128, (output & 4) ? -30 : 0};
    e.frame_output.sink = [](const uint8_t*, const OutputGeometry&, int) {};
    AddSource(e.sources, "/proc/self/fd/" + std::to_string(fd));
    RebuildSourceList(e);
    if (e.sources.count() > 0) {
      e.range.location = {0, 0, 0, e.sources.sizes[0] / kSectorSize + 2};
      e.run.run_mode = kFullRange;
      e.raw_frame_sink = [](uint8_t* const*, const PictureInfo&, int) {};
      ApplyRunRequest(e, CurrentRequest(e));
      CatchRunEnd(e, RunThread::kWorker, [&e] { RunWorker(e); });
    }
  }
  close(fd);
  return 0;
}
