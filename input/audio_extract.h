// Audio payloads met by the demultiplexers. Each call consumes `length` bytes of
// payload at the reader's read pointer (which may run across sectors and files).
#pragma once
#include <cstdint>

namespace tessaly {

struct Engine;

void Ac3Payload(Engine& e, int track, int32_t length, bool starts_pes);
void LpcmPayload(Engine& e, int track, int32_t length);
void MpaPayload(Engine& e, int track, int32_t length);

}  // namespace tessaly
