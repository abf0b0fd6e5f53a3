/*
 * Reads and writes whole text files and cuts text into lines. Reading and writing report failures
 * through return values and message text taken from errno, not exceptions. SplitLines works on
 * text already in memory and does no file access.
 */
#include "project/text_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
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
  std::FILE* f = std::fopen(path.c_str(), "w");
  if (!f) return "Cannot create " + path + ": " + std::strerror(errno);
  int error = 0;
  if (std::fwrite(text.data(), 1, text.size(), f) != text.size() || std::fflush(f) != 0) error = errno;
  // Closing can report a write failure too, but an earlier error is kept because it came first.
  if (std::fclose(f) != 0 && error == 0) error = errno;
  if (error) return "Cannot write " + path + ": " + std::strerror(error);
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
