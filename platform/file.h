// Read-only source files over POSIX descriptors.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

namespace tessaly {

class InputFile {
 public:
  InputFile();
  ~InputFile();
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;
  InputFile(InputFile&& o) noexcept;
  InputFile& operator=(InputFile&& o) noexcept;

  // Opens read-only with the sequential-access hint. False when it cannot be opened
  // or is not a regular file.
  bool Open(const std::string& path);
  void Close();
  bool IsOpen() const;

  // Largest n + before that View accepts.
  static constexpr int64_t kMaxView = 4096;

  // Reads up to n bytes at the current position; returns the count (0 at the end)
  // or -1 on a read error. The position advances by the count.
  int64_t Read(void* dst, int64_t n);
  // Reads up to n bytes without copying them: returns a pointer to them and the
  // count in *got (0 at the end, -1 on a read error). The `before` bytes that
  // precede the position in the file are there in front of the pointer when the
  // position is at least that far in. The bytes stay valid until the next Read,
  // View or Seek of this file. n + before <= kMaxView.
  const uint8_t* View(int64_t n, int64_t before, int64_t* got);
  void Seek(int64_t offset);
  // Offset just after the last byte read.
  int64_t Position() const { return pos_; }
  int64_t Size() const;

 private:
  struct Window;  // read-ahead buffers and the thread that fills them
  std::unique_ptr<Window> w_;
  int64_t pos_ = 0;
};

}  // namespace tessaly
