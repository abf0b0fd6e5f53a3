/*
 * Scales a converted RGB or YUY2 picture in two separate passes, first across each row and then
 * down the columns, with 14-bit fixed-point weights computed ahead of time. BuildResizers turns
 * the sizes and the chosen filter into patterns, each giving a first source index and a row of
 * taps per output sample. ResizeFrame checks those resizers against the current sizes and runs the
 * passes through a table of row functions picked for the processor. The row functions share rules
 * on padding: they may read past the last tap or source sample, so patterns, scratch buffers and
 * row lists are built with room for that. Two further functions work out the displayed shape of
 * the picture and derive a vertical clip and output height from an aspect preset.
 */
#include "output/resize/resize.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace tessaly {

// --- kernels and patterns --------------------------------------------------------------

ResamplingKernel ResamplingKernel::Bilinear() { return ResamplingKernel(); }

ResamplingKernel ResamplingKernel::Bicubic(double p0, double p2, double p3, double q0, double q1, double q2,
                                           double q3) {
  ResamplingKernel k;
  k.cubic_ = true;
  k.p0_ = p0, k.p2_ = p2, k.p3_ = p3, k.q0_ = q0, k.q1_ = q1, k.q2_ = q2, k.q3_ = q3;
  return k;
}

std::optional<ResamplingKernel> ResamplingKernel::ForResizeFunction(int resize_function) {
  switch (resize_function) {
    case 0: return Bilinear();
    case 1: return Bicubic(8.0 / 9.0, -2.0, 7.0 / 6.0, 16.0 / 9.0, -10.0 / 3.0, 2.0, -7.0 / 18.0);  // B = C = 1/3
    case 2: return Bicubic(1.0, -2.25, 1.25, 3.0, -6.0, 3.75, -0.75);                              // B 0, C 0.75
    default: return std::nullopt;
  }
}

// The kernel is even, so only the distance matters. Both cubic pieces are in Horner form, and the
// inner one has no linear term, which makes it flat at 0. With resize function 2, value(0) is 1,
// value(0.5) is 0.59375, value(1) is 0 and value(1.5) is -0.09375; that negative lobe is why sums
// need clamping later.
double ResamplingKernel::value(double x) const {
  const double a = std::fabs(x);
  if (!cubic_) return a < 1.0 ? 1.0 - a : 0.0;
  if (a < 1.0) return (p3_ * a + p2_) * a * a + p0_;
  if (a < 2.0) return ((q3_ * a + q2_) * a + q1_) * a + q0_;
  return 0.0;
}

ResamplingPattern BuildPattern(int source_size, double s0, double sw, int target_size, const ResamplingKernel& k) {
  ResamplingPattern p;
  // Writing the test as !(sw > 0) also turns away a NaN width. The empty pattern keeps target_size
  // 0, which ResizeFrame's checks refuse to run.
  if (source_size < 1 || target_size < 1 || !(sw > 0)) return p;
  const int S = source_size, T = target_size;
  // When shrinking, the kernel is stretched by the scale so that every source sample still
  // contributes; when enlarging it keeps its own width. Bilinear 720 to 360 gives step 0.5, radius
  // 2 and 4 taps, while 360 to 720 gives step 1, radius 1 and 2 taps.
  const double step = T / sw < 1.0 ? T / sw : 1.0;
  const double radius = k.support() / step;
  const int n = static_cast<int>(std::ceil(2.0 * radius));
  // A window wider than the source starts at 0 for every output: the taps past the
  // last sample fold onto it, as if the edge sample repeated.
  const int stored = std::min(n, S);
  p.source_size = S;
  p.target_size = T;
  p.taps = stored;
  // The stride is a multiple of 8 taps, or 16 bytes. With the 128-byte buffer alignment, this puts
  // each output sample's taps on a 16-byte boundary, which the aligned loads in HorizontalYuy2Sse2
  // require. It also leaves room to read taps in groups of 2 or 8; the loop below writes just the
  // first `stored` entries, and those group reads count on the rest being 0.
  p.stride = (stored + 7) & ~7;
  p.start_buf.Allocate(sizeof(int32_t) * T, 128);
  p.tap_buf.Allocate(sizeof(int16_t) * size_t(T) * p.stride, 128);
  auto* start = reinterpret_cast<int32_t*>(p.start_buf.data());
  auto* taps = reinterpret_cast<int16_t*>(p.tap_buf.data());
  std::vector<double> w(static_cast<size_t>(n));
  std::vector<int> t(static_cast<size_t>(n));
  // Lines up the centres of the first and last samples of both sizes rather than their indices:
  // output i sits at (i + 0.5) * sw / T - 0.5 when s0 is 0. For 4 to 2 samples the positions are
  // 0.5 and 2.5.
  double pos = s0 + (sw - T) / (2.0 * T);
  for (int i = 0; i < T; ++i) {
    // The window ends at the last source index the kernel reaches and is pushed back inside the
    // source at either end. With n no larger than S, first + n therefore stays within S, so no
    // pass needs an edge test per sample.
    int end = static_cast<int>(pos + radius);
    if (end > S - 1) end = S - 1;
    int first = end - n + 1;
    if (first < 0) first = 0;
    double total = 0;
    // At the picture edges part of the kernel falls outside the source, so the weights are divided
    // by their actual total below instead of being assumed to add up to 1.
    for (int j = 0; j < n; ++j) total += (w[j] = k.value((first + j - pos) * step));
    if (total == 0) {  // cannot happen with these kernels; keep the sum exact anyway
      std::fill(w.begin(), w.end(), 0.0);
      w[std::clamp(static_cast<int>(std::lround(pos)) - first, 0, n - 1)] = total = 1.0;
    }
    double acc = 0;
    const double inv = 1.0 / total;
    for (int j = 0; j < n; ++j) {
      const double next = acc + w[j] * inv;
      // Rounds the running sum and takes differences, instead of rounding each weight, so the taps
      // add up to exactly 16384 and a flat area keeps its value. For 4 to 2 samples with the
      // bilinear kernel, the first output has weights 0.75, 0.75, 0.25 and 0 over 1.75, which
      // become 7022, 7021, 2341 and 0.
      t[j] = static_cast<int>(next * 16384 + 0.5) - static_cast<int>(acc * 16384 + 0.5);
      acc = next;
    }
    for (int j = stored; j < n; ++j) t[stored - 1] += t[j];
    start[i] = first;
    int16_t* out = taps + size_t(i) * p.stride;
    for (int j = 0; j < stored; ++j) out[j] = static_cast<int16_t>(std::clamp(t[j], -32768, 32767));
    pos += sw / T;
  }
  return p;
}

