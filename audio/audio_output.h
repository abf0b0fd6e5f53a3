// The audio outputs of a run: their names, where a demultiplexed track's bytes go
// (its own file beside the video, or its track in the run's Matroska/MP4 file),
// creating a file (recorded for the report after the run), a failed write and
// closing. The demultiplexers (input/audio_extract.cpp) say which track starts
// and hand its bytes; the WAV side is audio/wav/wav_output.h.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>

namespace tessaly {

struct Engine;
struct AudioState;

// One audio file a run wrote, for the report after the run.
struct AudioOutputSummary {
  std::string name;
  std::string format;  // "ac3", "mpa" or "wav"
  int64_t size = 0;    // bytes in the file when the run ended
};

// A demultiplexed track's output: its raw file, or its track in the run's
// Matroska/MP4 file instead.
struct TrackOutput {
  std::FILE* file = nullptr;
  int output = -1;     // index into AudioState::outputs
  int container = -1;  // the container file's track
};

// The output base of the run (a path without extension: the Save AVI or Save
// Project base, else the project file's name without ".tpj"), or "" when the run
// makes no audio output.
std::string AudioOutputBase(const Engine& e);

// The raw output of AC-3 track 0..7 (acmod and bit rate of its first frame header)
// or MPEG audio track 0..7, begun with its first bytes; its delay is the run's now.
// False when it could not be made (said): the track stays off for the run.
bool StartAc3Output(Engine& e, TrackOutput& t, int track, int acmod, int bit_rate_index, const uint8_t* p,
                    int64_t n);
bool StartMpaOutput(Engine& e, TrackOutput& t, int track, const uint8_t* p, int64_t n);
// The run's one WAV for the decoded AC-3 track (AC3 "Decode", or "Decode/Encode":
// coded into the container file or beside it when the run ends) or for the linear
// PCM track. False when it could not be made.
bool StartAc3WavOutput(Engine& e, int track, int acmod, int bit_rate_index);
bool StartLpcmWavOutput(Engine& e, int track);
// The next bytes of a started raw track (nothing once its file is closed).
void WriteTrackOutput(Engine& e, TrackOutput& t, const uint8_t* p, int64_t n);
// Closes the track's file and records its size; false when its last bytes were lost.
bool CloseTrackOutput(AudioState& a, TrackOutput& t);

// Delay in milliseconds between the audio and the video time stamps (low 32 bits
// each): the 32-bit signed difference / 90, truncated toward zero.
int32_t AudioDelayMs(int32_t audio_pts, int32_t video_pts);
// The delay of an output the running run starts now, from the demultiplexer's time
// stamps. When no video time stamp has been read in this run the delay cannot be
// measured: that is said as a warning and the delay is 0.
int32_t RunDelayMs(Engine& e);

// File names of the outputs (base, track number 0..7, stream properties).
std::string Ac3FileName(const std::string& base, int track, int acmod, int bit_rate_index, int32_t delay_ms);
std::string Ac3WavName(const std::string& base, int track, int acmod, int bit_rate_index, int src_precision);
// AC-3 "Decode/Encode": the decoded track coded to `extension` (".m4a", ...).
std::string Ac3EncodedName(const std::string& base, int track, int32_t delay_ms, const char* extension);
std::string MpaFileName(const std::string& base, int track, int32_t delay_ms);
std::string LpcmWavName(const std::string& base, int track, int src_precision);

// Creates an audio output of the run and records it in AudioState::outputs
// (`*output` gets its index); on failure (also when it is one of the sources or is
// being written by another run) says so and returns nullptr.
std::FILE* CreateAudioOutput(Engine& e, const std::string& name, const char* format, int* output);
// A write that failed (disk full and the like): said once, the output is closed as
// it stands and the run goes on without it.
void AudioWriteFailed(Engine& e, std::FILE*& f, int output);
// Appends bytes to a raw track file (nothing when it is closed).
void WriteRawAudio(Engine& e, std::FILE*& f, int output, const uint8_t* p, int64_t n);
// Closes an output and records its final size (what reached the file); false when
// the last buffered bytes could not be written.
bool CloseAudioOutput(AudioState& a, std::FILE*& f, int output);
// Bytes in the file (after a failed write, less than was handed to stdio).
int64_t AudioFileSize(std::FILE* f);
// The run's audio warning that an output lost what it was last given.
void ReportAudioLoss(Engine& e, int output);

}  // namespace tessaly
