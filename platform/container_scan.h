// What a reader finds in a Matroska or MP4 file as it lies on disk, for the run's
// figures after a write failed part-way.
#pragma once
#include <cstdint>
#include <string>

namespace tessaly {

// The blocks of the Matroska file's video track that lie wholly in the file: their
// count and their frame data. False when the file cannot be read or has no video
// track where it belongs.
bool ScanMatroskaVideo(const std::string& path, int64_t* frames, int64_t* bytes);

// The bytes an AC-3 (E-AC-3) or MPEG audio frame's header declares for the frame
// starting at p (n bytes there); 0 when the header cannot be read or does not say
// (free format).
int64_t AudioFrameBytes(bool ac3, const uint8_t* p, int64_t n);

// Whether an MP4 file holds a whole "moov" box (without it a reader finds no frame).
bool Mp4HasIndex(const std::string& path);

}  // namespace tessaly
