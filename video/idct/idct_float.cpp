// The two double-precision inverse DCTs: the fast butterfly (iDCT_Algorithm 3) and
// the direct separable transform of IEEE Std 1180 (iDCT_Algorithm 4). Both skip
// empty blocks and clamp to -256..255.
#include <algorithm>
#include <cmath>

#include "video/idct/idct.h"

namespace tessaly {
namespace {

// Butterfly constants of one pass: cN = sqrt(2) cos(N pi / 16), and for the column
// pass the same divided by 8 (the whole 1/8 of the 2-D transform sits there).
struct Butterfly {
  double c7, c1m7, c1p7;  // c7, c1 - c7, c1 + c7
  double c3, c3m5, c3p5;  // c3, c3 - c5, c3 + c5
  double c6, c2m6, c2p6;  // c6, c2 - c6, c2 + c6
};

struct FloatTables {
  Butterfly row, column;
};

constexpr double kK0 = 0.7071067811865476;

FloatTables BuildFloatTables() {
  // Each cosine from the double argument k pi / 16, evaluated in long double and
  // rounded to double once; sums and differences of the stored values likewise.
  const double pi = 3.14159265358979323846;
  double c[8] = {};
  for (int k = 1; k < 8; ++k) {
    const double arg = k * pi / 16;
    c[k] = static_cast<double>(std::cos(static_cast<long double>(arg)) * std::sqrt(2.0L));
  }
  const auto sum = [](double a, double b) { return static_cast<double>(static_cast<long double>(a) + b); };
  const auto diff = [](double a, double b) { return static_cast<double>(static_cast<long double>(a) - b); };
  FloatTables t;
  t.row = {c[7], diff(c[1], c[7]), sum(c[1], c[7]), c[3], diff(c[3], c[5]), sum(c[3], c[5]),
           c[6], diff(c[2], c[6]), sum(c[2], c[6])};
  const Butterfly& r = t.row;
  t.column = {r.c7 / 8, r.c1m7 / 8, r.c1p7 / 8, r.c3 / 8, r.c3m5 / 8, r.c3p5 / 8, r.c6 / 8, r.c2m6 / 8, r.c2p6 / 8};
  return t;
}

const FloatTables& FloatT() {
  static const FloatTables t = BuildFloatTables();
  return t;
}

// c[k][n] = s(k) cos((n + 0.5) k pi / 8), s(0) = sqrt(1/8), s(k) = 1/2 otherwise.
struct ReferenceTables {
  double c[8][8];
};

ReferenceTables BuildReferenceTables() {
  ReferenceTables t;
  const long double pi = 3.141592653589793238462643383279502884L;
  for (int k = 0; k < 8; ++k) {
    const long double s = k == 0 ? std::sqrt(0.125L) : 0.5L;
    for (int n = 0; n < 8; ++n) t.c[k][n] = static_cast<double>(s * std::cos((n + 0.5L) * k * pi / 8));
  }
  return t;
}

const ReferenceTables& ReferenceT() {
  static const ReferenceTables t = BuildReferenceTables();
  return t;
}

// Every coefficient 0, except that the last one may be 1 (left there by mismatch
// control in otherwise empty blocks): the block becomes all zero.
inline bool ZeroShortcut(int16_t* block) {
  int any = 0;
  for (int i = 0; i < 63; ++i) any |= block[i];
  if (any != 0 || (block[63] & ~1) != 0) return false;
  block[63] = 0;
  return true;
}

// One 8-point butterfly, every step one double operation in this order. In the
// column pass e0 and e1 also scale t0 and t4 by 1/8.
template <bool kColumn>
inline void Butterfly8(const double* x, int step, const Butterfly& k, double* y, int ystep) {
  const double x0 = x[0], x1 = x[step], x2 = x[2 * step], x3 = x[3 * step];
  const double x4 = x[4 * step], x5 = x[5 * step], x6 = x[6 * step], x7 = x[7 * step];
  const double p = k.c7 * (x7 + x1);
  const double o1 = x1 * k.c1m7 + p;
  const double o2 = p - x7 * k.c1p7;
  const double q = k.c3 * (x3 + x5);
  const double o3 = q - x5 * k.c3m5;
  const double o4 = q - x3 * k.c3p5;
  double e1, e0;
  if constexpr (kColumn) {
    e1 = x0 * 0.125 - x4 * 0.125;
    e0 = x0 * 0.125 + x4 * 0.125;
  } else {
    e1 = x0 - x4;
    e0 = x0 + x4;
  }
  const double r = k.c6 * (x2 + x6);
  const double d1 = o1 - o3;
  const double e2 = x2 * k.c2m6 + r;
  const double s4 = o2 + o4;
  const double s2 = o1 + o3;
  const double s3 = o2 - o4;
  const double e3 = r - x6 * k.c2p6;
  const double f2 = e0 - e2;
  const double f0 = e0 + e2;
  const double f3 = e1 - e3;
  const double f1 = e1 + e3;
  const double m = (d1 + s3) * kK0;
  const double n = kK0 * (d1 - s3);
  y[0] = f0 + s2;
  y[ystep] = f1 + m;
  y[2 * ystep] = f3 + n;
  y[3 * ystep] = f2 + s4;
  y[4 * ystep] = f2 - s4;
  y[5 * ystep] = f3 - n;
  y[6 * ystep] = f1 - m;
  y[7 * ystep] = f0 - s2;
}

// Nearest integer, ties to even, of a value already clamped to -256..255: adding
// 1.5 * 2^52 leaves no fraction bits, so the default rounding mode does the work.
inline int16_t RoundEven(double v) {
  constexpr double kMagic = 6755399441055744.0;
  return static_cast<int16_t>((v + kMagic) - kMagic);
}

}  // namespace

void InitIdctFloat() { (void)FloatT(); }
void InitIdctReference() { (void)ReferenceT(); }

void IdctFloat(int16_t* block) {
  if (ZeroShortcut(block)) return;
  const FloatTables& t = FloatT();
  double in[8], tmp[64], out[8];
  for (int r = 0; r < 8; ++r) {
    const int16_t* x = block + r * 8;
    double* row = tmp + r * 8;
    if ((x[1] | x[2] | x[3] | x[4] | x[5] | x[6] | x[7]) == 0) {
      std::fill(row, row + 8, static_cast<double>(x[0]));
      continue;
    }
    for (int j = 0; j < 8; ++j) in[j] = x[j];
    Butterfly8<false>(in, 1, t.row, row, 1);
  }
  for (int j = 0; j < 8; ++j) {
    Butterfly8<true>(tmp + j, 8, t.column, out, 1);
    for (int i = 0; i < 8; ++i) block[i * 8 + j] = RoundEven(std::clamp(out[i], -256.0, 255.0));
  }
}

void IdctReference(int16_t* block) {
  if (ZeroShortcut(block)) return;
  const ReferenceTables& t = ReferenceT();
  double tmp[64];
  for (int i = 0; i < 8; ++i) {
    const int16_t* x = block + i * 8;
    double* row = tmp + i * 8;
    if ((x[1] | x[2] | x[3] | x[4] | x[5] | x[6] | x[7]) == 0) {
      std::fill(row, row + 8, x[0] * t.c[0][0]);
      continue;
    }
    for (int n = 0; n < 8; ++n) {
      double s = 0;
      for (int j = 0; j < 8; ++j) s += x[j] * t.c[j][n];
      row[n] = s;
    }
  }
  for (int j = 0; j < 8; ++j) {
    for (int i = 0; i < 8; ++i) {
      double s = 0;
      for (int k = 0; k < 8; ++k) s += tmp[k * 8 + j] * t.c[k][i];
      // floor(v + 0.5); clamping first gives the same result.
      block[i * 8 + j] = static_cast<int16_t>(std::floor(std::clamp(s + 0.5, -256.0, 255.0)));
    }
  }
}

}  // namespace tessaly
