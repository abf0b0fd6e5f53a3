// BMP snapshots of the RGB picture, and the copy of the last converted picture
// they are taken from (the worker may be converting the next one meanwhile).
#pragma once
#include <cstdint>
#include <ctime>
#include <mutex>
#include <string>
#include <vector>

namespace tessaly {

// The last converted RGB picture: bottom-up BGR rows, clipped, not resized.
struct SnapshotCopy {
  std::mutex mutex;
  std::vector<uint8_t> pixels;
  int width = 0;
  int height = 0;
};

void KeepSnapshot(SnapshotCopy& copy, const uint8_t* bgr, int width, int height);

// "<directory>Tessaly MMDDhhmmss.bmp" for the local time `t`.
std::string SnapshotName(const std::string& directory, const std::tm& t);

// The 24-bit BMP of a bottom-up BGR picture, padded with zero bytes to a multiple
// of 4 (the size field leaves the padding out).
std::vector<uint8_t> SnapshotBmp(const uint8_t* bgr, int width, int height);

// Writes the copy's picture; false (and no file) when there is none or the file
// cannot be written.
bool SaveSnapshot(SnapshotCopy& copy, const std::string& path);

}  // namespace tessaly
