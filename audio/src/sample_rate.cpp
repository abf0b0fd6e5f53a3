#include "audio/src/sample_rate.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

namespace tessaly {

namespace {

constexpr double kGrid = 7056000.0;
// Frames repeated after the end of the double rings: the longest window, padded.
constexpr int kMaxRow = (2 * (32767 / 147) + 1 + kSrcRowAlign - 1) / kSrcRowAlign * kSrcRowAlign;

int64_t RingIndex(int64_t j) { return ((j % kSrcRingFrames) + kSrcRingFrames) % kSrcRingFrames; }

int16_t RoundSample(double v) {
  // Nearest, halves to even (the default rounding mode), then saturated.
  const double r = std::nearbyint(v);
  if (r >= 32767.0) return 32767;
  if (r <= -32768.0) return -32768;
  return static_cast<int16_t>(r);
}

void BuildRows(SrcState& s) {
  const int N = s.params.N;
  s.row_stride = kMaxRow;
  s.rows.assign(static_cast<size_t>(kSrcPhases) * s.row_stride, 0.0);
  for (int p = 0; p < kSrcPhases; ++p) {
    const int n = -p;
    const int taps = (2 * N + n) / 147 + 1;
    double* row = s.rows.data() + static_cast<size_t>(p) * s.row_stride;
    for (int k = 0; k < taps; ++k) row[k] = s.T[static_cast<size_t>(std::abs(n + N - 147 * k))];
    s.taps[p] = taps;
    s.lens[p] = (taps + kSrcRowAlign - 1) / kSrcRowAlign * kSrcRowAlign;
  }
}

}  // namespace

SrcParameters SrcParametersFor(int src_precision) {
  switch (src_precision) {
    case 1: return {19400.0, 4095};
    case 2: return {21200.0, 12287};
    case 3: return {21400.0, 24575};
    default: return {21600.0, 32767};
  }
}

double BesselI0(double x) {
  double sum = 1.0, t = 1.0;
  for (int k = 1;; ++k) {
    t = t * (x / 2.0) / k;
    if (!(t > 1e-10)) break;
    sum += t * t;
  }
  return sum;
}

std::vector<double> SrcCoefficients(const SrcParameters& p) {
  const int N = p.N;
  std::vector<double> T(static_cast<size_t>(N) + 1);
  const double h0 = p.fc * 294.0 / kGrid;
  const double i0_beta = BesselI0(10.0);
  T[0] = h0;
  for (int i = 1; i <= N; ++i) {
    const double theta = 2.0 * M_PI * i * p.fc / kGrid;
    const double r = static_cast<double>(i) / N;
    const double w = BesselI0(10.0 * std::sqrt(1.0 - r * r)) / i0_beta;
    T[static_cast<size_t>(i)] = h0 * std::sin(theta) / theta * w;
  }
  return T;
}

void SrcInit(SrcState& s, int src_precision, const SrcKernels& kernels) {
  s.params = SrcParametersFor(src_precision);
  s.T = SrcCoefficients(s.params);
  BuildRows(s);
  s.ring.assign(static_cast<size_t>(kSrcRingFrames) * 2, 0);
  s.left.assign(static_cast<size_t>(kSrcRingFrames + kMaxRow), 0.0);
  s.right.assign(static_cast<size_t>(kSrcRingFrames + kMaxRow), 0.0);
  s.out.assign(static_cast<size_t>(kSrcHalfFrames) * 2, 0);
  s.write_index = 0;
  s.available = 0;
  const int N = s.params.N;
  s.b = -(N / 147);
  s.n = -(N % 147);
  s.a = N / 147;
  s.m = N % 147;
  s.partial_fill = 0;
  s.frames_out = 0;
  s.kernels = kernels;
}

void SrcInit(SrcState& s, int src_precision) { SrcInit(s, src_precision, SrcKernelsFor(DetectProcessor())); }

bool SrcProcessHalf(SrcState& s, std::FILE* out, int32_t& peak) {
  // The half being released, as doubles (and repeated past the end when it is the
  // first half).
  const int start = static_cast<int>(RingIndex(s.available));
  for (int i = start; i < start + kSrcHalfFrames; ++i) {
    s.left[static_cast<size_t>(i)] = s.ring[2 * static_cast<size_t>(i)];
    s.right[static_cast<size_t>(i)] = s.ring[2 * static_cast<size_t>(i) + 1];
  }
  if (start == 0) {
    std::copy_n(s.left.begin(), kMaxRow, s.left.begin() + kSrcRingFrames);
    std::copy_n(s.right.begin(), kMaxRow, s.right.begin() + kSrcRingFrames);
  }
  s.available += kSrcHalfFrames;

  int16_t* o = s.out.data();
  int count = 0;
  int32_t level = peak;
  const SrcDotFn dot = s.kernels.dot;
  while (s.a < s.available) {
    const int p = -s.n;
    const size_t j = static_cast<size_t>(RingIndex(s.b));
    double sums[2];
    dot(s.left.data() + j, s.right.data() + j, s.rows.data() + static_cast<size_t>(p) * s.row_stride, s.lens[p], sums);
    const int16_t l = RoundSample(sums[0]), r = RoundSample(sums[1]);
    level = std::max({level, std::abs(int32_t{l}), std::abs(int32_t{r})});
    o[2 * count] = l;
    o[2 * count + 1] = r;
    ++count;
    // 160 grid points on.
    s.n += 13;
    s.b += 1;
    if (s.n > 0) {
      s.n -= 147;
      s.b += 1;
    }
    s.a += 1;
    s.m += 13;
    if (s.m >= 147) {
      s.m -= 147;
      s.a += 1;
    }
  }
  peak = level;
  s.frames_out += count;
  return count == 0 || std::fwrite(o, 4, static_cast<size_t>(count), out) == static_cast<size_t>(count);
}

bool SrcFeed(SrcState& s, std::FILE* out, const uint8_t* bytes, int64_t count, int32_t& peak) {
  bool ok = true;
  uint8_t* ring = reinterpret_cast<uint8_t*>(s.ring.data());
  auto advance = [&](int frames) {
    s.write_index += frames;
    if (s.write_index == kSrcHalfFrames || s.write_index == kSrcRingFrames) {
      ok = SrcProcessHalf(s, out, peak) && ok;
      if (s.write_index == kSrcRingFrames) s.write_index = 0;
    }
  };
  // A frame begun by the previous call.
  while (s.partial_fill > 0 && count > 0) {
    s.partial[s.partial_fill++] = *bytes++;
    --count;
    if (s.partial_fill == 4) {
      std::memcpy(ring + static_cast<size_t>(s.write_index) * 4, s.partial, 4);
      s.partial_fill = 0;
      advance(1);
    }
  }
  while (count >= 4) {
    const int room = (s.write_index < kSrcHalfFrames ? kSrcHalfFrames : kSrcRingFrames) - s.write_index;
    const int frames = static_cast<int>(std::min<int64_t>(room, count / 4));
    std::memcpy(ring + static_cast<size_t>(s.write_index) * 4, bytes, static_cast<size_t>(frames) * 4);
    bytes += static_cast<size_t>(frames) * 4;
    count -= int64_t{frames} * 4;
    advance(frames);
  }
  while (count > 0) {
    s.partial[s.partial_fill++] = *bytes++;
    --count;
  }
  return ok;
}

bool SrcFlush(SrcState& s, std::FILE* out, int32_t& peak) {
  const int end = s.write_index < kSrcHalfFrames ? kSrcHalfFrames : kSrcRingFrames;
  std::fill(s.ring.begin() + 2 * static_cast<std::ptrdiff_t>(s.write_index), s.ring.begin() + 2 * static_cast<std::ptrdiff_t>(end),
            int16_t{0});
  s.partial_fill = 0;
  s.write_index = end == kSrcRingFrames ? 0 : end;
  return SrcProcessHalf(s, out, peak);
}

int64_t SrcDeclaredBytes(int64_t input_bytes) {
  return static_cast<int64_t>(static_cast<double>(input_bytes) * 0.91875) & ~int64_t{3};
}

}  // namespace tessaly
