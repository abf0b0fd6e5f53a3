// Processor capability flags, read once at start-up.
#pragma once
#include <cstdint>

namespace tessaly {

struct ProcessorFlags {
  bool mmx = false;
  bool sse_integer = false;   // SSE, or the MMX extensions of AMD processors
  bool sse_float = false;
  bool sse2 = false;
  bool amd_3dnow = false;
  bool avx2 = false;          // not shown anywhere; selects the wider kernels
};

// Raw CPUID register values that the flags are derived from (function 1 EDX,
// extended function 0x80000001 EDX, function 7 EBX). Split out so that the
// derivation can be tested for processors we do not have.
struct CpuidWords {
  uint32_t std1_edx = 0;
  uint32_t std1_ecx = 0;
  uint32_t ext1_edx = 0;
  uint32_t std7_ebx = 0;
  bool os_avx = false;        // XGETBV says the OS saves the YMM state
};

CpuidWords ReadCpuid();
ProcessorFlags FlagsFromCpuid(const CpuidWords& w);

// Detects once and caches; thread-safe.
const ProcessorFlags& DetectProcessor();

// iDCT_Algorithm code of the best integer inverse DCT: 5 with SSE2, else 2 with
// the SSE integer extensions, else 1.
int BestIntegerIdct(const ProcessorFlags& f);

}  // namespace tessaly
