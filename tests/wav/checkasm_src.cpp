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
  bool available;
};

std::vector<Kernel> Kernels() {
  const ProcessorFlags& cpu = DetectProcessor();
  return {{"sse2", SrcKernelsSse2(), cpu.sse2}, {"avx2", SrcKernelsAvx2(), SrcAvx2Usable(cpu)}};
}

void Run(Context& c) {
  constexpr int kLen = 456;
  alignas(32) static double l[kLen], r[kLen];
  for (int precision = 1; precision <= 4; ++precision) {
    SrcState s;
    SrcInit(s, precision, SrcKernelsPlain());
    for (const Kernel& k : Kernels()) {
      if (!k.available) continue;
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
      if (!k.available) continue;
      const double t = c.Time([&] { k.k.dot(l, r, row, s.lens[0], sums); }, 20000);
      std::printf("  src_dot_%s_%d   %8.1f ns / frame  (%.1fx)\n", k.name, precision, t, plain / t);
    }
  }
}

const Register kRegister("src_dot", Run);

}  // namespace
}  // namespace tessaly::checkasm