namespace {

// Cubic taps can be negative, so a sum next to a sharp edge can fall below 0 or rise above 255.
inline uint8_t Clamp255(int v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

// --- plain passes ----------------------------------------------------------------------

void HorizontalRgbPlain(uint8_t* dst, const uint8_t* src, const ResamplingPattern& p, int16_t*) {
  const int32_t* start = p.start();
  for (int i = 0; i < p.target_size; ++i) {
    const int16_t* t = p.tap(i);
    const uint8_t* s = src + 3 * start[i];
    int32_t b = 0, g = 0, r = 0;
    for (int j = 0; j < p.taps; ++j) {
      b += t[j] * s[3 * j];
      g += t[j] * s[3 * j + 1];
      r += t[j] * s[3 * j + 2];
    }
    // The RGB and vertical passes drop the fraction, whereas the YUY2 horizontal pass adds 8192
    // first to round to nearest. Equal taps on 100 and 101 give 100 here and 101 there. The vector
    // versions must keep the same choice to give the same bytes.
    dst[3 * i] = Clamp255(b >> 14);
    dst[3 * i + 1] = Clamp255(g >> 14);
    dst[3 * i + 2] = Clamp255(r >> 14);
  }
}

void HorizontalYuy2Plain(uint8_t* dst, const uint8_t* src, int target_width, const ResamplingPattern& luma,
                         const ResamplingPattern& chroma, int16_t*, int16_t*) {
  const int32_t* ls = luma.start();
  for (int i = 0; i < target_width; ++i) {
    // Luma is every second byte of a YUY2 row. Cb and Cr occur once per two pixels, at offsets 1
    // and 3 of each 4-byte group, so they use their own half-width pattern.
    const int16_t* t = luma.tap(i);
    const uint8_t* s = src + 2 * ls[i];
    int32_t sum = 0;
    for (int j = 0; j < luma.taps; ++j) sum += t[j] * s[2 * j];
    dst[2 * i] = Clamp255((sum + 8192) >> 14);
  }
  const int32_t* cs = chroma.start();
  // Bounded by both the pattern and the row, so neither the chroma taps nor the output row is
  // overrun when the two disagree.
  const int pairs = std::min(chroma.target_size, target_width / 2);
  for (int k = 0; k < pairs; ++k) {
    const int16_t* t = chroma.tap(k);
    const uint8_t* s = src + 4 * cs[k];
    int32_t cb = 0, cr = 0;
    for (int j = 0; j < chroma.taps; ++j) {
      cb += t[j] * s[4 * j + 1];
      cr += t[j] * s[4 * j + 3];
    }
    dst[4 * k + 1] = Clamp255((cb + 8192) >> 14);
    dst[4 * k + 3] = Clamp255((cr + 8192) >> 14);
  }
  for (int x = 2 * pairs; x < target_width; ++x) dst[2 * x + 1] = 128;  // odd width: no chroma pair
}

// Bytes from .. bytes - 1 of one output row.
void VerticalTail(uint8_t* dst, const uint8_t* const* rows, const int16_t* taps, int n, int from, int bytes) {
  // Also finishes the columns left over when a row is not a multiple of the vector width, so its
  // shift and clamp must match the vector loops. It reads exactly n rows and taps, without the
  // padding.
  for (int b = from; b < bytes; ++b) {
    int32_t sum = 0;
    for (int j = 0; j < n; ++j) sum += taps[j] * rows[j][b];
    dst[b] = Clamp255(sum >> 14);
  }
}

void VerticalRowPlain(uint8_t* dst, const uint8_t* const* rows, const int16_t* taps, int n, int bytes) {
  VerticalTail(dst, rows, taps, n, 0, bytes);
}

#if defined(__x86_64__)
// --- SSE2 ------------------------------------------------------------------------------

// Source pixels as int16 B, G, R, 0 with zero pixels after the last.
inline void ExpandBgr(int16_t* work, const uint8_t* src, int pixels) {
  for (int x = 0; x < pixels; ++x) {
    work[4 * x] = src[3 * x];
    work[4 * x + 1] = src[3 * x + 1];
    work[4 * x + 2] = src[3 * x + 2];
    work[4 * x + 3] = 0;
  }
  // An odd tap count makes the pairwise loops read one pixel beyond the window, which may be
  // beyond the row. The zeros take eight pixels of four values, so `work` must hold at least 4 x
  // (pixels + 8) values.
  std::memset(work + 4 * pixels, 0, sizeof(int16_t) * 4 * 8);
}

// Writing four bytes at once is quicker but spills one byte into the next pixel, so callers must
// store pixels from left to right. The final pixel of a row is written bytewise, because the byte
// after it belongs to the next row or lies past the frame.
inline void Store3(uint8_t* dst, uint32_t v, bool last) {
  if (last) {
    dst[0] = static_cast<uint8_t>(v), dst[1] = static_cast<uint8_t>(v >> 8), dst[2] = static_cast<uint8_t>(v >> 16);
  } else {
    std::memcpy(dst, &v, 4);  // the fourth byte is overwritten by the next pixel
  }
}

// Puts two taps in one 32-bit word, the first in the low half, as the multiply-add instruction
// pairs them. Going through uint16_t keeps a negative first tap from filling the upper half with
// sign bits: -100 and 200 give 0x00C8FF9C.
inline int32_t TapPair(const int16_t* t) {
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint16_t>(t[0])) |
                              static_cast<uint32_t>(static_cast<uint16_t>(t[1])) << 16);
}

