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

// Whether an MP4 file holds a whole "moov" box (without it a reader finds no frame).
bool Mp4HasIndex(const std::string& path);

}  // namespace tessaly
