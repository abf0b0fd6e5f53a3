// Our RIFF reader for WAV sources: descends to the RIFF form "WAVE", reads its
// "fmt " chunk into a fixed record (a longer chunk only as far as the record
// holds), and finds the "data" chunk after it. A "data" chunk claiming more than
// the file holds ends at the end of the file; a RIFF size of 0 (a file written
// without seeking back) reads to the end of the file, and its "data" chunk, when
// it declares 0 bytes too, is the rest of the file.
#pragma once
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

namespace tessaly {

// Dialog text for a WAV file Process WAV cannot take.
extern const char kUnsupportedWavText[];

// The format record as stored (WAVEFORMATEX without its extra bytes).
struct WavFormatRecord {
  uint16_t format_tag = 0;
  uint16_t channels = 0;
  uint32_t samples_per_sec = 0;
  uint32_t avg_bytes_per_sec = 0;
  uint16_t block_align = 0;
  uint16_t bits_per_sample = 0;
  uint16_t extra_size = 0;
};
constexpr int kWavFormatRecordBytes = 18;

enum class WavLayoutError {
  None,
  Unreadable,     // cannot be opened or read, or not a regular file
  NotRiff,        // no RIFF form "WAVE"
  NoFormat,       // no "fmt " chunk, or it is cut short by the end of the file
  NoData,         // no "data" chunk after "fmt "
};

struct WavLayout {
  WavFormatRecord format;
  int64_t data_offset = 0;    // file offset of the first data byte
  int64_t data_size = 0;      // data bytes present in the file
  int64_t declared_size = 0;  // what the chunk header says
};

// Reads up to n bytes at offset into dst; returns the count (0 at the end, < 0 on
// an error).
using WavReadAt = std::function<int64_t(int64_t offset, void* dst, int64_t n)>;

WavLayoutError ReadWavLayout(const WavReadAt& read, int64_t file_size, WavLayout& out);
WavLayoutError ReadWavLayout(std::FILE* f, WavLayout& out);
WavLayoutError ReadWavLayout(const std::string& path, WavLayout& out);

// Format tag 1 (PCM), 2 channels, block align 4 and 48000 or 44100 Hz.
bool WavFormatSupported(const WavFormatRecord& f);

// The whole check Process WAV makes before it takes a file.
bool CheckWavFormat(const std::string& path);

// Why a file was refused, for messages: kUnsupportedWavText, or that it cannot
// be read.
std::string WavRefusal(const std::string& path);

}  // namespace tessaly
