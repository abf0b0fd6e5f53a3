#include "audio/src/src_kernels.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace tessaly {

namespace {

constexpr int kRingMask = 32767;

// Window start (ring index) and row of frame i.
struct Window {
  const double* l;
  const double* r;
  const double* c;
  int len;
};

inline Window WindowOf(const SrcFrames& f, int i) {
  const int64_t pos = f.P + 160 * int64_t{i};
  // ceil(pos / 147) for either sign.
  const int64_t up = pos + 146;
  const int64_t b = up >= 0 ? up / 147 : -((-up + 146) / 147);
  const int phase = static_cast<int>(147 * b - pos);
  const int64_t j = b & kRingMask;
  return {f.left + j, f.right + j, f.rows + static_cast<int64_t>(phase) * f.stride, f.lens[phase]};
}

inline int16_t RoundSample(double v) {
  // Nearest, halves to even: adding and taking away 1.5 x 2^52 leaves no fraction
  // bits, and the addition rounds in the default mode (|v| is far below 2^51).
  constexpr double kShift = 6755399441055744.0;
  const double r = (v + kShift) - kShift;
  if (r >= 32767.0) return 32767;
  if (r <= -32768.0) return -32768;
  return static_cast<int16_t>(r);
}

void DotPlain(const double* l, const double* r, const double* c, int len, double* sums) {
  double a = 0.0, b = 0.0;
  for (int k = 0; k < len; ++k) {
    a += l[k] * c[k];
    b += r[k] * c[k];
  }
  sums[0] = a;
  sums[1] = b;
}

void FramesPlain(const SrcFrames& f, int from, int to, int16_t* out) {
  for (int i = from; i < to; ++i) {
    const Window w = WindowOf(f, i);
    double sums[2];
    DotPlain(w.l, w.r, w.c, w.len, sums);
    out[2 * i] = RoundSample(sums[0]);
    out[2 * i + 1] = RoundSample(sums[1]);
  }
}

#if defined(__x86_64__)
// Four partial sums a channel, so that the additions do not wait on each other.
// Returns (left, right).
__attribute__((target("sse2"))) inline __m128d SumsSse2(const double* l, const double* r, const double* c, int len) {
  __m128d a[4], b[4];
  for (int i = 0; i < 4; ++i) a[i] = b[i] = _mm_setzero_pd();
  for (int k = 0; k < len; k += 8) {
    for (int i = 0; i < 4; ++i) {
      const __m128d ci = _mm_loadu_pd(c + k + 2 * i);
      a[i] = _mm_add_pd(a[i], _mm_mul_pd(_mm_loadu_pd(l + k + 2 * i), ci));
      b[i] = _mm_add_pd(b[i], _mm_mul_pd(_mm_loadu_pd(r + k + 2 * i), ci));
    }
  }
  const __m128d x = _mm_add_pd(_mm_add_pd(a[0], a[1]), _mm_add_pd(a[2], a[3]));
  const __m128d y = _mm_add_pd(_mm_add_pd(b[0], b[1]), _mm_add_pd(b[2], b[3]));
  // (x.lo + x.hi, y.lo + y.hi)
  return _mm_add_pd(_mm_unpacklo_pd(x, y), _mm_unpackhi_pd(x, y));
}

// (left, right) to two saturated 16-bit values; cvtpd2dq rounds in the default
// mode, nearest with halves to even.
__attribute__((target("sse2"))) inline void StorePair(__m128d s, int16_t* out) {
  const __m128i v = _mm_packs_epi32(_mm_cvtpd_epi32(s), _mm_setzero_si128());
  const int32_t pair = _mm_cvtsi128_si32(v);
  __builtin_memcpy(out, &pair, 4);
}

__attribute__((target("sse2"))) void DotSse2(const double* l, const double* r, const double* c, int len,
                                              double* sums) {
  _mm_storeu_pd(sums, SumsSse2(l, r, c, len));
}

__attribute__((target("sse2"))) void FramesSse2(const SrcFrames& f, int from, int to, int16_t* out) {
  for (int i = from; i < to; ++i) {
    const Window w = WindowOf(f, i);
    StorePair(SumsSse2(w.l, w.r, w.c, w.len), out + 2 * i);
  }
}

// Four partial sums of four lanes a channel: eight independent fused multiply-add
// chains keep both units busy.
__attribute__((target("avx2,fma"))) inline __m128d SumsAvx2(const double* l, const double* r, const double* c,
                                                            int len) {
  __m256d a0 = _mm256_setzero_pd(), a1 = a0, a2 = a0, a3 = a0, b0 = a0, b1 = a0, b2 = a0, b3 = a0;
  for (int k = 0; k < len; k += 16) {
    const __m256d c0 = _mm256_loadu_pd(c + k), c1 = _mm256_loadu_pd(c + k + 4);
    const __m256d c2 = _mm256_loadu_pd(c + k + 8), c3 = _mm256_loadu_pd(c + k + 12);
    a0 = _mm256_fmadd_pd(_mm256_loadu_pd(l + k), c0, a0);
    b0 = _mm256_fmadd_pd(_mm256_loadu_pd(r + k), c0, b0);
    a1 = _mm256_fmadd_pd(_mm256_loadu_pd(l + k + 4), c1, a1);
    b1 = _mm256_fmadd_pd(_mm256_loadu_pd(r + k + 4), c1, b1);
    a2 = _mm256_fmadd_pd(_mm256_loadu_pd(l + k + 8), c2, a2);
    b2 = _mm256_fmadd_pd(_mm256_loadu_pd(r + k + 8), c2, b2);
    a3 = _mm256_fmadd_pd(_mm256_loadu_pd(l + k + 12), c3, a3);
    b3 = _mm256_fmadd_pd(_mm256_loadu_pd(r + k + 12), c3, b3);
  }
  const __m256d a = _mm256_add_pd(_mm256_add_pd(a0, a1), _mm256_add_pd(a2, a3));
  const __m256d b = _mm256_add_pd(_mm256_add_pd(b0, b1), _mm256_add_pd(b2, b3));
  // (a0 + a1, b0 + b1, a2 + a3, b2 + b3), then the two halves.
  const __m256d h = _mm256_hadd_pd(a, b);
  return _mm_add_pd(_mm256_castpd256_pd128(h), _mm256_extractf128_pd(h, 1));
}

__attribute__((target("avx2,fma"))) void DotAvx2(const double* l, const double* r, const double* c, int len,
                                                  double* sums) {
  _mm_storeu_pd(sums, SumsAvx2(l, r, c, len));
}

__attribute__((target("avx2,fma"))) void FramesAvx2(const SrcFrames& f, int from, int to, int16_t* out) {
  for (int i = from; i < to; ++i) {
    const Window w = WindowOf(f, i);
    StorePair(SumsAvx2(w.l, w.r, w.c, w.len), out + 2 * i);
  }
}
#endif

}  // namespace

SrcKernels SrcKernelsPlain() { return {DotPlain, FramesPlain}; }

#if defined(__x86_64__)
SrcKernels SrcKernelsSse2() { return {DotSse2, FramesSse2}; }
SrcKernels SrcKernelsAvx2() { return {DotAvx2, FramesAvx2}; }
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

const SrcKernels& Src() {
  static const SrcKernels k = SrcKernelsFor(KernelCpu());
  return k;
}

}  // namespace tessaly
