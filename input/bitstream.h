// Bit reader over the video elementary stream: a 64-bit look-ahead window of two
// 32-bit words, fed from the sector buffer (elementary streams) or from the video
// payloads the demultiplexers find (program and transport streams).
#pragma once
#include <cstdint>

#include "input/source_list.h"

namespace tessaly {

struct Engine;

struct Bitstream {
  uint32_t current_word = 0;
  uint32_t next_word = 0;
  int bits_left = 32;        // unread bits in current_word, 1..32
  SectorReader* reader = nullptr;
  Engine* engine = nullptr;  // for refills and the demultiplexer
};

// Slow paths: fetch bytes one by one with every refill check.
uint8_t FetchByte(Bitstream& bs);
void LoadNextWordSlow(Bitstream& bs);
void InitializeBuffer(Bitstream& bs);
// Advances to the next 0x000001 prefix (byte-aligned first); the start code itself
// stays unread.
void NextStartCode(Bitstream& bs);
// The same for the header reader: may pass over start codes that it would skip
// anyway (slices, user data, ...), stopping at the first one it needs, or earlier.
void NextHeaderStartCode(Bitstream& bs);

inline uint32_t LoadBigEndian32(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

inline void LoadNextWord(Bitstream& bs) {
  SectorReader& r = *bs.reader;
  const int64_t limit = r.packet_end < kSectorSize ? r.packet_end : kSectorSize;
  if (limit - r.read_ptr >= 4) {
    bs.next_word = LoadBigEndian32(r.buffer + r.read_ptr);
    r.read_ptr += 4;
  } else {
    LoadNextWordSlow(bs);
  }
}

// n in 1..32.
inline uint32_t ShowBits(const Bitstream& bs, int n) {
  const uint64_t window = (uint64_t(bs.current_word) << 32) | bs.next_word;
  return static_cast<uint32_t>((window << (32 - bs.bits_left)) >> (64 - n));
}

inline void FlushBits(Bitstream& bs, int n) {
  if (n < bs.bits_left) {
    bs.bits_left -= n;
  } else {
    bs.current_word = bs.next_word;
    bs.bits_left = bs.bits_left - n + 32;
    LoadNextWord(bs);
  }
}

inline uint32_t GetBits(Bitstream& bs, int n) {
  const uint32_t v = ShowBits(bs, n);
  FlushBits(bs, n);
  return v;
}

}  // namespace tessaly
