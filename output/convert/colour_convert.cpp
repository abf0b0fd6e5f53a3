/*
 * Turns planar 4:2:0 pictures into packed 24-bit BGR or YUY2. The frame routines work out which
 * rows to read and write, and a ConvertKernels table supplies the loops over one row; Convert
 * chooses that table once from the processor's flags. Chroma first goes from 4:2:0 to 4:2:2, which
 * PackFieldToYuy2 takes as it is, while ConvertFieldToRgb needs it widened to 4:4:4. The vector
 * kernels do whole steps and leave the rest of a row to narrower or scalar code, so a change to
 * the arithmetic of one variant must be made in the others too.
 */
#include "output/convert/colour_convert.h"

#include <algorithm>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace tessaly {

ColourCoefficients ColourCoefficientsFor(int yuvrgb_scale) {
  if (yuvrgb_scale == kTvScale) return {0, 8192, 14516, -2819, -5850, 11485};
  // Factors are in units of 1/8192, which the shift by 13 in RgbPixel takes out again. Here luma
  // 16 becomes 0 and luma 235 becomes (219 * 9539 + 4096) >> 13 = 255; the other set has a luma
  // factor of exactly one and no offset.
  return {16, 9539, 16525, -3209, -6660, 13075};
}

bool ConversionGeometry::valid() const {
  // Negative clips, and clips that leave no pixel, make the geometry invalid. The frame routines
  // that take a geometry then return without writing anything.
  return width > 0 && height > 0 && clip_top >= 0 && clip_bottom >= 0 && clip_left >= 0 && clip_right >= 0 &&
         clipped_width() > 0 && clipped_height() > 0;
}

ConversionGeometry MakeConversionGeometry(int width, int height, const PictureSize& clip) {
  ConversionGeometry g;
  g.width = width;
  g.height = height;
  g.clip_top = clip.ClipTop;
  g.clip_bottom = clip.ClipBottom;
  g.clip_left = clip.ClipLeft;
  g.clip_right = clip.ClipRight;
  return g;
}

