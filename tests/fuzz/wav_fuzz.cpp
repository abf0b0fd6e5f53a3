// Fuzz target: any bytes as a WAV source through our RIFF reader (descent to
// "WAVE", the "fmt " record, the "data" chunk), then, for a file Process WAV
// takes, its data through the converter's feed in the pieces the bytes suggest.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "audio/src/sample_rate.h"
#include "audio/wav/wav_reader.h"

using namespace tessaly;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const WavReadAt read = [&](int64_t offset, void* dst, int64_t n) -> int64_t {
    if (offset < 0 || n < 0) return -1;
    if (static_cast<uint64_t>(offset) >= size) return 0;
    const size_t k = static_cast<size_t>(std::min<int64_t>(n, static_cast<int64_t>(size) - offset));
    std::memcpy(dst, data + offset, k);
    return static_cast<int64_t>(k);
  };
  WavLayout l;
  if (ReadWavLayout(read, static_cast<int64_t>(size), l) != WavLayoutError::None) return 0;
  if (l.data_offset < 0 || l.data_size < 0 || l.data_offset + l.data_size > static_cast<int64_t>(size)) __builtin_trap();
  if (!WavFormatSupported(l.format)) return 0;
  // "Low": the feed, the halves and the flush are the same at every precision.
  static SrcState s;
  SrcInit(s, 1, SrcKernelsPlain());
  std::FILE* out = std::fopen("/dev/null", "wb");
  if (!out) return 0;
  int32_t peak = 1;
  const uint8_t* p = data + l.data_offset;
  int64_t left = l.data_size;
  // Odd piece sizes: partial frames wait for the next call.
  const int64_t piece = 1 + (size % 7) * 997;
  while (left > 0) {
    const int64_t n = std::min(left, piece);
    SrcFeed(s, out, p, n, peak);
    p += n;
    left -= n;
  }
  SrcFlush(s, out, peak);
  std::fclose(out);
  return 0;
}
