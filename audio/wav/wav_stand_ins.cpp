/*
 * Appends PCM to the file byte for byte and reports precision 0; start, finish and normalization
 * do nothing.
 */
#include "audio/wav/wav_stand_ins.h"

namespace tessaly {

int SrcPrecision(const Engine& /*e*/) { return 0; }
void SrcStart(Engine& /*e*/) {}
bool SrcWrite(Engine& /*e*/, std::FILE* f, const uint8_t* pcm, int64_t n) {
  return std::fwrite(pcm, 1, static_cast<size_t>(n), f) == static_cast<size_t>(n);
}
void SrcFinish(Engine& /*e*/) {}
void NormalizeWavInPlace(Engine& /*e*/) {}

}  // namespace tessaly