namespace {

inline uint8_t Clamp255(int v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

// --- plain kernels ------------------------------------------------------------------

void BlendRowsPlain(uint8_t* dst, const uint8_t* a, const uint8_t* b, int n, int wa, int wb, int shift) {
  // Half the divisor is added so that the shift rounds to the nearest. The callers' weights add up
  // to 1 << shift, and shift must be at least 1: 100 and 200 under weights 1, 3 and shift 2 give
  // (100 + 600 + 2) >> 2 = 175.
  const int bias = 1 << (shift - 1);
  for (int x = 0; x < n; ++x) dst[x] = static_cast<uint8_t>((wa * a[x] + wb * b[x] + bias) >> shift);
}

void Upsample422RowPlain(uint8_t* dst, const uint8_t* src, int half_width) {
  // The last eight source pixels are doubled instead of averaged, which also keeps src[i + 1]
  // inside the row. With half_width 360, pixels 0 to 351 are averaged with their right neighbour
  // and 352 to 359 repeated; below eight pixels the whole row is repeated.
  const int interpolated = half_width - 8;
  for (int i = 0; i < half_width; ++i) {
    dst[2 * i] = src[i];
    dst[2 * i + 1] = i < interpolated ? static_cast<uint8_t>((src[i] + src[i + 1] + 1) >> 1) : src[i];
  }
}

void LumaRowPlain(uint8_t* dst, const uint8_t* src, int n, int gain, int offset) {
  // A gain of 128 means one. Sample 200 with gain 160 and offset -10 gives (32000 + 64) >> 7 =
  // 250, then 240; the clamp comes after the offset, so a bright value can still be brought back
  // into range.
  for (int x = 0; x < n; ++x) dst[x] = Clamp255(((src[x] * gain + 64) >> 7) + offset);
}

inline void RgbPixel(uint8_t* bgr, int Y, int Cb, int Cr, const ColourCoefficients& k) {
  // The 4096 is half of 1 << 13. Since y is part of all three sums, adding it once here rounds
  // blue, green and red alike.
  const int32_t y = (Y - k.luma_offset) * k.ky + 4096;
  const int32_t u = Cb - 128, v = Cr - 128;
  bgr[0] = Clamp255((y + u * k.cb_blue) >> 13);
  bgr[1] = Clamp255((y + u * k.cb_green + v * k.cr_green) >> 13);
  bgr[2] = Clamp255((y + v * k.cr_red) >> 13);
}

void RgbRowPlain(uint8_t* bgr, const uint8_t* y, const uint8_t* cb, const uint8_t* cr, int n,
                 const ColourCoefficients& k) {
  for (int x = 0; x < n; ++x) RgbPixel(bgr + 3 * x, y[x], cb[x], cr[x], k);
}

void Yuy2RowPlain(uint8_t* dst, const uint8_t* y, const uint8_t* cb, const uint8_t* cr, int n) {
  int x = 0;
  // Two pixels share one chroma pair, in the byte order Y, Cb, Y, Cr.
  for (; x + 1 < n; x += 2) {
    dst[2 * x] = y[x];
    dst[2 * x + 1] = cb[x / 2];
    dst[2 * x + 2] = y[x + 1];
    dst[2 * x + 3] = cr[x / 2];
  }
  // An odd last pixel gets its luma and Cb but no Cr, so exactly 2 * n bytes are written.
  if (x < n) {
    dst[2 * x] = y[x];
    dst[2 * x + 1] = cb[x / 2];
  }
}

#if defined(__x86_64__)
// --- SSE2 ------------------------------------------------------------------------------

__attribute__((target("sse2"))) void BlendRowsSse2(uint8_t* dst, const uint8_t* a, const uint8_t* b, int n,
                                                   int wa, int wb, int shift) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i va = _mm_set1_epi16(static_cast<short>(wa)), vb = _mm_set1_epi16(static_cast<short>(wb));
  const __m128i bias = _mm_set1_epi16(static_cast<short>(1 << (shift - 1)));
  const __m128i sh = _mm_cvtsi32_si128(shift);
  int x = 0;
  for (; x + 16 <= n; x += 16) {
    const __m128i pa = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + x));
    const __m128i pb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + x));
    // Samples are widened to 16 bits for the products. With the callers' weights, which total at
    // most 8, a sum reaches 255 * 8 + 4 = 2044 and cannot overflow a lane.
    __m128i lo = _mm_add_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(pa, zero), va),
                               _mm_mullo_epi16(_mm_unpacklo_epi8(pb, zero), vb));
    __m128i hi = _mm_add_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(pa, zero), va),
                               _mm_mullo_epi16(_mm_unpackhi_epi8(pb, zero), vb));
    lo = _mm_srl_epi16(_mm_add_epi16(lo, bias), sh);
    hi = _mm_srl_epi16(_mm_add_epi16(hi, bias), sh);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + x), _mm_packus_epi16(lo, hi));
  }
  // Fewer than 16 pixels are left, possibly none; the plain loop then does nothing.
  BlendRowsPlain(dst + x, a + x, b + x, n - x, wa, wb, shift);
}

__attribute__((target("sse2"))) void Upsample422RowSse2(uint8_t* dst, const uint8_t* src, int half_width) {
  int i = 0;
  // A step reads src[i .. i + 16] and interpolates outputs i .. i + 15, all below half_width - 8.
  for (; i + 16 <= half_width - 8; i += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i + 1));
    // The second load is one pixel ahead, and this average rounds up on a tie exactly as (a + b +
    // 1) >> 1 does in the scalar loop.
    const __m128i m = _mm_avg_epu8(a, b);
    // Interleaving puts each source pixel before its average, so 16 source pixels fill 32 output
    // bytes in two stores.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 2 * i), _mm_unpacklo_epi8(a, m));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 2 * i + 16), _mm_unpackhi_epi8(a, m));
  }
  const int interpolated = half_width - 8;
  for (; i < half_width; ++i) {
    dst[2 * i] = src[i];
    dst[2 * i + 1] = i < interpolated ? static_cast<uint8_t>((src[i] + src[i + 1] + 1) >> 1) : src[i];
  }
}

