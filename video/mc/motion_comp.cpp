#include "video/mc/motion_comp.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace tessaly {
namespace {

// ---------------------------------------------------------------------------
// Plain versions: the per-sample rules written out directly.
//
//   average xh yh   new d
//   0       0  0    s
//   0       0  1    (s + sd + 1) >> 1
//   0       1  0    (s + s1 + 1) >> 1
//   0       1  1    (s + s1 + sd + sd1 + 2) >> 2
//   1       0  0    (d + s + 1) >> 1
//   1       0  1    (s + sd + 2d + 3) >> 2
//   1       1  0    (s + s1 + 2d + 3) >> 2
//   1       1  1    (s + s1 + sd + sd1 + 4d + 6) >> 3
//
// The averaged rows are the single-step form of "interpolate with rounding, then
// (d + p + 1) >> 1"; both give the same sample for every 8-bit input.

template <int kAverage, int kXh, int kYh, int kWidth>
void PredictPlain(uint8_t* dst, const uint8_t* src, ptrdiff_t lx, ptrdiff_t lx2, int h) {
  for (int row = 0; row < h; ++row, src += lx2, dst += lx2) {
    for (int i = 0; i < kWidth; ++i) {
      const int s = src[i];
      int v;
      if constexpr (kXh && kYh) {
        const int q = s + src[i + 1] + src[lx + i] + src[lx + i + 1];
        v = kAverage ? (q + 4 * dst[i] + 6) >> 3 : (q + 2) >> 2;
      } else if constexpr (kXh || kYh) {
        const int o = kXh ? src[i + 1] : src[lx + i];
        v = kAverage ? (s + o + 2 * dst[i] + 3) >> 2 : (s + o + 1) >> 1;
      } else {
        v = kAverage ? (s + dst[i] + 1) >> 1 : s;
      }
      dst[i] = static_cast<uint8_t>(v);
    }
  }
}

inline uint8_t Clamp255(int v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

void AddIntraPlain(uint8_t* dst, ptrdiff_t pitch, const int16_t* block) {
  for (int row = 0; row < 8; ++row, dst += pitch, block += 8)
    for (int i = 0; i < 8; ++i) dst[i] = Clamp255(block[i] + 128);
}

void AddInterPlain(uint8_t* dst, ptrdiff_t pitch, const int16_t* block) {
  for (int row = 0; row < 8; ++row, dst += pitch, block += 8)
    for (int i = 0; i < 8; ++i) dst[i] = Clamp255(dst[i] + block[i]);
}

template <template <int, int, int, int> class K>
McKernels FillPredict(McKernels k) {
  k.predict[0][0][0][0] = K<0, 0, 0, 8>::fn;
  k.predict[0][0][1][0] = K<0, 0, 1, 8>::fn;
  k.predict[0][1][0][0] = K<0, 1, 0, 8>::fn;
  k.predict[0][1][1][0] = K<0, 1, 1, 8>::fn;
  k.predict[1][0][0][0] = K<1, 0, 0, 8>::fn;
  k.predict[1][0][1][0] = K<1, 0, 1, 8>::fn;
  k.predict[1][1][0][0] = K<1, 1, 0, 8>::fn;
  k.predict[1][1][1][0] = K<1, 1, 1, 8>::fn;
  k.predict[0][0][0][1] = K<0, 0, 0, 16>::fn;
  k.predict[0][0][1][1] = K<0, 0, 1, 16>::fn;
  k.predict[0][1][0][1] = K<0, 1, 0, 16>::fn;
  k.predict[0][1][1][1] = K<0, 1, 1, 16>::fn;
  k.predict[1][0][0][1] = K<1, 0, 0, 16>::fn;
  k.predict[1][0][1][1] = K<1, 0, 1, 16>::fn;
  k.predict[1][1][0][1] = K<1, 1, 0, 16>::fn;
  k.predict[1][1][1][1] = K<1, 1, 1, 16>::fn;
  return k;
}

template <int A, int X, int Y, int W>
struct PlainKernel {
  static constexpr PredictFn fn = PredictPlain<A, X, Y, W>;
};

#if defined(__x86_64__)

// ---------------------------------------------------------------------------
// SSE2. Every load and store is unaligned; a kernel touches exactly the bytes
// of its rectangle (8-byte moves for 8-wide rows, 16-byte moves for 16-wide).
//
// Two-sample cases are one pavgb ((a + b + 1) >> 1, exact). The four-sample case
// averages the two pair averages a = avg(s, s1), b = avg(sd, sd1) and takes 1
// off where that rounded up twice: with s + s1 = 2a - ea and sd + sd1 = 2b - eb
// (ea, eb the low bits of s ^ s1 and sd ^ sd1), avg(a, b) exceeds
// (s + s1 + sd + sd1 + 2) >> 2 by one exactly when a + b is odd and ea or eb is
// set. Averaged cases then take avg(p, d), which equals the single-step rule.

#define TESSALY_SSE2 __attribute__((target("sse2")))

TESSALY_SSE2 inline __m128i Load16(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
TESSALY_SSE2 inline __m128i Load8(const uint8_t* p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)); }
// Eight bytes at p in the low half, eight at q in the high half.
TESSALY_SSE2 inline __m128i Load8x2(const uint8_t* p, const uint8_t* q) {
  return _mm_unpacklo_epi64(Load8(p), Load8(q));
}
TESSALY_SSE2 inline void Store16(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
TESSALY_SSE2 inline void Store8(uint8_t* p, __m128i v) { _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v); }
// The high half goes out as one unaligned 8-byte store (movhpd), written as a
// plain store so that the sanitizers see it.
using UnalignedDouble = double __attribute__((aligned(1), may_alias));
TESSALY_SSE2 inline void Store8x2(uint8_t* p, uint8_t* q, __m128i v) {
  _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v);
  *reinterpret_cast<UnalignedDouble*>(q) = _mm_castsi128_pd(v)[1];
}

