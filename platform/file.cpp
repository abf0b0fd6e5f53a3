#include "platform/file.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tessaly {

InputFile& InputFile::operator=(InputFile&& o) noexcept {
  if (this != &o) {
    Close();
    fd_ = o.fd_;
    pos_ = o.pos_;
    o.fd_ = -1;
    o.pos_ = 0;
  }
  return *this;
}

bool InputFile::Open(const std::string& path) {
  Close();
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return false;
  }
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  fd_ = fd;
  pos_ = 0;
  return true;
}

void InputFile::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  pos_ = 0;
}

int64_t InputFile::Read(void* dst, int64_t n) {
  if (fd_ < 0) return -1;
  int64_t done = 0;
  char* p = static_cast<char*>(dst);
  while (done < n) {
    ssize_t r = ::pread(fd_, p + done, static_cast<size_t>(n - done), pos_ + done);
    if (r < 0) {
      if (errno == EINTR) continue;
      pos_ += done;
      return -1;
    }
    if (r == 0) break;
    done += r;
  }
  pos_ += done;
  return done;
}

void InputFile::Seek(int64_t offset) { pos_ = offset < 0 ? 0 : offset; }

int64_t InputFile::Size() const {
  if (fd_ < 0) return 0;
  struct stat st;
  if (::fstat(fd_, &st) != 0) return 0;
  return static_cast<int64_t>(st.st_size);
}

}  // namespace tessaly