__attribute__((target("sse2"))) void LumaRowSse2(uint8_t* dst, const uint8_t* src, int n, int gain, int offset) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i g = _mm_set1_epi16(static_cast<short>(gain));
  const __m128i r = _mm_set1_epi16(64);
  const __m128i o = _mm_set1_epi16(static_cast<short>(offset));
  int x = 0;
  for (; x + 16 <= n; x += 16) {
    const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + x));
    // s * gain + 64 stays below 65536: unsigned 16-bit lanes, logical shift.
    __m128i lo = _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(s, zero), g), r), 7);
    __m128i hi = _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(s, zero), g), r), 7);
    // The offset can be negative, so from here the lanes are read as signed. With the limits set
    // in ApplyLuminanceFilter they hold -256 to 766, and the unsigned pack clamps them to 0..255
    // as Clamp255 does.
    lo = _mm_add_epi16(lo, o);
    hi = _mm_add_epi16(hi, o);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + x), _mm_packus_epi16(lo, hi));
  }
  LumaRowPlain(dst + x, src + x, n - x, gain, offset);
}

// Blue, green, red of 8 pixels as three rows of 8 bytes (low halves).
struct Bgr8 {
  __m128i b, g, r;
};

__attribute__((target("sse2"))) inline __m128i Channel4(__m128i y32, __m128i uv, __m128i coef) {
  // The multiply-add yields U * low half + V * high half of the coefficient in 32 bits. The shift
  // must be arithmetic, because a dark or strongly coloured pixel can give a negative sum that is
  // clamped later.
  return _mm_srai_epi32(_mm_add_epi32(y32, _mm_madd_epi16(uv, coef)), 13);
}

__attribute__((target("sse2"))) inline Bgr8 Rgb8Sse2(const uint8_t* y, const uint8_t* cb, const uint8_t* cr,
                                                     const ColourCoefficients& k) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i Y = _mm_sub_epi16(_mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(y)), zero),
                                  _mm_set1_epi16(static_cast<short>(k.luma_offset)));
  const __m128i c128 = _mm_set1_epi16(128);
  const __m128i U = _mm_sub_epi16(_mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(cb)), zero), c128);
  const __m128i V = _mm_sub_epi16(_mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(cr)), zero), c128);
  const __m128i one = _mm_set1_epi16(1);
  // Y is interleaved with ones below, so a single multiply-add gives Y * ky + 1 * 4096, the same
  // rounded luma term as in RgbPixel.
  const __m128i ky = _mm_set1_epi32(static_cast<int>((4096u << 16) | static_cast<uint16_t>(k.ky)));
  const __m128i cbb = _mm_set1_epi32(static_cast<uint16_t>(k.cb_blue));
  // The low half multiplies U and the high half V. The cast through uint16_t keeps a negative
  // cb_green from spreading its sign bits into the half that belongs to cr_green. Blue leaves the
  // V half at zero and red the U half.
  const __m128i cg = _mm_set1_epi32(static_cast<int>((static_cast<uint32_t>(static_cast<uint16_t>(k.cr_green)) << 16) |
                                                     static_cast<uint16_t>(k.cb_green)));
  const __m128i crr = _mm_set1_epi32(static_cast<int>(static_cast<uint32_t>(static_cast<uint16_t>(k.cr_red)) << 16));
  const __m128i ylo = _mm_madd_epi16(_mm_unpacklo_epi16(Y, one), ky);
  const __m128i yhi = _mm_madd_epi16(_mm_unpackhi_epi16(Y, one), ky);
  const __m128i uvlo = _mm_unpacklo_epi16(U, V), uvhi = _mm_unpackhi_epi16(U, V);
  // Narrowing saturates to signed 16 bits here and to 0..255 in the final pack; the two together
  // give the same result as Clamp255 on the 32-bit value.
  const __m128i b = _mm_packs_epi32(Channel4(ylo, uvlo, cbb), Channel4(yhi, uvhi, cbb));
  const __m128i g = _mm_packs_epi32(Channel4(ylo, uvlo, cg), Channel4(yhi, uvhi, cg));
  const __m128i r = _mm_packs_epi32(Channel4(ylo, uvlo, crr), Channel4(yhi, uvhi, crr));
  return {_mm_packus_epi16(b, b), _mm_packus_epi16(g, g), _mm_packus_epi16(r, r)};
}

