// The sample-rate converter against a direct reading of its definition: every
// output frame is the sum of the inputs within N grid points of it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

#include "audio/src/sample_rate.h"

namespace tessaly {
namespace {

using Frames = std::vector<int16_t>;  // interleaved left, right

// Output frames the definition gives for `in` followed by silence, for every output
// whose window ends before frame `released`.
Frames Reference(const std::vector<double>& T, int N, const Frames& in, int64_t released) {
  const int64_t frames = static_cast<int64_t>(in.size() / 2);
  Frames out;
  for (int64_t i = 0;; ++i) {
    const int64_t p = 160 * i;
    const int64_t last = (p + N) / 147;  // the last input within N
    if (last >= released) break;
    int64_t first = p - N >= 0 ? (p - N + 146) / 147 : -((N - p) / 147);
    double l = 0, r = 0;
    for (int64_t j = first; j <= last; ++j) {
      const double c = T[static_cast<size_t>(std::llabs(147 * j - p))];
      const bool inside = j >= 0 && j < frames;
      l += (inside ? in[2 * j] : 0) * c;
      r += (inside ? in[2 * j + 1] : 0) * c;
    }
    for (double v : {l, r}) {
      const double x = std::nearbyint(v);
      out.push_back(static_cast<int16_t>(x > 32767 ? 32767 : x < -32768 ? -32768 : x));
    }
  }
  return out;
}

// Runs the converter over `in` (fed in pieces of `piece` bytes) and SrcFlush.
Frames Convert(int precision, const Frames& in, size_t piece, int32_t* peak = nullptr, SrcState* state = nullptr,
               int threads = 1) {
  SrcState local;
  SrcState& s = state ? *state : local;
  SrcInit(s, precision, SrcKernelsPlain(), threads);
  std::FILE* f = std::tmpfile();
  int32_t level = 1;
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(in.data());
  const size_t total = in.size() * 2;
  for (size_t at = 0; at < total; at += piece)
    EXPECT_TRUE(SrcFeed(s, f, bytes + at, static_cast<int64_t>(std::min(piece, total - at)), level));
  EXPECT_TRUE(SrcFlush(s, f, level));
  Frames out(static_cast<size_t>(std::ftell(f)) / 2);
  std::rewind(f);
  EXPECT_EQ(std::fread(out.data(), 2, out.size(), f), out.size());
  std::fclose(f);
  if (peak) *peak = level;
  return out;
}

Frames Noise(size_t frames, uint32_t seed) {
  std::mt19937 rng(seed);
  Frames v(frames * 2);
  for (size_t i = 0; i < v.size(); ++i) {
    // Noise, with a stretch of full-scale square wave that overshoots and saturates.
    const size_t frame = i / 2;
    v[i] = frame >= 9000 && frame < 12000 ? (frame / 240 % 2 ? 32767 : -32768)
                                          : static_cast<int16_t>(static_cast<int32_t>(rng() % 65536) - 32768);
  }
  return v;
}

TEST(SampleRate, EveryOutputIsTheWeightedSumOfItsWindowAtEveryPrecision) {
  // 40000 frames: across the ring's wrap, with the flush padding the last half.
  const Frames in = Noise(40000, 7);
  for (int precision = 1; precision <= 4; ++precision) {
    const SrcParameters p = SrcParametersFor(precision);
    const std::vector<double> T = SrcCoefficients(p);
    // Fed in odd pieces: partial frames wait for the next call.
    const Frames got = Convert(precision, in, 4099);
    const Frames want = Reference(T, p.N, in, 3 * kSrcHalfFrames);
    ASSERT_EQ(got.size(), want.size()) << precision;
    size_t differing = 0;
    for (size_t i = 0; i < got.size(); ++i) differing += got[i] != want[i];
    EXPECT_EQ(differing, 0u) << "precision " << precision;
    // Shared between threads, every frame is still computed alone.
    int32_t peak1 = 0, peak4 = 0;
    Convert(precision, in, 4099, &peak1);
    EXPECT_EQ(Convert(precision, in, 65536, &peak4, nullptr, 4), got) << precision;
    EXPECT_EQ(peak4, peak1);
  }
}

TEST(SampleRate, TheFirstOutputFrameIsCentredOnInputZero) {
  Frames in(2 * 1000);
  for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<int16_t>((i * 7919) % 20000 - 10000);
  for (int precision = 1; precision <= 4; ++precision) {
    const SrcParameters p = SrcParametersFor(precision);
    const std::vector<double> T = SrcCoefficients(p);
    double l = 0, r = 0;
    for (int j = 0; j <= p.N / 147; ++j) l += in[2 * j] * T[147 * j], r += in[2 * j + 1] * T[147 * j];
    const Frames out = Convert(precision, in, 65536);
    EXPECT_EQ(out[0], std::nearbyint(l)) << precision;
    EXPECT_EQ(out[1], std::nearbyint(r)) << precision;
  }
}

TEST(SampleRate, FlushPadsTheHalfAndOutputsTheDecayBeyondTheDeclaredSize) {
  struct Case { int64_t frames; int64_t released; } cases[] = {
      {16384, 32768},  // a whole half: the flush pads the whole second half
      {20000, 32768},
      {1, 16384},
      {0, 16384},
  };
  for (const Case& c : cases) {
    SrcState s;
    const Frames out = Convert(4, Frames(static_cast<size_t>(2 * c.frames), 1000), 65536, nullptr, &s);
    const int N = SrcParametersFor(4).N;
    // Outputs i with (160 i + N) / 147 < released.
    const int64_t want = (147 * c.released - N + 159) / 160;
    EXPECT_EQ(static_cast<int64_t>(out.size() / 2), want) << c.frames;
    EXPECT_EQ(s.available, c.released);
    EXPECT_GT(static_cast<int64_t>(out.size()) * 2, SrcDeclaredBytes(c.frames * 4)) << c.frames;
  }
  EXPECT_EQ(SrcDeclaredBytes(7680), 7056);
  EXPECT_EQ(SrcDeclaredBytes(65536 * 3), 180633 / 4 * 4);
}

TEST(SampleRate, AConstantStaysConstantAndEveryPhaseHasUnitGain) {
  for (int precision = 1; precision <= 4; ++precision) {
    SrcState s;
    SrcInit(s, precision, SrcKernelsPlain());
    for (int p = 0; p < kSrcPhases; ++p) {
      double sum = 0;
      for (int k = 0; k < s.taps[p]; ++k) sum += s.rows[static_cast<size_t>(p * s.row_stride + k)];
      EXPECT_NEAR(sum, 1.0, 1e-5) << "precision " << precision << " phase " << p;
    }
    const int frames = 40000;
    const Frames out = Convert(precision, Frames(2 * frames, 10000), 65536);
    // Past the start and before the end, where the window lies within the input.
    const int edge = SrcParametersFor(precision).N / 160 + 2;
    for (int i = edge; i < frames * 147 / 160 - edge; ++i) {
      ASSERT_EQ(out[2 * i], 10000) << "precision " << precision << " frame " << i;
      ASSERT_EQ(out[2 * i + 1], 10000) << "precision " << precision << " frame " << i;
    }
  }
}

TEST(SampleRate, ThePeakComesFromTheConvertedValues) {
  // One impulse of 30000 on the left: the output's largest value is the impulse
  // times the largest tap that meets it, not the input's 30000.
  Frames in(2 * 5000, 0);
  in[2 * 2000] = 30000;
  in[2 * 3000 + 1] = -20000;
  int32_t peak = 0;
  const Frames out = Convert(3, in, 65536, &peak);
  int32_t want = 1;
  for (int16_t v : out) want = std::max(want, std::abs(int32_t{v}));
  EXPECT_EQ(peak, want);
  EXPECT_LT(peak, 30000);
  EXPECT_GT(peak, 10000);
}

TEST(SampleRate, BesselSeriesAndCoefficients) {
  EXPECT_DOUBLE_EQ(BesselI0(0.0), 1.0);
  EXPECT_NEAR(BesselI0(10.0), 2815.716628466254, 1e-6);
  const SrcParameters p = SrcParametersFor(4);
  const std::vector<double> T = SrcCoefficients(p);
  ASSERT_EQ(T.size(), 32768u);
  EXPECT_DOUBLE_EQ(T[0], 21600.0 * 294 / 7056000);
  // The window reaches 1 / I0(10) at the ends.
  const double theta = 2 * M_PI * 32767 * 21600.0 / 7056000;
  EXPECT_NEAR(T[32767], T[0] * std::sin(theta) / theta / BesselI0(10.0), 1e-18);
  const int want_n[5] = {0, 4095, 12287, 24575, 32767};
  for (int q = 1; q <= 4; ++q) EXPECT_EQ(SrcParametersFor(q).N, want_n[q]);
}

}  // namespace
}  // namespace tessaly
