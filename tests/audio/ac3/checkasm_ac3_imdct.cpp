// AC-3 inverse transform kernels (pre-twiddle, FFT, post-twiddle, window and
// overlap) against the plain versions, each alone and chained over runs of long
// and short blocks with a shared delay line: random coefficients of decoder scale,
// values far beyond full scale, tiny values and all-zero blocks. The SIMD versions
// do the same double operations in the same order, so the results must be
// bit-identical (compared with memcmp, which also tells -0.0 from 0.0).
#include <cmath>
#include <cstdio>
#include <cstring>

#include "audio/ac3/ac3_imdct.h"
#include "checkasm/checkasm.h"
#include "platform/cpu.h"

namespace tessaly::checkasm {
namespace {

struct Version {
  const char* name;
  const Ac3TransformKernels* k;
};

std::vector<Version> Versions() {
  std::vector<Version> v;
  for (const Tier& t : SimdTiers()) v.push_back({t.name, &Ac3TransformKernelsFor(t.cpu)});
  return v;
}

void Fill(Context& c, double* p, int n, int mode) {
  auto uniform = [&](double lo, double hi) { return lo + (hi - lo) * double(c.rng() >> 11) * 0x1.0p-53; };
  for (int i = 0; i < n; ++i) {
    switch (mode) {
      case 0: p[i] = uniform(-1.0, 1.0); break;
      case 1: p[i] = uniform(-1e6, 1e6); break;           // far beyond full scale
      case 2: p[i] = uniform(-1e-300, 1e-300); break;     // down to subnormal products
      case 3: p[i] = (c.rng() % 8 == 0) ? uniform(-1.0, 1.0) : 0.0; break;  // sparse, mostly exact zeros
      default: p[i] = 0.0; break;
    }
  }
}

bool Same(const double* a, const double* b, int n) { return std::memcmp(a, b, sizeof(double) * size_t(n)) == 0; }

void Run(Context& c) {
  const Ac3TransformTables& t = Ac3Tables();
  alignas(32) double x[256], re[2][128], im[2][128], yr[2][128], yi[2][128], dl[2][256], out[2][256];
  for (const Version& v : Versions()) {
    char what[128];
    for (int iter = 0; iter < 2000; ++iter) {
      const int mode = int(c.rng() % 5);
      // Each kernel on its own.
      Fill(c, x, 256, mode);
      kAc3TransformPlain.pre_long(x, re[0], im[0]);
      v.k->pre_long(x, re[1], im[1]);
      if (!Same(re[0], re[1], 128) || !Same(im[0], im[1], 128))
        std::snprintf(what, sizeof what, "ac3_imdct pre_long %s differs (mode %d)", v.name, mode), c.Fail(what);
      for (int stages : {6, 7}) {
        Fill(c, re[0], 128, mode), Fill(c, im[0], 128, mode);
        std::memcpy(re[1], re[0], sizeof re[0]), std::memcpy(im[1], im[0], sizeof im[0]);
        kAc3TransformPlain.fft(re[0], im[0], stages);
        v.k->fft(re[1], im[1], stages);
        if (!Same(re[0], re[1], 128) || !Same(im[0], im[1], 128))
          std::snprintf(what, sizeof what, "ac3_imdct fft%d %s differs (mode %d)", 1 << stages, v.name, mode), c.Fail(what);
      }
      for (int n : {64, 128}) {
        Fill(c, re[0], 128, mode), Fill(c, im[0], 128, mode);
        const double* cs = n == 128 ? t.xcos1 : t.xcos2;
        const double* sn = n == 128 ? t.xsin1 : t.xsin2;
        kAc3TransformPlain.post(re[0], im[0], cs, sn, yr[0], yi[0], n);
        v.k->post(re[0], im[0], cs, sn, yr[1], yi[1], n);
        if (!Same(yr[0], yr[1], n) || !Same(yi[0], yi[1], n))
          std::snprintf(what, sizeof what, "ac3_imdct post%d %s differs (mode %d)", n, v.name, mode), c.Fail(what);
      }
      Fill(c, yr[0], 128, mode), Fill(c, yi[0], 128, mode), Fill(c, dl[0], 256, mode);
      std::memcpy(dl[1], dl[0], sizeof dl[0]);
      const int split = int(c.rng() % 2) * 64;  // the long layout or the short one
      kAc3TransformPlain.window(out[0], dl[0], yr[0], yi[0] + split, yr[0] + 64, yi[0] + 64 - split);
      v.k->window(out[1], dl[1], yr[0], yi[0] + split, yr[0] + 64, yi[0] + 64 - split);
      if (!Same(out[0], out[1], 256) || !Same(dl[0], dl[1], 256))
        std::snprintf(what, sizeof what, "ac3_imdct window %s differs (mode %d)", v.name, mode), c.Fail(what);
    }
    // Chained over a channel's blocks, switching between long and short.
    std::memset(dl, 0, sizeof dl);
    for (int block = 0; block < 3000; ++block) {
      const int mode = int(c.rng() % 5), blksw = int(c.rng() % 3 == 0);
      Fill(c, x, 256, mode);
      std::memcpy(out[0], x, sizeof x), std::memcpy(out[1], x, sizeof x);
      Ac3InverseTransformWith(kAc3TransformPlain, out[0], dl[0], blksw);
      Ac3InverseTransformWith(*v.k, out[1], dl[1], blksw);
      if (!Same(out[0], out[1], 256) || !Same(dl[0], dl[1], 256)) {
        std::snprintf(what, sizeof what, "ac3_imdct transform %s differs (block %d, blksw %d, mode %d)", v.name, block,
                      blksw, mode);
        c.Fail(what);
        break;
      }
    }
  }
  if (!c.bench) return;
  Fill(c, x, 256, 0);
  std::memset(dl, 0, sizeof dl);
  for (int blksw : {0, 1}) {
    const double plain = c.Time([&] { std::memcpy(out[0], x, sizeof x), Ac3InverseTransformWith(kAc3TransformPlain, out[0], dl[0], blksw); }, 20000);
    const char* kind = blksw ? "short" : "long";
    std::printf("  ac3_imdct_%s_c%*s %8.1f ns / block\n", kind, 10 - int(std::strlen(kind)), "", plain);
    for (const Version& v : Versions()) {
      const double s = c.Time([&] { std::memcpy(out[1], x, sizeof x), Ac3InverseTransformWith(*v.k, out[1], dl[1], blksw); }, 20000);
      std::printf("  ac3_imdct_%s_%s%*s %8.1f ns / block  (%.1fx)\n", kind, v.name,
                  11 - int(std::strlen(kind) + std::strlen(v.name)), "", s, plain / s);
    }
  }
}

const Register kRegister("ac3_imdct", Run);

}  // namespace
}  // namespace tessaly::checkasm
