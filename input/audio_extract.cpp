#include "input/audio_extract.h"

#include <algorithm>

#include "audio/ac3/ac3_decoder.h"
#include "audio/ac3/ac3_run.h"
#include "audio/audio_output.h"
#include "audio/wav/wav_output.h"
#include "output/output_sink.h"
#include "run/engine.h"

namespace tessaly {

namespace {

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

bool OutputsAllowed(const Engine& e) { return !AudioOutputBase(e).empty(); }

// Appends the payload at the read pointer to a started track's output (or steps
// over it once its file is closed).
void AppendPayload(Engine& e, TrackOutput& out, int32_t length) {
  if (out.container < 0 && !out.file) {
    SkipPacketBytes(e.reader, length);
    return;
  }
  ForEachPayloadPiece(e, length, [&](const uint8_t* p, int64_t n) { WriteTrackOutput(e, out, p, n); });
}

// Closes every output; with `report`, an output whose last bytes were lost is said.
void CloseEverything(AudioState& a, Engine* report = nullptr) {
  for (Ac3Track& t : a.ac3) {
    const int output = t.out.output;
    if (!CloseTrackOutput(a, t.out) && report) ReportAudioLoss(*report, output);
  }
  for (MpaTrack& t : a.mpa) {
    const int output = t.out.output;
    if (!CloseTrackOutput(a, t.out) && report) ReportAudioLoss(*report, output);
  }
  const int wav = a.wav.output;
  if (!CloseWav(a) && report) ReportAudioLoss(*report, wav);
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

// Converts one linear PCM payload into the WAV file: 16-bit big-endian stereo,
// written as whole sample pairs; payloads longer than the buffer go in pieces.
void ConvertLpcm(Engine& e, int32_t length, bool peak) {
  const bool measure = peak && SrcPrecision(e) == 0 && e.run_settings.norm_enabled;
  ForEachPayloadPiece(e, length, [&](const uint8_t* p, int64_t n) { LpcmBytes(e, p, n, measure); });
  LpcmPayloadEnd(e, measure);
}

// Position of the first AC-3 sync word whose header bytes up to acmod lie in the
// payload, or -1. `checked`: only a sync word followed by an AC-3 frame header
// (a sample rate code, a frame size code, bsid 8 or lower) counts; a transport
// stream's private stream 1 may carry other things (E-AC-3, DTS, teletext).
int64_t FindAc3Sync(const std::vector<uint8_t>& s, bool checked) {
  for (size_t i = 0; i + 6 < s.size(); ++i) {
    if (s[i] != 0x0B || s[i + 1] != 0x77) continue;
    if (checked && ((s[i + 4] >> 6) == 3 || (s[i + 4] & 0x3F) >= 38 || (s[i + 5] >> 3) > 8)) continue;
    return static_cast<int64_t>(i);
  }
  return -1;
}

// Position of the first MPEG audio frame sync (two bytes reading 0xFFF0 or more), or -1.
int64_t FindMpaSync(const std::vector<uint8_t>& s) {
  for (size_t i = 0; i + 1 < s.size(); ++i)
    if (s[i] == 0xFF && s[i + 1] >= 0xF0) return static_cast<int64_t>(i);
  return -1;
}

}  // namespace

AudioState::AudioState() = default;
AudioState::~AudioState() { CloseEverything(*this); }

void Ac3Payload(Engine& e, int t, int32_t length, bool starts_pes) {
  AudioState& a = e.audio;
  const Settings& s = e.run_settings;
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
      AppendPayload(e, k.out, length);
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
  const int64_t sync = FindAc3Sync(b, transport);
  if (sync < 0) return;
  e.demux.format_code[t] = kFormatAc3;
  k.bit_rate_index = (b[static_cast<size_t>(sync) + 4] >> 1) & 0x1F;
  k.acmod = b[static_cast<size_t>(sync) + 6] >> 5;
  const uint8_t* frame = b.data() + sync;
  const int64_t rest = static_cast<int64_t>(b.size()) - sync;

  if (s.Channel_Format != kChannelAuto && s.Channel_Format != kChannelDolby) return;
  if (e.run.pre_scale) {
    if (t == s.Track_Number) {
      StartAc3Decoder(e);
      DecodeToWav(e, frame, rest, false);
      k.started = 1;
      k.decoded = 2;
    }
    return;
  }
  if (!OutputsAllowed(e)) return;
  if ((s.AC3 == kAc3Decode || s.AC3 == kAc3DecodeEncode) && t == s.Track_Number) {
    // One WAV per run: when the linear PCM track already owns it, this track stays off.
    WavOutput& w = a.wav;
    if (w.file || w.pcm_started || w.ac3_started) return;
    if (!StartAc3WavOutput(e, t, k.acmod, k.bit_rate_index)) return;
    w.ac3_started = 1;
    StartAc3Decoder(e);
    DecodeToWav(e, frame, rest, true);
    k.started = 1;
    k.decoded = 1;
  } else if (s.AC3 == kAc3DemuxAll || (s.AC3 == kAc3Demux && t == s.Track_Number)) {
    // Not made: the format code keeps the track off for the rest of the run.
    if (!StartAc3Output(e, k.out, t, k.acmod, k.bit_rate_index, frame, rest)) return;
    k.started = 1;
  }
}

void MpaPayload(Engine& e, int n, int32_t length, bool starts_pes) {
  AudioState& a = e.audio;
  const Settings& s = e.run_settings;
  if (n < 0 || n > 7) {
    SkipPacketBytes(e.reader, length);
    return;
  }
  MpaTrack& m = a.mpa[n];
  if (m.started) {
    AppendPayload(e, m.out, length);
    return;
  }
  if (!e.run.first_i || m.refused || (s.Channel_Format != kChannelAuto && s.Channel_Format != kChannelMpeg) || !OutputsAllowed(e) ||
      (e.stream_type == kTransport && !starts_pes)) {
    SkipPacketBytes(e.reader, length);
    return;
  }
  // As for AC-3, the frame sync is looked for within this payload only.
  const std::vector<uint8_t>& b = ReadPayload(e, length);
  const int64_t sync = FindMpaSync(b);
  if (sync < 0) return;
  if (!StartMpaOutput(e, m.out, n, b.data() + sync, static_cast<int64_t>(b.size()) - sync)) {
    m.refused = 1;
    return;
  }
  m.started = 1;
}

void LpcmPayload(Engine& e, int track, int32_t length) {
  AudioState& a = e.audio;
  WavOutput& w = a.wav;
  const Settings& s = e.run_settings;
  if (w.pcm_started) {
    if (w.file || w.at_limit || w.container >= 0)  // past the size limit the rest is still counted
      ConvertLpcm(e, length, true);
    else
      SkipPacketBytes(e.reader, length);
    return;
  }
  if (!e.run.first_i || w.pcm_refused || (s.Channel_Format != kChannelAuto && s.Channel_Format != kChannelPcm) || !OutputsAllowed(e) ||
      !IsTrackNumber(track)) {
    SkipPacketBytes(e.reader, length);
    return;
  }
  // One WAV per run: when the decoded AC-3 track owns it, linear PCM stays off.
  if (w.file || w.ac3_started || !StartLpcmWavOutput(e, track)) {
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
  ResetContainerForRun(e);
}

void FinishAudioOutputs(Engine& e) {
  FinishWav(e);
  CloseEverything(e.audio, &e);
  EncodeWavBeside(e);
  ReportWavLimit(e);
}

}  // namespace tessaly
