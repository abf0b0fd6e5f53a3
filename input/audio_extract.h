// Audio track extraction. The demultiplexers hand every audio payload here; each
// call consumes `length` bytes of payload at the reader's read pointer (which may
// run across sectors and files). Per track and per payload it decides whether the
// bytes go unchanged to a demultiplexed output (AC-3, MPEG audio), are decoded
// (AC-3) or converted (linear PCM) into the run's one WAV file, are only measured
// (pre-scale run) or are dropped. Outputs are made only by full-range runs that
// write AVI files or a project file, never by a preview. The outputs, their files
// and names are audio/audio_output.h's, the WAV side audio/wav/wav_output.h's, the
// decoder's run glue audio/ac3/ac3_run.h's.
#pragma once
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "audio/audio_output.h"
#include "audio/wav/wav_header.h"
#include "audio/wav/wav_output.h"

namespace tessaly {

struct Engine;
struct Ac3Decoder;

// One AC-3 track (private stream 1 substreams 0x80..0x87; a transport stream's
// audio PID is track 0).
struct Ac3Track {
  TrackOutput out;         // the raw ".ac3" file or container track
  int started = 0;         // output (file, WAV or measurement) has begun
  int decoded = 0;         // started as 1 decoded into the WAV, 2 measured only
  int acmod = 0;           // from the first frame header found
  int bit_rate_index = 0;  // frmsizecod / 2 of that header
};

// One MPEG audio stream (0xC0..0xC7).
struct MpaTrack {
  TrackOutput out;
  int started = 0;
  int refused = 0;  // its file could not be created: not tried again this run
};

// Audio extraction tables of the run; zeroed (files finished) at every run start.
struct AudioState {
  AudioState();
  AudioState(const AudioState&) = delete;
  AudioState& operator=(const AudioState&) = delete;
  ~AudioState();  // finishes whatever a run left open

  // Output base name (a path without extension) of a Save AVI or Save Project run,
  // set by the command that starts it. When empty, a project run uses its project
  // file's name without ".tpj"; with neither, no audio output is made.
  std::string output_base;

  Ac3Track ac3[8];
  MpaTrack mpa[8];
  WavOutput wav;
  // The most PCM data a WAV file takes: what its header can declare (lowered by tests).
  int64_t wav_max_data = kWavMaxData;

  // Linear PCM conversion buffer: one payload's bytes, swapped to little-endian;
  // bytes of an incomplete stereo sample pair wait here for the next payload.
  uint8_t pcm[2048] = {};
  int pcm_fill = 0;
  // The first payload of a track, searched for its sync word.
  std::vector<uint8_t> scratch;

  std::vector<AudioOutputSummary> outputs;  // files written by the last run, in creation order

  // The AC-3 decoder of the decoded (or measured) track; made at its first use and
  // initialised again for every track a run decodes.
  std::unique_ptr<Ac3Decoder> ac3_decoder;

  // PreScaleGain and the check mark of "Pre-Scale Decision": set by the decision at
  // the end of a pre-scale run and kept across runs (the shell resets them to 1.0
  // and unchecked when it opens new sources).
  double pre_scale_gain = 1.0;
  bool pre_scale_checked = false;
};

// AC-3 payload of track 0..7. `starts_pes` (transport streams): the packet starts
// a PES packet or carries the random-access indicator.
void Ac3Payload(Engine& e, int track, int32_t length, bool starts_pes);
// Linear PCM payload of substream 0xA0 + Track_Number (`track`).
void LpcmPayload(Engine& e, int track, int32_t length);
// MPEG audio payload of stream 0xC0 + track that passed the demultiplexer's track
// test; a transport stream's audio PID carrying MPEG audio is track 0, and its
// output starts only at a packet that `starts_pes`, as for AC-3.
void MpaPayload(Engine& e, int track, int32_t length, bool starts_pes = true);

// At the start of every run.
void ResetAudioForRun(Engine& e);
// From EndRun: finishes the WAV file (header sizes) and closes every audio output
// of the run, recording each in `outputs`.
void FinishAudioOutputs(Engine& e);

}  // namespace tessaly
