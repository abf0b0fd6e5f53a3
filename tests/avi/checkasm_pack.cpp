// YUY2 unpacking kernels that feed the encoders.
#include <cstdio>
#include <cstring>

#include "checkasm/checkasm.h"
#include "platform/compressor.h"
#include "platform/cpu.h"

namespace tessaly::checkasm {
namespace {

// Compares the SSE2 kernels with the plain ones over 4000 random rows, then times both under
// --bench. On a processor without SSE2, or a build that is not x86-64, it checks nothing, and main
// still prints "ok".
void Run(Context& c) {
  const ProcessorFlags& cpu = DetectProcessor();
  if (!cpu.sse2) return;
#if defined(__x86_64__)
  constexpr int kMax = 1930;  // widths up to beyond 1920, even
  constexpr int kGuard = 32;
  std::vector<uint8_t> s0(2 * kMax), s1(2 * kMax);
  // Outputs of the plain (a) and SSE2 (b) kernels, with guard bytes behind each row.
  std::vector<uint8_t> a[4], b[4];
  // Filled with the same byte in both sets, so a plane that a kernel does not write, such as a[1]
  // and b[1] in the single-row case, still compares equal.
  for (auto* v : {a, b})
    for (int i = 0; i < 4; ++i) v[i].assign(kMax + kGuard, 0xCD);
  for (int iter = 0; iter < 4000; ++iter) {
    const int mode = int(c.rng() % 4);
    // Even widths from 0 to 1930, as kMax / 2 + 1 is 966 and the largest draw is 965. Zero is a
    // case too.
    const int width = 2 * int(c.rng() % (kMax / 2 + 1));
    for (int i = 0; i < 2 * kMax; ++i) {
      const uint8_t r = uint8_t(c.rng());
      s0[i] = mode == 0 ? 0 : mode == 1 ? 255 : r;
      s1[i] = mode == 0 ? 255 : mode == 1 ? 0 : uint8_t(c.rng() >> 8);
    }
    for (auto* v : {a, b})
      for (int i = 0; i < 4; ++i) std::fill(v[i].begin(), v[i].end(), 0xCD);
    const bool pair = iter & 1;
    if (pair) {
      UnpackYuy2PairPlain(s0.data(), s1.data(), width, a[0].data(), a[1].data(), a[2].data(), a[3].data());
      UnpackYuy2PairSse2(s0.data(), s1.data(), width, b[0].data(), b[1].data(), b[2].data(), b[3].data());
    } else {
      UnpackYuy2Plain(s0.data(), width, a[0].data(), a[2].data(), a[3].data());
      UnpackYuy2Sse2(s0.data(), width, b[0].data(), b[2].data(), b[3].data());
    }
    for (int i = 0; i < 4; ++i) {
      // Compares whole buffers, guard bytes included, so an overrun by one kernel alone already
      // shows up as a difference. The scan below is for bytes that both wrote past the row.
      if (a[i] != b[i]) {
        char what[128];
        std::snprintf(what, sizeof what, "unpack_yuy2%s_sse2 width %d: plane %d differs", pair ? "_pair" : "", width, i);
        c.Fail(what);
        break;
      }
      // Planes 0 and 1 hold one byte per pixel, planes 2 and 3 one per two pixels: width 1930
      // gives 1930 and 965.
      const int len = i < 2 ? width : width / 2;
      for (int g = len; g < len + kGuard; ++g)
        if (b[i][g] != 0xCD) {
          c.Fail("unpack_yuy2_sse2 writes beyond its row");
          break;
        }
    }
  }
  if (!c.bench) return;
  for (auto& v : s0) v = uint8_t(c.rng());
  for (auto& v : s1) v = uint8_t(c.rng());
  const double plain = c.Time([&] { UnpackYuy2Plain(s0.data(), 720, a[0].data(), a[2].data(), a[3].data()); }, 20000);
  const double sse2 = c.Time([&] { UnpackYuy2Sse2(s0.data(), 720, a[0].data(), a[2].data(), a[3].data()); }, 20000);
  std::printf("  unpack_yuy2_c         %8.1f ns / 720 pixels\n", plain);
  std::printf("  unpack_yuy2_sse2      %8.1f ns / 720 pixels  (%.1fx)\n", sse2, plain / sse2);
  const double pplain = c.Time([&] {
    UnpackYuy2PairPlain(s0.data(), s1.data(), 720, a[0].data(), a[1].data(), a[2].data(), a[3].data());
  }, 20000);
  const double psse2 = c.Time([&] {
    UnpackYuy2PairSse2(s0.data(), s1.data(), 720, a[0].data(), a[1].data(), a[2].data(), a[3].data());
  }, 20000);
  std::printf("  unpack_yuy2_pair_c    %8.1f ns / 2 x 720 pixels\n", pplain);
  std::printf("  unpack_yuy2_pair_sse2 %8.1f ns / 2 x 720 pixels  (%.1fx)\n", psse2, pplain / psse2);
#endif
}

// Constructed before main starts, which puts Run into Registry() in time.
const Register kRegister("yuy2_unpack", Run);

}  // namespace
}  // namespace tessaly::checkasm
