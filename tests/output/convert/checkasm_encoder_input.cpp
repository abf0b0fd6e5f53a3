// The compressors' input kernels (YUY2 unpacking, BGR to YUV) against their plain versions.
#include <cstdio>
#include <vector>

#include "checkasm/checkasm.h"
#include "output/convert/encoder_input.h"
#include "platform/cpu.h"

namespace tessaly::checkasm {
namespace {

struct Set {
  const char* name;
  EncoderInputKernels k;
};

std::vector<Set> Sets() {
  std::vector<Set> s;
  for (const Tier& t : SimdTiers()) s.push_back({t.name, EncoderInputKernelsFor(t.cpu)});
  return s;
}

constexpr int kMax = 1930;  // widths up to beyond 1920
constexpr int kGuard = 32;

// Runs kernel `which` (0 unpack, 1 unpack pair, 2 BGR luma, 3 BGR chroma) of k into
// four outputs (with guard bytes behind them).
void Call(const EncoderInputKernels& k, int which, const std::vector<uint8_t>& s0, const std::vector<uint8_t>& s1,
          int width, std::vector<uint8_t> (&o)[4]) {
  switch (which) {
    case 0: k.unpack_yuy2(s0.data(), width, o[0].data(), o[2].data(), o[3].data()); break;
    case 1: k.unpack_yuy2_pair(s0.data(), s1.data(), width, o[0].data(), o[1].data(), o[2].data(), o[3].data()); break;
    case 2: k.bgr_luma_row(s0.data(), width, o[0].data()); break;
    case 3: k.bgr_chroma_row(s0.data(), s1.data(), width, o[2].data(), o[3].data()); break;
  }
}

const char* const kNames[] = {"unpack_yuy2", "unpack_yuy2_pair", "bgr_luma_row", "bgr_chroma_row"};

void Run(Context& c) {
  const EncoderInputKernels plain = EncoderInputKernelsPlain();
  std::vector<uint8_t> s0(3 * kMax), s1(3 * kMax);
  std::vector<uint8_t> a[4], b[4];
  for (const Set& set : Sets()) {
    for (int iter = 0; iter < 4000; ++iter) {
      const int mode = int(c.rng() % 4);
      const int which = iter % 4;
      // The YUY2 and chroma kernels take even widths only.
      const int width = which == 2 ? int(c.rng() % (kMax + 1)) : 2 * int(c.rng() % (kMax / 2 + 1));
      for (size_t i = 0; i < s0.size(); ++i) {
        s0[i] = mode == 0 ? 0 : mode == 1 ? 255 : uint8_t(c.rng());
        s1[i] = mode == 0 ? 255 : mode == 1 ? 0 : uint8_t(c.rng() >> 8);
      }
      for (auto* o : {a, b})
        for (int i = 0; i < 4; ++i) o[i].assign(kMax + kGuard, 0xCD);
      Call(plain, which, s0, s1, width, a);
      Call(set.k, which, s0, s1, width, b);
      for (int i = 0; i < 4; ++i)
        if (a[i] != b[i]) {
          char what[128];
          std::snprintf(what, sizeof what, "%s_%s width %d: output %d differs (or writes beyond its row)",
                        kNames[which], set.name, width, i);
          c.Fail(what);
          break;
        }
    }
    if (!c.bench) continue;
    for (auto& v : s0) v = uint8_t(c.rng());
    for (auto& v : s1) v = uint8_t(c.rng());
    for (int which = 0; which < 2; ++which) {  // the BGR rows are plain in every table
      const double t0 = c.Time([&] { Call(plain, which, s0, s1, 720, a); }, 20000);
      const double t1 = c.Time([&] { Call(set.k, which, s0, s1, 720, b); }, 20000);
      std::printf("  %-16s c %8.1f ns  %s %8.1f ns / 720 pixels  (%.1fx)\n", kNames[which], t0, set.name, t1, t0 / t1);
    }
  }
}

const Register kRegister("encoder_input", Run);

}  // namespace
}  // namespace tessaly::checkasm
