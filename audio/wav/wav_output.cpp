#include "audio/wav/wav_output.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>

#include "audio/src/sample_rate.h"
#include "audio/wav/normalize.h"
#include "audio/wav/wav_header.h"
#include "audio/audio_output.h"
#include "output/output_sink.h"
#include "run/engine.h"

namespace tessaly {

namespace {

constexpr int64_t kMaxWavData = kWavMaxData;

// PCM bytes at 48 kHz the file can take in all (the converter writes 0.91875 of them).
int64_t WavLimit(const Engine& e) {
  const int64_t max = e.audio.wav_max_data;
  return SrcPrecision(e) != 0 ? static_cast<int64_t>(static_cast<double>(max) / 0.91875) & ~int64_t{3} : max;
}

// Swaps the first k bytes of the conversion buffer to little-endian, measures them
// when asked, writes them and keeps the rest for later.
void FlushPcm(Engine& e, int k, bool peak) {
  AudioState& a = e.audio;
  uint8_t* b = a.pcm;
  int32_t level = e.run.PeakLevel;
  for (int i = 0; i + 1 < k; i += 2) {
    std::swap(b[i], b[i + 1]);
    if (peak) {
      const int s = static_cast<int16_t>(static_cast<uint16_t>(b[i] | (b[i + 1] << 8)));
      level = std::max(level, s < 0 ? -s : s);
    }
  }
  if (peak) e.run.PeakLevel = level;
  if (k > 0) WriteWavBlock(e, b, k);
  std::memmove(b, b + k, static_cast<size_t>(a.pcm_fill - k));
  a.pcm_fill -= k;
}

}  // namespace

int SrcPrecision(const Engine& e) { return e.run_settings.SRC_Precision; }

namespace {

// Into the run's Matroska/MP4 file, its delay the track's start time (no silence
// added, no samples dropped). False when there is none or it can no longer take it.
bool StartContainerWav(Engine& e, ContainerAudio audio, const std::string& name, int32_t delay_ms) {
  WavOutput& w = e.audio.wav;
  if (ContainerTakesWav(e)) w.container = AddContainerTrack(e, audio, name, delay_ms, 48000);
  if (w.container < 0) return false;
  w.name = name;
  w.data_bytes = 0;
  w.pending_delay = 0;
  return true;
}

// The WAV file: header, the delay as silence or samples to drop (when `delay`).
bool StartWavFile(Engine& e, const std::string& name, bool delay) {
  WavOutput& w = e.audio.wav;
  std::FILE* f = CreateAudioOutput(e, name, "wav", &w.output);
  if (!f) return false;
  w.file = f;
  w.name = name;
  w.data_bytes = 0;
  w.silence_bytes = 0;
  const auto header = WavHeader();
  if (std::fwrite(header.data(), 1, header.size(), f) != header.size()) {
    AudioWriteFailed(e, w.file, w.output);
    return false;
  }
  // A delay beyond what a WAV can hold is taken as that limit.
  w.pending_delay =
      delay ? std::clamp<int64_t>(int64_t{RunDelayMs(e)} * 192, -kMaxWavData / 4 * 4, kMaxWavData / 4 * 4) : 0;
  const int src = SrcPrecision(e);
  if (src != 0) {
    if (!PatchWavRate44k(f)) {
      AudioWriteFailed(e, w.file, w.output);
      return false;
    }
    SrcInit(e.src, src);
  }
  if (w.pending_delay > 0) {
    if (src != 0) w.pending_delay = SrcDeclaredBytes(w.pending_delay);
    if (WriteWavSilence(f, w.pending_delay) < 0) {
      AudioWriteFailed(e, w.file, w.output);
      return false;
    }
    w.data_bytes += w.pending_delay;
    w.silence_bytes = w.pending_delay;
    w.pending_delay = 0;
  }
  return true;
}

}  // namespace

bool StartWav(Engine& e, const std::string& name) {
  // A track the container can no longer take goes beside it.
  if (ContainerTakesWav(e) && StartContainerWav(e, ContainerWavAudio(e.run_settings), name, RunDelayMs(e))) return true;
  return StartWavFile(e, name, true);
}

bool StartEncodedWav(Engine& e, const std::string& name, int32_t delay_ms) {
  const EncodedAudio codec = DecodeEncodeAudio(e.run_settings);
  if (StartContainerWav(e, ContainerAudioOf(codec), name, delay_ms)) return true;
  WavOutput& w = e.audio.wav;
  if (!StartWavFile(e, name + ".wav", false)) return false;
  w.encoded_name = name;
  w.encoded_audio = static_cast<int>(codec);
  return true;
}

void EncodeWavBeside(Engine& e) {
  WavOutput& w = e.audio.wav;
  if (w.encoded_name.empty() || w.output < 0 || static_cast<size_t>(w.output) >= e.audio.outputs.size()) return;
  AudioOutputSummary& out = e.audio.outputs[static_cast<size_t>(w.output)];
  const EncodedAudio codec = static_cast<EncodedAudio>(w.encoded_audio);
  const int rate = SrcPrecision(e) != 0 ? 44100 : 48000;
  std::string error;
  const std::string wav = w.name;
  if (SinkOf(e).EncodeWavFile(wav, kWavHeaderSize, std::min(w.data_bytes, kMaxWavData), rate, codec, w.encoded_name,
                    SourceIdentities(e.sources), &error)) {
    std::remove(wav.c_str());
    out.name = w.encoded_name;
    out.format = EncodedAudioName(codec);
    struct stat st;
    out.size = ::stat(w.encoded_name.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : 0;
  } else {
    std::remove(w.encoded_name.c_str());
    e.window->MessageBox(error + " (the decoded track is kept as " + wav + ")", "Audio", MessageIcon::Error);
  }
  w.encoded_name.clear();
}

void WriteWavBlock(Engine& e, const uint8_t* pcm, int64_t y) {
  WavOutput& w = e.audio.wav;
  if (w.container >= 0) {
    if (y > 0) WriteContainerAudio(e, w.container, pcm, y);
    if (y > 0) w.data_bytes += y;
    return;
  }
  if (w.at_limit && y > 0) {
    w.dropped += y;
    return;
  }
  if (!w.file || y <= 0) return;
  if (y < -w.pending_delay) {
    w.pending_delay += y;
    return;
  }
  const int64_t skip = w.pending_delay < 0 ? -w.pending_delay : 0;
  w.pending_delay = 0;
  int64_t n = y - skip;
  if (n <= 0) return;
  const int64_t over = std::max<int64_t>(0, n - std::max<int64_t>(0, WavLimit(e) - w.data_bytes));
  n -= over;
  const bool ok = n == 0 || (SrcPrecision(e) != 0
                                 ? SrcFeed(e.src, w.file, pcm + skip, n, e.run.PeakLevel)
                                 : std::fwrite(pcm + skip, 1, static_cast<size_t>(n), w.file) == static_cast<size_t>(n));
  if (!ok) {
    // What reached the file stays declared: the header is patched for it at once.
    PatchWavToData(w.file, w.data_bytes);
    AudioWriteFailed(e, w.file, w.output);
    return;
  }
  w.data_bytes += n;
  if (over > 0) {
    // The header cannot declare more: the file is finished as at the end of a run.
    w.at_limit = true;
    w.dropped = over;
    FinishWav(e);
    if (!CloseWav(e.audio)) ReportAudioLoss(e, w.output);
  }
}

void LpcmBytes(Engine& e, const uint8_t* p, int64_t n, bool measure) {
  AudioState& a = e.audio;
  while (n > 0) {
    const int take = static_cast<int>(std::min<int64_t>(n, static_cast<int64_t>(sizeof a.pcm) - a.pcm_fill));
    std::memcpy(a.pcm + a.pcm_fill, p, static_cast<size_t>(take));
    a.pcm_fill += take;
    p += take;
    n -= take;
    if (a.pcm_fill == static_cast<int>(sizeof a.pcm)) FlushPcm(e, a.pcm_fill, measure);
  }
}

void LpcmPayloadEnd(Engine& e, bool measure) { FlushPcm(e, e.audio.pcm_fill & ~3, measure); }

void FinishWav(Engine& e) {
  WavOutput& w = e.audio.wav;
  if (!w.file) return;
  if (SrcPrecision(e) != 0) {
    const bool ok = SrcFlush(e.src, w.file, e.run.PeakLevel);
    // The leading silence was written at 44.1 kHz already; only what went through
    // the converter is rescaled.
    w.data_bytes = w.silence_bytes + SrcDeclaredBytes(w.data_bytes - w.silence_bytes);
    if (!ok) {
      PatchWavToData(w.file, w.data_bytes);
      AudioWriteFailed(e, w.file, w.output);
      return;
    }
  }
  NormalizeContext c{e.run_settings, e.run.PeakLevel, *e.window};
  const NormalizeOutcome n =
      NormalizeFile(c, nullptr, 0, w.name, w.file, kWavHeaderSize, std::min(w.data_bytes, kMaxWavData));
  if (!n.error.empty()) {
    PatchWavToData(w.file, w.data_bytes);
    AudioWriteFailed(e, w.file, w.output);
  }
}

bool CloseWav(AudioState& a) {
  WavOutput& w = a.wav;
  if (!w.file) return true;
  const bool complete = PatchWavToData(w.file, w.data_bytes) == std::min(w.data_bytes, kMaxWavData) / 4 * 4;
  return CloseAudioOutput(a, w.file, w.output) && complete;
}

void ReportWavLimit(Engine& e) {
  const WavOutput& w = e.audio.wav;
  if (!w.at_limit) return;
  char text[160];
  std::snprintf(text, sizeof text,
                "the WAV size limit (4 GiB) was reached; the rest of the track is dropped: %lld bytes (%.1f s)",
                static_cast<long long>(w.dropped), static_cast<double>(w.dropped) / 192000.0);
  e.window->MessageBox(w.name + ": " + text, "Audio", MessageIcon::Warning);
}

}  // namespace tessaly