__attribute__((target("sse2"))) void HorizontalRgbSse2(uint8_t* dst, const uint8_t* src, const ResamplingPattern& p,
                                                       int16_t* work) {
  ExpandBgr(work, src, p.source_size);
  const int32_t* start = p.start();
  // Taps are consumed two at a time. With 5 taps the loop covers 6, the last one being a padding
  // entry inside the stride that has to be 0.
  const int n2 = (p.taps + 1) & ~1;
  for (int i = 0; i < p.target_size; ++i) {
    const int16_t* t = p.tap(i);
    const int16_t* s = work + 4 * start[i];
    __m128i acc = _mm_setzero_si128();
    for (int j = 0; j < n2; j += 2) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 4 * j));
      const __m128i x = _mm_unpacklo_epi16(v, _mm_srli_si128(v, 8));  // B0 B1 G0 G1 R0 R1 0 0
      acc = _mm_add_epi32(acc, _mm_madd_epi16(x, _mm_set1_epi32(TapPair(t + j))));
    }
    acc = _mm_srai_epi32(acc, 14);
    // The two saturating packs, to signed 16 bits and then to unsigned 8 bits, do the work of
    // Clamp255 for all channels at once.
    acc = _mm_packus_epi16(_mm_packs_epi32(acc, acc), acc);
    Store3(dst + 3 * i, static_cast<uint32_t>(_mm_cvtsi128_si32(acc)), i + 1 == p.target_size);
  }
}

// Adds the four 32-bit lanes by folding: the first shuffle swaps the halves, the second swaps
// neighbours. Lanes 1, 2, 3, 4 become 4, 6, 4, 6 and then 10.
__attribute__((target("sse2"))) inline int32_t HorizontalSum(__m128i v) {
  v = _mm_add_epi32(v, _mm_shuffle_epi32(v, 0x4E));
  v = _mm_add_epi32(v, _mm_shuffle_epi32(v, 0xB1));
  return _mm_cvtsi128_si32(v);
}

