/*
 * Walks Matroska and MP4 files on disk to tell what a reader could still get from them, and works
 * out audio frame lengths from header bytes. Both file walks go through Reader, whose
 * bounds-checked At turns an unopened file, the file's end or a short read into false, which ends
 * the walk. The Matroska walk has to meet the track list before the clusters, since it picks
 * blocks by the video track's number. AudioFrameBytes stands apart and touches no file.
 */
#include "platform/container_scan.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>

namespace tessaly {

namespace {

constexpr uint32_t kSegment = 0x18538067, kTracks = 0x1654AE6B, kTrackEntry = 0xAE, kTrackNumber = 0xD7,
                   kTrackType = 0x83, kCluster = 0x1F43B675, kSimpleBlock = 0xA3, kBlockGroup = 0xA0, kBlock = 0xA1;
constexpr int64_t kUnknown = -1;

class Reader {
 public:
  // O_NONBLOCK keeps the open from waiting on a FIFO that has no writer. Whatever is not a regular
  // file leaves size_ at -1, so every later At fails.
  explicit Reader(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)) {
    struct stat st;
    if (fd_ >= 0 && ::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode)) size_ = st.st_size;
  }
  ~Reader() {
    if (fd_ >= 0) ::close(fd_);
  }
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;
  int64_t size() const { return size_; }
  bool At(int64_t at, uint8_t* dst, int n) const {
    return at >= 0 && at + n <= size_ && ::pread(fd_, dst, static_cast<size_t>(n), at) == n;
  }

  // An EBML variable-length number at `at`: its value (with the length marker kept
  // for an ID) and its length; false past the end or on a malformed first byte.
  bool Vint(int64_t at, bool keep_marker, uint64_t* value, int* length) const {
    uint8_t b[8];
    if (!At(at, b, 1) || b[0] == 0) return false;
    // The leading zero bits of the first byte give the length: 0x40 0x7F has one, so n is 2 and
    // the value without its marker is 127. The zero byte refused above would never end this loop.
    int n = 1;
    while (!(b[0] & (0x80 >> (n - 1)))) ++n;
    if (!At(at, b, n)) return false;
    uint64_t v = keep_marker ? b[0] : b[0] & (0xFF >> n);
    // A size with all its value bits set, such as 0xFF, means unknown.
    bool all_ones = v == static_cast<uint64_t>(0xFF >> n);
    for (int i = 1; i < n; ++i) {
      v = v << 8 | b[i];
      all_ones = all_ones && b[i] == 0xFF;
    }
    *value = keep_marker || !all_ones ? v : static_cast<uint64_t>(kUnknown);
    *length = n;
    return true;
  }

  // An element header: its ID, the offset of its data and its data size (kUnknown
  // when the size is not given).
  bool Element(int64_t at, uint32_t* id, int64_t* data, int64_t* size) const {
    uint64_t i = 0, s = 0;
    int a = 0, b = 0;
    // IDs over four bytes are refused so that the cast below keeps them whole. Sizes above
    // INT64_MAX / 2 count as unknown, so that adding one to an offset does not overflow.
    if (!Vint(at, true, &i, &a) || a > 4 || !Vint(at + a, false, &s, &b)) return false;
    *id = static_cast<uint32_t>(i);
    *data = at + a + b;
    *size = s == static_cast<uint64_t>(kUnknown) || s > static_cast<uint64_t>(INT64_MAX / 2) ? kUnknown
                                                                                             : static_cast<int64_t>(s);
    return true;
  }

  uint64_t Uint(int64_t at, int64_t size) const {
    uint8_t b[8];
    if (size < 1 || size > 8 || !At(at, b, static_cast<int>(size))) return 0;
    uint64_t v = 0;
    for (int i = 0; i < size; ++i) v = v << 8 | b[i];
    return v;
  }

 private:
  int fd_;
  int64_t size_ = -1;
};

// The end of an element's data within `limit`.
int64_t End(int64_t data, int64_t size, int64_t limit) { return size == kUnknown ? limit : std::min(data + size, limit); }

// The number of the first entry of type 1 (video), or 0 when there is none. Number and type may
// come in either order, so the type is tested only after the entry's children are read.
uint64_t VideoTrack(const Reader& r, int64_t at, int64_t end) {
  uint32_t id;
  int64_t data, size;
  for (; at < end && r.Element(at, &id, &data, &size) && size != kUnknown; at = data + size) {
    if (id != kTrackEntry) continue;
    uint64_t number = 0, type = 0;
    uint32_t cid;
    int64_t cdata, csize;
    for (int64_t c = data; c < data + size && r.Element(c, &cid, &cdata, &csize) && csize != kUnknown;
         c = cdata + csize) {
      if (cid == kTrackNumber) number = r.Uint(cdata, csize);
      if (cid == kTrackType) type = r.Uint(cdata, csize);
    }
    if (type == 1) return number;
  }
  return 0;
}

// A block of the video track wholly in the file: counted.
void CountBlock(const Reader& r, int64_t data, int64_t size, uint64_t track, int64_t* frames, int64_t* bytes) {
  uint64_t t = 0;
  int n = 0;
  // Before the frame data come the track number (n bytes), a two-byte time and a flags byte: a
  // 104-byte block with a one-byte track number adds 100.
  if (size == kUnknown || data + size > r.size() || !r.Vint(data, false, &t, &n) || t != track || size < n + 3) return;
  *frames += 1;
  *bytes += size - n - 3;
}

}  // namespace

