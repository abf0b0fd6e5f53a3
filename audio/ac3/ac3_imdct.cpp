/*
 * Turns one channel's 256 frequency coefficients into 256 time samples in place, leaving the tail
 * that the next block needs in a delay line. Ac3InverseTransformWith drives the steps in a fixed
 * order: pre-twiddle into bit-reversed scratch arrays, complex FFT, post-twiddle, then window and
 * overlap. The steps come from a plain, SSE2 or AVX2 kernel set, which Ac3Transform picks from the
 * processor flags on its first call. The sets share one read-only table object. Only the caller's
 * delay line carries over between blocks, so each channel needs its own and its blocks must run in
 * stream order.
 */
#include "audio/ac3/ac3_imdct.h"

#include <algorithm>
#include <cmath>

#include "platform/cpu.h"
#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace tessaly {

namespace {

// Runs once, as the initialiser of the static in Ac3Tables, so it must not call Ac3Tables itself.
// The {} zeroes the twiddle entries that the loops below leave unset, such as twr[0][1] onwards.
Ac3TransformTables BuildTables() {
  Ac3TransformTables t{};
  const double pi = 3.14159265358979323846;
  // The angle equals 2 pi (k + 1/8) / 512, an eighth of a step off the plain grid. The short
  // tables use the same offset with 256 in place of 512.
  for (int k = 0; k < 128; ++k)
    t.xcos1[k] = std::cos(2 * pi * (8 * k + 1) / 4096), t.xsin1[k] = std::sin(2 * pi * (8 * k + 1) / 4096);
  for (int k = 0; k < 64; ++k)
    t.xcos2[k] = std::cos(2 * pi * (8 * k + 1) / 2048), t.xsin2[k] = std::sin(2 * pi * (8 * k + 1) / 2048);
  for (int i = 0; i < 128; ++i) {
    int r = 0;
    // Reverses seven bits: 1 becomes 64 and 3 becomes 96. The map is a permutation, so a
    // pre-twiddle that writes through it fills every scratch entry exactly once.
    for (int k = 0; k < 7; ++k) r |= ((i >> k) & 1) << (6 - k);
    t.rev128[i] = uint8_t(r);
  }
  for (int i = 0; i < 64; ++i) {
    int r = 0;
    for (int k = 0; k < 6; ++k) r |= ((i >> k) & 1) << (5 - k);
    t.rev64[i] = uint8_t(r);
  }
  // Stage m uses 2^m factors: stage 0 only 1, stage 1 only 1 and about -j. Rounding errors build
  // up along k, so calling cos and sin for each entry instead would change the last bits of the
  // output.
  for (int m = 0; m < 7; ++m) {
    const double wr = std::cos(-2 * pi / (1 << (m + 1))), wi = std::sin(-2 * pi / (1 << (m + 1)));
    double cr = 1.0, ci = 0.0;
    for (int k = 0; k < (1 << m); ++k) {
      t.twr[m][k] = cr, t.twi[m][k] = ci;
      const double nr = cr * wr - ci * wi, ni = cr * wi + ci * wr;
      cr = nr, ci = ni;
    }
  }
  // Kaiser-Bessel-derived window, alpha 5, N 512, kept to five decimals.
  auto i0 = [](double x) {
    double sum = 1.0, term = 1.0;
    for (int k = 1; k < 60; ++k) {
      // Power series of the Bessel function I0: term k is ((x/2)^k / k!)^2, reached from the one
      // before by a factor (x / 2k)^2. The largest x used is 5 pi, for which the terms are
      // negligible long before k reaches 60.
      term *= (x / (2 * k)) * (x / (2 * k));
      sum += term;
    }
    return sum;
  };
  double kernel[257], total = 0.0;
  for (int n = 0; n <= 256; ++n) {
    // v runs from -1 to 1 in steps of 1/128. The kernel is therefore symmetric, with its peak at n
    // = 128 and the value 1 at both ends.
    const double v = 4.0 * n / 512 - 1.0;
    kernel[n] = i0(pi * 5.0 * std::sqrt(std::max(0.0, 1.0 - v * v)));
    total += kernel[n];
  }
  double run = 0.0;
  for (int n = 0; n < 256; ++n) {
    // By the kernel's symmetry, the running sums at n and 255 - n add up to total. Before
    // rounding, window[n]^2 + window[255 - n]^2 is therefore 1, which is what lets overlapping
    // blocks add up without a level change. The total needs all 257 kernel values for this,
    // although the loop stops at 255.
    run += kernel[n];
    t.window[n] = std::round(std::sqrt(run / total) * 100000.0) / 100000.0;
  }
  const double* w = t.window;
  for (int n = 0; n < 64; ++n) {
    // The delay-line orders read the window backwards: for n = 63, out_e and out_o hold w[126] and
    // w[127], while dl_e and dl_o hold w[129] and w[128]. Storing them in reading order lets the
    // vector kernels load them without shuffling.
    t.out_e[n] = w[2 * n], t.out_o[n] = w[2 * n + 1], t.out2_e[n] = w[128 + 2 * n], t.out2_o[n] = w[129 + 2 * n];
    t.dl_e[n] = w[255 - 2 * n], t.dl_o[n] = w[254 - 2 * n], t.dl2_e[n] = w[127 - 2 * n], t.dl2_o[n] = w[126 - 2 * n];
  }
  return t;
}

// ---------------------------------------------------------------- plain

void PreLongPlain(const double* x, double* re, double* im) {
  const Ac3TransformTables& t = Ac3Tables();
  for (int k = 0; k < 128; ++k) {
    // Pairs coefficients from both ends: k = 0 takes x[255] and x[0], k = 127 takes x[1] and
    // x[254]. Each coefficient is used once.
    const double a = x[255 - 2 * k], b = x[2 * k];
    const int r = t.rev128[k];
    // Stores the conjugate of (a + jb)(c + js). PostPlain conjugates again, so the forward FFT
    // between them acts as an unscaled inverse one.
    re[r] = a * t.xcos1[k] - b * t.xsin1[k];
    im[r] = -b * t.xcos1[k] - a * t.xsin1[k];
  }
}

// Expects bit-reversed input and leaves the result in natural order. At most 7 stages are
// possible, the number of twiddle rows.
void FftPlain(double* re, double* im, int stages) {
  const Ac3TransformTables& t = Ac3Tables();
  const int n = 1 << stages;
  for (int m = 0; m < stages; ++m) {
    const int half = 1 << m;
    for (int base = 0; base < n; base += 2 * half) {
      for (int k = 0; k < half; ++k) {
        const int p = base + k, q = p + half;
        const double wr = t.twr[m][k], wi = t.twi[m][k];
        // The product is held in locals because both entries are overwritten. The lower entry q is
        // written first, since it still needs the old value at p.
        const double br = re[q] * wr - im[q] * wi, bi = re[q] * wi + im[q] * wr;
        re[q] = re[p] - br, im[q] = im[p] - bi;
        re[p] = re[p] + br, im[p] = im[p] + bi;
      }
    }
  }
}

// Computes conj(z) (c + js). The outputs must not overlap the inputs, because yi[k] reads re[k]
// and im[k] after yr[k] has been written.
void PostPlain(const double* re, const double* im, const double* c, const double* s, double* yr, double* yi, int n) {
  for (int k = 0; k < n; ++k) {
    yr[k] = re[k] * c[k] + im[k] * s[k];
    yi[k] = re[k] * s[k] - im[k] * c[k];
  }
}

// Interleaves forward and mirrored reads of the transform output: even samples use entry n, odd
// ones 63 - n. The factor 2 is applied to the finished sum, so the delay line holds unscaled
// values.
void WindowPlain(double* x, double* dl, const double* y1r, const double* y1i, const double* y2r, const double* y2i) {
  const Ac3TransformTables& t = Ac3Tables();
  for (int n = 0; n < 64; ++n) {
    x[2 * n] = 2 * (dl[2 * n] - y1i[n] * t.out_e[n]);
    x[2 * n + 1] = 2 * (y1r[63 - n] * t.out_o[n] + dl[2 * n + 1]);
    x[128 + 2 * n] = 2 * (dl[128 + 2 * n] - y1r[n] * t.out2_e[n]);
    x[129 + 2 * n] = 2 * (y1i[63 - n] * t.out2_o[n] + dl[129 + 2 * n]);
  }
  // Starts only after the loop above has used up the old delay. The values are windowed with the
  // falling half now, so the next block just adds its own rising half.
  for (int n = 0; n < 64; ++n) {
    dl[2 * n] = -y2r[n] * t.dl_e[n];
    dl[2 * n + 1] = y2i[63 - n] * t.dl_o[n];
    dl[128 + 2 * n] = y2i[n] * t.dl2_e[n];
    dl[129 + 2 * n] = -y2r[63 - n] * t.dl2_o[n];
  }
}

// Short-pair pre-twiddle (rare blocks; plain in every version).
void PreShort(const double* x, double* re, double* im) {
  const Ac3TransformTables& t = Ac3Tables();
  // Both 64-point inputs share the 128-entry arrays, first transform below and second above,
  // matching the two FFT calls of the short path.
  double* r1 = re;
  double* i1 = im;
  double* r2 = re + 64;
  double* i2 = im + 64;
  for (int k = 0; k < 64; ++k) {
    const int r = t.rev64[k];
    // Even coefficients only: k = 0 pairs x[254] with x[0], k = 63 pairs x[2] with x[252].
    r1[r] = x[254 - 4 * k] * t.xcos2[k] - x[4 * k] * t.xsin2[k];
    i1[r] = -x[4 * k] * t.xcos2[k] - x[254 - 4 * k] * t.xsin2[k];
    // The same pairing one place up, on the odd coefficients: x[255] with x[1], down to x[3] with
    // x[253].
    r2[r] = x[255 - 4 * k] * t.xcos2[k] - x[4 * k + 1] * t.xsin2[k];
    i2[r] = -x[4 * k + 1] * t.xcos2[k] - x[255 - 4 * k] * t.xsin2[k];
  }
}

#if defined(__x86_64__)
// ---------------------------------------------------------------- SSE2

__attribute__((target("sse2"))) inline __m128d Neg2(__m128d v) { return _mm_xor_pd(v, _mm_set1_pd(-0.0)); }
// Swaps the two values, turning an ascending load into the descending order that mirrored reads
// need.
__attribute__((target("sse2"))) inline __m128d Rev2(__m128d v) { return _mm_shuffle_pd(v, v, 1); }

// One butterfly column: (ar, ai) += w (br, bi) and (br, bi) = a - w b, in the
// plain order of operations.
#define TESSALY_AC3_BUTTERFLY(P, ar, ai, br, bi, wr, wi)                 \
  do {                                                                   \
    const auto tr_ = P##sub_pd(P##mul_pd(br, wr), P##mul_pd(bi, wi));    \
    const auto ti_ = P##add_pd(P##mul_pd(br, wi), P##mul_pd(bi, wr));    \
    br = P##sub_pd(ar, tr_), bi = P##sub_pd(ai, ti_);                    \
    ar = P##add_pd(ar, tr_), ai = P##add_pd(ai, ti_);                    \
  } while (0)

// Two values of k per pass, with the multiplications and subtractions in the order of
// PreLongPlain.
__attribute__((target("sse2"))) void PreLongSse2(const double* x, double* re, double* im) {
  const Ac3TransformTables& t = Ac3Tables();
  alignas(16) double tr[2], ti[2];
  for (int k = 0; k < 128; k += 2) {
    const __m128d b = _mm_unpacklo_pd(_mm_loadu_pd(x + 2 * k), _mm_loadu_pd(x + 2 * k + 2));
    // The high halves give x[255 - 2k] and x[253 - 2k], the a values for k and k + 1, already in
    // descending order.
    const __m128d a = _mm_unpackhi_pd(_mm_loadu_pd(x + 254 - 2 * k), _mm_loadu_pd(x + 252 - 2 * k));
    const __m128d c = _mm_loadu_pd(t.xcos1 + k), s = _mm_loadu_pd(t.xsin1 + k);
    _mm_store_pd(tr, _mm_sub_pd(_mm_mul_pd(a, c), _mm_mul_pd(b, s)));
    // Neg2 flips the sign bit, exactly as the unary minus in the plain version does. Subtracting
    // from zero would give a different sign for a zero input.
    _mm_store_pd(ti, _mm_sub_pd(_mm_mul_pd(Neg2(b), c), _mm_mul_pd(a, s)));
    // Bit-reversed targets are far apart (k = 0 and 1 go to 0 and 64), so the results pass through
    // a small array and are stored singly.
    re[t.rev128[k]] = tr[0], im[t.rev128[k]] = ti[0];
    re[t.rev128[k + 1]] = tr[1], im[t.rev128[k + 1]] = ti[1];
  }
}

// Stage 0 has its own loop because its partners are neighbours inside one register. From stage 1
// on, a block half holds at least two entries and loads directly.
__attribute__((target("sse2"))) void FftSse2(double* re, double* im, int stages) {
  const Ac3TransformTables& t = Ac3Tables();
  const int n = 1 << stages;
  {
    // The factor is 1 + 0j, but the multiplication stays: leaving it out could change the sign of
    // a zero and so the bit-for-bit match with FftPlain.
    const __m128d wr = _mm_set1_pd(t.twr[0][0]), wi = _mm_set1_pd(t.twi[0][0]);
    for (int i = 0; i < n; i += 4) {
      const __m128d r0 = _mm_loadu_pd(re + i), r1 = _mm_loadu_pd(re + i + 2);
      const __m128d i0 = _mm_loadu_pd(im + i), i1 = _mm_loadu_pd(im + i + 2);
      // Gathers entries 0 and 2 in a, 1 and 3 in b. The same unpack applied to the results
      // restores memory order.
      __m128d ar = _mm_unpacklo_pd(r0, r1), br = _mm_unpackhi_pd(r0, r1);
      __m128d ai = _mm_unpacklo_pd(i0, i1), bi = _mm_unpackhi_pd(i0, i1);
      TESSALY_AC3_BUTTERFLY(_mm_, ar, ai, br, bi, wr, wi);
      _mm_storeu_pd(re + i, _mm_unpacklo_pd(ar, br)), _mm_storeu_pd(re + i + 2, _mm_unpackhi_pd(ar, br));
      _mm_storeu_pd(im + i, _mm_unpacklo_pd(ai, bi)), _mm_storeu_pd(im + i + 2, _mm_unpackhi_pd(ai, bi));
    }
  }
  for (int m = 1; m < stages; ++m) {
    const int half = 1 << m;
    for (int base = 0; base < n; base += 2 * half) {
      for (int k = 0; k < half; k += 2) {
        double* pr = re + base + k;
        double* pi = im + base + k;
        __m128d ar = _mm_loadu_pd(pr), ai = _mm_loadu_pd(pi);
        __m128d br = _mm_loadu_pd(pr + half), bi = _mm_loadu_pd(pi + half);
        const __m128d wr = _mm_loadu_pd(t.twr[m] + k), wi = _mm_loadu_pd(t.twi[m] + k);
        TESSALY_AC3_BUTTERFLY(_mm_, ar, ai, br, bi, wr, wi);
        _mm_storeu_pd(pr, ar), _mm_storeu_pd(pi, ai), _mm_storeu_pd(pr + half, br), _mm_storeu_pd(pi + half, bi);
      }
    }
  }
}

// Handles two entries at a time, so n must be even; the driver passes 128 or 64.
__attribute__((target("sse2"))) void PostSse2(const double* re, const double* im, const double* c, const double* s,
                                               double* yr, double* yi, int n) {
  for (int k = 0; k < n; k += 2) {
    const __m128d a = _mm_loadu_pd(re + k), b = _mm_loadu_pd(im + k);
    const __m128d ck = _mm_loadu_pd(c + k), sk = _mm_loadu_pd(s + k);
    _mm_storeu_pd(yr + k, _mm_add_pd(_mm_mul_pd(a, ck), _mm_mul_pd(b, sk)));
    _mm_storeu_pd(yi + k, _mm_sub_pd(_mm_mul_pd(a, sk), _mm_mul_pd(b, ck)));
  }
}

// Computes four samples in each half of the block per pass, and the matching new delay values in
// the same pass.
__attribute__((target("sse2"))) void WindowSse2(double* x, double* dl, const double* y1r, const double* y1i,
                                                 const double* y2r, const double* y2i) {
  const Ac3TransformTables& t = Ac3Tables();
  const __m128d two = _mm_set1_pd(2.0);
  for (int n = 0; n < 64; n += 2) {
    // All delay values of this pass are loaded before any is replaced. The stores at the end cover
    // the same positions, so later passes still find old values.
    const __m128d dA = _mm_loadu_pd(dl + 2 * n), dB = _mm_loadu_pd(dl + 2 * n + 2);
    const __m128d d2A = _mm_loadu_pd(dl + 128 + 2 * n), d2B = _mm_loadu_pd(dl + 130 + 2 * n);
    const __m128d de = _mm_unpacklo_pd(dA, dB), dodd = _mm_unpackhi_pd(dA, dB);
    const __m128d d2e = _mm_unpacklo_pd(d2A, d2B), d2o = _mm_unpackhi_pd(d2A, d2B);
    // The window tables may use aligned loads because their declaration carries alignas(32). The
    // caller's x and dl promise no such alignment and need the unaligned form.
    const __m128d e1 = _mm_mul_pd(two, _mm_sub_pd(de, _mm_mul_pd(_mm_loadu_pd(y1i + n), _mm_load_pd(t.out_e + n))));
    // Loading at 62 - n and swapping gives entries 63 - n and 62 - n. The last pass, n = 62, reads
    // entries 1 and 0.
    const __m128d o1 =
        _mm_mul_pd(two, _mm_add_pd(_mm_mul_pd(Rev2(_mm_loadu_pd(y1r + 62 - n)), _mm_load_pd(t.out_o + n)), dodd));
    const __m128d e2 = _mm_mul_pd(two, _mm_sub_pd(d2e, _mm_mul_pd(_mm_loadu_pd(y1r + n), _mm_load_pd(t.out2_e + n))));
    const __m128d o2 =
        _mm_mul_pd(two, _mm_add_pd(_mm_mul_pd(Rev2(_mm_loadu_pd(y1i + 62 - n)), _mm_load_pd(t.out2_o + n)), d2o));
    _mm_storeu_pd(x + 2 * n, _mm_unpacklo_pd(e1, o1)), _mm_storeu_pd(x + 2 * n + 2, _mm_unpackhi_pd(e1, o1));
    _mm_storeu_pd(x + 128 + 2 * n, _mm_unpacklo_pd(e2, o2)), _mm_storeu_pd(x + 130 + 2 * n, _mm_unpackhi_pd(e2, o2));
    const __m128d n0 = _mm_mul_pd(Neg2(_mm_loadu_pd(y2r + n)), _mm_load_pd(t.dl_e + n));
    const __m128d n1 = _mm_mul_pd(Rev2(_mm_loadu_pd(y2i + 62 - n)), _mm_load_pd(t.dl_o + n));
    const __m128d n2 = _mm_mul_pd(_mm_loadu_pd(y2i + n), _mm_load_pd(t.dl2_e + n));
    const __m128d n3 = _mm_mul_pd(Neg2(Rev2(_mm_loadu_pd(y2r + 62 - n))), _mm_load_pd(t.dl2_o + n));
    _mm_storeu_pd(dl + 2 * n, _mm_unpacklo_pd(n0, n1)), _mm_storeu_pd(dl + 2 * n + 2, _mm_unpackhi_pd(n0, n1));
    _mm_storeu_pd(dl + 128 + 2 * n, _mm_unpacklo_pd(n2, n3)), _mm_storeu_pd(dl + 130 + 2 * n, _mm_unpackhi_pd(n2, n3));
  }
}

// ---------------------------------------------------------------- AVX2

__attribute__((target("avx2"))) inline __m256d Neg4(__m256d v) { return _mm256_xor_pd(v, _mm256_set1_pd(-0.0)); }
// Reverses all four values. This needs the AVX2 permute, as an in-lane shuffle cannot move values
// between the 128-bit halves.
__attribute__((target("avx2"))) inline __m256d Rev4(__m256d v) { return _mm256_permute4x64_pd(v, _MM_SHUFFLE(0, 1, 2, 3)); }
// (v0 v1 v2 v3), (v4 v5 v6 v7) -> evens (v0 v2 v4 v6) and odds (v1 v3 v5 v7).
__attribute__((target("avx2"))) inline void Split4(__m256d a, __m256d b, __m256d& even, __m256d& odd) {
  // Unpacking works within each 128-bit half and gives v0 v4 v2 v6; the permute swaps the middle
  // two to reach v0 v2 v4 v6.
  even = _mm256_permute4x64_pd(_mm256_unpacklo_pd(a, b), _MM_SHUFFLE(3, 1, 2, 0));
  odd = _mm256_permute4x64_pd(_mm256_unpackhi_pd(a, b), _MM_SHUFFLE(3, 1, 2, 0));
}
// The inverse: (e0 o0 e1 o1) at p, (e2 o2 e3 o3) at p + 4.
__attribute__((target("avx2"))) inline void StoreInterleaved4(double* p, __m256d e, __m256d o) {
  // lo is e0 o0 e2 o2 and hi is e1 o1 e3 o3. Joining the low halves, then the high halves, gives
  // the output order.
  const __m256d lo = _mm256_unpacklo_pd(e, o), hi = _mm256_unpackhi_pd(e, o);
  _mm256_storeu_pd(p, _mm256_permute2f128_pd(lo, hi, 0x20));
  _mm256_storeu_pd(p + 4, _mm256_permute2f128_pd(lo, hi, 0x31));
}

// The target asks for avx2 without fma. Fused multiply-adds round once instead of twice and would
// break the match with the plain kernel, so do not introduce them in this group.
__attribute__((target("avx2"))) void PreLongAvx2(const double* x, double* re, double* im) {
  const Ac3TransformTables& t = Ac3Tables();
  alignas(32) double tr[4], ti[4];
  for (int k = 0; k < 128; k += 4) {
    __m256d b, unused, odd;
    Split4(_mm256_loadu_pd(x + 2 * k), _mm256_loadu_pd(x + 2 * k + 4), b, unused);
    // For k = 0 the odd entries come out as x[249], x[251], x[253], x[255]; Rev4 then puts x[255]
    // first to match b.
    Split4(_mm256_loadu_pd(x + 248 - 2 * k), _mm256_loadu_pd(x + 252 - 2 * k), unused, odd);
    const __m256d a = Rev4(odd);
    const __m256d c = _mm256_loadu_pd(t.xcos1 + k), s = _mm256_loadu_pd(t.xsin1 + k);
    _mm256_store_pd(tr, _mm256_sub_pd(_mm256_mul_pd(a, c), _mm256_mul_pd(b, s)));
    _mm256_store_pd(ti, _mm256_sub_pd(_mm256_mul_pd(Neg4(b), c), _mm256_mul_pd(a, s)));
    for (int j = 0; j < 4; ++j) re[t.rev128[k + j]] = tr[j], im[t.rev128[k + j]] = ti[j];
  }
}

// Stages 0 and 1 always run and work on eight entries at a time, so stages must be at least 3. The
// driver uses 7 or 6.
__attribute__((target("avx2"))) void FftAvx2(double* re, double* im, int stages) {
  const Ac3TransformTables& t = Ac3Tables();
  const int n = 1 << stages;
  {  // stage 0: pairs of neighbours
    const __m256d wr = _mm256_set1_pd(t.twr[0][0]), wi = _mm256_set1_pd(t.twi[0][0]);
    for (int i = 0; i < n; i += 8) {
      const __m256d r0 = _mm256_loadu_pd(re + i), r1 = _mm256_loadu_pd(re + i + 4);
      const __m256d i0 = _mm256_loadu_pd(im + i), i1 = _mm256_loadu_pd(im + i + 4);
      // The lanes hold entries 0, 4, 2, 6 and their partners, out of natural order. That is
      // harmless here because every butterfly of this stage has the same factor.
      __m256d ar = _mm256_unpacklo_pd(r0, r1), br = _mm256_unpackhi_pd(r0, r1);
      __m256d ai = _mm256_unpacklo_pd(i0, i1), bi = _mm256_unpackhi_pd(i0, i1);
      TESSALY_AC3_BUTTERFLY(_mm256_, ar, ai, br, bi, wr, wi);
      _mm256_storeu_pd(re + i, _mm256_unpacklo_pd(ar, br)), _mm256_storeu_pd(re + i + 4, _mm256_unpackhi_pd(ar, br));
      _mm256_storeu_pd(im + i, _mm256_unpacklo_pd(ai, bi)), _mm256_storeu_pd(im + i + 4, _mm256_unpackhi_pd(ai, bi));
    }
  }
  {  // stage 1: pairs two apart
    // The arguments run from the highest lane to the lowest, so the lanes read w0, w1, w0, w1.
    const __m256d wr = _mm256_set_pd(t.twr[1][1], t.twr[1][0], t.twr[1][1], t.twr[1][0]);
    const __m256d wi = _mm256_set_pd(t.twi[1][1], t.twi[1][0], t.twi[1][1], t.twi[1][0]);
    for (int i = 0; i < n; i += 8) {
      const __m256d r0 = _mm256_loadu_pd(re + i), r1 = _mm256_loadu_pd(re + i + 4);
      const __m256d i0 = _mm256_loadu_pd(im + i), i1 = _mm256_loadu_pd(im + i + 4);
      // Collects entries 0, 1, 4, 5 in a and their partners 2, 3, 6, 7 in b; the same permutes
      // undo this on storing.
      __m256d ar = _mm256_permute2f128_pd(r0, r1, 0x20), br = _mm256_permute2f128_pd(r0, r1, 0x31);
      __m256d ai = _mm256_permute2f128_pd(i0, i1, 0x20), bi = _mm256_permute2f128_pd(i0, i1, 0x31);
      TESSALY_AC3_BUTTERFLY(_mm256_, ar, ai, br, bi, wr, wi);
      _mm256_storeu_pd(re + i, _mm256_permute2f128_pd(ar, br, 0x20));
      _mm256_storeu_pd(re + i + 4, _mm256_permute2f128_pd(ar, br, 0x31));
      _mm256_storeu_pd(im + i, _mm256_permute2f128_pd(ai, bi, 0x20));
      _mm256_storeu_pd(im + i + 4, _mm256_permute2f128_pd(ai, bi, 0x31));
    }
  }
  int m = 2;
  // Two stages at a time in registers: stage m pairs (A, B) and (C, D), stage m + 1
  // pairs (A, C) and (B, D), each butterfly exactly as in its own stage.
  for (; m + 1 < stages; m += 2) {
    const int half = 1 << m;
    for (int base = 0; base < n; base += 4 * half) {
      for (int k = 0; k < half; k += 4) {
        double* pr = re + base + k;
        double* pi = im + base + k;
        __m256d ar = _mm256_loadu_pd(pr), ai = _mm256_loadu_pd(pi);
        __m256d br = _mm256_loadu_pd(pr + half), bi = _mm256_loadu_pd(pi + half);
        __m256d cr = _mm256_loadu_pd(pr + 2 * half), ci = _mm256_loadu_pd(pi + 2 * half);
        __m256d dr = _mm256_loadu_pd(pr + 3 * half), di = _mm256_loadu_pd(pi + 3 * half);
        const __m256d wr = _mm256_loadu_pd(t.twr[m] + k), wi = _mm256_loadu_pd(t.twi[m] + k);
        TESSALY_AC3_BUTTERFLY(_mm256_, ar, ai, br, bi, wr, wi);
        TESSALY_AC3_BUTTERFLY(_mm256_, cr, ci, dr, di, wr, wi);
        const __m256d w1r = _mm256_loadu_pd(t.twr[m + 1] + k), w1i = _mm256_loadu_pd(t.twi[m + 1] + k);
        // In stage m + 1 a block half is twice as long, so B and D sit at offset k + half and need
        // the factors from there.
        const __m256d w2r = _mm256_loadu_pd(t.twr[m + 1] + k + half), w2i = _mm256_loadu_pd(t.twi[m + 1] + k + half);
        TESSALY_AC3_BUTTERFLY(_mm256_, ar, ai, cr, ci, w1r, w1i);
        TESSALY_AC3_BUTTERFLY(_mm256_, br, bi, dr, di, w2r, w2i);
        _mm256_storeu_pd(pr, ar), _mm256_storeu_pd(pi, ai);
        _mm256_storeu_pd(pr + half, br), _mm256_storeu_pd(pi + half, bi);
        _mm256_storeu_pd(pr + 2 * half, cr), _mm256_storeu_pd(pi + 2 * half, ci);
        _mm256_storeu_pd(pr + 3 * half, dr), _mm256_storeu_pd(pi + 3 * half, di);
      }
    }
  }
  // Runs only when the number of stages is odd: with 7, the pairs cover stages 2 to 5 and stage 6
  // is left; with 6, nothing is left.
  for (; m < stages; ++m) {
    const int half = 1 << m;
    for (int base = 0; base < n; base += 2 * half) {
      for (int k = 0; k < half; k += 4) {
        double* pr = re + base + k;
        double* pi = im + base + k;
        __m256d ar = _mm256_loadu_pd(pr), ai = _mm256_loadu_pd(pi);
        __m256d br = _mm256_loadu_pd(pr + half), bi = _mm256_loadu_pd(pi + half);
        const __m256d wr = _mm256_loadu_pd(t.twr[m] + k), wi = _mm256_loadu_pd(t.twi[m] + k);
        TESSALY_AC3_BUTTERFLY(_mm256_, ar, ai, br, bi, wr, wi);
        _mm256_storeu_pd(pr, ar), _mm256_storeu_pd(pi, ai);
        _mm256_storeu_pd(pr + half, br), _mm256_storeu_pd(pi + half, bi);
      }
    }
  }
}

// Works in steps of four, so n must be a multiple of 4.
__attribute__((target("avx2"))) void PostAvx2(const double* re, const double* im, const double* c, const double* s,
                                               double* yr, double* yi, int n) {
  for (int k = 0; k < n; k += 4) {
    const __m256d a = _mm256_loadu_pd(re + k), b = _mm256_loadu_pd(im + k);
    const __m256d ck = _mm256_loadu_pd(c + k), sk = _mm256_loadu_pd(s + k);
    _mm256_storeu_pd(yr + k, _mm256_add_pd(_mm256_mul_pd(a, ck), _mm256_mul_pd(b, sk)));
    _mm256_storeu_pd(yi + k, _mm256_sub_pd(_mm256_mul_pd(a, sk), _mm256_mul_pd(b, ck)));
  }
}

// Follows WindowSse2 with four values of n per pass. Mirrored reads start at 60 - n and are
// reversed, giving entries 63 - n down to 60 - n.
__attribute__((target("avx2"))) void WindowAvx2(double* x, double* dl, const double* y1r, const double* y1i,
                                                 const double* y2r, const double* y2i) {
  const Ac3TransformTables& t = Ac3Tables();
  const __m256d two = _mm256_set1_pd(2.0);
  for (int n = 0; n < 64; n += 4) {
    __m256d de, dodd, d2e, d2o;
    Split4(_mm256_loadu_pd(dl + 2 * n), _mm256_loadu_pd(dl + 2 * n + 4), de, dodd);
    Split4(_mm256_loadu_pd(dl + 128 + 2 * n), _mm256_loadu_pd(dl + 132 + 2 * n), d2e, d2o);
    const __m256d e1 =
        _mm256_mul_pd(two, _mm256_sub_pd(de, _mm256_mul_pd(_mm256_loadu_pd(y1i + n), _mm256_load_pd(t.out_e + n))));
    const __m256d o1 = _mm256_mul_pd(
        two, _mm256_add_pd(_mm256_mul_pd(Rev4(_mm256_loadu_pd(y1r + 60 - n)), _mm256_load_pd(t.out_o + n)), dodd));
    const __m256d e2 =
        _mm256_mul_pd(two, _mm256_sub_pd(d2e, _mm256_mul_pd(_mm256_loadu_pd(y1r + n), _mm256_load_pd(t.out2_e + n))));
    const __m256d o2 = _mm256_mul_pd(
        two, _mm256_add_pd(_mm256_mul_pd(Rev4(_mm256_loadu_pd(y1i + 60 - n)), _mm256_load_pd(t.out2_o + n)), d2o));
    StoreInterleaved4(x + 2 * n, e1, o1);
    StoreInterleaved4(x + 128 + 2 * n, e2, o2);
    const __m256d n0 = _mm256_mul_pd(Neg4(_mm256_loadu_pd(y2r + n)), _mm256_load_pd(t.dl_e + n));
    const __m256d n1 = _mm256_mul_pd(Rev4(_mm256_loadu_pd(y2i + 60 - n)), _mm256_load_pd(t.dl_o + n));
    const __m256d n2 = _mm256_mul_pd(_mm256_loadu_pd(y2i + n), _mm256_load_pd(t.dl2_e + n));
    const __m256d n3 = _mm256_mul_pd(Neg4(Rev4(_mm256_loadu_pd(y2r + 60 - n))), _mm256_load_pd(t.dl2_o + n));
    // Overwrites exactly the delay entries that this pass loaded at its top.
    StoreInterleaved4(dl + 2 * n, n0, n1);
    StoreInterleaved4(dl + 128 + 2 * n, n2, n3);
  }
}

#undef TESSALY_AC3_BUTTERFLY
#endif

}  // namespace