// Four BGR0 pixels (one per 32-bit lane) to 12 packed bytes.
__attribute__((target("sse2"))) inline __m128i Pack4Bgr(__m128i p) {
  const __m128i low3 = _mm_set1_epi64x(0x0000000000FFFFFFll);
  const __m128i high3 = _mm_set1_epi64x(0x0000FFFFFF000000ll);
  // In each 64-bit half the first pixel stays in bytes 0 to 2 and the second moves down from bytes
  // 4 to 6 into 3 to 5, over the first one's unused byte.
  const __m128i c = _mm_or_si128(_mm_and_si128(p, low3), _mm_and_si128(_mm_srli_epi64(p, 8), high3));
  const __m128i lane0 = _mm_set_epi64x(0, -1);
  // The upper half's six bytes move down by two to follow the lower six. The top four bytes come
  // out zero, which RgbRowSse2 relies on when it ORs the next group into them.
  return _mm_or_si128(_mm_and_si128(c, lane0), _mm_srli_si128(_mm_andnot_si128(lane0, c), 2));
}

__attribute__((target("sse2"))) void RgbRowSse2(uint8_t* bgr, const uint8_t* y, const uint8_t* cb,
                                                const uint8_t* cr, int n, const ColourCoefficients& k) {
  const __m128i zero = _mm_setzero_si128();
  int x = 0;
  for (; x + 8 <= n; x += 8) {
    const Bgr8 c = Rgb8Sse2(y + x, cb + x, cr + x, k);
    const __m128i bg = _mm_unpacklo_epi8(c.b, c.g);
    const __m128i r0 = _mm_unpacklo_epi8(c.r, zero);
    // Joining the blue-green pairs with the red-zero pairs gives one 32-bit B, G, R, 0 per pixel,
    // the form Pack4Bgr takes.
    const __m128i q0 = Pack4Bgr(_mm_unpacklo_epi16(bg, r0));
    const __m128i q1 = Pack4Bgr(_mm_unpackhi_epi16(bg, r0));
    uint8_t* d = bgr + 3 * x;
    // The two groups of 12 bytes go out as 16 and then 8: q0 with the first four bytes of q1, then
    // the remaining eight of q1. Eight pixels thus write exactly 24 bytes and nothing beyond the
    // row.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d), _mm_or_si128(q0, _mm_slli_si128(q1, 12)));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(d + 16), _mm_srli_si128(q1, 4));
  }
  RgbRowPlain(bgr + 3 * x, y + x, cb + x, cr + x, n - x, k);
}

__attribute__((target("sse2"))) void Yuy2RowSse2(uint8_t* dst, const uint8_t* y, const uint8_t* cb,
                                                 const uint8_t* cr, int n) {
  int x = 0;
  for (; x + 16 <= n; x += 16) {
    const __m128i Y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(y + x));
    // Sixteen pixels need eight Cb and eight Cr, so the chroma loads take 8 bytes, not 16.
    const __m128i uv = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(cb + x / 2)),
                                         _mm_loadl_epi64(reinterpret_cast<const __m128i*>(cr + x / 2)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 2 * x), _mm_unpacklo_epi8(Y, uv));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 2 * x + 16), _mm_unpackhi_epi8(Y, uv));
  }
  // x is a multiple of 16 here, so x / 2 is exact and the tail starts on a whole chroma pair.
  Yuy2RowPlain(dst + 2 * x, y + x, cb + x / 2, cr + x / 2, n - x);
}

// --- AVX2 ------------------------------------------------------------------------------

