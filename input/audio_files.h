// The audio outputs of a run as files: creating one (recorded for the report after
// the run), a failed write, closing, the raw track files (".ac3", ".mpa") and the
// names of every audio output.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>

namespace tessaly {

struct Engine;
struct AudioState;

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