__attribute__((target("sse2"))) void HorizontalYuy2Sse2(uint8_t* dst, const uint8_t* src, int target_width,
                                                        const ResamplingPattern& luma, const ResamplingPattern& chroma,
                                                        int16_t* luma_work, int16_t* chroma_work) {
  const int sw = luma.source_size, cw = chroma.source_size;
  int16_t* cbw = chroma_work;
  // Cb and Cr share one scratch buffer, each followed by eight zero values, so it must hold at
  // least 2 x (cw + 8) values. Unpacking the row into separate planes lets eight neighbouring
  // samples be multiplied by eight taps at once.
  int16_t* crw = chroma_work + cw + 8;
  for (int x = 0; x < sw; ++x) luma_work[x] = src[2 * x];
  std::memset(luma_work + sw, 0, sizeof(int16_t) * 8);
  for (int x = 0; x < cw; ++x) cbw[x] = src[4 * x + 1], crw[x] = src[4 * x + 3];
  std::memset(cbw + cw, 0, sizeof(int16_t) * 8);
  std::memset(crw + cw, 0, sizeof(int16_t) * 8);
  const int32_t* ls = luma.start();
  for (int i = 0; i < target_width; ++i) {
    const int16_t* t = luma.tap(i);
    const int16_t* s = luma_work + ls[i];
    __m128i acc = _mm_setzero_si128();
    // Whole groups of eight are read, so up to seven values past the window are loaded. The zeros
    // after each plane keep those reads inside the buffer, and the padding taps must cancel any
    // real samples among them.
    for (int j = 0; j < luma.taps; j += 8)
      acc = _mm_add_epi32(acc, _mm_madd_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + j)),
                                              _mm_load_si128(reinterpret_cast<const __m128i*>(t + j))));
    dst[2 * i] = Clamp255((HorizontalSum(acc) + 8192) >> 14);
  }
  const int32_t* cs = chroma.start();
  const int pairs = std::min(chroma.target_size, target_width / 2);
  for (int k = 0; k < pairs; ++k) {
    const int16_t* t = chroma.tap(k);
    __m128i ab = _mm_setzero_si128(), ar = _mm_setzero_si128();
    for (int j = 0; j < chroma.taps; j += 8) {
      const __m128i tv = _mm_load_si128(reinterpret_cast<const __m128i*>(t + j));
      ab = _mm_add_epi32(ab, _mm_madd_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(cbw + cs[k] + j)), tv));
      ar = _mm_add_epi32(ar, _mm_madd_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(crw + cs[k] + j)), tv));
    }
    dst[4 * k + 1] = Clamp255((HorizontalSum(ab) + 8192) >> 14);
    dst[4 * k + 3] = Clamp255((HorizontalSum(ar) + 8192) >> 14);
  }
  for (int x = 2 * pairs; x < target_width; ++x) dst[2 * x + 1] = 128;
}

__attribute__((target("sse2"))) void VerticalRowSse2(uint8_t* dst, const uint8_t* const* rows, const int16_t* taps,
                                                     int n, int bytes) {
  const __m128i zero = _mm_setzero_si128();
  int b = 0;
  for (; b + 16 <= bytes; b += 16) {
    __m128i a0 = zero, a1 = zero, a2 = zero, a3 = zero;
    // Rows are taken in pairs, so for an odd n both rows[n] and taps[n] are read. RunVertical
    // fills the row list up to the stride for this reason.
    for (int j = 0; j < n; j += 2) {
      const __m128i tp = _mm_set1_epi32(TapPair(taps + j));
      const __m128i r0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[j] + b));
      const __m128i r1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[j + 1] + b));
      const __m128i lo = _mm_unpacklo_epi8(r0, r1), hi = _mm_unpackhi_epi8(r0, r1);
      // Interleaving two rows puts the samples of one column side by side, so a single
      // multiply-add weighs both. The 16 columns need four accumulators of four 32-bit sums each.
      a0 = _mm_add_epi32(a0, _mm_madd_epi16(_mm_unpacklo_epi8(lo, zero), tp));
      a1 = _mm_add_epi32(a1, _mm_madd_epi16(_mm_unpackhi_epi8(lo, zero), tp));
      a2 = _mm_add_epi32(a2, _mm_madd_epi16(_mm_unpacklo_epi8(hi, zero), tp));
      a3 = _mm_add_epi32(a3, _mm_madd_epi16(_mm_unpackhi_epi8(hi, zero), tp));
    }
    const __m128i w0 = _mm_packs_epi32(_mm_srai_epi32(a0, 14), _mm_srai_epi32(a1, 14));
    const __m128i w1 = _mm_packs_epi32(_mm_srai_epi32(a2, 14), _mm_srai_epi32(a3, 14));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + b), _mm_packus_epi16(w0, w1));
  }
  VerticalTail(dst, rows, taps, n, b, bytes);
}

