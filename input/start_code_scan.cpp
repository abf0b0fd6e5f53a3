#include "input/start_code_scan.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace tessaly {

int64_t FindPrefixPlain(const uint8_t* p, int64_t from, int64_t to) {
  int64_t i = from;
  while (i + 2 < to) {
    // A byte above 1 at i + 2 rules out prefixes at i, i + 1 and i + 2.
    const uint8_t c = p[i + 2];
    if (c > 1) {
      i += 3;
    } else if (c == 1 && p[i + 1] == 0 && p[i] == 0) {
      return i;
    } else {
      i += 1;
    }
  }
  return -1;
}

#if defined(__x86_64__)

// Both kernels look for a zero byte followed by a zero byte (rare in coded video
// outside start codes) a vector at a time, then check the third byte. A block at b
// tests the pairs starting at b .. b + width - 1, whose third bytes reach
// b + width + 1, so a block needs b + width + 2 <= to. The last block is moved
// back to end exactly there: it overlaps positions already found clear, so its
// first hit is still the first hit.

#define TESSALY_SCAN_BLOCKS(WIDTH, PAIRS)                        \
  int64_t b = from;                                              \
  const int64_t last = to - (WIDTH) - 2;                         \
  for (;;) {                                                     \
    if (b > last) b = last;                                      \
    unsigned mask = PAIRS(p + b);                                \
    while (mask) {                                               \
      const int k = __builtin_ctz(mask);                         \
      if (b + k >= from && p[b + k + 2] == 1) return b + k;      \
      mask &= mask - 1;                                          \
    }                                                            \
    if (b == last) return -1;                                    \
    b += (WIDTH);                                                \
  }

__attribute__((target("sse2"))) static inline unsigned ZeroPairs16(const uint8_t* q) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
  const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + 1));
  return static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, zero), _mm_cmpeq_epi8(c, zero))));
}

__attribute__((target("avx2"))) static inline unsigned ZeroPairs32(const uint8_t* q) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q));
  const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q + 1));
  return static_cast<unsigned>(
      _mm256_movemask_epi8(_mm256_and_si256(_mm256_cmpeq_epi8(a, zero), _mm256_cmpeq_epi8(c, zero))));
}

__attribute__((target("sse2"))) int64_t FindPrefixSse2(const uint8_t* p, int64_t from, int64_t to) {
  if (to - from < 18) return FindPrefixPlain(p, from, to);
  TESSALY_SCAN_BLOCKS(16, ZeroPairs16)
}

__attribute__((target("avx2"))) int64_t FindPrefixAvx2(const uint8_t* p, int64_t from, int64_t to) {
  if (to - from < 34) return FindPrefixSse2(p, from, to);
  TESSALY_SCAN_BLOCKS(32, ZeroPairs32)
}

#undef TESSALY_SCAN_BLOCKS

#endif

StartCodeKernels StartCodeKernelsFor(const ProcessorFlags& cpu) {
  StartCodeKernels k{FindPrefixPlain};
#if defined(__x86_64__)
  if (cpu.sse2) k.find_prefix = FindPrefixSse2;
  if (cpu.avx2) k.find_prefix = FindPrefixAvx2;
#else
  (void)cpu;
#endif
  return k;
}

const StartCodeKernels& StartCode() {
  static const StartCodeKernels kernels = StartCodeKernelsFor(KernelCpu());
  return kernels;
}

}  // namespace tessaly
