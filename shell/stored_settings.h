// What the program keeps between sessions: the ini file, session files, the
// program directory and the last compressor choice.
#pragma once
#include <string>

#include "platform/compressor.h"

namespace tessaly {

struct Engine;

// The current directory when the window was created, ending in "/" (empty when
// it is not available). Captured by the first call.
const std::string& ProgramDirectory();

void LoadStoredSettings(Engine& e);
void SaveStoredSettings(Engine& e, int window_x, int window_y);

// A session file: sources, range and settings. `*base` gets the path without a
// trailing ".tsn" (the output base of "/saveavi"). True when a source was opened.
bool LoadSessionFile(Engine& e, const std::string& path, std::string* base);
// Writes "<base>.tsn"; false when it cannot be written.
bool SaveSessionFile(Engine& e, const std::string& base);

CompressorChoice LastCompressorChoice();
void RememberCompressorChoice(const CompressorChoice& choice);

}  // namespace tessaly