// --- AVX2 ------------------------------------------------------------------------------

// Source pixels as int16 B, G, R, 0, four pixels per step by a byte shuffle.
__attribute__((target("avx2"))) void ExpandBgrAvx2(int16_t* work, const uint8_t* src, int pixels) {
  // A shuffle index of -1 yields a zero byte, which becomes the unused fourth value of each pixel.
  const __m128i m = _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
  int x = 0;
  // A step reads 16 bytes for 12: stop while 4 more bytes of the row remain.
  for (; x + 6 <= pixels; x += 4) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 3 * x));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(work + 4 * x), _mm256_cvtepu8_epi16(_mm_shuffle_epi8(v, m)));
  }
  // Handles the remaining pixels and also writes the zero pixels after the row, so it is needed
  // even when the vector loop did most of the work. For 10 pixels the loop runs at 0 and 4 and
  // leaves 2 for this call.
  ExpandBgr(work + 4 * x, src + 3 * x, pixels - x);
}

// Gives the same word as TapPair with a single load, since x86 is little-endian; memcpy avoids
// assumptions about alignment and aliasing.
inline int32_t LoadPair(const int16_t* t) {
  int32_t v;
  std::memcpy(&v, t, 4);
  return v;
}

// Output pixels i and i + 1, one in each 128-bit lane: the tap sums of B, G, R (and
// the unused fourth word), shifted down by 14.
__attribute__((target("avx2"))) inline __m256i PairSumAvx2(const ResamplingPattern& p, const int16_t* work,
                                                           const int32_t* start, int i, int n2) {
  const int16_t* t0 = p.tap(i);
  const int16_t* t1 = p.tap(i + 1);
  const int16_t* s0 = work + 4 * start[i];
  const int16_t* s1 = work + 4 * start[i + 1];
  __m256i acc = _mm256_setzero_si256();
  for (int j = 0; j < n2; j += 2) {
    const __m256i v = _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s0 + 4 * j))),
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(s1 + 4 * j)), 1);
    // Both the byte shift and the unpack act within each 128-bit lane, so the two output pixels,
    // which have different windows and taps, do not mix.
    const __m256i x = _mm256_unpacklo_epi16(v, _mm256_srli_si256(v, 8));
    const __m256i tp = _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_set1_epi32(LoadPair(t0 + j))),
                                               _mm_set1_epi32(LoadPair(t1 + j)), 1);
    acc = _mm256_add_epi32(acc, _mm256_madd_epi16(x, tp));
  }
  return _mm256_srai_epi32(acc, 14);
}

// Two output pixels per step, one in each 128-bit lane.
__attribute__((target("avx2"))) void HorizontalRgbAvx2(uint8_t* dst, const uint8_t* src, const ResamplingPattern& p,
                                                       int16_t* work) {
  ExpandBgrAvx2(work, src, p.source_size);
  const int32_t* start = p.start();
  const int n2 = (p.taps + 1) & ~1;
  int i = 0;
  // Four outputs per step in two independent accumulators.
  for (; i + 4 <= p.target_size; i += 4) {
    const __m256i acc[2] = {PairSumAvx2(p, work, start, i, n2), PairSumAvx2(p, work, start, i + 2, n2)};
    // Lanes: [p0 p2 | p1 p3] after the pack of (acc0, acc1).
    const __m256i w = _mm256_packs_epi32(acc[0], acc[1]);
    const __m256i b = _mm256_packus_epi16(w, w);
    const uint64_t lo = static_cast<uint64_t>(_mm256_extract_epi64(b, 0));
    const uint64_t hi = static_cast<uint64_t>(_mm256_extract_epi64(b, 2));
    // Each lane holds two pixels: `lo` has the first and third, `hi` the second and fourth.
    // Storing them alternately keeps the left-to-right order that Store3's spilled byte depends
    // on. The last store is bytewise only when this group ends the row; otherwise the loops below
    // overwrite the spilled byte.
    Store3(dst + 3 * i, static_cast<uint32_t>(lo), false);
    Store3(dst + 3 * i + 3, static_cast<uint32_t>(hi), false);
    Store3(dst + 3 * i + 6, static_cast<uint32_t>(lo >> 32), false);
    Store3(dst + 3 * i + 9, static_cast<uint32_t>(hi >> 32), i + 4 == p.target_size);
  }
  for (; i + 2 <= p.target_size; i += 2) {
    __m256i acc = PairSumAvx2(p, work, start, i, n2);
    acc = _mm256_packus_epi16(_mm256_packs_epi32(acc, acc), acc);
    const uint32_t a = static_cast<uint32_t>(_mm256_extract_epi32(acc, 0));
    const uint32_t b = static_cast<uint32_t>(_mm256_extract_epi32(acc, 4));
    Store3(dst + 3 * i, a, false);
    Store3(dst + 3 * i + 3, b, i + 2 == p.target_size);
  }
  // Runs at most once, for an odd width: 7 outputs are done as 4, 2 and 1.
  for (; i < p.target_size; ++i) {
    const int16_t* t = p.tap(i);
    const int16_t* s = work + 4 * start[i];
    int32_t b = 0, g = 0, r = 0;
    for (int j = 0; j < p.taps; ++j) b += t[j] * s[4 * j], g += t[j] * s[4 * j + 1], r += t[j] * s[4 * j + 2];
    dst[3 * i] = Clamp255(b >> 14), dst[3 * i + 1] = Clamp255(g >> 14), dst[3 * i + 2] = Clamp255(r >> 14);
  }
}

