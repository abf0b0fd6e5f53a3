/*
 * Finds numbered files that follow a first one, tests and strips file extensions, and words the
 * message for a source that fails to open. The functions keep no state; the series asks its
 * caller's `exists` about each name, while the message looks at the file system itself.
 */
#include "shell/source_names.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <cctype>
#include <cstring>

namespace tessaly {

std::vector<std::string> NumberedSeries(const std::string& first, SuccessorRule rule,
                                        const std::function<bool(const std::string&)>& exists, size_t limit) {
  std::vector<std::string> names;
  std::string name = first;
  while (names.size() < limit && exists(name)) {
    names.push_back(name);
    const size_t n = name.size();
    size_t at = std::string::npos;
    if (rule == SuccessorRule::Add && n >= 4 && name[n - 3] == '.') at = n - 4;
    else if (n >= 5) at = n - 5;
    // "a_8.ts" still leads to "a_9.ts" under Add, but a 9 ends the series, since there is no carry
    // to a second digit.
    if (at == std::string::npos || name[at] < '0' || name[at] > '8') break;
    ++name[at];
  }
  return names;
}

bool HasExtension(const std::string& name, const char* ext) {
  const size_t dot = name.find_last_of('.');
  if (dot == std::string::npos) return false;
  const size_t slash = name.find_last_of('/');
  // A dot in a folder's name is no extension: "disc.avi/clip" has none.
  if (slash != std::string::npos && slash > dot) return false;
  const std::string tail = name.substr(dot);
  // The whole tail must match, dot included, and `ext` must be in lower case because only the
  // name's characters are lowered.
  if (tail.size() != std::strlen(ext)) return false;
  for (size_t i = 0; i < tail.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(tail[i])) != ext[i]) return false;
  return true;
}

std::string WithoutExtension(const std::string& name, const char* ext) {
  return HasExtension(name, ext) ? name.substr(0, name.find_last_of('.')) : name;
}

std::string CannotOpenMessage(const std::string& name, const std::string& why) {
  std::string reason = why;
  if (const std::string tail = ": " + name; reason.size() > tail.size() && reason.ends_with(tail))
    reason.resize(reason.size() - tail.size());  // the name comes first already
  // An empty or general reason is replaced by what stat() and fopen() report for the name.
  if (reason.empty() || reason == "File not found or bad file format !") {
    struct stat st;
    if (::stat(name.c_str(), &st) != 0) reason = std::strerror(errno);
    else if (S_ISDIR(st.st_mode)) reason = "a folder, not a file";
    else if (std::FILE* f = std::fopen(name.c_str(), "rb")) std::fclose(f), reason = "cannot be read";
    else reason = std::strerror(errno);
  }
  return "File not found or bad file format !\n\n" + name + ": " + reason;
}

}  // namespace tessaly
