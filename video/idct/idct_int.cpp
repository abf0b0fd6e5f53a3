// The integer inverse DCT (iDCT_Algorithm 1, 2 and 5): a row pass with 32-bit
// products and per-row rounders, shifted by 11 and saturated to 16 bits, then a
// column pass in saturating 16-bit arithmetic with high-half multiplies, shifted
// by 6. The output is not clamped.
//
// The plain versions below are the definition; the SSE2 and AVX2 kernels do the
// same operations lane by lane (pmaddwd for the row pass, pmulhw/padds/psubs for
// the column pass) and must match them on every input.
//
// All-zero blocks: the empty rows 0, 1 and 2 leave 32, 1 and 1 (their rounders
// 65536, 3597 and 2260 shifted by 11), the others 0. In the column pass these give
// a0 = 33, b0 = 1, a1 = a2 = 32, a3 = 31 and b1 = b2 = b3 = 0, all outputs below 64,
// so every output is 0 after the final >> 6, in variant 5 as well.
#include <algorithm>

#include "video/idct/idct.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace tessaly {
namespace {

// Row constants C4, C2, C6, C1, C3, C5, C7 of row r (rows 0/4, 1/7, 2/6, 3/5 share).
constexpr int16_t kRowConst[4][7] = {
    {16384, 21407, 8867, 22725, 19266, 12873, 4520},
    {22725, 29692, 12299, 31521, 26722, 17855, 6270},
    {21407, 27969, 11585, 29692, 25172, 16819, 5906},
    {19266, 25172, 10426, 26722, 22654, 15137, 5315},
};
constexpr int kRowSet[8] = {0, 1, 2, 3, 0, 3, 2, 1};
// The rounder of each row. 65536 >> 11 = 32 in row 0 reaches every output through
// x0 of the column pass and rounds its final shift.
constexpr int32_t kRowRounder[8] = {65536, 3597, 2260, 1203, 0, 120, 512, 512};

// Column pass constants: tan(pi/16), tan(2 pi/16), tan(3 pi/16) - 1 and cos(pi/4),
// each in units of 1/65536.
constexpr int16_t kT1 = 13036;
constexpr int16_t kT2 = 27146;
constexpr int16_t kT3 = -21746;
constexpr int16_t kC4 = 23170;

inline int16_t Sat16(int32_t v) { return static_cast<int16_t>(std::clamp<int32_t>(v, -32768, 32767)); }
inline int16_t AddS(int16_t a, int16_t b) { return Sat16(int32_t{a} + b); }
inline int16_t SubS(int16_t a, int16_t b) { return Sat16(int32_t{a} - b); }
inline int16_t MulHi(int16_t a, int16_t k) { return static_cast<int16_t>((int32_t{a} * k) >> 16); }

// 16 x 16 -> 32-bit product; sums of products wrap modulo 2^32 (done in uint32_t).
inline uint32_t Mul(int16_t a, int16_t k) { return static_cast<uint32_t>(int32_t{a} * k); }

void RowPassPlain(int16_t* block) {
  for (int r = 0; r < 8; ++r) {
    int16_t* x = block + r * 8;
    const int16_t* k = kRowConst[kRowSet[r]];
    const int16_t c4 = k[0], c2 = k[1], c6 = k[2], c1 = k[3], c3 = k[4], c5 = k[5], c7 = k[6];
    const uint32_t rnd = static_cast<uint32_t>(kRowRounder[r]);
    const uint32_t a0 = Mul(x[0], c4) + Mul(x[4], c4) + Mul(x[2], c2) + Mul(x[6], c6) + rnd;
    const uint32_t a1 = Mul(x[0], c4) - Mul(x[4], c4) + Mul(x[2], c6) - Mul(x[6], c2) + rnd;
    const uint32_t a2 = Mul(x[0], c4) - Mul(x[4], c4) - Mul(x[2], c6) + Mul(x[6], c2) + rnd;
    const uint32_t a3 = Mul(x[0], c4) + Mul(x[4], c4) - Mul(x[2], c2) - Mul(x[6], c6) + rnd;
    const uint32_t b0 = Mul(x[1], c1) + Mul(x[3], c3) + Mul(x[5], c5) + Mul(x[7], c7);
    const uint32_t b1 = Mul(x[1], c3) - Mul(x[3], c7) - Mul(x[5], c1) - Mul(x[7], c5);
    const uint32_t b2 = Mul(x[1], c5) - Mul(x[3], c1) + Mul(x[5], c7) + Mul(x[7], c3);
    const uint32_t b3 = Mul(x[1], c7) - Mul(x[3], c5) + Mul(x[5], c3) - Mul(x[7], c1);
    const auto out = [](uint32_t v) { return Sat16(static_cast<int32_t>(v) >> 11); };
    x[0] = out(a0 + b0);
    x[1] = out(a1 + b1);
    x[2] = out(a2 + b2);
    x[3] = out(a3 + b3);
    x[4] = out(a3 - b3);
    x[5] = out(a2 - b2);
    x[6] = out(a1 - b1);
    x[7] = out(a0 - b0);
  }
}

template <bool kVariant5>
void ColumnPassPlain(int16_t* block) {
  for (int j = 0; j < 8; ++j) {
    int16_t* c = block + j;
    const int16_t x0 = c[0], x1 = c[8], x2 = c[16], x3 = c[24], x4 = c[32], x5 = c[40], x6 = c[48], x7 = c[56];
    const int16_t tp17 = AddS(x1, MulHi(x7, kT1));
    const int16_t tm17 = SubS(MulHi(x1, kT1), x7);
    const int16_t tm35 = SubS(AddS(MulHi(x3, kT3), x3), x5);
    const int16_t tp35 = kVariant5 ? AddS(AddS(MulHi(x5, kT3), x5), x3) : AddS(AddS(MulHi(x5, kT3), x3), x5);
    const int16_t b0 = AddS(tp17, tp35);
    const int16_t b3 = SubS(tm17, tm35);
    const int16_t u = SubS(tp17, tp35);
    const int16_t v = AddS(tm17, tm35);
    int16_t b1 = MulHi(AddS(u, v), kC4);
    b1 = AddS(b1, b1);
    int16_t b2 = MulHi(SubS(u, v), kC4);
    b2 = AddS(b2, b2);
    const int16_t tp26 = AddS(MulHi(x6, kT2), x2);
    const int16_t tm26 = SubS(MulHi(x2, kT2), x6);
    const int16_t tp04 = AddS(x0, x4);
    const int16_t tm04 = SubS(x0, x4);
    const int16_t a0 = AddS(tp04, tp26);
    const int16_t a3 = SubS(tp04, tp26);
    const int16_t a1 = AddS(tm04, tm26);
    const int16_t a2 = SubS(tm04, tm26);
    c[0] = static_cast<int16_t>(AddS(a0, b0) >> 6);
    c[8] = static_cast<int16_t>(AddS(a1, b1) >> 6);
    c[16] = static_cast<int16_t>(AddS(a2, b2) >> 6);
    c[24] = static_cast<int16_t>(AddS(a3, b3) >> 6);
    c[32] = static_cast<int16_t>(SubS(a3, b3) >> 6);
    c[40] = static_cast<int16_t>(SubS(a2, b2) >> 6);
    c[48] = static_cast<int16_t>(SubS(a1, b1) >> 6);
    c[56] = static_cast<int16_t>(SubS(a0, b0) >> 6);
  }
}

#if defined(__x86_64__)

// pmaddwd constants of one row set. The row is first reordered to the word pairs
// (x0, x2), (x1, x3), (x4, x6), (x5, x7); each pair, broadcast to all four dwords,
// is multiplied by one of these, giving its part of a0..a3 (even) or b0..b3 (odd).
// The sums wrap modulo 2^32 like the plain ones, so their order is free.
struct RowPairs {
  int16_t x02[8], x13[8], x46[8], x57[8];
};

constexpr RowPairs MakeRowPairs(int set) {
  const int16_t* k = kRowConst[set];
  const int16_t c4 = k[0], c2 = k[1], c6 = k[2], c1 = k[3], c3 = k[4], c5 = k[5], c7 = k[6];
  const auto n = [](int16_t v) { return static_cast<int16_t>(-v); };
  return RowPairs{
      {c4, c2, c4, c6, c4, n(c6), c4, n(c2)},
      {c1, c3, c3, n(c7), c5, n(c1), c7, n(c5)},
      {c4, c6, n(c4), n(c2), n(c4), c2, c4, n(c6)},
      {c5, c7, n(c1), n(c5), c7, c3, c3, n(c1)},
  };
}

// The constants of each row laid out for one 128-bit lane, and of each row pair
// (2p, 2p + 1) for the two lanes of a 256-bit register, with the row rounders.
struct alignas(16) RowLane {
  int16_t x02[8], x13[8], x46[8], x57[8];
  int32_t rnd[4];
};
struct alignas(32) RowPairLanes {
  int16_t x02[16], x13[16], x46[16], x57[16];
  int32_t rnd[8];
};

constexpr RowLane MakeRowLane(int row) {
  const RowPairs p = MakeRowPairs(kRowSet[row]);
  RowLane l{};
  for (int i = 0; i < 8; ++i) {
    l.x02[i] = p.x02[i];
    l.x13[i] = p.x13[i];
    l.x46[i] = p.x46[i];
    l.x57[i] = p.x57[i];
  }
  for (int i = 0; i < 4; ++i) l.rnd[i] = kRowRounder[row];
  return l;
}

constexpr RowPairLanes MakeRowPairLanes(int pair) {
  const RowLane lo = MakeRowLane(2 * pair), hi = MakeRowLane(2 * pair + 1);
  RowPairLanes l{};
  for (int i = 0; i < 8; ++i) {
    l.x02[i] = lo.x02[i], l.x02[i + 8] = hi.x02[i];
    l.x13[i] = lo.x13[i], l.x13[i + 8] = hi.x13[i];
    l.x46[i] = lo.x46[i], l.x46[i + 8] = hi.x46[i];
    l.x57[i] = lo.x57[i], l.x57[i + 8] = hi.x57[i];
  }
  for (int i = 0; i < 4; ++i) l.rnd[i] = lo.rnd[i], l.rnd[i + 4] = hi.rnd[i];
  return l;
}

alignas(16) constexpr RowLane kRowLanes[8] = {MakeRowLane(0), MakeRowLane(1), MakeRowLane(2), MakeRowLane(3),
                                             MakeRowLane(4), MakeRowLane(5), MakeRowLane(6), MakeRowLane(7)};
alignas(32) constexpr RowPairLanes kRowPairLanes[4] = {MakeRowPairLanes(0), MakeRowPairLanes(1),
                                                       MakeRowPairLanes(2), MakeRowPairLanes(3)};

// Column pass constants, one vector each; the final >> 6 is a high-half multiply
// by 1024 (floor(v * 2^10 / 2^16) is v >> 6), which runs beside the shuffles.
struct alignas(16) ColumnConsts {
  int16_t t1[8], t2[8], t3[8], c4[8], shift6[8], pixel128[8];
};
constexpr ColumnConsts kColumn = {
    {kT1, kT1, kT1, kT1, kT1, kT1, kT1, kT1}, {kT2, kT2, kT2, kT2, kT2, kT2, kT2, kT2},
    {kT3, kT3, kT3, kT3, kT3, kT3, kT3, kT3}, {kC4, kC4, kC4, kC4, kC4, kC4, kC4, kC4},
    {1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024}, {128, 128, 128, 128, 128, 128, 128, 128},
};

// Word order x0 x2 x1 x3 x4 x6 x5 x7 in each 128-bit lane.
alignas(32) constexpr uint8_t kPairBytes[32] = {0, 1, 4, 5, 2, 3, 6, 7, 8, 9, 12, 13, 10, 11, 14, 15,
                                                0, 1, 4, 5, 2, 3, 6, 7, 8, 9, 12, 13, 10, 11, 14, 15};

#define TESSALY_V128(p) (*reinterpret_cast<const __m128i*>(p))
#define TESSALY_V256(p) (*reinterpret_cast<const __m256i*>(p))

__attribute__((target("sse2"))) inline __m128i RowSse2(__m128i row, const RowLane& k) {
  // x0 x2 x1 x3 x4 x6 x5 x7
  const __m128i s = _mm_shufflehi_epi16(_mm_shufflelo_epi16(row, 0xD8), 0xD8);
  const __m128i p02 = _mm_madd_epi16(_mm_shuffle_epi32(s, 0x00), TESSALY_V128(k.x02));
  const __m128i p13 = _mm_madd_epi16(_mm_shuffle_epi32(s, 0x55), TESSALY_V128(k.x13));
  const __m128i p46 = _mm_madd_epi16(_mm_shuffle_epi32(s, 0xAA), TESSALY_V128(k.x46));
  const __m128i p57 = _mm_madd_epi16(_mm_shuffle_epi32(s, 0xFF), TESSALY_V128(k.x57));
  const __m128i a = _mm_add_epi32(_mm_add_epi32(p02, TESSALY_V128(k.rnd)), p46);
  const __m128i b = _mm_add_epi32(p13, p57);
  const __m128i lo = _mm_srai_epi32(_mm_add_epi32(a, b), 11);                           // y0..y3
  const __m128i hi = _mm_shuffle_epi32(_mm_srai_epi32(_mm_sub_epi32(a, b), 11), 0x1B);  // y4..y7
  return _mm_packs_epi32(lo, hi);
}

// The column pass on the eight rows x[0..7] (one column per 16-bit lane), results
// in y[0..7].
template <bool kVariant5>
__attribute__((target("sse2"))) inline void ColumnsSse2(const __m128i* x, __m128i* y) {
  // Read from memory: built in registers instead, the constants cost shuffles.
  const ColumnConsts* k = &kColumn;
  asm("" : "+r"(k));
  const __m128i t1 = TESSALY_V128(k->t1), t2 = TESSALY_V128(k->t2), t3 = TESSALY_V128(k->t3);
  const __m128i c4 = TESSALY_V128(k->c4);
  const __m128i tp17 = _mm_adds_epi16(x[1], _mm_mulhi_epi16(x[7], t1));
  const __m128i tm17 = _mm_subs_epi16(_mm_mulhi_epi16(x[1], t1), x[7]);
  const __m128i tm35 = _mm_subs_epi16(_mm_adds_epi16(_mm_mulhi_epi16(x[3], t3), x[3]), x[5]);
  const __m128i m5 = _mm_mulhi_epi16(x[5], t3);
  const __m128i tp35 = kVariant5 ? _mm_adds_epi16(_mm_adds_epi16(m5, x[5]), x[3])
                                 : _mm_adds_epi16(_mm_adds_epi16(m5, x[3]), x[5]);
  const __m128i b0 = _mm_adds_epi16(tp17, tp35);
  const __m128i b3 = _mm_subs_epi16(tm17, tm35);
  const __m128i u = _mm_subs_epi16(tp17, tp35);
  const __m128i v = _mm_adds_epi16(tm17, tm35);
  __m128i b1 = _mm_mulhi_epi16(_mm_adds_epi16(u, v), c4);
  b1 = _mm_adds_epi16(b1, b1);
  __m128i b2 = _mm_mulhi_epi16(_mm_subs_epi16(u, v), c4);
  b2 = _mm_adds_epi16(b2, b2);
  const __m128i tp26 = _mm_adds_epi16(_mm_mulhi_epi16(x[6], t2), x[2]);
  const __m128i tm26 = _mm_subs_epi16(_mm_mulhi_epi16(x[2], t2), x[6]);
  const __m128i tp04 = _mm_adds_epi16(x[0], x[4]);
  const __m128i tm04 = _mm_subs_epi16(x[0], x[4]);
  const __m128i a0 = _mm_adds_epi16(tp04, tp26);
  const __m128i a3 = _mm_subs_epi16(tp04, tp26);
  const __m128i a1 = _mm_adds_epi16(tm04, tm26);
  const __m128i a2 = _mm_subs_epi16(tm04, tm26);
  y[0] = _mm_srai_epi16(_mm_adds_epi16(a0, b0), 6);
  y[1] = _mm_srai_epi16(_mm_adds_epi16(a1, b1), 6);
  y[2] = _mm_srai_epi16(_mm_adds_epi16(a2, b2), 6);
  y[3] = _mm_srai_epi16(_mm_adds_epi16(a3, b3), 6);
  y[4] = _mm_srai_epi16(_mm_subs_epi16(a3, b3), 6);
  y[5] = _mm_srai_epi16(_mm_subs_epi16(a2, b2), 6);
  y[6] = _mm_srai_epi16(_mm_subs_epi16(a1, b1), 6);
  y[7] = _mm_srai_epi16(_mm_subs_epi16(a0, b0), 6);
}

template <bool kVariant5>
__attribute__((target("sse2"))) inline void IdctSse2(const int16_t* block, __m128i* y) {
  __m128i x[8];
  for (int r = 0; r < 8; ++r)
    x[r] = RowSse2(_mm_loadu_si128(reinterpret_cast<const __m128i*>(block + r * 8)), kRowLanes[r]);
  ColumnsSse2<kVariant5>(x, y);
}

// The AVX2 kernel does the row pass on rows 2p and 2p + 1 at once (one per 128-bit
// lane, each with its own constants); the column pass is the SSE2 one, VEX-encoded.
template <bool kVariant5>
__attribute__((target("avx2"))) inline void IdctAvx2(const int16_t* block, __m128i* y) {
  const __m256i order = TESSALY_V256(kPairBytes);
  __m128i x[8];
  for (int p = 0; p < 4; ++p) {
    const RowPairLanes& k = kRowPairLanes[p];
    const __m256i row = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(block + p * 16 + 8),
                                            reinterpret_cast<const __m128i*>(block + p * 16));
    const __m256i s = _mm256_shuffle_epi8(row, order);
    const __m256i p02 = _mm256_madd_epi16(_mm256_shuffle_epi32(s, 0x00), TESSALY_V256(k.x02));
    const __m256i p13 = _mm256_madd_epi16(_mm256_shuffle_epi32(s, 0x55), TESSALY_V256(k.x13));
    const __m256i p46 = _mm256_madd_epi16(_mm256_shuffle_epi32(s, 0xAA), TESSALY_V256(k.x46));
    const __m256i p57 = _mm256_madd_epi16(_mm256_shuffle_epi32(s, 0xFF), TESSALY_V256(k.x57));
    const __m256i a = _mm256_add_epi32(_mm256_add_epi32(p02, TESSALY_V256(k.rnd)), p46);
    const __m256i b = _mm256_add_epi32(p13, p57);
    const __m256i lo = _mm256_srai_epi32(_mm256_add_epi32(a, b), 11);
    const __m256i hi = _mm256_shuffle_epi32(_mm256_srai_epi32(_mm256_sub_epi32(a, b), 11), 0x1B);
    const __m256i r = _mm256_packs_epi32(lo, hi);
    x[2 * p] = _mm256_castsi256_si128(r);
    x[2 * p + 1] = _mm256_extracti128_si256(r, 1);
  }
  ColumnsSse2<kVariant5>(x, y);
}

