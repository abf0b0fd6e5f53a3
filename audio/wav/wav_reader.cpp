#include "audio/wav/wav_reader.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace tessaly {

const char kUnsupportedWavText[] = "Support 16-bit 48/44.1KHz Stereo LPCM Only !";

namespace {

// The top byte is widened to unsigned first: as an int shifted by 24, a byte of 0x80 or more would
// not fit.
uint32_t Get32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t{p[3]} << 24); }
uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

struct ChunkHeader {
  char id[4];
  int64_t size;
};

bool ReadHeader(const WavReadAt& read, int64_t at, int64_t end, ChunkHeader& h) {
  if (at < 0 || at + 8 > end) return false;
  uint8_t b[8];
  if (read(at, b, 8) != 8) return false;
  std::memcpy(h.id, b, 4);
  h.size = Get32(b + 4);
  return true;
}

// Offset of the chunk after the one at `at` (chunks are padded to even sizes).
int64_t Next(int64_t at, const ChunkHeader& h) { return at + 8 + h.size + (h.size & 1); }

// The first chunk called `id` from `at` on, before `end`; its offset or -1.
int64_t Find(const WavReadAt& read, int64_t at, int64_t end, const char* id, ChunkHeader& h) {
  // Ends at the first header that does not fit or cannot be read. Next moves at least 8 bytes on,
  // so a zero-sized chunk cannot stall the walk.
  while (ReadHeader(read, at, end, h)) {
    if (std::memcmp(h.id, id, 4) == 0) return at;
    at = Next(at, h);
  }
  return -1;
}

}  // namespace

WavLayoutError ReadWavLayout(const WavReadAt& read, int64_t file_size, WavLayout& out) {
  out = WavLayout{};
  // The RIFF form "WAVE" among the top-level chunks.
  int64_t at = 0, form_end = 0;
  ChunkHeader h{};
  for (;;) {
    at = Find(read, at, file_size, "RIFF", h);
    if (at < 0) return WavLayoutError::NotRiff;
    uint8_t form[4];
    if (at + 12 <= file_size && read(at + 8, form, 4) == 4 && std::memcmp(form, "WAVE", 4) == 0) break;
    at = Next(at, h);
  }
  // A form that claims more than the file holds ends with the file; so does one of
  // size 0, as a writer that could not seek back leaves it.
  const bool streamed = h.size == 0;
  form_end = streamed ? file_size : std::min(at + 8 + h.size, file_size);
  const int64_t fmt = Find(read, at + 12, form_end, "fmt ", h);
  if (fmt < 0) return WavLayoutError::NoFormat;
  uint8_t rec[kWavFormatRecordBytes] = {};
  const int64_t want = std::min<int64_t>(h.size, kWavFormatRecordBytes);
  if (read(fmt + 8, rec, want) != want) return WavLayoutError::NoFormat;
  WavFormatRecord& f = out.format;
  f.format_tag = Get16(rec);
  f.channels = Get16(rec + 2);
  f.samples_per_sec = Get32(rec + 4);
  f.avg_bytes_per_sec = Get32(rec + 8);
  f.block_align = Get16(rec + 12);
  f.bits_per_sample = Get16(rec + 14);
  f.extra_size = Get16(rec + 16);
  const int64_t data = Find(read, Next(fmt, h), form_end, "data", h);
  if (data < 0) return WavLayoutError::NoData;
  out.data_offset = data + 8;
  out.declared_size = h.size;
  // In such a streamed file a "data" size of 0 means "up to the end" as well.
  out.data_size = streamed && h.size == 0 ? file_size - out.data_offset : std::min(h.size, file_size - out.data_offset);
  return WavLayoutError::None;
}

WavLayoutError ReadWavLayout(std::FILE* f, WavLayout& out) {
  struct stat st {};
  if (fstat(fileno(f), &st) != 0 || !S_ISREG(st.st_mode)) return WavLayoutError::Unreadable;
  // Without this flag a failed read would pass for the end of the file and come out as NotRiff,
  // NoFormat or NoData.
  bool failed = false;
  const WavReadAt read = [&](int64_t offset, void* dst, int64_t n) -> int64_t {
    if (fseeko(f, offset, SEEK_SET) != 0) {
      failed = true;
      return -1;
    }
    const size_t got = std::fread(dst, 1, static_cast<size_t>(n), f);
    if (got < static_cast<size_t>(n) && std::ferror(f)) failed = true;
    return static_cast<int64_t>(got);
  };
  const WavLayoutError e = ReadWavLayout(read, st.st_size, out);
  return failed ? WavLayoutError::Unreadable : e;
}

WavLayoutError ReadWavLayout(const std::string& path, WavLayout& out) {
  // Not opened unless it is a regular file: opening a FIFO would wait for a writer.
  struct stat st {};
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return WavLayoutError::Unreadable;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return WavLayoutError::Unreadable;
  const WavLayoutError e = ReadWavLayout(f, out);
  std::fclose(f);
  return e;
}

bool WavFormatSupported(const WavFormatRecord& f) {
  // Two channels in four bytes a frame are 16 bits a sample.
  return f.format_tag == 1 && f.channels == 2 && f.block_align == 4 &&
         (f.samples_per_sec == 48000 || f.samples_per_sec == 44100);
}

bool CheckWavFormat(const std::string& path) {
  WavLayout l;
  return ReadWavLayout(path, l) == WavLayoutError::None && WavFormatSupported(l.format);
}

// Expects a file already refused: it repeats the checks to find the reason, and whatever is not a
// matter of reading gets the unsupported text, a good file included.
std::string WavRefusal(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return "cannot open " + path + ": " + std::strerror(errno);
  if (!S_ISREG(st.st_mode)) return "cannot open " + path + ": not a regular file";
  WavLayout l;
  if (ReadWavLayout(path, l) == WavLayoutError::Unreadable) return "cannot read " + path;
  return path + ": " + kUnsupportedWavText;
}

}  // namespace tessaly
