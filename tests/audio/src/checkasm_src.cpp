// Sample-rate converter kernels against the plain version, on the converter's own
// coefficient rows at every precision and phase: random samples, full-scale
// extremes and silence. Summation in another order may move a sum by a few units
// in its last place, so the sums are held within that, and the rounded samples
// equal unless the plain sum lies that close to a half.
#include <cmath>
#include <cstdio>

#include "audio/src/sample_rate.h"
#include "checkasm/checkasm.h"
#include "platform/cpu.h"

namespace tessaly::checkasm {
namespace {

struct Kernel {
  const char* name;
  SrcKernels k;
};

std::vector<Kernel> Kernels() {
  std::vector<Kernel> k;
  for (const Tier& t : SimdTiers()) k.push_back({t.name, SrcKernelsFor(t.cpu)});
  return k;
}

void Run(Context& c) {
  constexpr int kLen = 456;
  alignas(32) static double l[kLen], r[kLen];
  for (int precision = 1; precision <= 4; ++precision) {
    SrcState s;
    SrcInit(s, precision, SrcKernelsPlain());
    for (const Kernel& k : Kernels()) {
      for (int iter = 0; iter < 600; ++iter) {
        const int mode = static_cast<int>(c.rng() % 4);
        for (int i = 0; i < kLen; ++i) {
          const auto v = [&] {
            switch (mode) {
              case 0: return double(int64_t(c.rng() % 65536) - 32768);
              case 1: return c.rng() % 2 ? 32767.0 : -32768.0;
              case 2: return 0.0;
              default: return double(int64_t(c.rng() % 201) - 100);
            }
          };
          l[i] = v(), r[i] = v();
        }
        const int p = static_cast<int>(c.rng() % kSrcPhases);
        const double* row = s.rows.data() + static_cast<size_t>(p) * s.row_stride;
        const int len = s.lens[p];
        // An unaligned start, as windows start anywhere in the ring.
        const int off = static_cast<int>(c.rng() % (kLen - len + 1));
        double want[2], got[2];
        SrcKernelsPlain().dot(l + off, r + off, row, len, want);
        k.k.dot(l + off, r + off, row, len, got);
        for (int ch = 0; ch < 2; ++ch) {
          double magnitude = 0;
          for (int t = 0; t < len; ++t) magnitude += std::fabs((ch ? r : l)[off + t] * row[t]);
          const double tolerance = magnitude * 1e-13 + 1e-300;
          const bool near_half = std::fabs(std::fabs(want[ch] - std::floor(want[ch])) - 0.5) <= tolerance;
          if (std::fabs(got[ch] - want[ch]) > tolerance ||
              (!near_half && std::nearbyint(got[ch]) != std::nearbyint(want[ch]))) {
            char what[128];
            std::snprintf(what, sizeof what, "src_dot_%s differs from plain (precision %d, phase %d, mode %d)", k.name,
                          precision, p, mode);
            c.Fail(what);
          }
        }
      }
    }
  }
  // Whole runs of frames on the converter's rows and a ring of random samples:
  // equal to the plain frames, except where the plain sum lies within a rounding
  // step of a half.
  std::vector<double> ring_l(32768 + 512), ring_r(32768 + 512);
  for (size_t i = 0; i < ring_l.size(); ++i)
    ring_l[i] = double(int64_t(c.rng() % 65536) - 32768), ring_r[i] = double(int64_t(c.rng() % 65536) - 32768);
  for (int precision = 1; precision <= 4; ++precision) {
    SrcState s;
    SrcInit(s, precision, SrcKernelsPlain());
    for (const Kernel& k : Kernels()) {
      for (int iter = 0; iter < 4; ++iter) {
        // Frames from just before the stream's start (negative inputs) or anywhere.
        const int64_t P = iter == 0 ? -(s.params.N % 147) - 147 * (s.params.N / 147) : int64_t(c.rng() % 4000000);
        const SrcFrames f{ring_l.data(), ring_r.data(), s.rows.data(), s.row_stride, s.lens, P};
        constexpr int kFrames = 600;
        int16_t want[2 * kFrames], got[2 * kFrames];
        SrcKernelsPlain().frames(f, 0, kFrames, want);
        k.k.frames(f, 0, kFrames, got);
        for (int i = 0; i < 2 * kFrames; ++i) {
          if (want[i] == got[i]) continue;
          char what[128];
          std::snprintf(what, sizeof what, "src_frames_%s differs from plain (precision %d, frame %d: %d, %d)", k.name,
                        precision, i / 2, want[i], got[i]);
          // A sum at a half within the tolerance may round either way.
          const int64_t pos = P + 160 * int64_t{i / 2};
          const int64_t up = pos + 146, b = up >= 0 ? up / 147 : -((-up + 146) / 147);
          const int phase = int(147 * b - pos);
          double sums[2];
          SrcKernelsPlain().dot(ring_l.data() + (b & 32767), ring_r.data() + (b & 32767),
                                s.rows.data() + size_t(phase) * s.row_stride, s.lens[phase], sums);
          const double v = sums[i % 2];
          if (std::abs(want[i] - got[i]) > 1 || std::fabs(std::fabs(v - std::floor(v)) - 0.5) > 1e-6) c.Fail(what);
        }
      }
    }
  }
  if (!c.bench) return;
  for (int i = 0; i < kLen; ++i) l[i] = double(int64_t(c.rng() % 65536) - 32768), r[i] = l[i] / 2;
  for (int precision : {1, 4}) {
    SrcState s;
    SrcInit(s, precision, SrcKernelsPlain());
    const double* row = s.rows.data();
    double sums[2];
    const double plain = c.Time([&] { SrcKernelsPlain().dot(l, r, row, s.lens[0], sums); }, 20000);
    std::printf("  src_dot_c_%d      %8.1f ns / frame\n", precision, plain);
    for (const Kernel& k : Kernels()) {
      const double t = c.Time([&] { k.k.dot(l, r, row, s.lens[0], sums); }, 20000);
      std::printf("  src_dot_%s_%d   %8.1f ns / frame  (%.1fx)\n", k.name, precision, t, plain / t);
    }
    // Runs of frames cycle through every phase's row.
    const SrcFrames f{ring_l.data(), ring_r.data(), s.rows.data(), s.row_stride, s.lens, 1234567};
    static int16_t out[2 * 1470];
    const double run = c.Time([&] { SrcKernelsPlain().frames(f, 0, 1470, out); }, 20) / 1470;
    std::printf("  src_frames_c_%d   %8.1f ns / frame\n", precision, run);
    for (const Kernel& k : Kernels()) {
      const double t = c.Time([&] { k.k.frames(f, 0, 1470, out); }, 20) / 1470;
      std::printf("  src_frames_%s_%d %7.1f ns / frame  (%.1fx)\n", k.name, precision, t, run / t);
    }
  }
}

const Register kRegister("src_dot", Run);

}  // namespace
}  // namespace tessaly::checkasm
