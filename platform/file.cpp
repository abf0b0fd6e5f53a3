// Sources are read through one large window: sequential reading of a file costs
// the reader a pointer into it, and a system call per window.
#include "platform/file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tessaly {

namespace {
// 524288 bytes. This must not be less than kMaxView, or View() would return short results before
// the end of the file.
constexpr int64_t kWindow = 512 << 10;

// Returns fewer than n bytes only when the file ends first. An interrupted call is retried; any
// other error gives -1, even after some bytes have arrived.
int64_t PreadFull(int fd, char* dst, int64_t n, int64_t at) {
  int64_t done = 0;
  while (done < n) {
    const ssize_t r = ::pread(fd, dst + done, static_cast<size_t>(n - done), at + done);
    if (r < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (r == 0) break;
    done += r;
  }
  return done;
}
}  // namespace

// Owns the descriptor and the buffer. A size of 0 is a valid window at or past the end of the
// file, unlike -1, which forces the next View() to read.
struct InputFile::Window {
  int fd = -1;
  std::unique_ptr<char[]> mem;
  int64_t start = 0;  // file offset of the window's first byte
  int64_t size = -1;  // its valid bytes; -1: no window

  ~Window() {
    if (fd >= 0) ::close(fd);
  }
  const char* data() const { return mem.get(); }

  bool FillAt(int64_t at) {
    if (!mem) mem.reset(new char[kWindow]);
    const int64_t got = PreadFull(fd, mem.get(), kWindow, at);
    if (got < 0) {
      // A failed read may have overwritten part of the buffer, so the old window can no longer be
      // used.
      size = -1;
      return false;
    }
    start = at;
    size = got;
    return true;
  }
};

InputFile::InputFile() = default;
InputFile::~InputFile() = default;
InputFile::InputFile(InputFile&& o) noexcept : w_(std::move(o.w_)), pos_(o.pos_) { o.pos_ = 0; }
InputFile& InputFile::operator=(InputFile&& o) noexcept {
  if (this != &o) {
    // Destroys the window held before, which closes its descriptor; the moved-from object is left
    // closed.
    w_ = std::move(o.w_);
    pos_ = o.pos_;
    o.pos_ = 0;
  }
  return *this;
}

bool IdentityOfPath(const std::string& path, FileIdentity* id) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return false;
  *id = {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
  return true;
}

std::string CheckRegularFile(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode)) return {};
  return "not a regular file: " + path;
}

namespace {
// A descriptor of a regular file opened for reading, or -1 (*not_regular set when
// it is something else). Checked by name first: opening a FIFO without a writer
// would block; opened non-blocking in case it became one since.
int OpenRegularFd(const std::string& path, std::string* not_regular) {
  if (std::string m = CheckRegularFile(path); !m.empty()) {
    if (not_regular) *not_regular = m;
    return -1;
  }
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return -1;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    if (not_regular) *not_regular = "not a regular file: " + path;
    return -1;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}
}  // namespace

std::FILE* OpenRegularFile(const std::string& path, std::string* not_regular) {
  const int fd = OpenRegularFd(path, not_regular);
  if (fd < 0) return nullptr;
  std::FILE* f = ::fdopen(fd, "r");
  if (!f) ::close(fd);
  return f;
}

std::string CheckNotSource(const std::string& path, const std::vector<FileIdentity>& sources) {
  FileIdentity id;
  // A path that does not exist cannot be a source. Since stat follows links, a symbolic or hard
  // link to a source is still recognised by device and inode.
  if (!IdentityOfPath(path, &id)) return {};
  for (const FileIdentity& s : sources)
    if (s == id) return path + " is one of the sources (it is not overwritten)";
  return {};
}

// Returns a descriptor that carries the lock, so the output stays locked until it is closed.
// Existing contents are left alone, and *created tells whether the exclusive open made the file.
int LockOutputName(const std::string& path, const std::vector<FileIdentity>& sources, bool* created,
                   std::string* error) {
  auto fail = [&](const std::string& m) {
    if (error) *error = m;
    return -1;
  };
  if (std::string m = CheckNotSource(path, sources); !m.empty()) return fail(m);
  // Not truncated here: another run may be writing it.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  *created = fd >= 0;
  // O_CREAT is kept here because the existing file may be removed between the two calls.
  if (fd < 0 && errno == EEXIST) fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return fail("Cannot create " + path + ": " + std::strerror(errno));
  struct stat st;
  if (::fstat(fd, &st) != 0) return fd;
  // Again on what was opened: a link may have appeared since the check.
  const FileIdentity id{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
  for (const FileIdentity& s : sources) {
    if (s == id) {
      ::close(fd);
      return fail(path + " is one of the sources (it is not overwritten)");
    }
  }
  if (!S_ISREG(st.st_mode)) return fd;
  // A file system without locks writes unlocked; only a lock held elsewhere refuses.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
    ::close(fd);
    return fail(path + " is being written by another run");
  }
  return fd;
}

