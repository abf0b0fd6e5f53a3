// Audio payloads met by the demultiplexers. Each call consumes `length` bytes of
// payload at the reader's read pointer (which may run across sectors and files).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace tessaly {

struct Engine;

// One audio file a run wrote, for the report after the run.
struct AudioOutputSummary {
  std::string name;
  std::string format;
  int64_t size = 0;
};

// Audio extraction tables of the run.
struct AudioState {
  std::vector<AudioOutputSummary> outputs;  // files written by the last run
};

void Ac3Payload(Engine& e, int track, int32_t length, bool starts_pes);
void LpcmPayload(Engine& e, int track, int32_t length);
void MpaPayload(Engine& e, int track, int32_t length);

// At the start of every run.
void ResetAudioForRun(Engine& e);
// From EndRun: finishes and closes every audio output of the run.
void FinishAudioOutputs(Engine& e);

}  // namespace tessaly
