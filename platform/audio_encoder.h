// Decoded audio coded through the system's codec library (which stays inside
// platform/'s codec layer, tessaly_lav): AAC, Opus, MP3 or FLAC, as a track of the
// run's Matroska/MP4 file or as a file of its own beside the AVI files. The names
// and extensions are the engine's (output/output_sink.cpp); the engine reaches the
// rest through its output sink.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/file.h"

namespace tessaly {

enum class EncodedAudio { Aac, Opus, Mp3, Flac };

const char* EncodedAudioName(EncodedAudio a);       // "aac", "opus", "mp3", "flac"
const char* EncodedAudioExtension(EncodedAudio a);  // ".m4a", ".opus", ".mp3", ".flac"
// Empty when this build's codec library can code 16-bit stereo at this rate into
// it, else the message (said before a run starts).
std::string EncodedAudioRefusal(EncodedAudio a, int sample_rate);

// Codes the 16-bit stereo PCM of a WAV file (`bytes` from `offset`, at
// `sample_rate`) into `out`, created (replacing, locked) as for every output:
// an MP4 audio file (.m4a), Ogg (.opus), MP3 or FLAC. False with a message.
bool EncodeWavFile(const std::string& wav, int64_t offset, int64_t bytes, int sample_rate, EncodedAudio a,
                   const std::string& out, const std::vector<FileIdentity>& sources, std::string* error);

}  // namespace tessaly
