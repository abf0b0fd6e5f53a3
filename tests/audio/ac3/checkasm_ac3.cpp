// AC-3 downmix-and-convert kernels against the plain version: random sample values
// of decoder scale and beyond full scale, halves exactly at .5, 1 to 5 terms per side.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "audio/ac3/ac3_mix.h"
#include "checkasm/checkasm.h"
#include "platform/cpu.h"

namespace tessaly::checkasm {
namespace {

// Runs each SIMD mix kernel and Ac3MixPlain on the same random terms and compares the 16-bit
// output byte for byte, so a kernel must match the plain result exactly. Run draws its input from
// the context's generator, reports mismatches through Fail, and goes on to timing only when bench
// is set.
auto Kernels() { return KernelsAtEachTier(Ac3MixFor); }

void Run(Context& c) {
  constexpr int kN = 256;
  alignas(32) static double in[5][kN];
  int16_t want[2 * kN], got[2 * kN];
  // The shift keeps 53 random bits, which a double holds exactly, so the scaled fraction lies in
  // [0, 1).
  auto uniform = [&](double lo, double hi) { return lo + (hi - lo) * double(c.rng() >> 11) * 0x1.0p-53; };
  for (const auto& k : Kernels()) {
    for (int iter = 0; iter < 3000; ++iter) {
      const int mode = int(c.rng() % 4);
      for (auto& ch : in)
        for (double& v : ch) {
          v = mode == 0 ? uniform(-1.0, 1.0) : mode == 1 ? uniform(-3.0, 3.0) : uniform(-1e-3, 1e-3);
          // A draw of 65539 gives 3 / 2 / 32768, which the gain turns into exactly 1.5; even
          // differences give whole numbers.
          if (mode == 3) v = double(int64_t(c.rng() % 131072) - 65536) / 2.0 / 32768.0;  // exact halves after x32768
        }
      Ac3MixTerms l{}, r{};
      l.n = 1 + int(c.rng() % 5), r.n = 1 + int(c.rng() % 5);
      for (int i = 0; i < 5; ++i) {
        // Sources are picked with repetition, so one channel can feed several terms or both sides.
        l.in[i] = in[c.rng() % 5], r.in[i] = in[c.rng() % 5];
        l.w[i] = mode == 3 && i == 0 ? 1.0 : uniform(-1.0, 1.0), r.w[i] = mode == 3 && i == 0 ? 1.0 : uniform(-1.0, 1.0);
      }
      // A second, randomly weighted term would move the sum off the exact half.
      if (mode == 3) l.n = r.n = 1;
      const double gain = mode == 3 ? 32768.0 : uniform(0.0, 4.0) * 32768.0;
      Ac3MixPlain(l, r, gain, want, kN);
      k.fn(l, r, gain, got, kN);
      if (std::memcmp(want, got, sizeof want) != 0) {
        char what[96];
        std::snprintf(what, sizeof what, "ac3_mix_%s differs from plain (mode %d, terms %d/%d)", k.name, mode, l.n, r.n);
        c.Fail(what);
      }
    }
  }
  if (!c.bench) return;
  for (auto& ch : in)
    for (double& v : ch) v = uniform(-0.5, 0.5);
  // Both sides share in[1], as a 3/2 downmix shares its centre channel.
  Ac3MixTerms l{{in[0], in[1], in[3]}, {0.4143, 0.2468, 0.2071}, 3}, r{{in[2], in[1], in[4]}, {0.4143, 0.2468, 0.2071}, 3};
  const double plain = c.Time([&] { Ac3MixPlain(l, r, 32768.0, got, kN); }, 20000);
  std::printf("  ac3_mix_c       %8.1f ns / block (3/2)\n", plain);
  for (const auto& k : Kernels()) {
    const double t = c.Time([&] { k.fn(l, r, 32768.0, got, kN); }, 20000);
    std::printf("  ac3_mix_%-7s %8.1f ns / block (3/2)  (%.1fx)\n", k.name, t, plain / t);
  }
}

const Register kRegister("ac3_mix", Run);

}  // namespace
}  // namespace tessaly::checkasm