bool ScanMatroskaVideo(const std::string& path, int64_t* frames, int64_t* bytes) {
  *frames = *bytes = 0;
  const Reader r(path);
  if (r.size() < 0) return false;
  uint32_t id;
  int64_t data, size, at = 0;
  while (r.Element(at, &id, &data, &size) && id != kSegment) {
    if (size == kUnknown) return false;
    at = data + size;
  }
  if (id != kSegment) return false;
  const int64_t segment_end = End(data, size, r.size());
  uint64_t track = 0;
  for (at = data; at < segment_end && r.Element(at, &id, &data, &size);) {
    if (id == kTracks && size != kUnknown) {
      track = VideoTrack(r, data, data + size);
    } else if (id == kCluster && track != 0) {
      // A cluster cut short ends with the file; one of unknown size at the next cluster.
      const int64_t cluster_end = End(data, size, segment_end);
      uint32_t cid;
      int64_t cdata, csize, c = data;
      for (; c < cluster_end && r.Element(c, &cid, &cdata, &csize) && cid != kCluster && csize != kUnknown;
           c = cdata + csize) {
        if (cid == kSimpleBlock) CountBlock(r, cdata, csize, track, frames, bytes);
        if (cid != kBlockGroup) continue;
        uint32_t bid;
        int64_t bdata, bsize;
        for (int64_t b = cdata; b < cdata + csize && r.Element(b, &bid, &bdata, &bsize) && bsize != kUnknown;
             b = bdata + bsize)
          if (bid == kBlock) CountBlock(r, bdata, bsize, track, frames, bytes);
      }
      // c is at the next cluster or where the walk stopped, and never before data, so the outer
      // loop moves forward and judges that element itself.
      if (size == kUnknown) {
        at = c;
        continue;
      }
    }
    if (size == kUnknown) break;
    at = data + size;
  }
  // True even when no block was counted: it tells that the track was found.
  return track != 0;
}

int64_t AudioFrameBytes(bool ac3, const uint8_t* p, int64_t n) {
  if (ac3) {
    if (n < 6 || p[0] != 0x0B || p[1] != 0x77) return 0;
    // The 11-bit field holds the length in 16-bit words less one: 0x2FF gives 768 words, 1536
    // bytes.
    if ((p[5] >> 3) > 10) return (((p[2] & 7) << 8 | p[3]) + 1) * 2;  // E-AC-3: frmsiz
    static const int kKbps[19] = {32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 448, 512, 576, 640};
    const int fscod = p[4] >> 6, code = p[4] & 0x3F;
    if (fscod == 3 || code >= 38) return 0;
    const int64_t kbps = kKbps[code >> 1];
    // A frame is 1536 samples: 32 ms at 48 kHz and 48 ms at 32 kHz, hence 2 or 3 words per kbit/s.
    // At 44.1 kHz the length is not whole and the code's low bit adds a word: 384 kbit/s gives 835
    // or 836.
    const int64_t words = fscod == 0 ? kbps * 2 : fscod == 2 ? kbps * 3 : kbps * 1000 * 1536 / 44100 / 16 + (code & 1);
    return words * 2;
  }
  if (n < 4 || p[0] != 0xFF || (p[1] & 0xE0) != 0xE0) return 0;
  static const int kKbps[5][15] = {
      {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},  // MPEG-1 layer I
      {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},     // MPEG-1 layer II
      {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},      // MPEG-1 layer III
      {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},     // MPEG-2 layer I
      {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},          // MPEG-2 layers II, III
  };
  const int version = (p[1] >> 3) & 3, layer = (p[1] >> 1) & 3, index = p[2] >> 4, rate = (p[2] >> 2) & 3;
  // Refusing the reserved values, free format (index 0) and index 15 here also keeps the table
  // lookups below in range.
  if (version == 1 || layer == 0 || index == 0 || index == 15 || rate == 3) return 0;
  const bool mpeg1 = version == 3;
  const int64_t kbps = kKbps[mpeg1 ? 3 - layer : (layer == 3 ? 3 : 4)][index];
  static const int kHz[3] = {44100, 48000, 32000};
  const int64_t hz = kHz[rate] >> (mpeg1 ? 0 : version == 2 ? 1 : 2);
  const int padding = (p[2] >> 1) & 1;
  if (layer == 3) return (12 * kbps * 1000 / hz + padding) * 4;  // layer I
  // MPEG-2 layer III frames hold half the samples, hence 72. MPEG-1 layer III at 128 kbit/s and
  // 44.1 kHz gives 417 bytes, or 418 with padding.
  return (layer == 1 && !mpeg1 ? 72 : 144) * kbps * 1000 / hz + padding;
}

bool Mp4HasIndex(const std::string& path) {
  const Reader r(path);
  uint8_t h[16];
  for (int64_t at = 0; r.At(at, h, 8);) {
    uint64_t size = static_cast<uint64_t>(h[0]) << 24 | h[1] << 16 | h[2] << 8 | h[3];
    int64_t header = 8;
    // A size of 1 says that the real one follows the type as 64 bits.
    if (size == 1) {
      if (!r.At(at + 8, h + 8, 8)) return false;
      size = 0;
      for (int i = 8; i < 16; ++i) size = size << 8 | h[i];
      header = 16;
    }
    if (size == 0) size = static_cast<uint64_t>(r.size() - at);  // to the end of the file
    // Tested before the name, so a moov box that runs past the file's end does not count; the
    // lower bound keeps the walk moving forward.
    if (size < static_cast<uint64_t>(header) || size > static_cast<uint64_t>(r.size() - at)) return false;
    if (h[4] == 'm' && h[5] == 'o' && h[6] == 'o' && h[7] == 'v') return true;
    at += static_cast<int64_t>(size);
  }
  return false;
}

}  // namespace tessaly