__attribute__((target("avx2"))) void BlendRowsAvx2(uint8_t* dst, const uint8_t* a, const uint8_t* b, int n,
                                                   int wa, int wb, int shift) {
  const __m256i va = _mm256_set1_epi16(static_cast<short>(wa)), vb = _mm256_set1_epi16(static_cast<short>(wb));
  const __m256i bias = _mm256_set1_epi16(static_cast<short>(1 << (shift - 1)));
  const __m128i sh = _mm_cvtsi32_si128(shift);
  int x = 0;
  for (; x + 32 <= n; x += 32) {
    __m256i r[2];
    for (int h = 0; h < 2; ++h) {
      const __m256i pa = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + x + 16 * h)));
      const __m256i pb = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(b + x + 16 * h)));
      r[h] = _mm256_srl_epi16(
          _mm256_add_epi16(_mm256_add_epi16(_mm256_mullo_epi16(pa, va), _mm256_mullo_epi16(pb, vb)), bias), sh);
    }
    // The pack works inside each 128-bit lane and leaves the groups of eight pixels in the order
    // 0, 2, 1, 3. The permute with 0xD8 swaps the middle two back; without it pixels 8 to 15 and
    // 16 to 23 would trade places.
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + x),
                        _mm256_permute4x64_epi64(_mm256_packus_epi16(r[0], r[1]), 0xD8));
  }
  // Up to 31 pixels are left: the SSE2 version takes 16 of them if it can and passes the rest to
  // the plain loop.
  BlendRowsSse2(dst + x, a + x, b + x, n - x, wa, wb, shift);
}

__attribute__((target("avx2"))) void LumaRowAvx2(uint8_t* dst, const uint8_t* src, int n, int gain, int offset) {
  const __m256i g = _mm256_set1_epi16(static_cast<short>(gain));
  const __m256i rnd = _mm256_set1_epi16(64);
  const __m256i o = _mm256_set1_epi16(static_cast<short>(offset));
  int x = 0;
  for (; x + 32 <= n; x += 32) {
    __m256i r[2];
    for (int h = 0; h < 2; ++h) {
      const __m256i s = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + x + 16 * h)));
      // The product and its rounding use the full unsigned 16 bits, so this shift has to be the
      // logical one; the signed offset is added after it.
      r[h] = _mm256_add_epi16(_mm256_srli_epi16(_mm256_add_epi16(_mm256_mullo_epi16(s, g), rnd), 7), o);
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + x),
                        _mm256_permute4x64_epi64(_mm256_packus_epi16(r[0], r[1]), 0xD8));
  }
  LumaRowSse2(dst + x, src + x, n - x, gain, offset);
}

__attribute__((target("avx2"))) inline __m256i Channel8(__m256i y32, __m256i uv, __m256i coef) {
  return _mm256_srai_epi32(_mm256_add_epi32(y32, _mm256_madd_epi16(uv, coef)), 13);
}