__attribute__((target("avx2"))) void VerticalRowAvx2(uint8_t* dst, const uint8_t* const* rows, const int16_t* taps,
                                                     int n, int bytes) {
  int b = 0;
  for (; b + 32 <= bytes; b += 32) {
    __m256i half[2];
    for (int h = 0; h < 2; ++h) {
      __m256i lo = _mm256_setzero_si256(), hi = _mm256_setzero_si256();
      for (int j = 0; j < n; j += 2) {
        const __m256i tp = _mm256_set1_epi32(TapPair(taps + j));
        const __m256i r0 =
            _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[j] + b + 16 * h)));
        const __m256i r1 =
            _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[j + 1] + b + 16 * h)));
        lo = _mm256_add_epi32(lo, _mm256_madd_epi16(_mm256_unpacklo_epi16(r0, r1), tp));
        hi = _mm256_add_epi32(hi, _mm256_madd_epi16(_mm256_unpackhi_epi16(r0, r1), tp));
      }
      // The unpacks split each lane into low and high columns, and this pack joins them again in
      // the same lanes, so half[h] holds its 16 columns in order.
      half[h] = _mm256_packs_epi32(_mm256_srai_epi32(lo, 14), _mm256_srai_epi32(hi, 14));
    }
    // Packing the two halves works per lane and leaves the 8-byte blocks in the order 0, 2, 1, 3;
    // the permutation 0xD8 swaps the middle two back.
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + b),
                        _mm256_permute4x64_epi64(_mm256_packus_epi16(half[0], half[1]), 0xD8));
  }
  VerticalTail(dst, rows, taps, n, b, bytes);
}
#endif

}  // namespace

ResizeKernels ResizeKernelsPlain() { return {HorizontalRgbPlain, HorizontalYuy2Plain, VerticalRowPlain}; }

#if defined(__x86_64__)
ResizeKernels ResizeKernelsSse2() { return {HorizontalRgbSse2, HorizontalYuy2Sse2, VerticalRowSse2}; }
// The AVX2 set keeps the SSE2 function for YUY2 rows.
ResizeKernels ResizeKernelsAvx2() { return {HorizontalRgbAvx2, HorizontalYuy2Sse2, VerticalRowAvx2}; }
#endif

ResizeKernels ResizeKernelsFor(const ProcessorFlags& cpu) {
#if defined(__x86_64__)
  if (cpu.avx2) return ResizeKernelsAvx2();
  if (cpu.sse2) return ResizeKernelsSse2();
#endif
  (void)cpu;
  return ResizeKernelsPlain();
}

// The choice is made on the first call and kept for the life of the process, so a later change in
// what KernelCpu reports has no effect here.
const ResizeKernels& Resize() {
  static const ResizeKernels k = ResizeKernelsFor(KernelCpu());
  return k;
}

// --- resizers ------------------------------------------------------------------------------

