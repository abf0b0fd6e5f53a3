#include "audio/src/src_kernels.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace tessaly {

namespace {

void DotPlain(const double* l, const double* r, const double* c, int len, double* sums) {
  double a = 0.0, b = 0.0;
  for (int k = 0; k < len; ++k) {
    a += l[k] * c[k];
    b += r[k] * c[k];
  }
  sums[0] = a;
  sums[1] = b;
}

#if defined(__x86_64__)
__attribute__((target("sse2"))) void DotSse2(const double* l, const double* r, const double* c, int len,
                                              double* sums) {
  __m128d a0 = _mm_setzero_pd(), a1 = _mm_setzero_pd(), b0 = _mm_setzero_pd(), b1 = _mm_setzero_pd();
  for (int k = 0; k < len; k += 4) {
    const __m128d c0 = _mm_loadu_pd(c + k), c1 = _mm_loadu_pd(c + k + 2);
    a0 = _mm_add_pd(a0, _mm_mul_pd(_mm_loadu_pd(l + k), c0));
    a1 = _mm_add_pd(a1, _mm_mul_pd(_mm_loadu_pd(l + k + 2), c1));
    b0 = _mm_add_pd(b0, _mm_mul_pd(_mm_loadu_pd(r + k), c0));
    b1 = _mm_add_pd(b1, _mm_mul_pd(_mm_loadu_pd(r + k + 2), c1));
  }
  const __m128d a = _mm_add_pd(a0, a1), b = _mm_add_pd(b0, b1);
  // (a.lo + a.hi, b.lo + b.hi)
  const __m128d s = _mm_add_pd(_mm_unpacklo_pd(a, b), _mm_unpackhi_pd(a, b));
  _mm_storeu_pd(sums, s);
}

__attribute__((target("avx2,fma"))) void DotAvx2(const double* l, const double* r, const double* c, int len,
                                                  double* sums) {
  __m256d a0 = _mm256_setzero_pd(), a1 = _mm256_setzero_pd(), b0 = _mm256_setzero_pd(), b1 = _mm256_setzero_pd();
  for (int k = 0; k < len; k += 8) {
    const __m256d c0 = _mm256_loadu_pd(c + k), c1 = _mm256_loadu_pd(c + k + 4);
    a0 = _mm256_fmadd_pd(_mm256_loadu_pd(l + k), c0, a0);
    a1 = _mm256_fmadd_pd(_mm256_loadu_pd(l + k + 4), c1, a1);
    b0 = _mm256_fmadd_pd(_mm256_loadu_pd(r + k), c0, b0);
    b1 = _mm256_fmadd_pd(_mm256_loadu_pd(r + k + 4), c1, b1);
  }
  const __m256d a = _mm256_add_pd(a0, a1), b = _mm256_add_pd(b0, b1);
  // (a0 + a1, b0 + b1, a2 + a3, b2 + b3), then the two halves.
  const __m256d h = _mm256_hadd_pd(a, b);
  const __m128d s = _mm_add_pd(_mm256_castpd256_pd128(h), _mm256_extractf128_pd(h, 1));
  _mm_storeu_pd(sums, s);
}
#endif

}  // namespace

SrcKernels SrcKernelsPlain() { return {DotPlain}; }

#if defined(__x86_64__)
SrcKernels SrcKernelsSse2() { return {DotSse2}; }
SrcKernels SrcKernelsAvx2() { return {DotAvx2}; }
#else
SrcKernels SrcKernelsSse2() { return SrcKernelsPlain(); }
SrcKernels SrcKernelsAvx2() { return SrcKernelsPlain(); }
#endif

bool SrcAvx2Usable(const ProcessorFlags& cpu) {
#if defined(__x86_64__)
  // Every processor with AVX2 that we know of also has FMA; the check costs nothing.
  return cpu.avx2 && __builtin_cpu_supports("fma");
#else
  (void)cpu;
  return false;
#endif
}

SrcKernels SrcKernelsFor(const ProcessorFlags& cpu) {
  if (SrcAvx2Usable(cpu)) return SrcKernelsAvx2();
#if defined(__x86_64__)
  if (cpu.sse2) return SrcKernelsSse2();
#endif
  return SrcKernelsPlain();
}

}  // namespace tessaly
