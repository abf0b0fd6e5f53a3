// Read-only source files and plain output files over POSIX descriptors.
#pragma once
#include <cstdint>
#include <string>

namespace tessaly {

class InputFile {
 public:
  InputFile() = default;
  ~InputFile() { Close(); }
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;
  InputFile(InputFile&& o) noexcept { *this = std::move(o); }
  InputFile& operator=(InputFile&& o) noexcept;

  // Opens read-only with the sequential-access hint. False when it cannot be opened
  // or is not a regular file.
  bool Open(const std::string& path);
  void Close();
  bool IsOpen() const { return fd_ >= 0; }

  // Reads up to n bytes at the current position; returns the count (0 at the end)
  // or -1 on a read error. The position advances by the count.
  int64_t Read(void* dst, int64_t n);
  void Seek(int64_t offset);
  int64_t Position() const { return pos_; }
  int64_t Size() const;

 private:
  int fd_ = -1;
  int64_t pos_ = 0;
};

}  // namespace tessaly