// 16 pixels per step; the interleave to 3-byte pixels by byte shuffles.
__attribute__((target("avx2"))) void RgbRowAvx2(uint8_t* bgr, const uint8_t* y, const uint8_t* cb,
                                                const uint8_t* cr, int n, const ColourCoefficients& k) {
  const __m256i off = _mm256_set1_epi16(static_cast<short>(k.luma_offset));
  const __m256i c128 = _mm256_set1_epi16(128);
  const __m256i one = _mm256_set1_epi16(1);
  // The coefficients are laid out as in Rgb8Sse2: the rounding term above ky, and the U factor
  // below the V factor.
  const __m256i ky = _mm256_set1_epi32(static_cast<int>((4096u << 16) | static_cast<uint16_t>(k.ky)));
  const __m256i cbb = _mm256_set1_epi32(static_cast<uint16_t>(k.cb_blue));
  const __m256i cg = _mm256_set1_epi32(static_cast<int>(
      (static_cast<uint32_t>(static_cast<uint16_t>(k.cr_green)) << 16) | static_cast<uint16_t>(k.cb_green)));
  const __m256i crr =
      _mm256_set1_epi32(static_cast<int>(static_cast<uint32_t>(static_cast<uint16_t>(k.cr_red)) << 16));
  // Output bytes 0..15 and 16..23 of 8 pixels from [b0..b7 g0..g7] and [r0..r7].
  alignas(16) static const int8_t kBg0[16] = {0, 8, -1, 1, 9, -1, 2, 10, -1, 3, 11, -1, 4, 12, -1, 5};
  alignas(16) static const int8_t kR0[16] = {-1, -1, 0, -1, -1, 1, -1, -1, 2, -1, -1, 3, -1, -1, 4, -1};
  alignas(16) static const int8_t kBg1[16] = {13, -1, 6, 14, -1, 7, 15, -1, -1, -1, -1, -1, -1, -1, -1, -1};
  alignas(16) static const int8_t kR1[16] = {-1, 5, -1, -1, 6, -1, -1, 7, -1, -1, -1, -1, -1, -1, -1, -1};
  const __m128i mbg0 = _mm_load_si128(reinterpret_cast<const __m128i*>(kBg0));
  const __m128i mr0 = _mm_load_si128(reinterpret_cast<const __m128i*>(kR0));
  const __m128i mbg1 = _mm_load_si128(reinterpret_cast<const __m128i*>(kBg1));
  const __m128i mr1 = _mm_load_si128(reinterpret_cast<const __m128i*>(kR1));
  int x = 0;
  for (; x + 16 <= n; x += 16) {
    const __m256i Y = _mm256_sub_epi16(_mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(y + x))), off);
    const __m256i U = _mm256_sub_epi16(_mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(cb + x))), c128);
    const __m256i V = _mm256_sub_epi16(_mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(cr + x))), c128);
    const __m256i ylo = _mm256_madd_epi16(_mm256_unpacklo_epi16(Y, one), ky);
    const __m256i yhi = _mm256_madd_epi16(_mm256_unpackhi_epi16(Y, one), ky);
    const __m256i uvlo = _mm256_unpacklo_epi16(U, V), uvhi = _mm256_unpackhi_epi16(U, V);
    // Lane order is restored by the in-lane pack: lane 0 pixels 0..7, lane 1 pixels 8..15.
    const __m256i b = _mm256_packs_epi32(Channel8(ylo, uvlo, cbb), Channel8(yhi, uvhi, cbb));
    const __m256i g = _mm256_packs_epi32(Channel8(ylo, uvlo, cg), Channel8(yhi, uvhi, cg));
    const __m256i r = _mm256_packs_epi32(Channel8(ylo, uvlo, crr), Channel8(yhi, uvhi, crr));
    const __m256i bg = _mm256_packus_epi16(b, g);  // per lane: b0..7 g0..7
    const __m256i rr = _mm256_packus_epi16(r, r);  // per lane: r0..7 r0..7
    uint8_t* d = bgr + 3 * x;
    // Each lane holds eight finished pixels, so the upper one starts 24 bytes further on. The
    // 16-byte and 8-byte stores of both lanes cover exactly 48 bytes.
    for (int h = 0; h < 2; ++h) {
      const __m128i bgh = h ? _mm256_extracti128_si256(bg, 1) : _mm256_castsi256_si128(bg);
      const __m128i rh = h ? _mm256_extracti128_si256(rr, 1) : _mm256_castsi256_si128(rr);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 24 * h),
                       _mm_or_si128(_mm_shuffle_epi8(bgh, mbg0), _mm_shuffle_epi8(rh, mr0)));
      _mm_storel_epi64(reinterpret_cast<__m128i*>(d + 24 * h + 16),
                       _mm_or_si128(_mm_shuffle_epi8(bgh, mbg1), _mm_shuffle_epi8(rh, mr1)));
    }
  }
  RgbRowSse2(bgr + 3 * x, y + x, cb + x, cr + x, n - x, k);
}
#endif

}  // namespace

