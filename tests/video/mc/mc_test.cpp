// Prediction rectangles and block adds: the per-sample rules, the claim that the
// single-step averaged rules equal interpolate-then-average, exactness of the SIMD
// four-sample interpolation for every input, the clamps, and the bytes each kernel
// may touch (the sanitizer build turns a stray read into a failure).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "video/mc/motion_comp.h"

namespace tessaly {
namespace {

struct Table {
  const char* name;
  McKernels k;
};

std::vector<Table> Tables() { return {{"plain", McKernelsPlain()}, {"dispatched", Mc()}}; }

// The interpolation of one side as the standard writes it, rounded on its own.
int Interpolate(int xh, int yh, int s, int s1, int sd, int sd1) {
  if (xh && yh) return (s + s1 + sd + sd1 + 2) >> 2;
  if (xh) return (s + s1 + 1) >> 1;
  if (yh) return (s + sd + 1) >> 1;
  return s;
}

struct SampleCase {
  int average, xh, yh, s, s1, sd, sd1, d, want;
};

// One sample's neighbours placed at every position of the rectangle in turn (so
// every SIMD lane and both halves of a two-row register are exercised), in the
// frame (lx = lx2 / 2) and field (lx = lx2) layouts.
TEST(McPredict, PerSampleRules) {
  const SampleCase kCases[] = {
      // Four samples: the pair averages round up twice; the correction takes it back.
      {0, 1, 1, 0, 1, 0, 0, 0, 0},
      {0, 1, 1, 1, 0, 0, 0, 0, 0},
      {0, 1, 1, 0, 1, 2, 2, 0, 1},
      {0, 1, 1, 0, 1, 1, 0, 0, 1},
      {0, 1, 1, 1, 1, 1, 0, 0, 1},
      {0, 1, 1, 255, 255, 255, 254, 0, 255},
      {0, 1, 1, 255, 0, 0, 0, 0, 64},
      {0, 0, 0, 77, 0, 0, 0, 200, 77},
      {0, 1, 0, 254, 255, 0, 0, 0, 255},
      {0, 0, 1, 0, 0, 255, 0, 0, 128},
      {1, 0, 0, 0, 0, 0, 0, 255, 128},
      {1, 0, 0, 255, 0, 0, 0, 0, 128},
      {1, 0, 1, 0, 0, 1, 0, 0, 1},
      {1, 1, 0, 255, 255, 0, 0, 0, 128},
      {1, 1, 0, 0, 1, 0, 0, 0, 1},
      {1, 1, 1, 0, 1, 0, 0, 0, 0},
      {1, 1, 1, 0, 1, 0, 0, 1, 1},
      {1, 1, 1, 255, 255, 255, 255, 255, 255},
      {1, 1, 1, 255, 255, 255, 254, 0, 128},
  };
  constexpr ptrdiff_t kLx2 = 80;
  constexpr int kH = 4;
  std::vector<uint8_t> src(kH * kLx2 + 64), dst(kH * kLx2);
  for (const Table& t : Tables())
    for (const SampleCase& c : kCases)
      for (int wi = 0; wi < 2; ++wi)
        for (const ptrdiff_t lx : {kLx2 / 2, kLx2}) {
          const int w = wi ? 16 : 8;
          for (int r = 0; r < kH; ++r)
            for (int i = 0; i < w; ++i) {
              std::fill(src.begin(), src.end(), 0);
              std::fill(dst.begin(), dst.end(), static_cast<uint8_t>(c.d));
              const ptrdiff_t at = r * kLx2 + i;
              src[at] = static_cast<uint8_t>(c.s);
              src[at + 1] = static_cast<uint8_t>(c.s1);
              src[at + lx] = static_cast<uint8_t>(c.sd);
              src[at + lx + 1] = static_cast<uint8_t>(c.sd1);
              t.k.predict[c.average][c.xh][c.yh][wi](dst.data(), src.data(), lx, kLx2, kH);
              ASSERT_EQ(dst[at], c.want) << t.name << " avg " << c.average << " xh " << c.xh << " yh " << c.yh << " w "
                                         << w << " lx " << lx << " at row " << r << " column " << i;
            }
        }
}

// The averaged rules depend only on the sum of the interpolated samples and on d,
// so running over every sum and every d covers every 8-bit input.
TEST(McPredict, SingleStepAveragingEqualsInterpolateThenAverage) {
  for (int d = 0; d < 256; ++d) {
    for (int q = 0; q <= 510; ++q)
      ASSERT_EQ((q + 2 * d + 3) >> 2, (d + ((q + 1) >> 1) + 1) >> 1) << "pair sum " << q << " d " << d;
    for (int q = 0; q <= 1020; ++q)
      ASSERT_EQ((q + 4 * d + 6) >> 3, (d + ((q + 2) >> 2) + 1) >> 1) << "four-sample sum " << q << " d " << d;
  }
}

// A bidirectional macroblock: forward prediction, then the backward one averaged
// in, gives (f + b + 1) >> 1 of the separately interpolated sides.
TEST(McPredict, ForwardThenAveragedBackward) {
  constexpr ptrdiff_t kLx2 = 96;
  constexpr int kH = 8;
  std::mt19937 rng(7);
  std::vector<uint8_t> fwd(kH * kLx2 + kLx2 + 32), bwd(fwd.size()), dst(kH * kLx2);
  for (const Table& t : Tables())
    for (int plane = 0; plane < 6; ++plane)
      for (const ptrdiff_t lx : {kLx2 / 2, kLx2}) {
        for (size_t i = 0; i < fwd.size(); ++i) {
          fwd[i] = plane == 0 ? 255 : plane == 1 ? static_cast<uint8_t>(i & 1 ? 255 : 0) : static_cast<uint8_t>(rng());
          bwd[i] = plane == 0 ? 0 : plane == 1 ? static_cast<uint8_t>(i & 1 ? 0 : 255) : static_cast<uint8_t>(rng());
        }
        for (int wi = 0; wi < 2; ++wi)
          for (int f = 0; f < 4; ++f)
            for (int b = 0; b < 4; ++b) {
              const int fx = f & 1, fy = f >> 1, bx = b & 1, by = b >> 1;
              t.k.predict[0][fx][fy][wi](dst.data(), fwd.data(), lx, kLx2, kH);
              t.k.predict[1][bx][by][wi](dst.data(), bwd.data(), lx, kLx2, kH);
              for (int r = 0; r < kH; ++r)
                for (int i = 0; i < (wi ? 16 : 8); ++i) {
                  const ptrdiff_t at = r * kLx2 + i;
                  const auto side = [&](const std::vector<uint8_t>& p, int xh, int yh) {
                    return Interpolate(xh, yh, p[at], p[at + 1], p[at + lx], p[at + lx + 1]);
                  };
                  ASSERT_EQ(dst[at], (side(fwd, fx, fy) + side(bwd, bx, by) + 1) >> 1)
                      << t.name << " plane " << plane << " lx " << lx << " w " << (wi ? 16 : 8) << " forward xh/yh "
                      << fx << fy << " backward " << bx << by << " at " << r << "," << i;
                }
            }
      }
}

// Every (s, s1, sd, sd1) through the dispatched four-sample kernels. A cyclic
// sequence holding every ordered byte pair once gives (s, s1) at position q and
// (sd, sd1) at q + lx; covering every q of one period for every lx in 0..65535
// meets each of the 2^32 combinations. Three runs: 16 wide with rows side by
// side (lx2 = 16), 8 wide averaged with a pseudo-random d at every sample, and
// 16 wide with lx == lx2 (the field layout, whose kernel carries the lower line
// over to the next row); in the last one rectangles overlap, which is harmless
// without averaging since every write of a position writes the same value.
#if defined(__SANITIZE_ADDRESS__)
#define TESSALY_MC_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TESSALY_MC_SANITIZED 1
#endif
#endif

TEST(McPredict, FourSampleInterpolationExactForEveryInput) {
  constexpr int kPeriod = 65536;
#if defined(TESSALY_MC_SANITIZED)
  // The sanitizer build looks for stray accesses, not arithmetic: every 97th lx.
  constexpr ptrdiff_t kLxStep = 97;
#else
  constexpr ptrdiff_t kLxStep = 1;
#endif
  std::vector<uint8_t> seq;
  seq.reserve(kPeriod);
  for (int a = 0; a < 256; ++a) {
    seq.push_back(static_cast<uint8_t>(a));
    for (int b = a + 1; b < 256; ++b) {
      seq.push_back(static_cast<uint8_t>(a));
      seq.push_back(static_cast<uint8_t>(b));
    }
  }
  ASSERT_EQ(seq.size(), size_t{kPeriod});
  std::vector<uint8_t> src(6 * kPeriod + 64);
  for (size_t i = 0; i < src.size(); ++i) src[i] = seq[i % kPeriod];
  std::vector<bool> seen(kPeriod);
  for (int q = 0; q < kPeriod; ++q) seen[src[q] << 8 | src[q + 1]] = true;
  ASSERT_EQ(std::count(seen.begin(), seen.end(), true), kPeriod);

  std::vector<uint16_t> pair(2 * kPeriod);
  for (size_t i = 0; i < pair.size(); ++i) pair[i] = static_cast<uint16_t>(src[i] + src[i + 1]);
  std::vector<uint8_t> noise(2 * kPeriod);
  std::mt19937 rng(11);
  for (uint8_t& v : noise) v = static_cast<uint8_t>(rng());

  struct Run {
    int average, wi;
    bool field;
  };
  const McKernels& k = Mc();
  std::vector<uint8_t> out(5 * kPeriod + 64), want(kPeriod);
  for (const Run& run : {Run{0, 1, false}, Run{1, 0, false}, Run{0, 1, true}}) {
    const PredictFn f = k.predict[run.average][1][1][run.wi];
    const int w = run.wi ? 16 : 8;
    for (ptrdiff_t lx = 0; lx < kPeriod; lx += kLxStep) {
      const uint8_t* d = noise.data() + (lx * 7919) % kPeriod;
      if (run.average) std::memcpy(out.data(), d, kPeriod);
      if (!run.field) {
        for (int q = 0; q < kPeriod; q += w * 16) f(out.data() + q, src.data() + q, lx, w, 16);
      } else if (lx == 0) {
        for (int q = 0; q < kPeriod; q += 16) f(out.data() + q, src.data() + q, 0, 0, 4);
      } else {
        // Four rows lx apart from base + j cover [base, base + 4 lx).
        for (ptrdiff_t base = 0; base < kPeriod; base += 4 * lx)
          for (ptrdiff_t j = 0; j < lx; j += 16) f(out.data() + base + j, src.data() + base + j, lx, lx, 4);
      }
      const uint16_t* below = pair.data() + lx;
      if (run.average) {
        for (int i = 0; i < kPeriod; ++i) want[i] = static_cast<uint8_t>((pair[i] + below[i] + 4 * d[i] + 6) >> 3);
      } else {
        for (int i = 0; i < kPeriod; ++i) want[i] = static_cast<uint8_t>((pair[i] + below[i] + 2) >> 2);
      }
      if (std::memcmp(out.data(), want.data(), kPeriod) != 0) {
        int i = 0;
        while (out[i] == want[i]) ++i;
        FAIL() << "avg " << run.average << " w " << w << (run.field ? " field" : "") << " lx " << lx << ": s "
               << int(src[i]) << " s1 " << int(src[i + 1]) << " sd " << int(src[i + lx]) << " sd1 "
               << int(src[i + lx + 1]) << " d " << int(d[i]) << " gives " << int(out[i]) << ", want "
               << int(want[i]);
      }
    }
  }
}

TEST(McAddBlock, ClampsExactlyForEveryBlockValue) {
  struct Case {
    int pred, v, intra, inter;
  };
  const Case kCases[] = {
      {0, 200, 255, 200},     {0, -200, 0, 0},       {255, -200, 0, 55},    {0, 127, 255, 127},
      {0, 128, 255, 128},     {0, -128, 0, 0},       {0, -129, 0, 0},       {0, 0, 128, 0},
      {255, 32767, 255, 255}, {0, 32767, 255, 255},  {255, -32768, 0, 0},   {0, -32768, 0, 0},
      {100, -100, 28, 0},     {100, -101, 27, 0},    {100, 155, 255, 255},  {100, 156, 255, 255},
      {254, 1, 129, 255},     {255, 1, 129, 255},    {1, -1, 127, 0},       {128, 32640, 255, 255},
      {127, -32641, 0, 0},    {255, -255, 0, 0},     {200, 32700, 255, 255}, {3, -32767, 0, 0},
  };
  constexpr ptrdiff_t kPitch = 11;
  constexpr int kN = sizeof kCases / sizeof kCases[0];
  for (const Table& t : Tables())
    for (int shift = 0; shift < kN; ++shift) {
      std::vector<uint8_t> dst(8 * kPitch + 3, 0x5A), pred;
      int16_t block[64];
      for (int j = 0; j < 64; ++j) {
        const Case& c = kCases[(j + shift) % kN];
        dst[3 + (j / 8) * kPitch + j % 8] = static_cast<uint8_t>(c.pred);
        block[j] = static_cast<int16_t>(c.v);
      }
      pred = dst;
      for (int inter = 0; inter < 2; ++inter) {
        dst = pred;
        (inter ? t.k.add_inter : t.k.add_intra)(dst.data() + 3, kPitch, block);
        for (size_t at = 0; at < dst.size(); ++at) {
          const ptrdiff_t rel = static_cast<ptrdiff_t>(at) - 3;
          if (rel < 0 || rel % kPitch >= 8 || rel / kPitch >= 8) {
            ASSERT_EQ(dst[at], 0x5A) << t.name << " wrote outside the block at " << at;
            continue;
          }
          const Case& c = kCases[(rel / kPitch * 8 + rel % kPitch + shift) % kN];
          ASSERT_EQ(dst[at], inter ? c.inter : c.intra)
              << t.name << (inter ? " inter" : " intra") << " pred " << c.pred << " v " << c.v;
        }
      }
    }
}

// Source and destination are exactly the size of what a kernel may touch, the
// rectangle ending on the last byte; lines between rectangle rows must stay as
// they were.
TEST(McKernels, TouchOnlyTheirRectangle) {
  std::mt19937 rng(3);
  for (const Table& t : Tables())
    for (int a = 0; a < 2; ++a)
      for (int xh = 0; xh < 2; ++xh)
        for (int yh = 0; yh < 2; ++yh)
          for (int wi = 0; wi < 2; ++wi)
            for (int h : {4, 8, 16})
              for (bool frame : {true, false}) {
                const int w = wi ? 16 : 8;
                const ptrdiff_t pitch = w + 5, lx2 = 2 * pitch, lx = frame ? pitch : lx2;
                const size_t src_size = static_cast<size_t>((h - 1) * lx2 + (yh ? lx : 0) + w + xh);
                const size_t dst_size = static_cast<size_t>((h - 1) * lx2 + w);
                std::unique_ptr<uint8_t[]> src(new uint8_t[src_size]);
                std::unique_ptr<uint8_t[]> dst(new uint8_t[dst_size]);
                for (size_t i = 0; i < src_size; ++i) src[i] = static_cast<uint8_t>(rng());
                for (size_t i = 0; i < dst_size; ++i) dst[i] = static_cast<uint8_t>(rng());
                std::vector<uint8_t> before(dst.get(), dst.get() + dst_size);
                t.k.predict[a][xh][yh][wi](dst.get(), src.get(), lx, lx2, h);
                for (size_t i = 0; i < dst_size; ++i) {
                  if (static_cast<ptrdiff_t>(i) % lx2 < w) continue;
                  ASSERT_EQ(dst[i], before[i]) << t.name << " avg " << a << " xh " << xh << " yh " << yh << " " << w
                                               << "x" << h << " wrote between rows at " << i;
                }
              }
  for (const Table& t : Tables())
    for (AddBlockFn f : {t.k.add_intra, t.k.add_inter}) {
      constexpr ptrdiff_t kPitch = 13;
      std::unique_ptr<uint8_t[]> dst(new uint8_t[7 * kPitch + 8]());
      std::unique_ptr<int16_t[]> block(new int16_t[64]);
      for (int j = 0; j < 64; ++j) block[j] = static_cast<int16_t>(rng());
      f(dst.get(), kPitch, block.get());
      for (ptrdiff_t i = 0; i < 7 * kPitch + 8; ++i) {
        if (i % kPitch < 8) continue;
        ASSERT_EQ(dst[i], 0) << t.name << " add wrote between rows at " << i;
      }
    }
}

}  // namespace
}  // namespace tessaly
