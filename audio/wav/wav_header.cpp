#include "audio/wav/wav_header.h"

#include <algorithm>
#include <cstring>
#include <stdio_ext.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tessaly {

namespace {

void Put32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

void Put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

bool WriteAt(std::FILE* f, long offset, const uint8_t* bytes, size_t n) {
  return std::fseek(f, offset, SEEK_SET) == 0 && std::fwrite(bytes, 1, n, f) == n;
}

}  // namespace

std::array<uint8_t, kWavHeaderSize> WavHeader() {
  std::array<uint8_t, kWavHeaderSize> h{};
  uint8_t* p = h.data();
  std::memcpy(p + 0, "RIFF", 4);
  Put32(p + 4, 0);
  std::memcpy(p + 8, "WAVE", 4);
  std::memcpy(p + 12, "fmt ", 4);
  Put32(p + 16, 16);
  Put16(p + 20, 1);  // PCM
  Put16(p + 22, 2);  // channels
  Put32(p + 24, 48000);
  Put32(p + 28, 192000);
  Put16(p + 32, 4);   // block align
  Put16(p + 34, 16);  // bits per sample
  std::memcpy(p + 36, "data", 4);
  Put32(p + 40, 0);
  return h;
}

bool PatchWavRate44k(std::FILE* f) {
  // The upper half of the byte rate (0x0002) is the same for 192000 and 176400.
  uint8_t b[6];
  Put32(b, 44100);
  Put16(b + 4, 0xB110);
  const bool ok = WriteAt(f, 24, b, sizeof b);
  // The seek comes first in the condition so that the position is restored even after a failed
  // write.
  return std::fseek(f, kWavHeaderSize, SEEK_SET) == 0 && ok;
}

bool PatchWavSizes(std::FILE* f, uint32_t data_size) {
  uint8_t b[4];
  Put32(b, data_size);
  bool ok = WriteAt(f, 40, b, 4);
  // 36 is the header without its first 8 bytes. At kWavMaxData, 4294967256, the sum is 4294967292
  // and still fits.
  Put32(b, data_size + 36);
  ok = WriteAt(f, 4, b, 4) && ok;
  return std::fflush(f) == 0 && ok;
}

int64_t WriteWavSilence(std::FILE* f, int64_t n, const std::atomic<int>* stop) {
  static const uint8_t zeros[65536] = {};
  int64_t done = 0;
  while (done < n && !(stop && *stop)) {
    const size_t k = static_cast<size_t>(std::min<int64_t>(n - done, sizeof zeros));
    if (std::fwrite(zeros, 1, k, f) != k) return -1;
    done += static_cast<int64_t>(k);
  }
  return done;
}

int64_t PatchWavToData(std::FILE* f, int64_t written) {
  // What a failed flush leaves in the buffer is lost: drop it, so that the header
  // can still be patched.
  if (std::fflush(f) != 0) __fpurge(f);
  struct stat st;
  if (::fstat(::fileno(f), &st) != 0) return -1;
  // A device (/dev/null) keeps no size: what was written counts as there.
  const int64_t on_disk = S_ISREG(st.st_mode) ? std::max<int64_t>(0, static_cast<int64_t>(st.st_size) - kWavHeaderSize)
                                              : written;
  const int64_t data = std::min({on_disk, written, kWavMaxData}) / 4 * 4;
  if (S_ISREG(st.st_mode) && data < on_disk && ::ftruncate(::fileno(f), kWavHeaderSize + data) != 0) return -1;
  return PatchWavSizes(f, static_cast<uint32_t>(data)) ? data : -1;
}

}  // namespace tessaly
