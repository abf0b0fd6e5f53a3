// Read-only source files over POSIX descriptors.
#pragma once
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace tessaly {

// Which file a name resolves to: the same for every link to it.
struct FileIdentity {
  uint64_t device = 0;
  uint64_t inode = 0;
  bool operator==(const FileIdentity&) const = default;
};

// The identity of the file `path` names (links followed); false when it does not exist.
bool IdentityOfPath(const std::string& path, FileIdentity* id);

// Empty when `path` may be opened as a source without blocking; "not a regular
// file: NAME" for FIFOs, devices, directories and sockets. A missing file passes
// (opening it then fails).
std::string CheckRegularFile(const std::string& path);

// Opens a file that is read as a whole (a project) as a stdio stream "r", without
// waiting: nullptr when it cannot be opened, or when it is not a regular file
// (*not_regular then says "not a regular file: NAME").
std::FILE* OpenRegularFile(const std::string& path, std::string* not_regular);

// Every output is opened through these. Refused, with the message in *error, when
// the output is the same file as one of `sources` ("NAME is one of the sources"),
// when another run is writing it ("NAME is being written by another run"), or when
// it cannot be created. The advisory lock is taken before the file is truncated and
// is held until the descriptor (or the stream) is closed. Only regular files are
// locked and truncated (/dev/null and the like are shared freely).
int OpenOutputFd(const std::string& path, const std::vector<FileIdentity>& sources, std::string* error);
// The first half of OpenOutputFd, for an output written under a temporary name and
// renamed into place: the name is checked and locked (created empty when missing,
// *created then true), never truncated.
int LockOutputName(const std::string& path, const std::vector<FileIdentity>& sources, bool* created,
                   std::string* error);
// The same as a stdio stream, opened "w+b".
std::FILE* OpenOutputFile(const std::string& path, const std::vector<FileIdentity>& sources, std::string* error);
// The message for an output that is one of `sources`, else empty.
std::string CheckNotSource(const std::string& path, const std::vector<FileIdentity>& sources);

class InputFile {
 public:
  InputFile();
  ~InputFile();
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;
  InputFile(InputFile&& o) noexcept;
  InputFile& operator=(InputFile&& o) noexcept;

  // Opens read-only with the sequential-access hint. False when it cannot be opened
  // or is not a regular file (*error, when given, then says "not a regular file:
  // NAME"); a FIFO or a device is refused before it is opened, so nothing blocks.
  bool Open(const std::string& path, std::string* error = nullptr);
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
  // Device and inode of the open file.
  FileIdentity Identity() const;

 private:
  struct Window;  // read-ahead buffers and the thread that fills them
  std::unique_ptr<Window> w_;
  int64_t pos_ = 0;
};

}  // namespace tessaly
