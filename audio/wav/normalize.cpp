/*
 * Scales 16-bit little-endian PCM towards a target peak through a table with one entry per sample
 * value. With a source file and normalization on, NormalizeFile measures the peak in a first pass,
 * then reads the source again and writes the scaled samples. Without a source it scales the output
 * file in place, using the peak already in the context. NormalizePass does the measuring or the
 * scaling, depending on whether it gets a table, and its negative results become error messages in
 * NormalizeFile.
 */
#include "audio/wav/normalize.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/clock.h"
#include "run/window_services.h"

namespace tessaly {

namespace {

// 3725 seconds give 1:02:05; the hours may grow beyond one digit.
std::string ClockText(int64_t seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%d:%02d:%02d", static_cast<int>(seconds / 3600), static_cast<int>(seconds / 60 % 60),
                static_cast<int>(seconds % 60));
  return text;
}

}  // namespace

double NormalizationGain(const Settings& s, int32_t peak) {
  if (!s.norm_enabled) return 1.0;
  // A peak of 0 is taken as 1 to keep the division defined.
  const double g = s.norm_volume * 327.68 / std::max<int32_t>(peak, 1);
  // A gain just above 1 becomes exactly 1.0, which lets NormalizeFile skip an in-place pass. At
  // volume 98 the target is 32112.64: a peak of 32000 gives 1.0035 and so 1.0, while 31000 gives
  // 1.036 and is kept.
  return g >= 1.0 && g < 1.01 ? 1.0 : g;
}

std::array<int16_t, 65536> NormalizationTable(double g) {
  std::array<int16_t, 65536> t{};
  // Pointing at the middle lets a signed sample be the index; -32768 reaches the first element.
  int16_t* table = t.data() + 32768;
  for (int s = -32768; s < 0; ++s) {
    // Truncation toward zero of g x s - 0.5: nearest, halves away from zero.
    const double v = g * s - 0.5;
    // With g = 1.5, sample -3 gives v = -5.0 and so -5; with g = 2, sample -20000 gives -40000.5
    // and is held at -32768.
    table[s] = v <= -32768.0 ? int16_t{-32768} : static_cast<int16_t>(static_cast<int32_t>(v));
  }
  // Positive entries mirror the negative ones, so both signs round alike, and entry 0 keeps its
  // initial zero. The test also catches -32768, whose negation does not fit in 16 bits.
  for (int s = 1; s < 32768; ++s)
    table[s] = table[-s] <= -32767 ? int16_t{32767} : static_cast<int16_t>(-table[-s]);
  return t;
}

void ApplyNormalizationTable(const std::array<int16_t, 65536>& table, uint8_t* p, size_t n) {
  const int16_t* t = table.data() + 32768;
  for (size_t i = 0; i + 1 < n; i += 2) {
    // The bytes are joined low one first, whatever the host's byte order, and then read as signed:
    // FF FF is -1.
    const uint16_t v = static_cast<uint16_t>(t[static_cast<int16_t>(static_cast<uint16_t>(p[i] | (p[i + 1] << 8)))]);
    p[i] = static_cast<uint8_t>(v);
    p[i + 1] = static_cast<uint8_t>(v >> 8);
  }
}

void ShowWavProgress(WindowServices& w, int64_t done, int64_t total, int64_t started_ms) {
  const int64_t percent = total > 0 ? std::min<int64_t>(done * 100 / total, 100) : 100;
  const int64_t elapsed = NowMilliseconds() - started_ms;
  if (w.StatisticsOpen()) {
    w.SetStatText(StatItem::Elapsed, ClockText(elapsed / 1000));
    // The estimate assumes the pace so far: 25 percent after 10 seconds leaves 30. At 0 percent
    // there is nothing to divide by, so the field is left alone.
    if (percent > 0) w.SetStatText(StatItem::Remaining, ClockText(elapsed * (100 - percent) / percent / 1000));
  }
  w.SetTrackbarPosition(static_cast<int>(percent * 5));
  w.RunProgress(total > 0 ? std::min(100.0, 100.0 * static_cast<double>(done) / static_cast<double>(total)) : 100.0,
                elapsed);
}

