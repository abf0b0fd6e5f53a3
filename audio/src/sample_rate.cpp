/*
 * Converts 16-bit stereo from 48 kHz to 44.1 kHz with a windowed-sinc filter. SrcInit prepares the
 * coefficients, arranged as one row per phase, and clears the ring. SrcFeed packs bytes into the
 * ring and calls SrcProcessHalf whenever a half fills; that copies the half to doubles, computes
 * the outputs whose windows are now complete, in chunks shared among threads, and writes them.
 * SrcFlush pads the current half with zeros to bring out the tail. The order is init, feeds, then
 * flush.
 */
#include "audio/src/sample_rate.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <functional>

#include "platform/thread_pool.h"
#include "project/setting_codes.h"

namespace tessaly {

SrcState::SrcState() = default;
SrcState::~SrcState() = default;

namespace {

// Below this many output frames a release is not worth sharing.
constexpr int kShareFrames = 1024;

// The rate at which both streams fall on whole positions: 48000 x 147 = 44100 x 160. Input frames
// lie 147 steps apart, output frames 160.
constexpr double kGrid = 7056000.0;
// Frames repeated after the end of the double rings: the longest window, padded.
constexpr int kMaxRow = (2 * (32767 / 147) + 1 + kSrcRowAlign - 1) / kSrcRowAlign * kSrcRowAlign;

// Rounds toward minus infinity, as positions before the first frame need: -1 over 147 gives -1,
// not 0.
constexpr int64_t FloorDiv(int64_t x, int64_t d) { return x >= 0 ? x / d : -((-x + d - 1) / d); }

// j mod 32768 for any j, negative ones included (two's complement).
int64_t RingIndex(int64_t j) { return j & (kSrcRingFrames - 1); }


// Row p serves outputs whose window starts p steps before its first input. The distance from the
// centre indexes T by absolute value because the filter is symmetric and only one side is stored.
// With N = 4095, row 0 has 8190 / 147 + 1 = 56 taps and row 146 has 55.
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
    case kSrcLow: return {19400.0, 4095};
    case kSrcMid: return {21200.0, 12287};
    case kSrcHigh: return {21400.0, 24575};
    default: return {21600.0, 32767};
  }
}

