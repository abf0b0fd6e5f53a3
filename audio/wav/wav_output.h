// The one WAV file of a run: decoded AC-3 or converted linear PCM, 16-bit stereo.
// Creating it (header, delay, leading silence), appending PCM blocks, the linear
// PCM conversion and finishing it at the end of the run.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>

namespace tessaly {

struct Engine;
struct AudioState;

struct WavOutput {
  std::FILE* file = nullptr;
  std::string name;       // kept for the normalization pass at the end of the run
  int pcm_started = 0;    // the linear PCM track owns the WAV
  int ac3_started = 0;    // the decoded AC-3 track owns the WAV
  int pcm_refused = 0;    // linear PCM could not start (file not created, WAV taken)
  int64_t data_bytes = 0;     // PCM bytes after the 44-byte header (at 48 kHz when converted)
  int64_t silence_bytes = 0;  // leading silence among them, written at the output rate
  int64_t pending_delay = 0;  // > 0 silence still to insert, < 0 bytes still to drop
  int output = -1;
  int container = -1;  // the track in the run's Matroska/MP4 file instead of a file
  // The file reached the largest size its header can declare and was finished
  // there; the PCM of the track that followed is counted, not written.
  bool at_limit = false;
  int64_t dropped = 0;
  // AC-3 "Decode/Encode" beside the AVI files: the WAV is a working file, coded
  // at the end of the run into `encoded_name` (the delay is in that name).
  std::string encoded_name;
  int encoded_audio = -1;  // EncodedAudio
};

// SRC_Precision of the run's WAV output (0: none, the WAV stays at 48 kHz).
int SrcPrecision(const Engine& e);

// Creates the run's WAV file `name`: header, delay, leading silence. False when it
// could not be created or written (said to the user).
bool StartWav(Engine& e, const std::string& name);
// AC-3 "Decode/Encode": the decoded track as a track of the run's Matroska/MP4
// file coded by the codec of Container_Audio, or else as a WAV (converted and
// normalised as "Decode"'s, without its delay) coded into the file `name` when
// the run ends (EncodeWavBeside).
bool StartEncodedWav(Engine& e, const std::string& name, int32_t delay_ms);
// After the outputs are closed: codes the working WAV into its file and removes it.
void EncodeWavBeside(Engine& e);

// Appends Y bytes of 16-bit stereo PCM to the run's WAV file, honouring the
// pending delay (drops the first bytes while it is negative). For the AC-3
// decoder's output as well as for converted linear PCM. At AudioState's
// wav_max_data the file is finished and the rest dropped (said at the end of the
// run by ReportWavLimit).
void WriteWavBlock(Engine& e, const uint8_t* pcm, int64_t y);

// Linear PCM (16-bit big-endian stereo) into the WAV file through the conversion
// buffer: LpcmBytes takes a piece of a payload, LpcmPayloadEnd writes the whole
// sample pairs gathered and keeps an incomplete pair for the next payload.
// `measure`: raise PeakLevel with the samples written.
void LpcmBytes(Engine& e, const uint8_t* p, int64_t n, bool measure);
void LpcmPayloadEnd(Engine& e, bool measure);

// At the end of the run, before the outputs are closed: flushes the converter,
// declares the converted size and normalises the data in place.
void FinishWav(Engine& e);
// Patches the header sizes with the data that reached the file and closes it
// (when open); false when the last bytes could not be written.
bool CloseWav(AudioState& a);
// The run's audio warning when the WAV reached its size limit: how much was dropped.
void ReportWavLimit(Engine& e);

}  // namespace tessaly
