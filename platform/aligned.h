// Buffers aligned to a power of two, for frame stores and conversion buffers.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

namespace tessaly {

// Allocates aligned memory and wraps it in a move-only owner that frees it on destruction.
// Allocating again drops the old block, so its contents are lost and earlier data() pointers
// dangle.
inline void* AlignedAlloc(size_t size, size_t alignment) {
  // aligned_alloc expects a multiple of the alignment: 130 bytes at 128 become 256. Size 0 becomes
  // one full unit, so null means failure.
  size_t rounded = (size + alignment - 1) / alignment * alignment;
  void* p = std::aligned_alloc(alignment, rounded ? rounded : alignment);
  if (!p) throw std::bad_alloc();
  return p;
}
inline void AlignedFree(void* p) { std::free(p); }

class AlignedBuffer {
 public:
  AlignedBuffer() = default;
  AlignedBuffer(size_t size, size_t alignment = 128) { Allocate(size, alignment); }
  ~AlignedBuffer() { Release(); }
  AlignedBuffer(const AlignedBuffer&) = delete;
  AlignedBuffer& operator=(const AlignedBuffer&) = delete;
  AlignedBuffer(AlignedBuffer&& o) noexcept : p_(o.p_), size_(o.size_) { o.p_ = nullptr; o.size_ = 0; }
  AlignedBuffer& operator=(AlignedBuffer&& o) noexcept {
    // Without the self check, Release would free the very block being taken over.
    if (this != &o) { Release(); p_ = o.p_; size_ = o.size_; o.p_ = nullptr; o.size_ = 0; }
    return *this;
  }
  // Zero-filled, so that nothing reads uninitialised memory before a picture lands.
  void Allocate(size_t size, size_t alignment = 128) {
    // Releasing first leaves the buffer empty, not dangling, if the allocation throws.
    Release();
    p_ = static_cast<uint8_t*>(AlignedAlloc(size, alignment));
    std::memset(p_, 0, size);
    size_ = size;
  }
  void Release() { AlignedFree(p_); p_ = nullptr; size_ = 0; }
  uint8_t* data() const { return p_; }
  size_t size() const { return size_; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  uint8_t* p_ = nullptr;
  size_t size_ = 0;
};

}  // namespace tessaly
