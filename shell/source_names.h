// The numbered successors of a source name (VTS_01_1.VOB, VTS_01_2.VOB, ...), as
// the File List's ADD and a dropped file find them, and the extension tests of the
// open and save dialogs. No Qt here: the rules are tested on their own.
#pragma once
#include <functional>
#include <string>
#include <vector>

namespace tessaly {

enum class SuccessorRule {
  // A drop looks five characters before the end (the character before a
  // three-letter extension), so "a_1.ts" has no successor.
  Drop,
  // ADD takes the fourth-last character when the third-last is ".", else the
  // fifth-last, so "a_1.ts" is followed by "a_2.ts".
  Add,
};

// The name itself and its successors while they exist: the digit (0..8) at the
// rule's place is incremented for the next name; anything else ends the series.
// At most `limit` names.
std::vector<std::string> NumberedSeries(const std::string& first, SuccessorRule rule,
                                        const std::function<bool(const std::string&)>& exists, size_t limit);

// The message for a source that could not be opened: the name and why
// ("No such file or directory", "not a regular file", ...).
std::string CannotOpenMessage(const std::string& name, const std::string& why);

// Extension from the last "." on, its first four characters compared
// case-insensitively with `ext` (".tpj", ".tsn", ".wav", ".avi").
bool HasExtension(const std::string& name, const char* ext);

// A save dialog's name: without the kind's own extension when it was typed.
std::string WithoutExtension(const std::string& name, const char* ext);

}  // namespace tessaly