int OpenOutputFd(const std::string& path, const std::vector<FileIdentity>& sources, std::string* error) {
  bool created = false;
  const int fd = LockOutputName(path, sources, &created, error);
  if (fd < 0) return -1;
  struct stat st;
  // Truncation waits until the lock is held, so a refused run leaves the other run's data intact.
  // Devices and pipes skip it, as they have no length to cut.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::ftruncate(fd, 0) != 0) {
    // Saved because close() may change errno before the message is built.
    const int e = errno;
    ::close(fd);
    if (error) *error = "Cannot create " + path + ": " + std::strerror(e);
    return -1;
  }
  return fd;
}

std::FILE* OpenOutputFile(const std::string& path, const std::vector<FileIdentity>& sources, std::string* error) {
  const int fd = OpenOutputFd(path, sources, error);
  if (fd < 0) return nullptr;
  // fdopen does not truncate, whatever the mode says; emptying was done above. On success the
  // stream owns the descriptor, and fclose closes it and drops the lock.
  std::FILE* f = ::fdopen(fd, "w+b");
  if (!f) {
    if (error) *error = "Cannot create " + path + ": " + std::strerror(errno);
    ::close(fd);
  }
  return f;
}

bool InputFile::Open(const std::string& path, std::string* error) {
  Close();
  const int fd = OpenRegularFd(path, error);
  if (fd < 0) return false;
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  w_ = std::make_unique<Window>();
  w_->fd = fd;
  pos_ = 0;
  return true;
}

void InputFile::Close() {
  w_.reset();
  pos_ = 0;
}

bool InputFile::IsOpen() const { return w_ != nullptr; }

// Returns a pointer into the window at the current position and advances by *got. Up to `before`
// bytes ahead of the pointer are readable too, fewer near the start of the file. The pointer holds
// only until a later call refills the window. Example: with a window of 0 to 524288, position
// 524000, n 1000 and before 100, the end 525000 lies outside, so the window is refilled from
// 523900 and the pointer is 100 bytes into it.
const uint8_t* InputFile::View(int64_t n, int64_t before, int64_t* got) {
  *got = -1;
  if (!w_ || n < 0 || before < 0 || n + before > kMaxView) return nullptr;
  Window& w = *w_;
  const int64_t keep = std::min(pos_, before);
  const bool inside = w.size >= 0 && pos_ - keep >= w.start && pos_ + n <= w.start + w.size;
  // Outside the window, or at the end of the file as last seen (read again in case
  // the file has grown).
  if (!inside && !w.FillAt(pos_ - keep)) return nullptr;
  // Negative when the position is past the end: with 100 bytes kept and only 40 read, this is -60,
  // and *got becomes 0.
  const int64_t avail = w.start + w.size - pos_;
  *got = std::max<int64_t>(0, std::min(n, avail));
  const uint8_t* p = reinterpret_cast<const uint8_t*>(w.data() + (pos_ - w.start));
  pos_ += *got;
  return p;
}

// Copies view by view, so requests larger than kMaxView work. A short count means the end of the
// file; an error gives -1 even though the position has already moved past the bytes copied.
int64_t InputFile::Read(void* dst, int64_t n) {
  if (!w_) return -1;
  int64_t done = 0;
  char* out = static_cast<char*>(dst);
  while (done < n) {
    int64_t got = 0;
    const uint8_t* p = View(std::min<int64_t>(n - done, kMaxView), 0, &got);
    if (got < 0) return -1;
    if (got == 0) break;
    std::memcpy(out + done, p, static_cast<size_t>(got));
    done += got;
  }
  return done;
}

// Moves only the position and keeps the window, so a seek inside it costs no system call. An
// offset past the end is accepted, and reads there return 0 bytes.
void InputFile::Seek(int64_t offset) { pos_ = offset < 0 ? 0 : offset; }

FileIdentity InputFile::Identity() const {
  struct stat st;
  if (!w_ || ::fstat(w_->fd, &st) != 0) return {};
  return {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

// Asked of the system at each call, so growth of the file is seen. 0 can mean closed, failed or
// empty.
int64_t InputFile::Size() const {
  if (!w_) return 0;
  struct stat st;
  if (::fstat(w_->fd, &st) != 0) return 0;
  return static_cast<int64_t>(st.st_size);
}

}  // namespace tessaly
