#include "input/bitstream.h"

#include <cstring>

#include "input/demux.h"
#include "input/start_code_scan.h"
#include "run/engine.h"

namespace tessaly {

namespace {

// What the bit reader reads after the last byte of the sources.
alignas(64) const uint8_t kPaddingSector[kSectorHistory + kSectorSize + 64] = {};

uint8_t FetchMemoryByte(Bitstream& bs) {
  SectorReader& r = *bs.reader;
  while (r.read_ptr >= kSectorSize && r.packet_end > kSectorSize) {
    r.buffer += kSectorSize;
    r.read_ptr -= kSectorSize;
    r.packet_end -= kSectorSize;
  }
  if (r.read_ptr < r.packet_end) return r.buffer[r.read_ptr++];
  if (r.spill) {
    ++r.spilled;
    return FetchByte(*r.spill);
  }
  r.overrun = true;
  return 0;
}

}  // namespace

uint8_t FetchByte(Bitstream& bs) {
  if (!bs.engine) return FetchMemoryByte(bs);
  Engine& e = *bs.engine;
  SectorReader& r = *bs.reader;
  // Its zeros used up, the bit reader has passed the end of the last picture.
  if (r.padding_given) {
    if (r.read_ptr < kSectorSize) return r.buffer[r.read_ptr++];
    if (r.read_ahead) throw ReadAheadEnds{};
    EndAtEndOfSources(e);
  }
  r.feeding_video = true;
  try {
    if (e.stream_type == kElementary) {
      if (r.read_ptr >= kSectorSize) FillBuffer(e);
    } else {
      // An empty payload (or a header longer than its packet) leaves nothing to take:
      // go on to the next packet rather than read past this one.
      while (r.read_ptr >= r.packet_end) NextPacket(e);
      while (r.read_ptr >= kSectorSize) RefillInPacket(e);
    }
  } catch (const SourcesExhausted&) {
    // The sources are exhausted: a sector of zeros lets the picture whose last bits
    // the look-ahead window holds be decoded to its end.
    r.padding_given = true;
    r.buffer = kPaddingSector + kSectorHistory;
    r.read_ptr = 0;
    r.packet_end = kSectorSize;
  }
  r.feeding_video = false;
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

}  // namespace

// The search gives exactly the reader state of the byte-by-byte search (align, then
// flush 8 bits until the next 24 bits are 0x000001), but scans the sector buffer in
// bulk and loads only the words where the byte-wise search would stand. The words
// always split the delivered bytes into the same groups of four, so the state at a
// position does not depend on how the reader got there.
//
// kHeadersOnly: prefixes met in the buffer whose code byte is there too and is not
// a picture, sequence or group start code are passed over, as if the code had been
// read and the search resumed after it (the header reader skips those codes).
template <bool kHeadersOnly>
inline void SearchStartCode(Bitstream& bs) {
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
      const FindPrefixFn find = StartCode().find_prefix;
      int64_t from = q;
      for (;;) {
        const int64_t f = find(r.buffer, from, lim);
        if (f < 0) break;
        if (kHeadersOnly && f + 3 < lim) {
          const uint8_t code = r.buffer[f + 3];
          if (code != 0x00 && code != 0xB3 && code != 0xB8) {
            from = f + 4;
            continue;
          }
        }
        j = f - q + 8;
        break;
      }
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

void NextStartCode(Bitstream& bs) { SearchStartCode<false>(bs); }
void NextHeaderStartCode(Bitstream& bs) { SearchStartCode<true>(bs); }

}  // namespace tessaly
