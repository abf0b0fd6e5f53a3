/*
 * Names the audio outputs of a run and carries a demultiplexed track's bytes to its container
 * track or to a file of its own. A start function builds the name from the run's base and the
 * stream's properties, then StartRawOutput tries the container first and falls back to a new file
 * recorded in AudioState::outputs. From then on TrackOutput decides the route: WriteTrackOutput
 * follows its container index or its file. A failed file write closes the file and nulls the
 * handle, so later writes do nothing. The WAV starts only choose a name and hand over.
 */
#include "audio/audio_output.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

#include "audio/wav/wav_output.h"
#include "output/output_sink.h"
#include "platform/file.h"
#include "run/engine.h"

namespace tessaly {

namespace {

constexpr const char* kChannelText[8] = {"1+1", "1_0", "2_0", "3_0", "2_1", "3_1", "2_2", "3_2"};
constexpr int kAc3BitRate[19] = {32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 448, 512, 576, 640};

// An index outside 0..18 gives 0, so the name then reads "0Kbps" and the table is not read past
// its ends.
int BitRateKbps(int index) { return index >= 0 && index < 19 ? kAc3BitRate[index] : 0; }

const char* RateText(int src_precision) { return src_precision == kSrcOff ? "48KHz" : "44.1KHz"; }

}  // namespace

int32_t AudioDelayMs(int32_t audio_pts, int32_t video_pts) {
  // Unsigned subtraction wraps where signed overflow would be undefined. Audio at 500 and video at
  // 0xFFFFFE70 (-400) differ by 900, which is 10 ms, although the counter passed 2^32 in between.
  const int32_t d = static_cast<int32_t>(static_cast<uint32_t>(audio_pts) - static_cast<uint32_t>(video_pts));
  return d / 90;
}

int32_t RunDelayMs(Engine& e) {
  if (!e.demux.video_pts_seen) {
    e.window->MessageBox("No video time stamp was read before this audio output started: its delay is taken as 0 ms",
                         "Audio", MessageIcon::Warning);
    return 0;
  }
  return AudioDelayMs(e.demux.audio_pts, e.demux.video_pts);
}

std::string Ac3FileName(const std::string& base, int track, int acmod, int bit_rate_index, int32_t delay_ms) {
  char text[96];
  // Track 0 with acmod 2, index 10 and a delay of -12 appends " AC3 T01 2_0ch 192Kbps DELAY
  // -12ms.ac3".
  std::snprintf(text, sizeof text, " AC3 T%02d %sch %dKbps DELAY %dms.ac3", track + 1, kChannelText[acmod & 7],
                BitRateKbps(bit_rate_index), delay_ms);
  return base + text;
}

std::string Ac3WavName(const std::string& base, int track, int acmod, int bit_rate_index, int src_precision) {
  char text[96];
  std::snprintf(text, sizeof text, " AC3 T%02d %sch %dKbps %s.wav", track + 1, kChannelText[acmod & 7],
                BitRateKbps(bit_rate_index), RateText(src_precision));
  return base + text;
}

std::string Ac3EncodedName(const std::string& base, int track, int32_t delay_ms, const char* extension) {
  char text[64];
  std::snprintf(text, sizeof text, " AC3 T%02d DELAY %dms%s", track + 1, delay_ms, extension);
  return base + text;
}

std::string MpaFileName(const std::string& base, int track, int32_t delay_ms) {
  char text[64];
  std::snprintf(text, sizeof text, " MPA T%02d DELAY %dms.mpa", track + 1, delay_ms);
  return base + text;
}

std::string LpcmWavName(const std::string& base, int track, int src_precision) {
  char text[64];
  std::snprintf(text, sizeof text, " LPCM T%02d %s.wav", track + 1, RateText(src_precision));
  return base + text;
}

std::FILE* CreateAudioOutput(Engine& e, const std::string& name, const char* format, int* output) {
  std::string error;
  std::FILE* f = OpenOutputFile(name, SourceIdentities(e.sources), &error);
  if (!f) {
    e.window->MessageBox(error + " (this audio output is skipped)", "Audio", MessageIcon::Error);
    return nullptr;
  }
  *output = static_cast<int>(e.audio.outputs.size());
  // The size stays 0 until CloseAudioOutput fills it in.
  e.audio.outputs.push_back({name, format, 0});
  return f;
}

int64_t AudioFileSize(std::FILE* f) {
  struct stat st;
  // Anything but a regular file, such as a pipe, counts as 0 bytes, as does a failed fstat.
  return ::fstat(::fileno(f), &st) == 0 && S_ISREG(st.st_mode) ? static_cast<int64_t>(st.st_size) : 0;
}

void ReportAudioLoss(Engine& e, int output) {
  const std::string name = output >= 0 ? e.audio.outputs[static_cast<size_t>(output)].name : std::string();
  e.window->MessageBox("Cannot write " + name + " (this audio output ends here)", "Audio", MessageIcon::Error);
}

void AudioWriteFailed(Engine& e, std::FILE*& f, int output) {
  ReportAudioLoss(e, output);
  // Closing nulls f through the reference, and WriteRawAudio tests f, so the loss is said once per
  // file.
  CloseAudioOutput(e.audio, f, output);
}

void WriteRawAudio(Engine& e, std::FILE*& f, int output, const uint8_t* p, int64_t n) {
  if (f && std::fwrite(p, 1, static_cast<size_t>(n), f) != static_cast<size_t>(n)) AudioWriteFailed(e, f, output);
}

bool CloseAudioOutput(AudioState& a, std::FILE*& f, int output) {
  if (!f) return true;
  // The flush moves stdio's buffered bytes into the file so that the size read next includes them.
  // That size must be read before fclose ends the handle.
  bool ok = std::fflush(f) == 0;
  const int64_t size = AudioFileSize(f);
  // fclose stands first so that it runs even after a failed flush.
  ok = std::fclose(f) == 0 && ok;
  f = nullptr;
  if (output >= 0 && static_cast<size_t>(output) < a.outputs.size()) a.outputs[static_cast<size_t>(output)].size = size;
  return ok;
}

std::string AudioOutputBase(const Engine& e) {
  if (!e.run.avi_output && !e.run.project_writing) return {};
  if (!e.audio.output_base.empty()) return e.audio.output_base;
  const std::string& p = e.project.path;
  // Only a path longer than the extension qualifies: "film.tpj" gives "film", while a bare ".tpj"
  // gives no base.
  if (e.run.project_writing && !e.project.count_only && p.size() > 4 && p.compare(p.size() - 4, 4, ".tpj") == 0)
    return p.substr(0, p.size() - 4);
  return {};
}

namespace {

// Into the run's Matroska/MP4 file when it takes the track, else into a file of its own.
bool StartRawOutput(Engine& e, TrackOutput& t, ContainerAudio audio, const char* format, const std::string& name,
                    int track, const uint8_t* p, int64_t n) {
  // A track the container can no longer take goes beside it.
  if (ContainerTakesAudio(e)) t.container = AddContainerTrack(e, audio, name, RunDelayMs(e), 0, track);
  // The index is still -1 when the container was not asked, so that case also goes on to a
  // separate file.
  if (t.container >= 0) {
    WriteContainerAudio(e, t.container, p, n);
    return true;
  }
  t.file = CreateAudioOutput(e, name, format, &t.output);
  if (!t.file) return false;
  // A failure here has already been reported and the file closed; the track still counts as
  // started, and its later bytes are ignored.
  WriteRawAudio(e, t.file, t.output, p, n);
  return true;
}

}  // namespace

bool StartAc3Output(Engine& e, TrackOutput& t, int track, int acmod, int bit_rate_index, const uint8_t* p,
                    int64_t n) {
  const std::string name = Ac3FileName(AudioOutputBase(e), track, acmod, bit_rate_index, RunDelayMs(e));
  return StartRawOutput(e, t, ContainerAudio::Ac3, "ac3", name, track, p, n);
}

bool StartMpaOutput(Engine& e, TrackOutput& t, int track, const uint8_t* p, int64_t n) {
  const std::string name = MpaFileName(AudioOutputBase(e), track, RunDelayMs(e));
  return StartRawOutput(e, t, ContainerAudio::Mpa, "mpa", name, track, p, n);
}

bool StartAc3WavOutput(Engine& e, int track, int acmod, int bit_rate_index) {
  const Settings& s = e.run_settings;
  const std::string base = AudioOutputBase(e);
  if (s.AC3 != kAc3DecodeEncode)
    return StartWav(e, Ac3WavName(base, track, acmod, bit_rate_index, SrcPrecision(e)));
  // "Decode/Encode": coded by the codec library, the delay in the name.
  const int32_t delay = RunDelayMs(e);
  const char* ext = EncodedAudioExtension(DecodeEncodeAudio(s));
  // The delay is measured once, so the name and the value handed on agree.
  return StartEncodedWav(e, Ac3EncodedName(base, track, delay, ext), delay);
}

bool StartLpcmWavOutput(Engine& e, int track) {
  return StartWav(e, LpcmWavName(AudioOutputBase(e), track, SrcPrecision(e)));
}

void WriteTrackOutput(Engine& e, TrackOutput& t, const uint8_t* p, int64_t n) {
  if (t.container >= 0)
    WriteContainerAudio(e, t.container, p, n);
  else
    WriteRawAudio(e, t.file, t.output, p, n);
}

// For a track in the container the file is null, so this returns true and leaves the container
// alone.
bool CloseTrackOutput(AudioState& a, TrackOutput& t) { return CloseAudioOutput(a, t.file, t.output); }

}  // namespace tessaly
