// Normalization of a finished 16-bit PCM region: every sample through a table
// built from the gain that brings the peak to the Norm_Ratio volume, in place or
// while copying, in chunks of 1 MiB with a progress display after each.
#pragma once
#include <array>
#include <cstdint>
#include <cstdio>
#include <string>

#include "project/settings.h"

namespace tessaly {

class WindowServices;

constexpr int64_t kNormalizeChunk = 1048576;

// Norm_Ratio volume x 327.68 / peak, or 1.0 when normalization is off; a gain of
// at least 1.0 and below 1.01 counts as 1.0.
double NormalizationGain(const Settings& s, int32_t peak);

// table[s + 32768]: g x s rounded to nearest with halves away from zero, saturated,
// symmetric around 0 (the identity for g = 1.0).
std::array<int16_t, 65536> NormalizationTable(double g);

// Every whole little-endian 16-bit sample s of the bytes becomes table[s].
void ApplyNormalizationTable(const std::array<int16_t, 65536>& table, uint8_t* bytes, size_t n);

// Percent done, elapsed and remaining time: the trackbar (percent x 5), the
// Statistics "Elapsed Time" and "Remaining" fields when the window is open, and the
// front end's progress bar.
void ShowWavProgress(WindowServices& w, int64_t done, int64_t total, int64_t started_ms);

// What the window, the peak and the user's Stop reach during a pass.
struct NormalizeContext {
  const Settings& settings;
  int32_t& peak;
  WindowServices& window;
};

struct NormalizeOutcome {
  double gain = 1.0;
  int64_t bytes = 0;  // bytes of the output region after the pass
  std::string error;  // set when a read or write failed
};

// One pass over `bytes` bytes from the reader's offset, stopping early at the
// reader's end: without a table it raises peak to the largest |sample|; with one it
// writes every sample s as table[s] at the writer's offset. Returns the bytes
// passed, -1 when a read failed or -2 when a write failed.
int64_t NormalizePass(NormalizeContext& c, std::FILE* reader, int64_t reader_offset, std::FILE* writer,
                      int64_t writer_offset, int64_t bytes, const std::array<int16_t, 65536>* table);

// With a source: scans it (when normalization is on), then copies the region to
// the output through the table. Without one: in place over the output's region,
// opened a second time by name for reading, with peak as measured while the data
// was written; nothing is rewritten at a gain of 1.0. Shows the gain "%.2f" in
// "Info" in every case.
NormalizeOutcome NormalizeFile(NormalizeContext& c, std::FILE* source, int64_t source_offset,
                               const std::string& output_name, std::FILE* output, int64_t output_offset,
                               int64_t bytes);

}  // namespace tessaly