__attribute__((target("sse2"))) inline void StoreRows(const __m128i* y, int16_t* block) {
  for (int r = 0; r < 8; ++r) _mm_storeu_si128(reinterpret_cast<__m128i*>(block + r * 8), y[r]);
}

__attribute__((target("sse2"))) inline void ClearSse2(int16_t* block) {
  for (int r = 0; r < 8; ++r) _mm_storeu_si128(reinterpret_cast<__m128i*>(block + r * 8), _mm_setzero_si128());
}

__attribute__((target("avx2"))) inline void ClearAvx2(int16_t* block) {
  for (int r = 0; r < 4; ++r) _mm256_storeu_si256(reinterpret_cast<__m256i*>(block + r * 16), _mm256_setzero_si256());
}

// dst = clamp(y + 128): the outputs are within -512..511 (16 bits >> 6), so the
// saturating add is exact and packus does the clamp.
__attribute__((target("sse2"))) inline void PutRows(const __m128i* y, uint8_t* dst, ptrdiff_t pitch) {
  const __m128i bias = TESSALY_V128(kColumn.pixel128);
  for (int r = 0; r < 8; r += 2) {
    const __m128i p = _mm_packus_epi16(_mm_adds_epi16(y[r], bias), _mm_adds_epi16(y[r + 1], bias));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + r * pitch), p);
    _mm_storeh_pi(reinterpret_cast<__m64*>(dst + (r + 1) * pitch), _mm_castsi128_ps(p));
  }
}

