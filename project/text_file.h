// Small text files of the program (the ini, sessions): read whole, written whole.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

namespace tessaly {

// Reads at most `limit` bytes of a regular file (a directory, a device or a FIFO is
// refused without waiting for it). False when it cannot be read; `error` says why.
bool ReadTextFile(const std::string& path, size_t limit, std::string* text, std::string* error = nullptr);

// Creates or replaces `path` (the file a link names) with `text`: written to a
// temporary beside it, synced, and renamed into place once all of it was written,
// so that a failure leaves the old file as it was. A `path` that is not a regular
// file is refused ("not a regular file: NAME"). Empty on success, else the message.
std::string WriteTextFile(const std::string& path, const std::string& text);

// The lines of a text: each up to `max_length` characters (the rest of a longer line
// is dropped, not read as a line of its own), without its line feed or a carriage
// return before it; a NUL byte ends the text of its line.
std::vector<std::string> SplitLines(const std::string& text, size_t max_length);

}  // namespace tessaly
