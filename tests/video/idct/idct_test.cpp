// The five inverse DCTs: edge blocks, the saturation difference of variant 5,
// dispatch, and the IEEE 1180 accuracy procedure.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "video/idct/idct.h"

namespace tessaly {
namespace {

struct alignas(16) Block {
  int16_t v[64] = {};
  bool operator==(const Block&) const = default;
};

Block Apply(IdctFn fn, Block b) {
  fn(b.v);
  return b;
}

struct Impl {
  std::string name;
  IdctFn fn;
};

// Every implementation of an iDCT_Algorithm value: the dispatched one, the plain
// one and the SIMD kernels this processor runs.
std::vector<Impl> Implementations(int variant) {
  std::vector<Impl> out{{"dispatched", IdctFor(variant)}};
  const ProcessorFlags& cpu = DetectProcessor();
  (void)cpu;
  switch (variant) {
    case 1:
    case 2:
      out.push_back({"plain", IdctIntegerPlain});
#if defined(__x86_64__)
      if (cpu.sse2) out.push_back({"sse2", IdctIntegerSse2});
      if (cpu.avx2) out.push_back({"avx2", IdctIntegerAvx2});
#endif
      break;
    case 5:
      out.push_back({"plain", IdctIntegerVariant5Plain});
#if defined(__x86_64__)
      if (cpu.sse2) out.push_back({"sse2", IdctIntegerVariant5Sse2});
      if (cpu.avx2) out.push_back({"avx2", IdctIntegerVariant5Avx2});
#endif
      break;
    case 3: out.push_back({"plain", IdctFloat}); break;
    case 4: out.push_back({"plain", IdctReference}); break;
  }
  return out;
}

struct EdgeCase {
  const char* name;
  std::vector<int> variants;
  std::vector<std::pair<int, int16_t>> coefficients;  // position, value; the rest 0
  std::function<int(int row, int col)> expected;
};

// DC 4 alone in the integer variants: row 0 becomes (4 * 16384 + 65536) >> 11 = 64
// everywhere, the empty rows 1 and 2 become 1 from their rounders (3597 >> 11,
// 2260 >> 11), the rest 0. In the column pass x1 = 1 only reaches b0 (= 1) and
// x2 = 1 only reaches tp26 (= 1), so a0 = 65, a1 = a2 = 64, a3 = 63: rows 0 and 7
// get (65 +- 1) >> 6 = 1, rows 1, 2, 5, 6 get 64 >> 6 = 1, rows 3 and 4 get 63 >> 6 = 0.
constexpr int kDc4IntegerRows[8] = {1, 1, 1, 0, 0, 1, 1, 1};

// Coefficient 1 = 256 alone in the reference variant: sqrt(1/8) x 256 x cos((j + 1/2) pi / 16) / 2,
// rounded; a row treated as DC-only would give 0.
constexpr int kAc1Columns[8] = {44, 38, 25, 9, -9, -25, -38, -44};

TEST(Idct, EdgeBlocks) {
  const std::vector<EdgeCase> cases = {
      {"DC 1024 is 128 everywhere", {1, 2, 3, 4, 5}, {{0, 1024}}, [](int, int) { return 128; }},
      {"DC 8 is 1 everywhere", {1, 2, 3, 4, 5}, {{0, 8}}, [](int, int) { return 1; }},
      {"DC 4: reference rounds 0.5 up", {4}, {{0, 4}}, [](int, int) { return 1; }},
      {"DC 4: float rounds 0.5 to even", {3}, {{0, 4}}, [](int, int) { return 0; }},
      {"DC 4: integer row rounders", {1, 2, 5}, {{0, 4}}, [](int r, int) { return kDc4IntegerRows[r]; }},
      {"coefficient 63 = 1 alone is empty", {3, 4}, {{63, 1}}, [](int, int) { return 0; }},
      {"all zero stays all zero", {1, 2, 3, 4, 5}, {}, [](int, int) { return 0; }},
      {"reference row with only coefficient 1 is transformed", {4}, {{1, 256}},
       [](int, int c) { return kAc1Columns[c]; }},
  };
  for (const EdgeCase& e : cases) {
    Block in;
    for (const auto& [pos, value] : e.coefficients) in.v[pos] = value;
    for (int variant : e.variants) {
      for (const Impl& impl : Implementations(variant)) {
        const Block out = Apply(impl.fn, in);
        for (int i = 0; i < 64; ++i)
          ASSERT_EQ(out.v[i], e.expected(i / 8, i % 8))
              << e.name << ", variant " << variant << " " << impl.name << ", position " << i;
      }
    }
  }
}

// Rows 3 and 5 saturate to 32767 and -32768 in every column. tp35 then is
// (mulhi(x5, t3) + x3) + x5 = sat(10873 + 32767) - 32768 = -1 in variants 1 and 2 but
// (mulhi(x5, t3) + x5) + x3 = -21895 + 32767 = 10872 in variant 5, so b0 differs and
// row 0 becomes (33 + 0) >> 6 = 0 against (33 + 10873) >> 6 = 170.
TEST(Idct, Variant5DiffersOnlyInTheSaturatingSum) {
  Block in;
  in.v[24] = 32767;
  in.v[40] = -32768;
  for (const Impl& impl : Implementations(1)) EXPECT_EQ(Apply(impl.fn, in).v[0], 0) << impl.name;
  for (const Impl& impl : Implementations(5)) EXPECT_EQ(Apply(impl.fn, in).v[0], 170) << impl.name;
  EXPECT_TRUE(Apply(IdctFor(1), in) == Apply(IdctFor(2), in));

  // With a dozen coefficients up to 300 nothing saturates and the two orders agree
  // (with coefficients near 2047 a tenth of such blocks differ).
  std::mt19937 rng(5);
  for (int n = 0; n < 5000; ++n) {
    Block b;
    for (int k = 0; k < 12; ++k) b.v[rng() % 64] = static_cast<int16_t>(static_cast<int>(rng() % 601) - 300);
    ASSERT_TRUE(Apply(IdctIntegerPlain, b) == Apply(IdctIntegerVariant5Plain, b)) << "block " << n;
  }
}

// A dozen coefficients of magnitude up to 300 anywhere in the block: every integer
// kernel is within 1 of the reference variant once both are clamped to -256..255.
TEST(Idct, IntegerWithinOneOfReference) {
  std::mt19937 rng(1180);
  for (int n = 0; n < 5000; ++n) {
    Block in;
    for (int k = 0; k < 12; ++k) in.v[rng() % 64] = static_cast<int16_t>(static_cast<int>(rng() % 601) - 300);
    const Block ref = Apply(IdctReference, in);
    for (int variant : {1, 5}) {
      for (const Impl& impl : Implementations(variant)) {
        const Block out = Apply(impl.fn, in);
        for (int i = 0; i < 64; ++i) {
          const int got = std::clamp<int>(out.v[i], -256, 255);
          ASSERT_LE(std::abs(got - ref.v[i]), 1)
              << "variant " << variant << " " << impl.name << ", block " << n << ", position " << i;
        }
      }
    }
  }
}

// iDCT_Algorithm 0 and values outside 1..5 leave the coefficients as they are.
TEST(Idct, NoTransformOutsideTheAlgorithms) {
  Block in;
  for (int i = 0; i < 64; ++i) in.v[i] = static_cast<int16_t>(i * 37 - 900);
  for (int algorithm : {0, -1, 6, 100}) EXPECT_TRUE(Apply(IdctFor(algorithm), in) == in) << algorithm;
}

// The fused entries of every algorithm (dispatched, and the plain ones through the
// table without processor flags) equal the in-place transform plus the clamp, reach
// both ends of the clamp, leave the pixels outside the 8 x 8 area alone and clear
// the block. Rows of DC +-2048 give +-256 before the bias, so put and add hit 0
// and 255 on the bright and dark halves.
TEST(Idct, FusedPutAndAdd) {
  constexpr ptrdiff_t kPitch = 11;
  Block in;
  in.v[0] = 2048;
  in.v[8] = 700;    // rows differ: the top half brighter
  in.v[1] = -300;   // columns differ
  in.v[27] = 33;
  const IdctAddKernels plain = IdctAddKernelsFor(ProcessorFlags{});
  for (int algorithm : {0, 1, 2, 3, 4, 5, 7}) {
    const int v = algorithm >= 1 && algorithm <= 5 ? algorithm : 0;
    const Block out = Apply(IdctFor(algorithm), in);
    for (const bool add : {false, true}) {
      for (const IdctAddFn fn : {add ? IdctAddFor(algorithm) : IdctPutFor(algorithm), add ? plain.add[v] : plain.put[v]}) {
        uint8_t pix[8 * kPitch];
        for (int i = 0; i < 8 * kPitch; ++i) pix[i] = static_cast<uint8_t>(i * 29);
        uint8_t want[8 * kPitch];
        std::memcpy(want, pix, sizeof pix);
        bool high = false;
        for (int r = 0; r < 8; ++r)
          for (int c = 0; c < 8; ++c) {
            uint8_t& w = want[r * kPitch + c];
            const int value = out.v[r * 8 + c] + (add ? w : 128);
            w = static_cast<uint8_t>(std::clamp(value, 0, 255));
            high |= value > 255;
          }
        if (v != 0) {
          EXPECT_TRUE(high) << algorithm;
        }
        Block block = in;
        fn(block.v, pix, kPitch);
        EXPECT_EQ(std::memcmp(pix, want, sizeof pix), 0) << "algorithm " << algorithm << (add ? " add" : " put");
        EXPECT_TRUE(block == Block{}) << "block not cleared, algorithm " << algorithm;
      }
    }
  }
  // Negative DC: everything below 0 before the clamp in put.
  Block dark;
  dark.v[0] = -2048;
  for (int algorithm = 1; algorithm <= 5; ++algorithm) {
    uint8_t pix[64];
    std::memset(pix, 77, sizeof pix);
    Block b = dark;
    IdctPutFor(algorithm)(b.v, pix, 8);
    for (uint8_t p : pix) ASSERT_EQ(p, 0) << algorithm;
  }
}

// IEEE Std 1180-1990: random pixel blocks, forward DCT in double precision rounded
// and clipped to -2048..2047, then the IDCT under test against an exact IDCT, both
// rounded and clipped to -256..255.

// The standard's generator: a 32-bit linear congruential sequence from 1, scaled
// to -low..high.
class Ieee1180Random {
 public:
  int Next(int low, int high) {
    state_ = state_ * 1103515245u + 12345u;
    const double x = static_cast<double>(state_ & 0x7FFFFFFEu) / static_cast<double>(0x7FFFFFFF);
    return static_cast<int>(x * (low + high + 1)) - low;
  }

