// Fuzz target: any bytes as one AC-3 stream through the decoder. The first byte
// picks DR_Control, DS_Downmix, the piece sizes of the calls and whether the CRC
// of every frame found is made valid first, so that mutations reach the side
// information, exponents, bit allocation, mantissas and transform instead of
// stopping at the CRC check.
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "audio/ac3/ac3_decoder.h"

using namespace tessaly;

namespace {

// Rewrites crc2 of every frame that lies whole in the buffer, walking from sync
// word to sync word.
void RepairCrcs(std::vector<uint8_t>& s) {
  for (size_t p = 0; p + 5 <= s.size();) {
    if (s[p] != 0x0B || s[p + 1] != 0x77) {
      ++p;
      continue;
    }
    const size_t bytes = size_t(Ac3FrameWords(s[p + 4] >> 6, s[p + 4] & 63)) * 2;
    if (bytes == 0 || p + bytes > s.size()) {
      p += 2;
      continue;
    }
    const uint16_t c = Ac3Crc(s.data() + p + 2, bytes - 4);
    s[p + bytes - 2] = uint8_t(c >> 8), s[p + bytes - 1] = uint8_t(c);
    p += bytes;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t mode = data[0];
  std::vector<uint8_t> s(data + 1, data + size);
  if (mode & 0x80) RepairCrcs(s);
  auto d = std::make_unique<Ac3Decoder>();
  Ac3DecoderInit(*d);
  const int dr_control = mode & 3, ds_downmix = (mode >> 2) & 1;
  // Piece sizes: 1024 (as the extraction feeds), or a size from 1..64 that changes
  // with the stream's bytes.
  const bool small = (mode >> 3) & 1;
  // Several calls without taking the output away (position kept), as a payload of
  // many frames does; the decoder must stop at the end of its buffer.
  const bool accumulate = (mode >> 4) & 1;
  int32_t position = 0;
  for (size_t pos = 0; pos < s.size();) {
    const size_t n = std::min<size_t>(small ? 1 + s[pos] % 64 : 1024, s.size() - pos);
    const int32_t y = Ac3DecodeBytes(*d, s.data() + pos, int32_t(n), accumulate ? position : 0, dr_control, ds_downmix);
    if (y < 0 || y > kAc3OutputFrames * kAc3FrameBytes || y % kAc3FrameBytes != 0) __builtin_trap();
    position = y;
    pos += n;
  }
  return 0;
}
