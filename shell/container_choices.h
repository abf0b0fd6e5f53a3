// What Save AVI's file takes, in the desktop program's words: the compressors the
// chosen file type takes (the compressor choice lists only those), and why a choice
// cannot be written, naming the window's choices (the file type of the save dialog,
// the compressor choice, the Audio menu) rather than command-line options.
#pragma once
#include <string>
#include <vector>

#include "platform/compressor.h"
#include "project/settings.h"

namespace tessaly {

// The compressors a file of this Output_Container (0 AVI, 1 Matroska, 2 MP4) takes,
// in the order of ListCompressors.
std::vector<CompressorInfo> CompressorsFor(int output_container);

// Empty when the file type takes the compressor `name`, else what to choose instead.
std::string CompressorChoiceRefusal(int output_container, const std::string& name);

// Empty when a run with these settings can code its audio (AC-3 "Decode/Encode", or
// the container's coded track of a Save AVI run when `save_avi`), else what stops it
// and which menu item changes that.
std::string AudioChoiceRefusal(const Settings& s, bool save_avi);

}  // namespace tessaly
