// Which instruction-set tier each kernel table of the engine was filled with.
#pragma once
#include <vector>

#include "platform/cpu.h"

namespace tessaly {

struct KernelTableTier {
  const char* name;  // "idct", "idct_add", "mc", "start_code", "convert", "resize", "ac3_transform", "ac3_mix", "src"
  CpuTier tier;      // the lowest tier whose table equals the one in use
};

// Fills every table (when not yet filled) and reports each one's tier. A table
// without kernels of a tier reports the tier below it (motion compensation has
// no AVX2 kernels: "sse2" on an AVX2 machine).
std::vector<KernelTableTier> KernelTableTiers();

}  // namespace tessaly