TESSALY_SSE2 inline __m128i Average4(__m128i s, __m128i s1, __m128i sd, __m128i sd1) {
  const __m128i a = _mm_avg_epu8(s, s1);
  const __m128i b = _mm_avg_epu8(sd, sd1);
  const __m128i odd = _mm_or_si128(_mm_xor_si128(s, s1), _mm_xor_si128(sd, sd1));
  const __m128i fix = _mm_and_si128(_mm_and_si128(odd, _mm_xor_si128(a, b)), _mm_set1_epi8(1));
  return _mm_sub_epi8(_mm_avg_epu8(a, b), fix);
}

// The interpolated samples of one 16-wide row (or two 8-wide rows), from a loader
// that maps an offset from src to a vector.
template <int kXh, int kYh, class L>
TESSALY_SSE2 inline __m128i Interpolate(const L& load, ptrdiff_t lx) {
  if constexpr (kXh && kYh) return Average4(load(0), load(1), load(lx), load(lx + 1));
  else if constexpr (kXh) return _mm_avg_epu8(load(0), load(1));
  else if constexpr (kYh) return _mm_avg_epu8(load(0), load(lx));
  else return load(0);
}

// Four-sample rows whose lower line is the next row's upper line (field
// predictions, lx == lx2): the lower pair average and pair parity carry over.
template <int kAverage>
TESSALY_SSE2 void Predict16FieldSse2(uint8_t* dst, const uint8_t* src, ptrdiff_t lx2, int h) {
  if (h <= 0) return;
  const __m128i one = _mm_set1_epi8(1);
  __m128i a = _mm_avg_epu8(Load16(src), Load16(src + 1));
  __m128i ea = _mm_xor_si128(Load16(src), Load16(src + 1));
#pragma GCC unroll 4
  for (int row = 0; row < h; ++row, src += lx2, dst += lx2) {
    const __m128i u = Load16(src + lx2), u1 = Load16(src + lx2 + 1);
    const __m128i b = _mm_avg_epu8(u, u1), eb = _mm_xor_si128(u, u1);
    const __m128i fix = _mm_and_si128(_mm_and_si128(_mm_or_si128(ea, eb), _mm_xor_si128(a, b)), one);
    __m128i v = _mm_sub_epi8(_mm_avg_epu8(a, b), fix);
    if constexpr (kAverage) v = _mm_avg_epu8(v, Load16(dst));
    Store16(dst, v);
    a = b;
    ea = eb;
  }
}

template <int kAverage, int kXh, int kYh>
TESSALY_SSE2 void Predict16Sse2(uint8_t* dst, const uint8_t* src, ptrdiff_t lx, ptrdiff_t lx2, int h) {
  if constexpr (kXh && kYh) {
    if (lx == lx2) return Predict16FieldSse2<kAverage>(dst, src, lx2, h);
  }
#pragma GCC unroll 4
  for (int row = 0; row < h; ++row, src += lx2, dst += lx2) {
    __m128i v = Interpolate<kXh, kYh>([src](ptrdiff_t o) TESSALY_SSE2 { return Load16(src + o); }, lx);
    if constexpr (kAverage) v = _mm_avg_epu8(v, Load16(dst));
    Store16(dst, v);
  }
}

