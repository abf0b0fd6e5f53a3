// Small text files of the program (the ini, sessions): read whole, written whole.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

namespace tessaly {

// Reads at most `limit` bytes of a regular file (a directory, a device or a FIFO is
// refused without waiting for it). False when it cannot be read; `error` says why.
bool ReadTextFile(const std::string& path, size_t limit, std::string* text, std::string* error = nullptr);

// Creates or replaces `path` with `text`. Empty on success, else the message.
std::string WriteTextFile(const std::string& path, const std::string& text);

// The lines of a text: each up to `max_length` characters (the rest of a longer line
// is dropped, not read as a line of its own), without its line feed or a carriage
// return before it; a NUL byte ends the text of its line.
std::vector<std::string> SplitLines(const std::string& text, size_t max_length);

}  // namespace tessaly
