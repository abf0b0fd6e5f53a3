// Sample-rate conversion (48 -> 44.1 kHz) and normalization of the run's WAV
// output. The converter and the normalization pass are not part of the program
// yet: until they are, WAV outputs stay at 48 kHz whatever SRC_Precision says, and
// the normalization pass leaves the data as it is (a gain of 1.0). Every place that
// depends on the converter goes through these; the real ones replace this file.
#pragma once
#include <cstdint>
#include <cstdio>

namespace tessaly {

struct Engine;

// The converter's precision in use (0: none, the WAV stays at 48 kHz).
int SrcPrecision(const Engine& e);
// Before the first PCM of the WAV file.
void SrcStart(Engine& e);
// Converts and appends n bytes of 16-bit stereo PCM at 48 kHz; false when the write fails.
bool SrcWrite(Engine& e, std::FILE* f, const uint8_t* pcm, int64_t n);
// Flushes what the converter holds, at the end of the run.
void SrcFinish(Engine& e);
// The normalization pass over the finished WAV data.
void NormalizeWavInPlace(Engine& e);

}  // namespace tessaly
