// What the audio tracks of a source hold, from its first bytes: the program
// stream's AC-3, linear PCM, DTS and MPEG audio streams by Track_Number, each
// described from its first frame header ("AC-3 3/2+LFE, 448 kbps, 48 kHz"). For
// the Audio menu; reads the bytes it is given and nothing else.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace tessaly {

struct Engine;

// Per Track_Number 0..7: "" when nothing of that number was found, else what was
// found, the formats of one number joined by "; ".
using AudioTrackTexts = std::array<std::string, 8>;

// The packs of a program stream (MPEG-1 or MPEG-2) in `data`; a cut or damaged
// packet ends the scan of what follows it only.
AudioTrackTexts ScanProgramStreamAudio(const uint8_t* data, size_t size);

// The tracks of the engine's sources (window thread, no run active): a program
// stream's first `limit` bytes as above, with the languages of a DVD title's IFO
// (also of VTS_NN_M.VOB files opened from a DVD folder) after their formats; a transport stream's audio PID (track 1) from its program tables ("AC-3
// on PID 101, deu"); nothing for elementary video.
AudioTrackTexts DescribeAudioTracks(const Engine& e, int64_t limit = int64_t{4} << 20);

}  // namespace tessaly