void BuildResizers(Resizers& r, int store_flag, int resize_function, const OutputSizes& s) {
  const ResizeLayout layout = LayoutForStoreFlag(store_flag);
  const std::optional<ResamplingKernel> kernel = ResamplingKernel::ForResizeFunction(resize_function);
  if (s.output_width == s.clipped_width) {
    // Without a resizer ResizeFrame leaves this dimension as it is. The same reset happens even if
    // the resize function is unknown, while creating one needs a valid kernel.
    r.horizontal.reset();
  } else if (!r.horizontal && kernel && s.clipped_width > 0 && s.output_width > 0 && s.clipped_height > 0) {
    auto h = std::make_unique<HorizontalResizer>();
    h->layout = layout;
    h->source_width = s.clipped_width;
    h->rows = s.clipped_height;
    h->target_width = s.output_width;
    h->pattern = BuildPattern(s.clipped_width, 0, s.clipped_width, s.output_width, *kernel);
    if (layout == ResizeLayout::Yuy2) {
      const int cw = s.clipped_width / 2, ow = s.output_width / 2;
      // Halving rounds down, so an odd width has no chroma pair for its last column. If either
      // half is 0 the chroma pattern stays empty and ResizeFrame does not run the horizontal pass.
      if (cw > 0 && ow > 0) h->chroma_pattern = BuildPattern(cw, 0, cw, ow, *kernel);
      // The 16 extra samples cover the eight zeros that the vector functions write behind each
      // plane.
      h->luma_work.Allocate(sizeof(int16_t) * (s.clipped_width + 16), 128);
      h->chroma_work.Allocate(sizeof(int16_t) * 2 * (cw + 16), 128);
    } else {
      h->luma_work.Allocate(sizeof(int16_t) * 4 * (s.clipped_width + 16), 128);
    }
    r.horizontal = std::move(h);
  }
  if (s.output_height == s.clipped_height) {
    r.vertical.reset();
  } else if (!r.vertical && kernel && s.clipped_height > 0 && s.output_height > 0 && s.output_width > 0) {
    auto v = std::make_unique<VerticalResizer>();
    v->layout = layout;
    // The vertical pass works on rows that have already been scaled horizontally, so it is built
    // for the output width.
    v->row_width = s.output_width;
    v->source_height = s.clipped_height;
    v->target_height = s.output_height;
    v->pattern = BuildPattern(s.clipped_height, 0, s.clipped_height, s.output_height, *kernel);
    const int bpp = layout == ResizeLayout::Rgb ? 3 : 2;
    v->row_offsets.resize(static_cast<size_t>(s.clipped_height));
    for (int i = 0; i < s.clipped_height; ++i) v->row_offsets[i] = int64_t(i) * s.output_width * bpp;
    r.vertical = std::move(v);
  }
}

void DiscardResizers(Resizers& r) {
  r.horizontal.reset();
  r.vertical.reset();
  // The pointer refers to one of the caller's frame buffers and is not owned here; clearing it
  // keeps ResizedFrame from returning a frame of the old setup.
  r.result = nullptr;
}

namespace {

void RunVertical(const VerticalResizer& v, const ResizeKernels& k, uint8_t* dst, const uint8_t* src, int bpp) {
  const ResamplingPattern& p = v.pattern;
  const int bytes = v.row_width * bpp;
  const int n = p.taps;
  std::vector<const uint8_t*> rows(static_cast<size_t>(p.stride));
  for (int y = 0; y < p.target_size; ++y) {
    const int first = p.start()[y];
    // Entries past the last source row repeat that row. This gives the paired loops a valid
    // pointer to read where the tap is only padding.
    for (int j = 0; j < p.stride; ++j) rows[j] = src + v.row_offsets[std::min(first + j, v.source_height - 1)];
    k.vertical_row(dst + int64_t(y) * bytes, rows.data(), p.tap(y), n, bytes);
  }
}

}  // namespace

const uint8_t* ResizeFrame(Resizers& r, int store_flag, const OutputSizes& s, const ResizeBuffers& b,
                           const ResizeKernels& k) {
  const ResizeLayout layout = LayoutForStoreFlag(store_flag);
  const int bpp = layout == ResizeLayout::Rgb ? 3 : 2;
  const HorizontalResizer* h = r.horizontal.get();
  const VerticalResizer* v = r.vertical.get();
  const size_t cap = b.capacity;
  auto fits = [&](int w, int rows) { return w > 0 && rows > 0 && size_t(w) * size_t(rows) * bpp <= cap; };
  const bool run_h = fits(s.clipped_width, s.clipped_height) && fits(s.output_width, s.clipped_height) &&
                     h && h->layout == layout && h->source_width == s.clipped_width && h->rows == s.clipped_height &&
                     h->target_width == s.output_width && h->pattern.target_size == s.output_width &&
                     (layout == ResizeLayout::Rgb || h->chroma_pattern.target_size > 0);
  // If the horizontal pass is refused, rows keep the clipped width, and a vertical resizer built
  // for the output width no longer matches. For 720 to 640 both passes are then skipped and the
  // unscaled conversion buffer is returned, rather than a frame read with the wrong row length.
  const int row_width = run_h ? s.output_width : s.clipped_width;
  const bool run_v = fits(row_width, s.clipped_height) && fits(row_width, s.output_height) &&
                     v && v->layout == layout && v->row_width == row_width && v->source_height == s.clipped_height &&
                     v->target_height == s.output_height && v->pattern.target_size == s.output_height;
  uint8_t* conv = layout == ResizeLayout::Rgb ? b.rgb_conversion : b.yuy2_conversion;
  const uint8_t* src = conv;
  if (run_h) {
    uint8_t* out = layout == ResizeLayout::Rgb ? b.horizontal_work : b.yuy2_resize;
    auto* lw = reinterpret_cast<int16_t*>(h->luma_work.data());
    auto* cw = reinterpret_cast<int16_t*>(h->chroma_work.data());
    for (int y = 0; y < s.clipped_height; ++y) {
      const uint8_t* in = conv + int64_t(y) * s.clipped_width * bpp;
      uint8_t* o = out + int64_t(y) * s.output_width * bpp;
      if (layout == ResizeLayout::Rgb) k.horizontal_rgb(o, in, h->pattern, lw);
      else k.horizontal_yuy2(o, in, s.output_width, h->pattern, h->chroma_pattern, lw, cw);
    }
    // The vertical pass reads whatever the horizontal one produced, or the conversion buffer if
    // that did not run.
    src = out;
  }
  if (run_v) {
    // After a YUY2 horizontal pass the vertical one goes to the horizontal work buffer,
    // not back into the conversion buffer: under soft pulldown that buffer still holds
    // the field the next frame repeats.
    uint8_t* out = layout == ResizeLayout::Rgb ? b.rgb_resize : (src == conv ? b.yuy2_resize : b.horizontal_work);
    RunVertical(*v, k, out, src, bpp);
    src = out;
  }
  r.result = src;
  return src;
}

