// The search for start code prefixes (00 00 01) in the sector buffer: the one
// place where indexing a stream touches every byte. Kernels for each instruction
// set sit behind a table filled once from the processor flags.
#pragma once
#include <cstdint>

#include "platform/cpu.h"

namespace tessaly {

// First i in [from, to - 2) with p[i] == 0, p[i + 1] == 0, p[i + 2] == 1, or -1.
// Reads only p[from .. to).
using FindPrefixFn = int64_t (*)(const uint8_t* p, int64_t from, int64_t to);

struct StartCodeKernels {
  FindPrefixFn find_prefix;
};

int64_t FindPrefixPlain(const uint8_t* p, int64_t from, int64_t to);
#if defined(__x86_64__)
int64_t FindPrefixSse2(const uint8_t* p, int64_t from, int64_t to);
int64_t FindPrefixAvx2(const uint8_t* p, int64_t from, int64_t to);
#endif

StartCodeKernels StartCodeKernelsFor(const ProcessorFlags& cpu);
// The table for this processor, filled on first use.
const StartCodeKernels& StartCode();

}  // namespace tessaly
