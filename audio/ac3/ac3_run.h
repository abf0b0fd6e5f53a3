// The AC-3 decoder in a run, as "Decode" and the pre-scale run use it.
#pragma once
#include <cstdint>

namespace tessaly {

struct Engine;

// Before the first payload of the decoded track (Ac3DecoderInit, with PreScaleGain,
// or 1.0 in a pre-scale run; damaged frames show "A.E.!" in the Statistics "Info"
// field).
void StartAc3Decoder(Engine& e);
// Decodes any piece of the stream (at most 1024 bytes per call, so that no more
// than 8 frames complete), appending 6144 bytes of PCM per complete frame at byte
// `position` of DecodedAc3Pcm(); returns the new position. Raises PeakLevel in a
// pre-scale run, and when normalization is on at 48 kHz.
int32_t DecodeAc3Bytes(Engine& e, const uint8_t* bytes, int32_t length, int32_t position);
const uint8_t* DecodedAc3Pcm(Engine& e);

// The pre-scale decision, from EndRun after the outputs are closed (pre-scale runs
// only): PreScaleGain from PeakLevel and the Norm_Ratio volume, shown "%.2f" in
// "Info", normalization switched off; or "N.A." when nothing was decoded.
void DecidePreScale(Engine& e);

}  // namespace tessaly
