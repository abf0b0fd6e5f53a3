#include "cli/audio_commands.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "audio/ac3/ac3_decoder.h"
#include "audio/wav/wav_header.h"
#include "cli/console_window.h"
#include "cli/run_setup.h"
#include "platform/clock.h"
#include "project/ini_file.h"
#include "run/engine.h"

namespace tessaly {

namespace {

// The extraction hands the decoder at most this many bytes per call.
constexpr size_t kPiece = 1024;

}  // namespace

int RunAc3Command(const CliOptions& o) {
  Settings s;
  WindowState w;
  if (!o.ini.empty()) WarnUnreadIni(LoadIniSettings(o.ini, DetectProcessor(), s, w), o);
  for (const auto& [key, value] : o.settings)
    if (std::string error = SetIniKey(s, w, key, value); !error.empty()) return Fail(error);
  const std::string& in_name = o.sources[0];
  std::FILE* in = std::fopen(in_name.c_str(), "rb");
  if (!in) return Fail("cannot read " + in_name + ": " + std::strerror(errno));
  if (o.output_base == "-") {
    std::fclose(in);
    return Fail("ac3 needs a file for -o (its WAV header is completed at the end)");
  }
  std::FILE* out = std::fopen(o.output_base.c_str(), "w+b");
  if (!out) {
    const int error = errno;
    std::fclose(in);
    return Fail("cannot create " + o.output_base + ": " + std::strerror(error));
  }
  auto d = std::make_unique<Ac3Decoder>();
  Ac3DecoderInit(*d);
  const auto header = WavHeader();
  bool ok = std::fwrite(header.data(), 1, header.size(), out) == header.size();
  int64_t data_bytes = 0;
  bool read_failed = false;
  std::vector<uint8_t> buffer(64 * kPiece);
  const int64_t started = NowMilliseconds();
  while (ok) {
    const size_t got = std::fread(buffer.data(), 1, buffer.size(), in);
    if (got == 0) {
      read_failed = std::ferror(in) != 0;
      break;
    }
    // One continuous payload stream, in pieces as the extraction feeds them, each
    // piece's output taken away at once.
    for (size_t at = 0; at < got && ok; at += kPiece) {
      const int32_t n = static_cast<int32_t>(std::min(kPiece, got - at));
      const int32_t y = Ac3DecodeBytes(*d, buffer.data() + at, n, 0, s.DR_Control, s.DS_Downmix);
      if (y > 0) {
        ok = std::fwrite(d->pcm, 1, static_cast<size_t>(y), out) == static_cast<size_t>(y);
        data_bytes += y;
      }
    }
  }
  std::fclose(in);
  // The header's rate: 48 kHz, or 44.1 kHz when the stream says so; a 32 kHz stream
  // keeps the 48 kHz header (the header has no other rate).
  if (ok && d->frames_decoded > 0 && d->sample_rate == 44100) ok = PatchWavRate44k(out);
  if (ok) ok = PatchWavSizes(out, static_cast<uint32_t>(std::min<int64_t>(data_bytes, 0xFFFFFFFFll - 36)));
  if (std::fclose(out) != 0) ok = false;
  if (read_failed) return Fail("cannot read " + in_name);
  if (!ok) return Fail("cannot write " + o.output_base);
  if (d->frames_decoded > 0 && d->sample_rate == 32000)
    std::fprintf(stderr, "tessaly-cli: %s: 32 kHz stream, written with the 48 kHz header\n", in_name.c_str());
  const double seconds = double(NowMilliseconds() - started) / 1000.0;
  std::printf("frames: %d\n", d->frames_decoded);
  std::printf("errors: %d\n", d->error_markers);
  std::printf("peak: %d\n", d->peak_level);
  std::printf("acmod: %d\n", d->bsi.acmod);
  std::printf("sample_rate: %u\n", d->sample_rate);
  std::printf("seconds: %.3f\n", seconds);
  return 0;
}

int RunPreScaleCommand(const CliOptions& o) {
  Engine e;
  ConsoleWindow window(!o.quiet && isatty(STDERR_FILENO));
  e.window = &window;
  if (std::string error = PrepareEngine(e, o); !error.empty()) return Fail(error);
  e.project = ProjectWriter{};
  e.project.count_only = true;
  e.run.run_mode = kFullRange;
  e.run.pre_scale = 1;
  e.run.project_writing = 0;
  e.run.avi_output = 0;
  e.run.display = 0;
  RunToEnd(e);
  window.EndProgress();
  if (!e.run.fatal_error.empty()) return Fail(e.run.fatal_error);
  if (!e.run.source_open || e.sequence_extensions == 0) return Fail("no MPEG-2 sequence header found in the sources");
  // The decision has shown its result in "Info": the gain "%.2f" or "N.A.".
  std::printf("gain: %s\n", window.StatText(StatItem::Info).c_str());
  std::printf("peak: %d\n", e.run.PeakLevel);
  std::printf("errors: %d\n", e.audio.ac3_decoder ? e.audio.ac3_decoder->error_markers : 0);
  if (e.run.end_code == kStopRequested) return 130;
  return 0;
}

}  // namespace tessaly
