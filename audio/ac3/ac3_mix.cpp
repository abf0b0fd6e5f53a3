/*
 * Turns planar double samples into interleaved 16-bit stereo, with a plain loop or with SSE2 and
 * AVX2 versions that produce four frames per pass. Ac3MixFor picks the widest version the
 * processor flags allow, and Ac3Mix keeps that choice for the life of the process. Each version
 * completes a side's weighted sum before it applies the gain, then limits and rounds the result.
 */
#include "audio/ac3/ac3_mix.h"

#include <cmath>

#include "platform/cpu.h"
#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace tessaly {

namespace {
// The limits are tested before the cast, since casting a double outside the int16_t range is
// undefined. 32766.5 still goes through nearbyint and gives the even 32766.
inline int16_t Round16(double v) {
  if (v >= 32767.0) return 32767;
  if (v <= -32768.0) return -32768;
  return int16_t(std::nearbyint(v));
}
}  // namespace

void Ac3MixPlain(const Ac3MixTerms& l, const Ac3MixTerms& r, double gain, int16_t* out, int samples) {
  for (int n = 0; n < samples; ++n) {
    // The sum starts from term 0 rather than from zero, so in[0] and w[0] are read even when n is
    // 0 and must be valid.
    double a = l.w[0] * l.in[0][n];
    for (int k = 1; k < l.n; ++k) a = a + l.w[k] * l.in[k][n];
    double b = r.w[0] * r.in[0][n];
    for (int k = 1; k < r.n; ++k) b = b + r.w[k] * r.in[k][n];
    out[2 * n] = Round16(gain * a);
    out[2 * n + 1] = Round16(gain * b);
  }
}

#if defined(__x86_64__)
__attribute__((target("sse2"))) static inline __m128d SumSse2(const Ac3MixTerms& t, int n) {
  __m128d a = _mm_mul_pd(_mm_set1_pd(t.w[0]), _mm_loadu_pd(t.in[0] + n));
  for (int k = 1; k < t.n; ++k) a = _mm_add_pd(a, _mm_mul_pd(_mm_set1_pd(t.w[k]), _mm_loadu_pd(t.in[k] + n)));
  return a;
}

__attribute__((target("sse2"))) void Ac3MixSse2(const Ac3MixTerms& l, const Ac3MixTerms& r, double gain,
                                                 int16_t* out, int samples) {
  const __m128d g = _mm_set1_pd(gain), hi = _mm_set1_pd(32767.0), lo = _mm_set1_pd(-32768.0);
  // Each pass loads and stores four whole frames, so a count of 6 would touch frames 0 to 7.
  for (int n = 0; n < samples; n += 4) {
    __m128d a0 = _mm_mul_pd(g, SumSse2(l, n)), a1 = _mm_mul_pd(g, SumSse2(l, n + 2));
    __m128d b0 = _mm_mul_pd(g, SumSse2(r, n)), b1 = _mm_mul_pd(g, SumSse2(r, n + 2));
    // Limiting must come before the conversion: cvtpd2dq turns anything beyond 32 bits into the
    // most negative integer, so a huge positive sum would end up as -32768.
    a0 = _mm_min_pd(_mm_max_pd(a0, lo), hi), a1 = _mm_min_pd(_mm_max_pd(a1, lo), hi);
    b0 = _mm_min_pd(_mm_max_pd(b0, lo), hi), b1 = _mm_min_pd(_mm_max_pd(b1, lo), hi);
    // cvtpd2dq rounds with the current mode: nearest, halves to even.
    const __m128i li = _mm_unpacklo_epi64(_mm_cvtpd_epi32(a0), _mm_cvtpd_epi32(a1));
    const __m128i ri = _mm_unpacklo_epi64(_mm_cvtpd_epi32(b0), _mm_cvtpd_epi32(b1));
    // The unpacks give L0 R0 L1 R1 and L2 R2 L3 R3, which the pack narrows in that order.
    const __m128i pairs = _mm_packs_epi32(_mm_unpacklo_epi32(li, ri), _mm_unpackhi_epi32(li, ri));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * n), pairs);
  }
}

__attribute__((target("avx2"))) static inline __m256d SumAvx2(const Ac3MixTerms& t, int n) {
  __m256d a = _mm256_mul_pd(_mm256_set1_pd(t.w[0]), _mm256_loadu_pd(t.in[0] + n));
  // The product is added as a separate step; a fused multiply-add would round once instead of
  // twice and could change the last bit.
  for (int k = 1; k < t.n; ++k)
    a = _mm256_add_pd(a, _mm256_mul_pd(_mm256_set1_pd(t.w[k]), _mm256_loadu_pd(t.in[k] + n)));
  return a;
}

__attribute__((target("avx2"))) void Ac3MixAvx2(const Ac3MixTerms& l, const Ac3MixTerms& r, double gain,
                                                 int16_t* out, int samples) {
  const __m256d g = _mm256_set1_pd(gain), hi = _mm256_set1_pd(32767.0), lo = _mm256_set1_pd(-32768.0);
  for (int n = 0; n < samples; n += 4) {
    __m256d a = _mm256_mul_pd(g, SumAvx2(l, n)), b = _mm256_mul_pd(g, SumAvx2(r, n));
    a = _mm256_min_pd(_mm256_max_pd(a, lo), hi), b = _mm256_min_pd(_mm256_max_pd(b, lo), hi);
    const __m128i li = _mm256_cvtpd_epi32(a), ri = _mm256_cvtpd_epi32(b);
    const __m128i pairs = _mm_packs_epi32(_mm_unpacklo_epi32(li, ri), _mm_unpackhi_epi32(li, ri));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * n), pairs);
  }
}
#endif

Ac3MixFn Ac3MixFor(const ProcessorFlags& cpu) {
#if defined(__x86_64__)
  // The first match wins, so the wider kernel has to be tested first.
  if (cpu.avx2) return &Ac3MixAvx2;
  if (cpu.sse2) return &Ac3MixSse2;
#endif
  (void)cpu;
  return &Ac3MixPlain;
}

Ac3MixFn Ac3Mix() {
  static const Ac3MixFn fn = Ac3MixFor(KernelCpu());
  return fn;
}

}  // namespace tessaly
