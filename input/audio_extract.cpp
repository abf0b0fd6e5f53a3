#include "input/audio_extract.h"

#include "run/engine.h"

namespace tessaly {

// Audio tracks are not written yet: the payloads are stepped over so that the
// demultiplexer continues exactly after them.
void Ac3Payload(Engine& e, int /*track*/, int32_t length, bool /*starts_pes*/) { SkipPacketBytes(e.reader, length); }
void LpcmPayload(Engine& e, int /*track*/, int32_t length) { SkipPacketBytes(e.reader, length); }
void MpaPayload(Engine& e, int /*track*/, int32_t length) { SkipPacketBytes(e.reader, length); }

void ResetAudioForRun(Engine& e) { e.audio.outputs.clear(); }
void FinishAudioOutputs(Engine&) {}

}  // namespace tessaly
