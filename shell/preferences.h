// Choices of the desktop program that the ini does not hold, kept between uses of
// the program in the desktop program's store beside the ini (stored_settings.h): the full-speed preview and the
// cap on the kernels' instruction set.
#pragma once
#include <string>

namespace tessaly {

// Preview shows the pictures as fast as they are decoded instead of at the
// source's frame rate. Off when nothing was stored.
bool FullSpeedPreview();
void SetFullSpeedPreview(bool on);

// The instruction-set cap as --cpu takes it ("plain", "sse2", "avx2"), empty for
// none (the best the processor has).
std::string StoredCpuCap();
void SetStoredCpuCap(const std::string& tier);

}  // namespace tessaly
