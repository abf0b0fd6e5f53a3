// The last compressor choice of Save AVI, kept between uses of the program as a
// stored value beside the ini (organisation and application "Tessaly").
#pragma once
#include "platform/compressor.h"

namespace tessaly {

// "Full Frames (Uncompressed)" when nothing was stored.
CompressorChoice LastCompressorChoice();
void RememberCompressorChoice(const CompressorChoice& choice);

}  // namespace tessaly
