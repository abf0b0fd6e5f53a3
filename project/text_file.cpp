#include "project/text_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>

namespace tessaly {

bool ReadTextFile(const std::string& path, size_t limit, std::string* text, std::string* error) {
  text->clear();
  // Non-blocking, so that opening a FIFO does not wait for a writer.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    if (error) *error = std::strerror(errno);
    return false;
  }
  struct stat st;
  // The check is made on the open descriptor, so it concerns the very file that is read below.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    if (error) *error = "not a regular file";
    ::close(fd);
    return false;
  }
  char buffer[65536];
  while (text->size() < limit) {
    // The request shrinks near the limit, so `text` never exceeds it; a longer file is cut there
    // and still counts as success.
    const ssize_t n = ::read(fd, buffer, std::min(sizeof buffer, limit - text->size()));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      if (error) *error = std::strerror(errno);
      ::close(fd);
      return false;
    }
    if (n == 0) break;
    text->append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return true;
}

std::string WriteTextFile(const std::string& path, const std::string& text) {
  // A link is followed: the file it names is replaced, the link stays.
  std::string target = path;
  struct stat st;
  const bool exists = ::stat(path.c_str(), &st) == 0;
  if (exists && !S_ISREG(st.st_mode)) return "not a regular file: " + path;
  if (exists) {
    if (char* real = ::realpath(path.c_str(), nullptr)) {
      target = real;
      std::free(real);
    }
  }
  // The whole text goes to a temporary beside the file first, so that a failure
  // leaves the old file as it was.
  int fd = -1;
  std::string temp;
  for (int n = 0; fd < 0 && n < 100; ++n) {
    temp = target + "." + std::to_string(::getpid()) + "-" + std::to_string(n) + ".tmp";
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) return "Cannot create " + path + ": " + std::strerror(errno);
  if (exists) (void)::fchmod(fd, st.st_mode & 07777);
  int error = 0;
  for (size_t done = 0; done < text.size() && error == 0;) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) error = errno;
    else done += static_cast<size_t>(n);
  }
  if (error == 0 && ::fsync(fd) != 0) error = errno;
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error == 0 && ::rename(temp.c_str(), target.c_str()) != 0) error = errno;
  if (error) {
    ::unlink(temp.c_str());
    return "Cannot write " + path + ": " + std::strerror(error);
  }
  return {};
}

std::vector<std::string> SplitLines(const std::string& text, size_t max_length) {
  std::vector<std::string> lines;
  size_t p = 0;
  while (p < text.size()) {
    size_t end = text.find('\n', p);
    if (end == std::string::npos) end = text.size();
    size_t n = end - p;
    if (n > 0 && text[end - 1] == '\r') --n;
    // The text of a line ends at a NUL byte.
    if (const void* nul = std::memchr(text.data() + p, 0, n)) n = static_cast<const char*>(nul) - (text.data() + p);
    lines.emplace_back(text, p, std::min(n, max_length));
    // Skips the line feed. Text that ends with one gives no extra empty line, while "a\n\nb" keeps
    // its empty middle line.
    p = end + 1;
  }
  return lines;
}

}  // namespace tessaly
