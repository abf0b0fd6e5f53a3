#include "input/bitstream.h"

#include <cstring>

#include "input/demux.h"
#include "run/engine.h"

namespace tessaly {

uint8_t FetchByte(Bitstream& bs) {
  Engine& e = *bs.engine;
  SectorReader& r = *bs.reader;
  if (e.stream_type == kElementary) {
    if (r.read_ptr >= kSectorSize) FillBuffer(e);
  } else {
    // An empty payload (or a header longer than its packet) leaves nothing to take:
    // go on to the next packet rather than read past this one.
    while (r.read_ptr >= r.packet_end) NextPacket(e);
    while (r.read_ptr >= kSectorSize) RefillInPacket(e);
  }
  return r.buffer[r.read_ptr++];
}

void LoadNextWordSlow(Bitstream& bs) {
  uint32_t w = FetchByte(bs);
  w = (w << 8) | FetchByte(bs);
  w = (w << 8) | FetchByte(bs);
  w = (w << 8) | FetchByte(bs);
  bs.next_word = w;
}

void InitializeBuffer(Bitstream& bs) {
  SectorReader& r = *bs.reader;
  r.read_ptr = kSectorSize;
  r.packet_end = kSectorSize;
  LoadNextWordSlow(bs);
  bs.current_word = bs.next_word;
  LoadNextWordSlow(bs);
  bs.bits_left = 32;
}

namespace {

// One step of the plain search: true when the next 24 bits are the prefix.
inline bool AtPrefix(const Bitstream& bs) { return ShowBits(bs, 24) == 1; }

// First position i in [from, to - 2) with p[i..i+2] == 00 00 01, or -1.
inline int64_t FindPrefix(const uint8_t* p, int64_t from, int64_t to) {
  int64_t i = from + 2;
  while (i < to) {
    const void* hit = std::memchr(p + i, 1, static_cast<size_t>(to - i));
    if (!hit) return -1;
    const int64_t k = static_cast<const uint8_t*>(hit) - p;
    if (p[k - 1] == 0 && p[k - 2] == 0) return k - 2;
    i = k + 1;
  }
  return -1;
}

}  // namespace

// The search gives exactly the reader state of the byte-by-byte search (align, then
// flush 8 bits until the next 24 bits are 0x000001), but scans the sector buffer in
// bulk and loads only the words where the byte-wise search would stand.
void NextStartCode(Bitstream& bs) {
  const int k = bs.bits_left & 7;
  if (k < bs.bits_left)
    bs.bits_left -= k;
  else
    FlushBits(bs, k);

  SectorReader& r = *bs.reader;
  for (;;) {
    while (bs.bits_left != 32) {
      if (AtPrefix(bs)) return;
      FlushBits(bs, 8);
    }
    // Window bytes U[0..8): the current and the next word.
    const uint64_t window = (uint64_t(bs.current_word) << 32) | bs.next_word;
    for (int p = 0; p < 4; ++p) {
      if (((window >> (40 - 8 * p)) & 0xFFFFFF) == 1) {
        bs.bits_left = 32 - 8 * p;
        return;
      }
    }
    const int64_t q = r.read_ptr;
    const int64_t lim = r.packet_end < kSectorSize ? r.packet_end : kSectorSize;
    const int64_t avail = lim > q ? lim - q : 0;  // buffer bytes U[8..8+avail)
    auto u = [&](int64_t j) -> int {
      return j < 8 ? int((window >> (56 - 8 * j)) & 0xFF) : r.buffer[q + j - 8];
    };
    const int64_t known = 8 + avail;
    int64_t j = -1;
    for (int64_t p = 4; p < 8 && p + 2 < known; ++p) {
      if (u(p) == 0 && u(p + 1) == 0 && u(p + 2) == 1) { j = p; break; }
    }
    if (j < 0 && avail >= 3) {
      const int64_t f = FindPrefix(r.buffer, q, lim);
      if (f >= 0) j = f - q + 8;
    }
    if (j >= 0) {
      const int64_t t = j - 4, m = t / 4;
      if (4 * m + 4 <= avail) {
        bs.current_word = m == 0 ? bs.next_word : LoadBigEndian32(r.buffer + q + 4 * m - 4);
        bs.next_word = LoadBigEndian32(r.buffer + q + 4 * m);
        r.read_ptr = q + 4 * m + 4;
        bs.bits_left = 32 - 8 * static_cast<int>(t % 4);
        return;
      }
    }
    const int64_t w = avail / 4;
    if (w >= 1) {
      // No prefix starts before U[4w]: consume w words at once.
      bs.current_word = w == 1 ? bs.next_word : LoadBigEndian32(r.buffer + q + 4 * w - 8);
      bs.next_word = LoadBigEndian32(r.buffer + q + 4 * w - 4);
      r.read_ptr = q + 4 * w;
      continue;
    }
    // Fewer than four bytes before the end of the buffer or payload: byte by byte
    // through the refills.
    for (int s = 0; s < 4; ++s) {
      if (AtPrefix(bs)) return;
      FlushBits(bs, 8);
    }
  }
}

}  // namespace tessaly
