/*
 * Keeps a copy of the last picture under a mutex and turns it into a BMP file on request.
 * KeepSnapshot overwrites the copy. SaveSnapshot builds the whole file image under the same lock
 * and writes it after letting go, so slow disk access does not hold up the next KeepSnapshot.
 */
#include "output/snapshot.h"

#include <cstdio>
#include <cstring>

namespace tessaly {

namespace {
void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
}  // namespace

void KeepSnapshot(SnapshotCopy& copy, const uint8_t* bgr, int width, int height) {
  std::lock_guard<std::mutex> lock(copy.mutex);
  copy.pixels.assign(bgr, bgr + size_t(width) * height * 3);
  copy.width = width;
  copy.height = height;
}

std::string SnapshotName(const std::string& directory, const std::tm& t) {
  char name[64];
  std::snprintf(name, sizeof name, "Tessaly %02d%02d%02d%02d%02d.bmp", t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min,
                t.tm_sec);
  return directory + name;
}

std::vector<uint8_t> SnapshotBmp(const uint8_t* bgr, int width, int height) {
  const size_t data = size_t(width) * height * 3;
  const size_t file_size = 54 + data;
  // A 4 x 1 picture gives 54 + 12 = 66 bytes, rounded up to 68.
  std::vector<uint8_t> bmp((file_size + 3) / 4 * 4, 0);
  bmp[0] = 'B';
  bmp[1] = 'M';
  Put32(&bmp[2], static_cast<uint32_t>(file_size));
  Put32(&bmp[10], 54);
  Put32(&bmp[14], 40);
  Put32(&bmp[18], static_cast<uint32_t>(width));
  // A positive height marks the rows as bottom-up, the order the input already has, so no flip is
  // needed.
  Put32(&bmp[22], static_cast<uint32_t>(height));
  bmp[26] = 1;
  bmp[28] = 24;
  Put32(&bmp[38], 2834);
  Put32(&bmp[42], 2834);
  if (data) std::memcpy(&bmp[54], bgr, data);
  return bmp;
}

bool SaveSnapshot(SnapshotCopy& copy, const std::string& path) {
  std::vector<uint8_t> bmp;
  {
    std::lock_guard<std::mutex> lock(copy.mutex);
    if (copy.pixels.empty()) return false;
    bmp = SnapshotBmp(copy.pixels.data(), copy.width, copy.height);
  }
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = std::fwrite(bmp.data(), 1, bmp.size(), f) == bmp.size();
  // fclose writes out the last buffered bytes, so its failure counts as a failed write too.
  if (std::fclose(f) != 0 || !ok) {
    std::remove(path.c_str());
    return false;
  }
  return true;
}

}  // namespace tessaly