double BesselI0(double x) {
  double sum = 1.0, t = 1.0;
  // Sums the squares of t = (x/2)^k / k!. The negated test also ends the loop on NaN.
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
  // The factor 294 is 2 x 147: an output sums inputs 147 steps apart, so this scale gives a gain
  // near 1 at low frequencies.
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

int SrcDefaultThreads() { return std::min(AvailableProcessors(), 8); }

void SrcInit(SrcState& s, int src_precision, const SrcKernels& kernels, int threads) {
  const SrcParameters p = SrcParametersFor(src_precision);
  // The same precision again gives the same table.
  if (s.T.empty() || p.N != s.params.N || p.fc != s.params.fc) {
    s.params = p;
    s.T = SrcCoefficients(p);
    BuildRows(s);
  }
  s.ring.assign(static_cast<size_t>(kSrcRingFrames) * 2, 0);
  // The zeros are the silence that the first windows read before frame 0, where negative indices
  // wrap to the ring's end.
  s.left.assign(static_cast<size_t>(kSrcRingFrames + kMaxRow), 0.0);
  s.right.assign(static_cast<size_t>(kSrcRingFrames + kMaxRow), 0.0);
  s.out.assign(static_cast<size_t>(kSrcHalfFrames) * 2, 0);
  s.threads = std::clamp(threads, 1, 64);
  s.write_index = 0;
  s.available = 0;
  const int N = s.params.N;
  // The first output is centred on input 0, so its window spans -N..N. N = 4095 gives b = -27, n =
  // -126, a = 27, m = 126.
  s.b = -(N / 147);
  s.n = -(N % 147);
  s.a = N / 147;
  s.m = N % 147;
  s.partial_fill = 0;
  s.frames_out = 0;
  s.kernels = kernels;
}

void SrcInit(SrcState& s, int src_precision) {
  SrcInit(s, src_precision, Src(), SrcDefaultThreads());
}

bool SrcProcessHalf(SrcState& s, std::FILE* out, int32_t& peak) {
  // The half being released, as doubles (and repeated past the end when it is the
  // first half).
  const int start = static_cast<int>(RingIndex(s.available));
  for (int i = start; i < start + kSrcHalfFrames; ++i) {
    s.left[static_cast<size_t>(i)] = s.ring[2 * static_cast<size_t>(i)];
    s.right[static_cast<size_t>(i)] = s.ring[2 * static_cast<size_t>(i) + 1];
  }
  // A window near the ring's end continues at its beginning; the repeated frames let it be read as
  // one contiguous stretch.
  if (start == 0) {
    std::copy_n(s.left.begin(), kMaxRow, s.left.begin() + kSrcRingFrames);
    std::copy_n(s.right.begin(), kMaxRow, s.right.begin() + kSrcRingFrames);
  }
  s.available += kSrcHalfFrames;

  // The output frames whose last input has been released. On the grid, output i
  // of this release lies at P_i = P + 160 i from its first input's position
  // (n = P_i - 147 b, -147 < n <= 0) and at Q_i = Q + 160 i from its last's
  // (m = Q_i - 147 a, 0 <= m < 147).
  const int64_t P = s.n + 147 * s.b, Q = s.m + 147 * s.a;
  const int64_t limit = 147 * s.available - Q;  // outputs while 160 i < limit
  const int count = limit > 0 ? static_cast<int>((limit + 159) / 160) : 0;
  int16_t* o = s.out.data();
  constexpr int kChunk = 256;
  const int chunks = (count + kChunk - 1) / kChunk;
  int32_t chunk_peak[kSrcHalfFrames / kChunk + 1] = {};
  const SrcFrames run{s.left.data(), s.right.data(), s.rows.data(), s.row_stride, s.lens, P};
  // Chunks write separate ranges of o and separate peak entries, so they need no lock.
  const std::function<void(int)> frames = [&](int chunk) {
    const int from = chunk * kChunk, to = std::min(count, from + kChunk);
    s.kernels.frames(run, from, to, o);
    int32_t level = 0;
    for (int i = 2 * from; i < 2 * to; ++i) level = std::max(level, std::abs(int32_t{o[i]}));
    chunk_peak[chunk] = level;
  };
  EngineThreadPool().Run(chunks, count >= kShareFrames ? s.threads : 1, frames);
  for (int c = 0; c < chunks; ++c) peak = std::max(peak, chunk_peak[c]);
  // The counters after the last of them.
  const int64_t P_end = P + 160 * int64_t{count}, Q_end = Q + 160 * int64_t{count};
  // Adding 146 rounds up, which keeps n in -146..0 as the rows require.
  s.b = FloorDiv(P_end + 146, 147);
  s.n = static_cast<int>(P_end - 147 * s.b);
  s.a = FloorDiv(Q_end, 147);
  s.m = static_cast<int>(Q_end - 147 * s.a);
  s.frames_out += count;
  return count == 0 || std::fwrite(o, 4, static_cast<size_t>(count), out) == static_cast<size_t>(count);
}

bool SrcFeed(SrcState& s, std::FILE* out, const uint8_t* bytes, int64_t count, int32_t& peak) {
  bool ok = true;
  uint8_t* ring = reinterpret_cast<uint8_t*>(s.ring.data());
  auto advance = [&](int frames) {
    s.write_index += frames;
    if (s.write_index == kSrcHalfFrames || s.write_index == kSrcRingFrames) {
      // The call stands before && so that it still runs after a failed write; otherwise available
      // would fall behind write_index.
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
    // Stopping at the next half boundary makes write_index land on it exactly, which advance tests
    // for.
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
  // An incomplete last frame is dropped.
  s.partial_fill = 0;
  s.write_index = end == kSrcRingFrames ? 0 : end;
  return SrcProcessHalf(s, out, peak);
}

int64_t SrcDeclaredBytes(int64_t input_bytes) {
  // 0.91875 is 147 / 160. The mask keeps whole 4-byte frames: 1000 bytes give 918, then 916.
  return static_cast<int64_t>(static_cast<double>(input_bytes) * 0.91875) & ~int64_t{3};
}

}  // namespace tessaly
