#include "input/audio_extract.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "audio/ac3/ac3_decoder.h"
#include "audio/wav/wav_header.h"
#include "run/engine.h"

namespace tessaly {

namespace {

constexpr const char* kChannelText[8] = {"1+1", "1_0", "2_0", "3_0", "2_1", "3_1", "2_2", "3_2"};
constexpr int kAc3BitRate[19] = {32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 448, 512, 576, 640};

// Largest data size a WAV header can declare.
constexpr int64_t kMaxWavData = 0xFFFFFFFFll - 36;

int BitRateKbps(int index) { return index >= 0 && index < 19 ? kAc3BitRate[index] : 0; }

const char* RateText(int src_precision) { return src_precision == 0 ? "48KHz" : "44.1KHz"; }

// --- Sample-rate conversion (48 -> 44.1 kHz) and normalization of the WAV output.
// The converter and the normalization pass are not part of the program yet: until
// they are, WAV outputs stay at 48 kHz whatever SRC_Precision says, and the
// normalization pass leaves the data as it is (a gain of 1.0). Every place that
// depends on the converter goes through these.
int SrcPrecision(const Engine& /*e*/) { return 0; }
void SrcStart(Engine& /*e*/) {}
bool SrcWrite(Engine& /*e*/, std::FILE* f, const uint8_t* pcm, int64_t n) {
  return std::fwrite(pcm, 1, static_cast<size_t>(n), f) == static_cast<size_t>(n);
}
void SrcFinish(Engine& /*e*/) {}
void NormalizeWavInPlace(Engine& /*e*/) {}

// Calls f(pointer, count) for the next `length` payload bytes, one piece per
// sector, refilling across sectors and files (which may end the run).
template <class F>
void ForEachPayloadPiece(Engine& e, int64_t length, F&& f) {
  SectorReader& r = e.reader;
  while (length > 0) {
    while (r.read_ptr >= kSectorSize) RefillInPacket(e);
    const int64_t n = std::min<int64_t>(length, kSectorSize - r.read_ptr);
    const uint8_t* p = r.buffer + r.read_ptr;
    r.read_ptr += n;
    length -= n;
    f(p, n);
  }
}

// The whole payload into the scratch buffer (for the first payload of a track).
const std::vector<uint8_t>& ReadPayload(Engine& e, int32_t length) {
  std::vector<uint8_t>& s = e.audio.scratch;
  s.clear();
  ForEachPayloadPiece(e, length, [&](const uint8_t* p, int64_t n) { s.insert(s.end(), p, p + n); });
  return s;
}

// Output base of the run, or empty when the run makes no audio output.
std::string OutputBase(const Engine& e) {
  if (!e.run.avi_output && !e.run.project_writing) return {};
  if (!e.audio.output_base.empty()) return e.audio.output_base;
  const std::string& p = e.project.path;
  if (e.run.project_writing && !e.project.count_only && p.size() > 4 && p.compare(p.size() - 4, 4, ".tpj") == 0)
    return p.substr(0, p.size() - 4);
  return {};
}

bool OutputsAllowed(const Engine& e) { return !OutputBase(e).empty(); }

int32_t RunDelayMs(const Engine& e) { return AudioDelayMs(e.demux.audio_pts, e.demux.video_pts); }

std::FILE* CreateOutput(Engine& e, const std::string& name, const char* format, int* output) {
  std::FILE* f = std::fopen(name.c_str(), "w+b");
  if (!f) {
    e.window->MessageBox("Cannot create " + name + ": " + std::strerror(errno) + " (this audio output is skipped)",
                         "Audio", MessageIcon::Error);
    return nullptr;
  }
  *output = static_cast<int>(e.audio.outputs.size());
  e.audio.outputs.push_back({name, format, 0});
  return f;
}

// A write that failed (disk full and the like): said once, the output is closed as
// it stands and the run goes on without it.
void WriteFailed(Engine& e, std::FILE*& f, int output) {
  const std::string name = output >= 0 ? e.audio.outputs[static_cast<size_t>(output)].name : std::string();
  e.window->MessageBox("Cannot write " + name + " (this audio output ends here)", "Audio", MessageIcon::Error);
  if (output >= 0) {
    std::fseek(f, 0, SEEK_END);
    e.audio.outputs[static_cast<size_t>(output)].size = std::ftell(f);
  }
  std::fclose(f);
  f = nullptr;
}

void WriteRaw(Engine& e, std::FILE*& f, int output, const uint8_t* p, int64_t n) {
  if (f && std::fwrite(p, 1, static_cast<size_t>(n), f) != static_cast<size_t>(n)) WriteFailed(e, f, output);
}

// Appends the payload at the read pointer to a raw file (or steps over it).
void AppendPayload(Engine& e, std::FILE*& f, int output, int32_t length) {
  if (!f) {
    SkipPacketBytes(e.reader, length);
    return;
  }
  ForEachPayloadPiece(e, length, [&](const uint8_t* p, int64_t n) { WriteRaw(e, f, output, p, n); });
}

void CloseOutput(AudioState& a, std::FILE*& f, int output) {
  if (!f) return;
  std::fseek(f, 0, SEEK_END);
  const long size = std::ftell(f);
  std::fclose(f);
  f = nullptr;
  if (output >= 0 && static_cast<size_t>(output) < a.outputs.size()) a.outputs[static_cast<size_t>(output)].size = size;
}

void CloseWav(AudioState& a) {
  WavOutput& w = a.wav;
  if (!w.file) return;
  PatchWavSizes(w.file, static_cast<uint32_t>(std::min(w.data_bytes, kMaxWavData)));
  CloseOutput(a, w.file, w.output);
}

void CloseEverything(AudioState& a) {
  for (Ac3Track& t : a.ac3) CloseOutput(a, t.file, t.output);
  for (MpaTrack& t : a.mpa) CloseOutput(a, t.file, t.output);
  CloseWav(a);
}

bool WriteZeros(std::FILE* f, int64_t n) {
  static const uint8_t zeros[4096] = {};
  while (n > 0) {
    const size_t k = static_cast<size_t>(std::min<int64_t>(n, sizeof zeros));
    if (std::fwrite(zeros, 1, k, f) != k) return false;
    n -= static_cast<int64_t>(k);
  }
  return true;
}

// Creates the run's WAV file: header, delay, leading silence.
bool StartWav(Engine& e, const std::string& name) {
  WavOutput& w = e.audio.wav;
  std::FILE* f = CreateOutput(e, name, "wav", &w.output);
  if (!f) return false;
  w.file = f;
  w.name = name;
  w.data_bytes = 0;
  const auto header = WavHeader();
  if (std::fwrite(header.data(), 1, header.size(), f) != header.size()) {
    WriteFailed(e, w.file, w.output);
    return false;
  }
  // A delay beyond what a WAV can hold is taken as that limit.
  w.pending_delay = std::clamp<int64_t>(int64_t{RunDelayMs(e)} * 192, -kMaxWavData / 4 * 4, kMaxWavData / 4 * 4);
  const int src = SrcPrecision(e);
  if (src != 0) {
    PatchWavRate44k(f);
    SrcStart(e);
  }
  if (w.pending_delay > 0) {
    if (src != 0) w.pending_delay = static_cast<int64_t>(static_cast<double>(w.pending_delay) * 0.91875) & ~int64_t{3};
    if (!WriteZeros(f, w.pending_delay)) {
      WriteFailed(e, w.file, w.output);
      return false;
    }
    w.data_bytes += w.pending_delay;
    w.pending_delay = 0;
  }
  return true;
}

// Decodes `length` bytes (from memory) of the decoded track and writes the PCM.
void DecodeToWav(Engine& e, const uint8_t* p, int64_t length, bool write) {
  while (length > 0) {
    const int32_t n = static_cast<int32_t>(std::min<int64_t>(length, 1024));
    const int32_t y = DecodeAc3Bytes(e, p, n, 0);
    if (write && y > 0) WriteWavBlock(e, DecodedAc3Pcm(e), y);
    p += n;
    length -= n;
  }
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

// Converts one linear PCM payload into the WAV file: 16-bit big-endian stereo,
// written as whole sample pairs; payloads longer than the buffer go in pieces.
void ConvertLpcm(Engine& e, int32_t length, bool peak) {
  AudioState& a = e.audio;
  const bool measure = peak && SrcPrecision(e) == 0 && e.settings.norm_enabled;
  ForEachPayloadPiece(e, length, [&](const uint8_t* p, int64_t n) {
    while (n > 0) {
      const int take = static_cast<int>(std::min<int64_t>(n, static_cast<int64_t>(sizeof a.pcm) - a.pcm_fill));
      std::memcpy(a.pcm + a.pcm_fill, p, static_cast<size_t>(take));
      a.pcm_fill += take;
      p += take;
      n -= take;
      if (a.pcm_fill == static_cast<int>(sizeof a.pcm)) FlushPcm(e, a.pcm_fill, measure);
    }
  });
  FlushPcm(e, a.pcm_fill & ~3, measure);
}

// Position of the first AC-3 sync word whose header bytes up to acmod lie in the
// payload, or -1.
int64_t FindAc3Sync(const std::vector<uint8_t>& s) {
  for (size_t i = 0; i + 6 < s.size(); ++i)
    if (s[i] == 0x0B && s[i + 1] == 0x77) return static_cast<int64_t>(i);
  return -1;
}

// Position of the first MPEG audio frame sync (two bytes reading 0xFFF0 or more), or -1.
int64_t FindMpaSync(const std::vector<uint8_t>& s) {
  for (size_t i = 0; i + 1 < s.size(); ++i)
    if (s[i] == 0xFF && s[i + 1] >= 0xF0) return static_cast<int64_t>(i);
  return -1;
}

}  // namespace

void StartAc3Decoder(Engine& e) {
  std::unique_ptr<Ac3Decoder>& d = e.audio.ac3_decoder;
  if (!d) d = std::make_unique<Ac3Decoder>();
  Ac3DecoderInit(*d);
  // A pre-scale run measures the unscaled output.
  d->pre_scale_gain = e.run.pre_scale ? 1.0 : e.audio.pre_scale_gain;
  d->on_error = [](void* context, const char* marker) {
    static_cast<Engine*>(context)->window->SetStatText(StatItem::Info, marker);
  };
  d->on_error_context = &e;
}

int32_t DecodeAc3Bytes(Engine& e, const uint8_t* bytes, int32_t length, int32_t position) {
  Ac3Decoder* d = e.audio.ac3_decoder.get();
  if (!d) return position;
  const Settings& s = e.settings;
  const int32_t y = Ac3DecodeBytes(*d, bytes, length, position, s.DR_Control, s.DS_Downmix);
  // The decoder's peak covers everything it appended since its init, which is this
  // run's decoded output.
  const bool pre_scale = e.run.pre_scale != 0;
  if ((pre_scale || (SrcPrecision(e) == 0 && s.norm_enabled)) && d->peak_level > e.run.PeakLevel) {
    e.run.PeakLevel = d->peak_level;
    if (pre_scale && e.run.PeakLevel > s.norm_volume) {
      char text[32];
      std::snprintf(text, sizeof text, "%.2f", s.norm_volume * 327.68 / e.run.PeakLevel);
      e.window->SetStatText(StatItem::Info, text);
    }
  }
  return y;
}

const uint8_t* DecodedAc3Pcm(Engine& e) { return e.audio.ac3_decoder ? e.audio.ac3_decoder->pcm : nullptr; }

void DecidePreScale(Engine& e) {
  AudioState& a = e.audio;
  if (e.run.PeakLevel < 2) {
    e.window->SetStatText(StatItem::Info, "N.A.");
    a.pre_scale_checked = false;
    return;
  }
  a.pre_scale_gain = PreScaleGain(e.settings.norm_volume, e.run.PeakLevel);
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", a.pre_scale_gain);
  e.window->SetStatText(StatItem::Info, text);
  a.pre_scale_checked = true;
  // Later runs scale while decoding instead of normalising afterwards.
  e.settings.norm_enabled = false;
}

AudioState::AudioState() = default;
AudioState::~AudioState() { CloseEverything(*this); }

int32_t AudioDelayMs(int32_t audio_pts, int32_t video_pts) {
  const int32_t d = static_cast<int32_t>(static_cast<uint32_t>(audio_pts) - static_cast<uint32_t>(video_pts));
  return d / 90;
}

std::string Ac3FileName(const std::string& base, int track, int acmod, int bit_rate_index, int32_t delay_ms) {
  char text[96];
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

void WriteWavBlock(Engine& e, const uint8_t* pcm, int64_t y) {
  WavOutput& w = e.audio.wav;
  if (!w.file || y <= 0) return;
  if (y < -w.pending_delay) {
    w.pending_delay += y;
    return;
  }
  const int64_t skip = w.pending_delay < 0 ? -w.pending_delay : 0;
  w.pending_delay = 0;
  const int64_t n = y - skip;
  if (n <= 0) return;
  const bool ok = SrcPrecision(e) != 0 ? SrcWrite(e, w.file, pcm + skip, n)
                                       : std::fwrite(pcm + skip, 1, static_cast<size_t>(n), w.file) == static_cast<size_t>(n);
  if (!ok) {
    // What was written stays declared: the header is patched for it at once.
    PatchWavSizes(w.file, static_cast<uint32_t>(std::min(w.data_bytes, kMaxWavData)));
    WriteFailed(e, w.file, w.output);
    return;
  }
  w.data_bytes += n;
}

void Ac3Payload(Engine& e, int t, int32_t length, bool starts_pes) {
  AudioState& a = e.audio;
  const Settings& s = e.settings;
  if (t < 0 || t > 7) {
    SkipPacketBytes(e.reader, length);
    return;
  }
  Ac3Track& k = a.ac3[t];
  if (k.started) {
    if (k.decoded) {
      const bool write = k.decoded == 1;
      ForEachPayloadPiece(e, length, [&](const uint8_t* p, int64_t n) { DecodeToWav(e, p, n, write); });
    } else {
      AppendPayload(e, k.file, k.output, length);
    }
    return;
  }
  const bool transport = e.stream_type == kTransport;
  if (!e.run.first_i || e.demux.format_code[t] != kFormatNone || (transport && !(starts_pes && length > 5))) {
    SkipPacketBytes(e.reader, length);
    return;
  }
  // The sync word is looked for within this payload only; without one the payload
  // is dropped and the track is tried again with its next payload.
  const std::vector<uint8_t>& b = ReadPayload(e, length);
  const int64_t sync = FindAc3Sync(b);
  if (sync < 0) return;
  e.demux.format_code[t] = kFormatAc3;
  k.bit_rate_index = (b[static_cast<size_t>(sync) + 4] >> 1) & 0x1F;
  k.acmod = b[static_cast<size_t>(sync) + 6] >> 5;
  const uint8_t* frame = b.data() + sync;
  const int64_t rest = static_cast<int64_t>(b.size()) - sync;

  if (s.Channel_Format != 0 && s.Channel_Format != 1) return;
  if (e.run.pre_scale) {
    if (t == s.Track_Number) {
      StartAc3Decoder(e);
      DecodeToWav(e, frame, rest, false);
      k.started = 1;
      k.decoded = 2;
    }
    return;
  }
  const std::string base = OutputBase(e);
  if (base.empty()) return;
  if (s.AC3 == 2 && t == s.Track_Number) {
    // One WAV per run: when the linear PCM track already owns it, this track stays off.
    WavOutput& w = a.wav;
    if (w.file || w.pcm_started || w.ac3_started) return;
    if (!StartWav(e, Ac3WavName(base, t, k.acmod, k.bit_rate_index, SrcPrecision(e)))) return;
    w.ac3_started = 1;
    StartAc3Decoder(e);
    DecodeToWav(e, frame, rest, true);
    k.started = 1;
    k.decoded = 1;
  } else if (s.AC3 == 0 || (s.AC3 == 1 && t == s.Track_Number)) {
    k.file = CreateOutput(e, Ac3FileName(base, t, k.acmod, k.bit_rate_index, RunDelayMs(e)), "ac3", &k.output);
    if (!k.file) return;  // the format code keeps the track off for the rest of the run
    WriteRaw(e, k.file, k.output, frame, rest);
    k.started = 1;
  }
}

void MpaPayload(Engine& e, int n, int32_t length) {
  AudioState& a = e.audio;
  const Settings& s = e.settings;
  if (n < 0 || n > 7) {
    SkipPacketBytes(e.reader, length);
    return;
  }
  MpaTrack& m = a.mpa[n];
  if (m.started) {
    AppendPayload(e, m.file, m.output, length);
    return;
  }
  if (!e.run.first_i || m.refused || (s.Channel_Format != 0 && s.Channel_Format != 2) || !OutputsAllowed(e)) {
    SkipPacketBytes(e.reader, length);
    return;
  }
  // As for AC-3, the frame sync is looked for within this payload only.
  const std::vector<uint8_t>& b = ReadPayload(e, length);
  const int64_t sync = FindMpaSync(b);
  if (sync < 0) return;
  m.file = CreateOutput(e, MpaFileName(OutputBase(e), n, RunDelayMs(e)), "mpa", &m.output);
  if (!m.file) {
    m.refused = 1;
    return;
  }
  WriteRaw(e, m.file, m.output, b.data() + sync, static_cast<int64_t>(b.size()) - sync);
  m.started = 1;
}

void LpcmPayload(Engine& e, int track, int32_t length) {
  AudioState& a = e.audio;
  WavOutput& w = a.wav;
  const Settings& s = e.settings;
  if (w.pcm_started) {
    if (w.file)
      ConvertLpcm(e, length, true);
    else
      SkipPacketBytes(e.reader, length);
    return;
  }
  if (!e.run.first_i || w.pcm_refused || (s.Channel_Format != 0 && s.Channel_Format != 3) || !OutputsAllowed(e) ||
      track < 0 || track > 7) {
    SkipPacketBytes(e.reader, length);
    return;
  }
  // One WAV per run: when the decoded AC-3 track owns it, linear PCM stays off.
  if (w.file || w.ac3_started || !StartWav(e, LpcmWavName(OutputBase(e), track, SrcPrecision(e)))) {
    w.pcm_refused = 1;
    SkipPacketBytes(e.reader, length);
    return;
  }
  w.pcm_started = 1;
  a.pcm_fill = 0;
  ConvertLpcm(e, length, false);
}

void ResetAudioForRun(Engine& e) {
  AudioState& a = e.audio;
  // A run that ended without EndRun (an unexpected failure) may have left files open.
  CloseEverything(a);
  for (Ac3Track& t : a.ac3) t = Ac3Track{};
  for (MpaTrack& t : a.mpa) t = MpaTrack{};
  a.wav = WavOutput{};
  a.pcm_fill = 0;
  a.scratch.clear();
  a.outputs.clear();
}

void FinishAudioOutputs(Engine& e) {
  AudioState& a = e.audio;
  WavOutput& w = a.wav;
  if (w.file) {
    if (SrcPrecision(e) != 0) {
      SrcFinish(e);
      w.data_bytes = static_cast<int64_t>(static_cast<double>(w.data_bytes) * 0.91875) & ~int64_t{3};
    }
    if (std::fflush(w.file) == 0) NormalizeWavInPlace(e);
  }
  CloseEverything(a);
}

}  // namespace tessaly