// Without a table the writer is not touched and may be null; with one, the peak is not measured.
// Returns the bytes handled, -1 when reading fails or -2 when writing fails.
int64_t NormalizePass(NormalizeContext& c, std::FILE* reader, int64_t reader_offset, std::FILE* writer,
                      int64_t writer_offset, int64_t bytes, const std::array<int16_t, 65536>* table) {
  if (fseeko(reader, reader_offset, SEEK_SET) != 0) return -1;
  if (table && fseeko(writer, writer_offset, SEEK_SET) != 0) return -2;
  std::vector<uint8_t> chunk(static_cast<size_t>(std::min(bytes, kNormalizeChunk)));
  const int64_t started = NowMilliseconds();
  int64_t done = 0;
  // Starting from the context's peak means a pass can raise it but not lower it.
  int32_t level = c.peak;
  while (done < bytes) {
    // kNormalizeChunk has to be even, or a sample would be split between two chunks.
    const size_t want = static_cast<size_t>(std::min(bytes - done, kNormalizeChunk));
    const size_t got = std::fread(chunk.data(), 1, want, reader);
    if (got < want && std::ferror(reader)) return -1;
    // Whole samples only; an odd last byte is copied as it is.
    const size_t samples = got / 2;
    uint8_t* p = chunk.data();
    if (table) {
      ApplyNormalizationTable(*table, p, got);
      if (got > 0 && std::fwrite(p, 1, got, writer) != got) return -2;
    } else {
      for (size_t i = 0; i < samples; ++i) {
        const int s = static_cast<int16_t>(static_cast<uint16_t>(p[2 * i] | (p[2 * i + 1] << 8)));
        // The level is 32 bits wide, so -32768 counts as 32768 without overflow.
        level = std::max(level, s < 0 ? -s : s);
      }
    }
    done += static_cast<int64_t>(got);
    ShowWavProgress(c.window, done, bytes, started);
    if (got < want) break;  // the end of the file came first
  }
  // A pass that fails returns earlier and leaves the context's peak unchanged.
  c.peak = level;
  return done;
}

NormalizeOutcome NormalizeFile(NormalizeContext& c, std::FILE* source, int64_t source_offset,
                               const std::string& output_name, std::FILE* output, int64_t output_offset,
                               int64_t bytes) {
  NormalizeOutcome r;
  r.bytes = bytes;
  std::FILE* reader = source;
  std::FILE* second = nullptr;
  if (c.settings.norm_enabled) {
    if (source) {
      if (NormalizePass(c, source, source_offset, nullptr, 0, bytes, nullptr) < 0) {
        r.error = "Cannot read the source of " + output_name;
        return r;
      }
    }
  }
  r.gain = NormalizationGain(c.settings, c.peak);
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", r.gain);
  c.window.SetStatText(StatItem::Info, text);
  // In place, a gain of 1.0 leaves nothing to do. With a source the pass still runs, because it
  // also copies the data to the output.
  if (!source && r.gain == 1.0) return r;
  if (!source) {
    // What was written must be in the file before the second handle reads it.
    if (std::fflush(output) != 0) {
      r.error = "Cannot write " + output_name + ": " + std::strerror(errno);
      return r;
    }
    // A second handle has its own position, so reading and writing can alternate without seeks.
    // Both start at output_offset and each chunk is read before it is written, so only bytes
    // already read are overwritten.
    second = std::fopen(output_name.c_str(), "rb");
    if (!second) {
      r.error = "Cannot read " + output_name + " back: " + std::strerror(errno);
      return r;
    }
    reader = second;
  }
  const auto table = NormalizationTable(r.gain);
  const int64_t done = NormalizePass(c, reader, source ? source_offset : output_offset, output, output_offset, bytes, &table);
  if (second) std::fclose(second);
  if (done < 0) {
    const std::string why = errno ? std::string(": ") + std::strerror(errno) : std::string();
    r.error = done == -1 ? "Cannot read " + (source ? "the source of " + output_name : output_name + " back") + why
                         : "Cannot write " + output_name + why;
    return r;
  }
  // This is less than requested when the input ended early.
  r.bytes = done;
  return r;
}

}  // namespace tessaly
