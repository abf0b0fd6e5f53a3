// A bit reader that lives in registers for a tight loop (the coefficient loop):
// the Bitstream's window copied into one left-aligned 64-bit word, refilled from
// the sector buffer a word at a time, and written back when the loop ends. It
// reads exactly the bits the Bitstream would.
#pragma once
#include <cstdint>

#include "input/bitstream.h"

namespace tessaly {

class BitCache {
 public:
  explicit BitCache(Bitstream& bs) : bs_(bs), s_(Load(bs)) {}
  BitCache(const BitCache&) = delete;
  BitCache& operator=(const BitCache&) = delete;
  ~BitCache() { Store(bs_, s_); }

  // n in 1..32; at least 33 bits are always there.
  uint32_t Show(int n) const { return static_cast<uint32_t>(s_.buf >> (64 - n)); }
  // The unread bits, left-aligned (the top 33 are always there).
  uint64_t Window() const { return s_.buf; }
  // Whether the next `bytes` bytes of the sector may be taken without the slow
  // path: then SkipInRoom may be used until that many have been read.
  bool HasRoom(int64_t bytes) const { return s_.room >= bytes; }

  // n in 1..32.
  void Skip(int n) { SkipChecked<true>(n); }
  // Skip for a caller that has made sure of the room (HasRoom): no slow path, so
  // that a loop around it calls nothing.
  void SkipInRoom(int n) { SkipChecked<false>(n); }
  template <bool kCheckRoom>
  void SkipChecked(int n) {
    s_.buf <<= n;
    s_.bits -= n;
    if (s_.bits <= 32) {
      if (!kCheckRoom || s_.room >= 4) [[likely]] {
        s_.buf |= uint64_t(LoadBigEndian32(s_.next)) << (32 - s_.bits);
        s_.next += 4;
        s_.room -= 4;
        s_.bits += 32;
      } else {
        s_ = RefillSlow(bs_, s_);
      }
    }
  }
  uint32_t Get(int n) {
    const uint32_t v = Show(n);
    Skip(n);
    return v;
  }

 private:
  // Passed by value to the out-of-line parts, so that the loop keeps it in
  // registers.
  struct State {
    uint64_t buf;          // unread bits, left-aligned
    int bits;              // how many
    const uint8_t* next;   // the sector bytes that follow them
    int64_t room;          // bytes the fast path may take from there
  };

  // Unread bits: bits_left of the current word and all of the next one.
  static State Load(const Bitstream& bs) {
    const SectorReader& r = *bs.reader;
    const int64_t limit = r.packet_end < kSectorSize ? r.packet_end : kSectorSize;
    return State{((uint64_t(bs.current_word) << 32) | bs.next_word) << (32 - bs.bits_left), bs.bits_left + 32,
                 r.buffer + r.read_ptr, limit - r.read_ptr};
  }
  static void Store(Bitstream& bs, const State& s) {
    bs.reader->read_ptr = s.next - bs.reader->buffer;
    const uint64_t v = s.buf >> (64 - s.bits);
    bs.next_word = static_cast<uint32_t>(v);
    bs.current_word = static_cast<uint32_t>(v >> 32);
    bs.bits_left = s.bits - 32;
  }
  // The Bitstream's slow path: its current word holds what is left, the next word
  // comes from the demultiplexer or the next sector. If the run ends in here, the
  // Bitstream is left as its own slow path leaves it.
  [[gnu::noinline]] static State RefillSlow(Bitstream& bs, State s) {
    bs.reader->read_ptr = s.next - bs.reader->buffer;
    bs.current_word = static_cast<uint32_t>(s.buf >> (64 - s.bits));
    bs.bits_left = s.bits;
    LoadNextWordSlow(bs);
    return Load(bs);
  }

  Bitstream& bs_;
  State s_;
};

// The Bitstream's reading calls, for code that runs over a BitCache.
inline uint32_t ShowBits(const BitCache& b, int n) { return b.Show(n); }
inline void FlushBits(BitCache& b, int n) { b.Skip(n); }
inline uint32_t GetBits(BitCache& b, int n) { return b.Get(n); }

}  // namespace tessaly