// The tables are built on the first call; the language guarantees a single initialisation even if
// several threads arrive together.
const Ac3TransformTables& Ac3Tables() {
  static const Ac3TransformTables t = BuildTables();
  return t;
}

// The entries follow the field order of Ac3TransformKernels: pre_long, fft, post, window.
const Ac3TransformKernels kAc3TransformPlain = {PreLongPlain, FftPlain, PostPlain, WindowPlain};
#if defined(__x86_64__)
const Ac3TransformKernels kAc3TransformSse2 = {PreLongSse2, FftSse2, PostSse2, WindowSse2};
const Ac3TransformKernels kAc3TransformAvx2 = {PreLongAvx2, FftAvx2, PostAvx2, WindowAvx2};
#endif

const Ac3TransformKernels& Ac3TransformKernelsFor(const ProcessorFlags& cpu) {
#if defined(__x86_64__)
  // The widest set is tested first, because a processor with AVX2 has SSE2 as well and would
  // otherwise stop at the narrower one.
  if (cpu.avx2) return kAc3TransformAvx2;
  if (cpu.sse2) return kAc3TransformSse2;
#endif
  (void)cpu;
  return kAc3TransformPlain;
}

// The choice is made on the first call and kept for the rest of the run. To use another set, pass
// it to Ac3InverseTransformWith directly.
const Ac3TransformKernels& Ac3Transform() {
  static const Ac3TransformKernels& k = Ac3TransformKernelsFor(KernelCpu());
  return k;
}

