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
#include "platform/file.h"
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
  if (o.output_base == "-") return Fail("ac3 needs a file for -o (its WAV header is completed at the end)");
  InputFile in;
  if (std::string error; !in.Open(in_name, &error))
    return Fail(error.empty() ? "cannot read " + in_name + ": " + std::strerror(errno) : error);
  std::string error;
  std::FILE* out = OpenOutputFile(o.output_base, {in.Identity()}, &error);
  if (!out) return Fail(error);
  CatchStopSignals();
  auto d = std::make_unique<Ac3Decoder>();
  Ac3DecoderInit(*d);
  const auto header = WavHeader();
  bool ok = std::fwrite(header.data(), 1, header.size(), out) == header.size();
  int64_t data_bytes = 0;   // PCM handed to the file
  int64_t dropped = 0;      // PCM past the largest size a WAV header can declare
  bool read_failed = false;
  std::vector<uint8_t> buffer(64 * kPiece);
  const int64_t started = NowMilliseconds();
  while (ok && !StopSignal()) {
    const int64_t got = in.Read(buffer.data(), static_cast<int64_t>(buffer.size()));
    if (got <= 0) {
      read_failed = got < 0;
      break;
    }
    // One continuous payload stream, in pieces as the extraction feeds them, each
    // piece's output taken away at once.
    for (int64_t at = 0; at < got && ok; at += kPiece) {
      const int32_t n = static_cast<int32_t>(std::min<int64_t>(kPiece, got - at));
      const int32_t y = Ac3DecodeBytes(*d, buffer.data() + at, n, 0, s.DR_Control, s.DS_Downmix);
      const int64_t take = std::min<int64_t>(y, kWavMaxData - data_bytes);
      if (take > 0) {
        ok = std::fwrite(d->pcm, 1, static_cast<size_t>(take), out) == static_cast<size_t>(take);
        data_bytes += take;
      }
      dropped += y - std::max<int64_t>(take, 0);
    }
  }
  in.Close();
  // The header declares what reached the file. Its rate: 48 kHz, or 44.1 kHz when
  // the stream says so; a 32 kHz stream keeps the 48 kHz header (the header has no
  // other rate).
  const bool patched = PatchWavToData(out, data_bytes) == data_bytes;
  if (d->frames_decoded > 0 && d->sample_rate == 44100 && !PatchWavRate44k(out)) ok = false;
  if (std::fclose(out) != 0 || !patched) ok = false;
  if (read_failed) return Fail("cannot read " + in_name);
  if (!ok) return Fail("cannot write " + o.output_base);
  if (dropped > 0)
    std::fprintf(stderr, "tessaly-cli: %s: the WAV size limit (4 GiB) is reached: %lld bytes of PCM (%.1f s) dropped\n",
                 o.output_base.c_str(), static_cast<long long>(dropped), double(dropped) / (4.0 * d->sample_rate));
  if (d->frames_decoded > 0 && d->sample_rate == 32000)
    std::fprintf(stderr, "tessaly-cli: %s: 32 kHz stream, written with the 48 kHz header\n", in_name.c_str());
  const double seconds = double(NowMilliseconds() - started) / 1000.0;
  std::printf("frames: %d\n", d->frames_decoded);
  std::printf("errors: %d\n", d->error_markers);
  std::printf("peak: %d\n", d->peak_level);
  std::printf("acmod: %d\n", d->bsi.acmod);
  std::printf("sample_rate: %u\n", d->sample_rate);
  std::printf("seconds: %.3f\n", seconds);
  return StopSignal() ? StoppedStatus() : 0;
}

int RunPreScaleCommand(const CliOptions& o) {
  Engine e;
  ConsoleWindow window(!o.quiet && isatty(STDERR_FILENO));
  e.window = &window;
  if (std::string error = PrepareEngine(e, o); !error.empty()) return Fail(error);
  e.project = ProjectWriter{};
  e.project.count_only = true;
  RunRequest request = CurrentRequest(e);
  request.mode = kFullRange;
  request.outputs = {};
  request.outputs.pre_scale = true;
  RunToEnd(e, request);
  window.EndProgress();
  if (!e.run.fatal_error.empty()) return Fail(e.run.fatal_error);
  const bool stopped = e.run.end_code == kStopRequested;
  if (!e.run.source_open || e.sequence_extensions == 0)
    return stopped ? StoppedStatus() : Fail("no MPEG-2 sequence header found in the sources");
  // The decision has shown its result in "Info": the gain "%.2f" or "N.A.".
  std::printf("gain: %s\n", window.StatText(StatItem::Info).c_str());
  std::printf("peak: %d\n", e.run.PeakLevel);
  std::printf("errors: %d\n", e.audio.ac3_decoder ? e.audio.ac3_decoder->error_markers : 0);
  if (stopped) return StoppedStatus();
  return 0;
}

}  // namespace tessaly
