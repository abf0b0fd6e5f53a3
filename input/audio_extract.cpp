#include "input/audio_extract.h"

#include "run/engine.h"

namespace tessaly {

// Audio tracks are not written yet: the payloads are stepped over so that the
// demultiplexer continues exactly after them.
namespace {
void Skip(Engine& e, int32_t length) {
  if (length > 0) e.reader.read_ptr += length;
}
}  // namespace

void Ac3Payload(Engine& e, int /*track*/, int32_t length, bool /*starts_pes*/) { Skip(e, length); }
void LpcmPayload(Engine& e, int /*track*/, int32_t length) { Skip(e, length); }
void MpaPayload(Engine& e, int /*track*/, int32_t length) { Skip(e, length); }

}  // namespace tessaly
