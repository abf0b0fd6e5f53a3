#include "platform/cpu.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace tessaly {

CpuidWords ReadCpuid() {
  CpuidWords w;
#if defined(__x86_64__) || defined(__i386__)
  unsigned a, b, c, d;
  unsigned max_std = __get_cpuid_max(0, nullptr);
  if (max_std >= 1) {
    __cpuid(1, a, b, c, d);
    w.std1_edx = d;
    w.std1_ecx = c;
    // OSXSAVE and AVX, then XCR0 bits 1 and 2 (XMM and YMM state).
    if ((c & (1u << 27)) && (c & (1u << 28))) {
      unsigned lo, hi;
      __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
      w.os_avx = (lo & 6u) == 6u;
    }
  }
  if (max_std >= 7) {
    __cpuid_count(7, 0, a, b, c, d);
    w.std7_ebx = b;
  }
  // The extended function is queried whatever the highest extended function is.
  __cpuid(0x80000001u, a, b, c, d);
  w.ext1_edx = d;
#endif
  return w;
}

ProcessorFlags FlagsFromCpuid(const CpuidWords& w) {
  ProcessorFlags f;
  f.mmx = (w.std1_edx >> 23) & 1;
  const bool sse = (w.std1_edx >> 25) & 1;
  f.sse_integer = sse || ((w.ext1_edx >> 22) & 1);
  f.sse_float = sse;
  f.sse2 = sse && ((w.std1_edx >> 26) & 1);
  f.amd_3dnow = (w.ext1_edx >> 31) & 1;
  f.avx2 = f.sse2 && w.os_avx && ((w.std7_ebx >> 5) & 1);
  return f;
}

const ProcessorFlags& DetectProcessor() {
  static const ProcessorFlags flags = FlagsFromCpuid(ReadCpuid());
  return flags;
}

int BestIntegerIdct(const ProcessorFlags& f) {
  if (f.sse2) return 5;
  if (f.sse_integer) return 2;
  return 1;
}

}  // namespace tessaly