// x is both input and output: the pre-twiddle has read all coefficients before the window step
// writes the first sample. Any nonzero blksw selects the short pair.
void Ac3InverseTransformWith(const Ac3TransformKernels& k, double* x, double* dl, int blksw) {
  const Ac3TransformTables& t = Ac3Tables();
  // Left uninitialised because the bit-reversed scatter and the post-twiddle fill every entry
  // before it is read.
  alignas(32) double re[128], im[128], yr[128], yi[128];
  if (!blksw) {
    k.pre_long(x, re, im);
    k.fft(re, im, 7);
    k.post(re, im, t.xcos1, t.xsin1, yr, yi, 128);
    // The samples come from the lower half of yr and the upper half of yi, the new delay from the
    // other two halves. For example, x[0] is 2 (dl[0] - yi[64] w[0]).
    k.window(x, dl, yr, yi + 64, yr + 64, yi);
    return;
  }
  // First transform (even bins) in the lower halves, second (odd bins) in the upper.
  PreShort(x, re, im);
  // Six stages cover one 64-entry half, so the two transforms stay independent.
  k.fft(re, im, 6);
  k.fft(re + 64, im + 64, 6);
  k.post(re, im, t.xcos2, t.xsin2, yr, yi, 64);
  k.post(re + 64, im + 64, t.xcos2, t.xsin2, yr + 64, yi + 64, 64);
  // The first transform completes the current samples and the second fills the delay. The delay
  // has the same windowed form as after a long block, so long and short blocks may follow each
  // other freely.
  k.window(x, dl, yr, yi, yr + 64, yi + 64);
}

}  // namespace tessaly
