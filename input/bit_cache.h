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
  explicit BitCache(Bitstream& bs) : bs_(bs) { Load(); }
  BitCache(const BitCache&) = delete;
  BitCache& operator=(const BitCache&) = delete;
  ~BitCache() { Store(); }

  // n in 1..32; at least 33 bits are always there.
  uint32_t Show(int n) const { return static_cast<uint32_t>(buf_ >> (64 - n)); }
  // n in 1..32.
  void Skip(int n) {
    buf_ <<= n;
    bits_ -= n;
    if (bits_ <= 32) Refill();
  }
  uint32_t Get(int n) {
    const uint32_t v = Show(n);
    Skip(n);
    return v;
  }

 private:
  // Unread bits: bits_left of the current word and all of the next one; the
  // sector bytes that follow them, as far as the fast path may read.
  void Load() {
    bits_ = bs_.bits_left + 32;
    buf_ = ((uint64_t(bs_.current_word) << 32) | bs_.next_word) << (32 - bs_.bits_left);
    const SectorReader& r = *bs_.reader;
    const int64_t limit = r.packet_end < kSectorSize ? r.packet_end : kSectorSize;
    next_ = r.buffer + r.read_ptr;
    room_ = limit - r.read_ptr;
  }
  void Store() {
    bs_.reader->read_ptr = next_ - bs_.reader->buffer;
    const uint64_t v = buf_ >> (64 - bits_);
    bs_.next_word = static_cast<uint32_t>(v);
    bs_.current_word = static_cast<uint32_t>(v >> 32);
    bs_.bits_left = bits_ - 32;
  }
  void Refill() {
    if (room_ >= 4) {
      buf_ |= uint64_t(LoadBigEndian32(next_)) << (32 - bits_);
      next_ += 4;
      room_ -= 4;
      bits_ += 32;
    } else {
      RefillSlow();
    }
  }
  // The Bitstream's slow path: its current word holds what is left, the next word
  // comes from the demultiplexer or the next sector.
  [[gnu::noinline]] void RefillSlow() {
    bs_.reader->read_ptr = next_ - bs_.reader->buffer;
    bs_.current_word = static_cast<uint32_t>(buf_ >> (64 - bits_));
    bs_.bits_left = bits_;
    bits_ = 33;  // if the run ends in here, the destructor leaves a consistent state
    buf_ = uint64_t(bs_.current_word) << 32;
    LoadNextWordSlow(bs_);
    Load();
  }

  Bitstream& bs_;
  uint64_t buf_;
  int bits_;
  const uint8_t* next_;
  int64_t room_;
};

// The Bitstream's reading calls, for code that runs over a BitCache.
inline uint32_t ShowBits(const BitCache& b, int n) { return b.Show(n); }
inline void FlushBits(BitCache& b, int n) { b.Skip(n); }
inline uint32_t GetBits(BitCache& b, int n) { return b.Get(n); }

}  // namespace tessaly