 private:
  uint32_t state_ = 1;
};

struct Cosines {
  long double c[8][8];  // c[k][n] = s(k) cos((2n + 1) k pi / 16)
  Cosines() {
    const long double pi = 3.141592653589793238462643383279502884L;
    for (int k = 0; k < 8; ++k)
      for (int n = 0; n < 8; ++n) c[k][n] = (k == 0 ? std::sqrt(0.125L) : 0.5L) * std::cos((2 * n + 1) * k * pi / 16);
  }
};

const Cosines& Cos() {
  static const Cosines c;
  return c;
}

// out[i][j] = sum over u, v of in[u][v] c[u][i] c[v][j] (inverse) or
// out[u][v] = sum over i, j of in[i][j] c[u][i] c[v][j] (forward), separably.
void Transform2d(const long double* in, long double* out, bool inverse) {
  const auto& c = Cos().c;
  long double tmp[64];
  for (int r = 0; r < 8; ++r)
    for (int k = 0; k < 8; ++k) {
      long double s = 0;
      for (int m = 0; m < 8; ++m) s += in[r * 8 + m] * (inverse ? c[m][k] : c[k][m]);
      tmp[r * 8 + k] = s;
    }
  for (int col = 0; col < 8; ++col)
    for (int k = 0; k < 8; ++k) {
      long double s = 0;
      for (int m = 0; m < 8; ++m) s += tmp[m * 8 + col] * (inverse ? c[m][k] : c[k][m]);
      out[k * 8 + col] = s;
    }
}

int RoundClip(long double v, int lo, int hi) {
  return static_cast<int>(std::clamp(std::floor(v + 0.5L), static_cast<long double>(lo), static_cast<long double>(hi)));
}

struct Figures {
  double peak_error = 0, peak_mse = 0, overall_mse = 0, peak_mean = 0, overall_mean = 0;
};

struct Run {
  int low, high, sign;
  std::string Name() const {
    char s[48];
    std::snprintf(s, sizeof s, "-%d..%d%s", low, high, sign < 0 ? " negated" : "");
    return s;
  }
};

const std::vector<Run> kRuns = {{256, 255, 1}, {256, 255, -1}, {5, 5, 1}, {5, 5, -1}, {300, 300, 1}, {300, 300, -1}};
constexpr int kBlocks = 10000;

// Figures of each variant (1, 3, 4) for each run, computed once.
const std::map<int, std::vector<Figures>>& Ieee1180Figures() {
  static const std::map<int, std::vector<Figures>> all = [] {
    const std::vector<int> variants = {1, 3, 4};
    std::map<int, std::vector<Figures>> figs;
    for (const Run& run : kRuns) {
      Ieee1180Random rnd;
      std::map<int, std::vector<long>> sum, sum_sq;
      std::map<int, int> peak;
      for (int v : variants) sum[v].assign(64, 0), sum_sq[v].assign(64, 0), peak[v] = 0;
      for (int n = 0; n < kBlocks; ++n) {
        long double pixels[64], coef[64], exact[64];
        for (long double& p : pixels) p = run.sign * rnd.Next(run.low, run.high);
        Transform2d(pixels, coef, false);
        Block in;
        for (int i = 0; i < 64; ++i) in.v[i] = static_cast<int16_t>(RoundClip(coef[i], -2048, 2047));
        long double in_ld[64];
        for (int i = 0; i < 64; ++i) in_ld[i] = in.v[i];
        Transform2d(in_ld, exact, true);
        for (int v : variants) {
          const Block out = Apply(IdctFor(v), in);
          for (int i = 0; i < 64; ++i) {
            const int e = std::clamp<int>(out.v[i], -256, 255) - RoundClip(exact[i], -256, 255);
            sum[v][i] += e;
            sum_sq[v][i] += e * e;
            peak[v] = std::max(peak[v], std::abs(e));
          }
        }
      }
      for (int v : variants) {
        Figures f;
        f.peak_error = peak[v];
        long total = 0, total_sq = 0;
        for (int i = 0; i < 64; ++i) {
          f.peak_mse = std::max(f.peak_mse, static_cast<double>(sum_sq[v][i]) / kBlocks);
          f.peak_mean = std::max(f.peak_mean, std::abs(static_cast<double>(sum[v][i])) / kBlocks);
          total += sum[v][i];
          total_sq += sum_sq[v][i];
        }
        f.overall_mse = static_cast<double>(total_sq) / (64.0 * kBlocks);
        f.overall_mean = std::abs(static_cast<double>(total)) / (64.0 * kBlocks);
        figs[v].push_back(f);
      }
    }
    return figs;
  }();
  return all;
}

// The standard's limits.
constexpr double kPeakError = 1, kPeakMse = 0.06, kOverallMse = 0.02, kPeakMean = 0.015, kOverallMean = 0.0015;

struct Limits {
  bool peak_error = true, peak_mse = true, overall_mse = true, peak_mean = true, overall_mean = true;
};

void CheckIeee1180(int variant, const Limits& must) {
  const std::vector<Figures>& figs = Ieee1180Figures().at(variant);
  std::printf("IEEE 1180, iDCT_Algorithm %d   peak err  peak mse  all mse   peak mean all mean\n", variant);
  for (size_t r = 0; r < kRuns.size(); ++r) {
    const Figures& f = figs[r];
    std::printf("  %-20s %9.0f %9.4f %9.4f %9.4f %9.5f\n", kRuns[r].Name().c_str(), f.peak_error, f.peak_mse,
                f.overall_mse, f.peak_mean, f.overall_mean);
    char key[64], value[128];
    std::snprintf(key, sizeof key, "ieee1180_variant%d_%d_%d%s", variant, kRuns[r].low, kRuns[r].high,
                  kRuns[r].sign < 0 ? "_negated" : "");
    std::snprintf(value, sizeof value, "ppe=%g pmse=%.4f omse=%.4f pme=%.4f ome=%.5f", f.peak_error, f.peak_mse,
                  f.overall_mse, f.peak_mean, f.overall_mean);
    ::testing::Test::RecordProperty(key, value);
    const std::string run = kRuns[r].Name();
    if (must.peak_error) {
      EXPECT_LE(f.peak_error, kPeakError) << run;
    }
    if (must.peak_mse) {
      EXPECT_LE(f.peak_mse, kPeakMse) << run;
    }
    if (must.overall_mse) {
      EXPECT_LE(f.overall_mse, kOverallMse) << run;
    }
    if (must.peak_mean) {
      EXPECT_LE(f.peak_mean, kPeakMean) << run;
    }
    if (must.overall_mean) {
      EXPECT_LE(f.overall_mean, kOverallMean) << run;
    }
  }
}

TEST(Ieee1180, Reference) { CheckIeee1180(4, Limits{}); }
TEST(Ieee1180, Float) { CheckIeee1180(3, Limits{}); }
// The integer variant meets every limit too (peak error 1, the rest well inside).
TEST(Ieee1180, Integer) { CheckIeee1180(1, Limits{}); }

}  // namespace
}  // namespace tessaly