ConvertKernels ConvertKernelsPlain() {
  // The table is filled by position, so the tables below must list their kernels in this same
  // order.
  return {BlendRowsPlain, Upsample422RowPlain, LumaRowPlain, RgbRowPlain, Yuy2RowPlain};
}

#if defined(__x86_64__)
ConvertKernels ConvertKernelsSse2() {
  return {BlendRowsSse2, Upsample422RowSse2, LumaRowSse2, RgbRowSse2, Yuy2RowSse2};
}
ConvertKernels ConvertKernelsAvx2() {
  // The chroma upsampling and the YUY2 packing are bound by memory: SSE2 suffices.
  return {BlendRowsAvx2, Upsample422RowSse2, LumaRowAvx2, RgbRowAvx2, Yuy2RowSse2};
}
#endif

ConvertKernels ConvertKernelsFor(const ProcessorFlags& cpu) {
#if defined(__x86_64__)
  // The widest set is tried first. The kernels do not test the processor themselves, so calling
  // one whose instructions it lacks would stop the program.
  if (cpu.avx2) return ConvertKernelsAvx2();
  if (cpu.sse2) return ConvertKernelsSse2();
#endif
  (void)cpu;
  return ConvertKernelsPlain();
}

const ConvertKernels& Convert() {
  // The static is set up on the first call, once even when several threads arrive together, and
  // the choice then holds for the rest of the process.
  static const ConvertKernels k = ConvertKernelsFor(KernelCpu());
  return k;
}

// --- frame routines --------------------------------------------------------------------

void ConvertChroma420To422(bool progressive, const uint8_t* src, uint8_t* dst, int chroma_width, int height,
                           const ConvertKernels& k) {
  const int w = chroma_width;
  const int rows = height / 2;  // source rows
  // Without a single source row there is nothing to copy or blend, and the edge copies below would
  // read outside the picture.
  if (w <= 0 || rows <= 0) return;
  auto in = [&](int r) { return src + static_cast<size_t>(r) * w; };
  auto out = [&](int r) { return dst + static_cast<size_t>(r) * w; };
  auto copy = [&](int to, const uint8_t* from) { std::memcpy(out(to), from, static_cast<size_t>(w)); };
  const int even_height = 2 * rows;
  if (progressive) {
    copy(0, in(0));
    // Each output row takes three quarters of the nearer source row and one quarter of the other.
    // Source rows of 10 and 50 give (30 + 50 + 2) >> 2 = 20 and (10 + 150 + 2) >> 2 = 40 between
    // them. The first and last output rows have no outer neighbour and are copied.
    for (int r = 1; r < rows; ++r) k.blend_rows(out(2 * r), in(r - 1), in(r), w, 1, 3, 2);
    for (int r = 0; r + 1 < rows; ++r) k.blend_rows(out(2 * r + 1), in(r), in(r + 1), w, 3, 1, 2);
    copy(even_height - 1, in(rows - 1));
  } else {
    // Groups of four output rows from the source rows k, k + 1 (one of each field).
    int r = 0;
    for (; r + 1 < rows; r += 2) {
      // The full group reads up to in(r + 3). With 5 source rows, r = 2 already counts as last,
      // because row 5 would be past the end.
      const bool last = r + 2 >= rows - 1;  // no complete group follows
      if (r == 0) copy(0, in(0));
      else k.blend_rows(out(2 * r), in(r - 2), in(r), w, 1, 7, 3);
      // Away from the top and bottom edges, even output rows blend even source rows and odd output
      // rows blend odd ones, which keeps the two fields apart. The first group has no row r - 1,
      // so row 0 stands in for it.
      k.blend_rows(out(2 * r + 1), r == 0 ? in(0) : in(r - 1), in(r + 1), w, 3, 5, 3);
      if (last) {
        copy(2 * r + 2, in(r));
        k.blend_rows(out(2 * r + 3), in(r), in(r + 1), w, 1, 7, 3);
      } else {
        // The weights follow the distance within one field: this row takes 5/8 of row r and 3/8 of
        // row r + 2, the next one 7/8 of r + 1 and 1/8 of r + 3.
        k.blend_rows(out(2 * r + 2), in(r), in(r + 2), w, 5, 3, 3);
        k.blend_rows(out(2 * r + 3), in(r + 1), in(r + 3), w, 7, 1, 3);
      }
    }
    // A source of odd row count (never from a coded frame): repeat its last row.
    if (r < rows) {
      copy(2 * r, in(r));
      copy(2 * r + 1, in(r));
    }
  }
  // An odd height leaves one output row beyond the pairs, and it repeats the row above it.
  if (height > even_height) std::memcpy(out(height - 1), out(height - 2), static_cast<size_t>(w));
}

