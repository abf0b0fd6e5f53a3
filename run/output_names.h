// The files a run or a Process WAV job could write that exist already: what the
// window asks about before it replaces anything. Window thread, before the run.
#pragma once
#include <string>
#include <vector>

namespace tessaly {

struct Settings;
struct WavJob;

// Save AVI (`project` false) or Save Project (`project` true) to `base`: the
// numbered AVI files base.NN.avi (or base.mkv / base.mp4 for the containers),
// base.tpj, and the audio files named after base (" AC3 T..", " MPA T..",
// " LPCM T.."), when the settings process audio. Sorted, existing files only.
std::vector<std::string> ExistingRunOutputs(const Settings& s, const std::string& base, bool project);

// Every output name a Process WAV job could give its entries (either rate) that
// exists already.
std::vector<std::string> ExistingWavJobOutputs(const WavJob& job);

}  // namespace tessaly