// dst = clamp(dst + y), the sum exact in 16 bits.
__attribute__((target("sse2"))) inline void AddRows(const __m128i* y, uint8_t* dst, ptrdiff_t pitch) {
  const __m128i zero = _mm_setzero_si128();
  for (int r = 0; r < 8; r += 2) {
    uint8_t* d0 = dst + r * pitch;
    uint8_t* d1 = d0 + pitch;
    const __m128i p0 = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(d0)), zero);
    const __m128i p1 = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(d1)), zero);
    const __m128i p = _mm_packus_epi16(_mm_adds_epi16(p0, y[r]), _mm_adds_epi16(p1, y[r + 1]));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(d0), p);
    _mm_storeh_pi(reinterpret_cast<__m64*>(d1), _mm_castsi128_ps(p));
  }
}

#undef TESSALY_V128
#undef TESSALY_V256

#endif

}  // namespace

void IdctIntegerPlain(int16_t* block) {
  RowPassPlain(block);
  ColumnPassPlain<false>(block);
}

void IdctIntegerVariant5Plain(int16_t* block) {
  RowPassPlain(block);
  ColumnPassPlain<true>(block);
}

#if defined(__x86_64__)
#define TESSALY_IDCT_ENTRIES(Name, Target, Kernel, Variant5, Clear)                                       \
  __attribute__((target(Target))) void Name(int16_t* block) {                                            \
    __m128i y[8];                                                                                          \
    Kernel<Variant5>(block, y);                                                                            \
    StoreRows(y, block);                                                                                   \
  }                                                                                                        \
  __attribute__((target(Target))) void Name##Put(int16_t* block, uint8_t* dst, ptrdiff_t pitch) {        \
    __m128i y[8];                                                                                          \
    Kernel<Variant5>(block, y);                                                                            \
    PutRows(y, dst, pitch);                                                                                \
    Clear(block);                                                                                          \
  }                                                                                                        \
  __attribute__((target(Target))) void Name##Add(int16_t* block, uint8_t* dst, ptrdiff_t pitch) {        \
    __m128i y[8];                                                                                          \
    Kernel<Variant5>(block, y);                                                                            \
    AddRows(y, dst, pitch);                                                                                \
    Clear(block);                                                                                          \
  }

TESSALY_IDCT_ENTRIES(IdctIntegerSse2, "sse2", IdctSse2, false, ClearSse2)
TESSALY_IDCT_ENTRIES(IdctIntegerVariant5Sse2, "sse2", IdctSse2, true, ClearSse2)
TESSALY_IDCT_ENTRIES(IdctIntegerAvx2, "avx2", IdctAvx2, false, ClearAvx2)
TESSALY_IDCT_ENTRIES(IdctIntegerVariant5Avx2, "avx2", IdctAvx2, true, ClearAvx2)
#undef TESSALY_IDCT_ENTRIES
#endif

}  // namespace tessaly