// --- autosizing ----------------------------------------------------------------------------

double DisplayAspect(int aspect_ratio_information, int horizontal_size, int vertical_size, int width, int height,
                     const PictureSize& ps) {
  // The shape of one pixel comes from the sequence's own size, so clipping changes the result and
  // the coded padding does not distort it. For 720 x 480 with code 2 a pixel is 0.889 wide and the
  // full frame gives 1.333; clipping 60 rows at top and bottom gives 1.778.
  const double w = width - ps.ClipLeft - ps.ClipRight, h = height - ps.ClipTop - ps.ClipBottom;
  if (w <= 0 || h <= 0) return 0;
  double pixel = 1.0;  // width over height of one pixel
  if (horizontal_size > 0 && vertical_size > 0) {
    const double frame = double(vertical_size) / horizontal_size;
    if (aspect_ratio_information == 2) pixel = 4.0 / 3.0 * frame;
    else if (aspect_ratio_information == 3) pixel = 16.0 / 9.0 * frame;
    else if (aspect_ratio_information == 4) pixel = 2.21 * frame;
  }
  return w * pixel / h;
}

void Autosize(int aspect_preset, int width, int height, int aspect_ratio_information, PictureSize& ps) {
  if (aspect_preset == kAspectFree || width <= 0 || height <= 0) return;
  const double W = width, H = height;
  // `u` is the shape of a 4:3 raster narrowed to the output width, and `v` below is the displayed
  // shape of the picture after the side clips. Both use the side clips and width reduction already
  // in `ps`, so those must be set before this call.
  const double u = ((W - ps.WidthReduction - ps.ClipRight - ps.ClipLeft) / W) * 4.0 / 3.0;
  const double clipped = (W - ps.ClipRight - ps.ClipLeft) / W;
  double v = 1.0;
  if (aspect_ratio_information == 2) v = clipped * 4.0 / 3.0;
  else if (aspect_ratio_information == 3) v = clipped * 16.0 / 9.0;
  else if (aspect_ratio_information == 4) v = clipped * 2.21;
  else if (aspect_ratio_information == 1) v = (W - ps.ClipRight - ps.ClipLeft) / H;  // square pixels
  const double t = aspect_preset == kAspectTv43        ? 4.0 / 3.0
                   : aspect_preset == kAspectCinema185 ? 1.85
                   : aspect_preset == kAspectCinema235 ? 2.35
                                                       : 1.0;
  // The rows to remove so that a picture of shape v gets shape t. For 720 x 480 at 16:9 with the
  // 2.35 preset and no side clips, H / (t / v) is 363.12 and g is 116.88. A picture already wider
  // than the target gives a negative g, which becomes no clip.
  double g = H - H / (t / v);
  if (g < 0) g = 0;
  // Rounding down to 16 makes each of the two equal clips a multiple of 8: 116.88 becomes 112, or
  // 56 rows at the top and at the bottom.
  const int total = static_cast<int>(g) & ~15;
  ps.ClipTop = ps.ClipBottom = total / 2;
  // The `total` terms cancel, so the height follows from the unrounded 363.12 rows; divided by v /
  // u = 1.333 that is 272.34, cut to a multiple of 8 as 272. HeightReduction is then 480 - 112 -
  // 272 = 96.
  const int out_height = static_cast<int>(((H - total) - (g - total)) / (v / u)) & ~7;
  ps.HeightReduction = height - 2 * ps.ClipTop - out_height;
}

}  // namespace tessaly