void ConvertChroma422To444(const uint8_t* src, uint8_t* dst, const ConversionGeometry& g, const ConvertKernels& k) {
  if (!g.valid()) return;
  const int half = g.width / 2;
  // Only the top and bottom clips are applied here. Rows are widened over their full width and
  // keep their place in the frame, so later steps can use the same geometry; clipped rows of dst
  // are left as they were.
  for (int r = g.clip_top; r < g.height - g.clip_bottom; ++r)
    k.upsample_422_row(dst + static_cast<size_t>(r) * g.width, src + static_cast<size_t>(r) * half, half);
}

void ApplyLuminanceFilter(const uint8_t* src, uint8_t* dst, const ConversionGeometry& g, const LuminanceValues& lum,
                          const ConvertKernels& k) {
  if (!g.valid()) return;
  // The vector kernels depend on these limits: 255 * 256 + 64 = 65344 still fits an unsigned
  // 16-bit lane, and after the shift the offset keeps the sum within a signed one.
  const int gain = std::clamp(lum.gain, 0, 256), offset = std::clamp(lum.offset, -256, 256);
  for (int r = g.clip_top; r < g.height - g.clip_bottom; ++r) {
    const size_t o = static_cast<size_t>(r) * g.width;
    k.luma_row(dst + o, src + o, g.width, gain, offset);
  }
}

void ConvertFieldToRgb(Field field, const uint8_t* y, const uint8_t* cb, const uint8_t* cr, uint8_t* rgb,
                       const ConversionGeometry& g, const ColourCoefficients& c, const ConvertKernels& k) {
  if (!g.valid()) return;
  const int cw = g.clipped_width(), ch = g.clipped_height();
  // The field's value is the first row taken and the step is two, so one call fills alternate rows
  // of the output and leaves the rest for the other field. Rows are counted from the clipped top.
  for (int p = static_cast<int>(field); p < ch; p += 2) {
    const size_t s = static_cast<size_t>(g.clip_top + p) * g.width + g.clip_left;
    // Rows are stored bottom up: with 480 clipped rows, row 0 is written to row 479. They are
    // packed at cw * 3 bytes without padding. Chroma is read at the luma offset, which is why it
    // must already have full width.
    k.rgb_row(rgb + static_cast<size_t>(ch - 1 - p) * cw * 3, y + s, cb + s, cr + s, cw, c);
  }
}

void PackFieldToYuy2(Field field, const uint8_t* y, const uint8_t* cb, const uint8_t* cr, uint8_t* yuy2,
                     const ConversionGeometry& g, const ConvertKernels& k) {
  if (!g.valid()) return;
  const int cw = g.clipped_width(), ch = g.clipped_height();
  for (int p = static_cast<int>(field); p < ch; p += 2) {
    const size_t s = static_cast<size_t>(g.clip_top + p) * g.width + g.clip_left;
    // Chroma rows are half as wide, so both the row step and the left clip are halved: in a
    // 720-wide frame with a left clip of 8, a row starts at a multiple of 360 plus 4.
    const size_t sc = static_cast<size_t>(g.clip_top + p) * (g.width / 2) + g.clip_left / 2;
    // Unlike the RGB output, these rows are stored top down, at two bytes per pixel.
    k.yuy2_row(yuy2 + static_cast<size_t>(p) * cw * 2, y + s, cb + sc, cr + sc, cw);
  }
}

}  // namespace tessaly