// Eight-wide rows go two to a register.
template <int kAverage, int kXh, int kYh>
TESSALY_SSE2 void Predict8Sse2(uint8_t* dst, const uint8_t* src, ptrdiff_t lx, ptrdiff_t lx2, int h) {
#pragma GCC unroll 2
  for (; h >= 2; h -= 2, src += 2 * lx2, dst += 2 * lx2) {
    const uint8_t* next = src + lx2;
    __m128i v = Interpolate<kXh, kYh>(
        [src, next](ptrdiff_t o) TESSALY_SSE2 { return Load8x2(src + o, next + o); }, lx);
    if constexpr (kAverage) v = _mm_avg_epu8(v, Load8x2(dst, dst + lx2));
    Store8x2(dst, dst + lx2, v);
  }
  if (h > 0) {
    __m128i v = Interpolate<kXh, kYh>([src](ptrdiff_t o) TESSALY_SSE2 { return Load8(src + o); }, lx);
    if constexpr (kAverage) v = _mm_avg_epu8(v, Load8(dst));
    Store8(dst, v);
  }
}

template <int A, int X, int Y, int W>
struct Sse2Kernel {
  static constexpr PredictFn fn = W == 16 ? Predict16Sse2<A, X, Y> : Predict8Sse2<A, X, Y>;
};

// Intra: clamp(v + 128) is clamp(v, -128, 127) + 128, i.e. a signed saturating
// pack and a flip of the top bit.
TESSALY_SSE2 void AddIntraSse2(uint8_t* dst, ptrdiff_t pitch, const int16_t* block) {
  const __m128i flip = _mm_set1_epi8(static_cast<char>(0x80));
#pragma GCC unroll 4
  for (int row = 0; row < 8; row += 2, dst += 2 * pitch, block += 16) {
    const __m128i r0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block));
    const __m128i r1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 8));
    Store8x2(dst, dst + pitch, _mm_xor_si128(_mm_packs_epi16(r0, r1), flip));
  }
}

// Inter: the prediction (0..255) plus v with signed 16-bit saturation keeps the
// side of 0..255 the exact sum lies on, so the unsigned saturating pack gives
// the exact clamp.
TESSALY_SSE2 void AddInterSse2(uint8_t* dst, ptrdiff_t pitch, const int16_t* block) {
  const __m128i zero = _mm_setzero_si128();
#pragma GCC unroll 4
  for (int row = 0; row < 8; row += 2, dst += 2 * pitch, block += 16) {
    const __m128i p0 = _mm_unpacklo_epi8(Load8(dst), zero);
    const __m128i p1 = _mm_unpacklo_epi8(Load8(dst + pitch), zero);
    const __m128i r0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block));
    const __m128i r1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 8));
    Store8x2(dst, dst + pitch, _mm_packus_epi16(_mm_adds_epi16(p0, r0), _mm_adds_epi16(p1, r1)));
  }
}

#undef TESSALY_SSE2

#endif  // __x86_64__

}  // namespace

McKernels McKernelsPlain() {
  McKernels k = FillPredict<PlainKernel>(McKernels{});
  k.add_intra = AddIntraPlain;
  k.add_inter = AddInterPlain;
  return k;
}

McKernels McKernelsFor(const ProcessorFlags& cpu) {
  McKernels k = McKernelsPlain();
#if defined(__x86_64__)
  // No AVX2 kernels: rows lie lx2 apart, so two rows to a 256-bit register cost a
  // lane insert per load. Measured on the heaviest case (16x16, four samples) that
  // gained some 10 to 15 percent over SSE2, about 3 ns a call, and nothing on the
  // copies and two-sample cases, which are bound by loads and stores.
  if (cpu.sse2) {
    k = FillPredict<Sse2Kernel>(k);
    k.add_intra = AddIntraSse2;
    k.add_inter = AddInterSse2;
  }
#endif
  (void)cpu;
  return k;
}

const McKernels& Mc() {
  static const McKernels k = McKernelsFor(KernelCpu());
  return k;
}

}  // namespace tessaly
