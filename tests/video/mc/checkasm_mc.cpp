// Motion-compensation kernels: every prediction rectangle and both block adds.
#include <cstdio>
#include <cstring>

#include "checkasm/checkasm.h"
#include "platform/cpu.h"
#include "video/mc/motion_comp.h"

namespace tessaly::checkasm {
namespace {

// The decoder uses 4, 8 and 16; odd heights reach the single-row tail of the
// two-rows-at-a-time kernels.
constexpr int kHeights[] = {4, 8, 16, 1, 3};

// Plane contents: flat black, flat white, alternating, random, random extremes.
void Fill(Context& c, std::vector<uint8_t>& v, int mode) {
  for (size_t i = 0; i < v.size(); ++i) {
    // One draw per byte even in the constant modes, so the generator advances by the buffer size
    // whatever the mode.
    const unsigned r = static_cast<unsigned>(c.rng());
    switch (mode) {
      case 0: v[i] = 0; break;
      case 1: v[i] = 255; break;
      case 2: v[i] = (i & 1) ? 255 : 0; break;
      case 3: v[i] = static_cast<uint8_t>(r); break;
      case 4: v[i] = (r & 1) ? 255 : 0; break;
      default: {
        static constexpr uint8_t kNear[] = {0, 1, 2, 253, 254, 255};
        // Values within two of either end of the byte range, where a lost carry or a wrong
        // rounding step shows.
        v[i] = kNear[r % 6];
      }
    }
  }
}

// Returns one coefficient for the block adds. Mode 1 picks the ends of the 16-bit range and the
// values around the points where a sum starts to clamp, mode 2 stays moderate, and the default
// stays within 300 of either 16-bit end.
int16_t BlockValue(Context& c, int mode) {
  const uint64_t r = c.rng();
  switch (mode) {
    case 0: return static_cast<int16_t>(r);
    case 1: {
      static constexpr int16_t kExtreme[] = {-32768, -32767, 32767, 32766, -129, -128, 127, 128, -255, 255, 0};
      return kExtreme[r % 11];
    }
    // The remainder 0..600 becomes -300..300, which passes 255 on both sides, so clamped and
    // unclamped sums both occur.
    case 2: return static_cast<int16_t>(static_cast<int>(r % 601) - 300);
    default: {
      const int near = static_cast<int>(r % 300);
      return static_cast<int16_t>((r & 1) ? 32767 - near : -32768 + near);
    }
  }
}

void CheckPredict(Context& c, const McKernels& plain, const McKernels& simd) {
  // Room for the farthest read: 16 wide gives a pitch of at most 64, so row 15 starts at 15 * 128
  // = 1920; adding a lower line at 128, an offset of 31 and column 16 reaches byte 2095.
  constexpr size_t kSize = 4096;
  std::vector<uint8_t> src(kSize), dst(kSize), want(kSize), got(kSize);
  for (int a = 0; a < 2; ++a)
    for (int xh = 0; xh < 2; ++xh)
      for (int yh = 0; yh < 2; ++yh)
        for (int wi = 0; wi < 2; ++wi) {
          const PredictFn fp = plain.predict[a][xh][yh][wi];
          const PredictFn fs = simd.predict[a][xh][yh][wi];
          // A slot still holding the plain function would only be compared with itself.
          if (fp == fs) continue;
          const int w = wi ? 16 : 8;
          for (int h : kHeights) {
            for (int iter = 0; iter < 400; ++iter) {
              // Frame (lx = W, lx2 = 2W) and field (lx = lx2 = 2W) layouts, odd pitches
              // and offsets included.
              const ptrdiff_t pitch = w + 1 + static_cast<ptrdiff_t>(c.rng() % 48);
              const bool frame = c.rng() & 1;
              const ptrdiff_t lx = frame ? pitch : 2 * pitch;
              const ptrdiff_t lx2 = 2 * pitch;
              // Separate offsets vary the alignment of source and destination independently of
              // each other.
              const size_t so = c.rng() % 32, dof = c.rng() % 32;
              Fill(c, src, static_cast<int>(c.rng() % 6));
              Fill(c, dst, static_cast<int>(c.rng() % 6));
              // Both outputs start from the same bytes because the averaging kernels read the
              // destination. Comparing whole buffers afterwards also catches writes outside the
              // rectangle.
              want = dst;
              got = dst;
              fp(want.data() + dof, src.data() + so, lx, lx2, h);
              fs(got.data() + dof, src.data() + so, lx, lx2, h);
              if (want != got) {
                // The search needs no bound, since the buffers are known to differ.
                size_t i = 0;
                while (want[i] == got[i]) ++i;
                char what[160];
                std::snprintf(what, sizeof what,
                              "predict avg %d xh %d yh %d %dx%d lx %td lx2 %td: byte %zu is %d, plain %d", a, xh, yh,
                              w, h, lx, lx2, i, got[i], want[i]);
                c.Fail(what);
                // Leaves only the iteration loop: one report per height, and the remaining heights
                // still run.
                break;
              }
            }
          }
        }
}

void CheckAdd(Context& c, const char* name, AddBlockFn fp, AddBlockFn fs) {
  if (fp == fs) return;
  // The last byte written is at most 31 + 7 * 47 + 7 = 367, inside the 448 allocated.
  std::vector<uint8_t> dst(8 * 48 + 64), want, got;
  int16_t block[64];
  for (int iter = 0; iter < 20000; ++iter) {
    const int mode = static_cast<int>(c.rng() % 4);
    // About one value in eight comes from the extreme list whatever the block's mode, so
    // neighbouring lanes mix saturating and ordinary values.
    for (int16_t& v : block) v = BlockValue(c, (c.rng() % 8) ? mode : 1);
    const ptrdiff_t pitch = 8 + static_cast<ptrdiff_t>(c.rng() % 40);
    const size_t off = c.rng() % 32;
    Fill(c, dst, static_cast<int>(c.rng() % 6));
    want = dst;
    got = dst;
    fp(want.data() + off, pitch, block);
    fs(got.data() + off, pitch, block);
    if (want != got) {
      char what[96];
      std::snprintf(what, sizeof what, "%s pitch %td: differs from plain", name, pitch);
      c.Fail(what);
      break;
    }
  }
}

void Bench(Context& c, const McKernels& plain, const McKernels& simd) {
  // A 720-sample-wide frame. Field layout (lx = lx2 = two lines): 16x16 luma of a
  // field picture and 8x8 chroma; frame layout (lx = one line, lx2 = two): one
  // 16x8 half of a frame prediction in a frame picture.
  constexpr ptrdiff_t kW = 720;
  std::vector<uint8_t> ref(kW * 40), cur(kW * 40);
  Fill(c, ref, 3);
  Fill(c, cur, 3);
  constexpr int kCalls = 200000;
  struct Shape {
    int wi, h;
    ptrdiff_t lx, lx2;
  };
  // The 8x8 shape uses one kW for both steps, which equals two 360-byte lines of a half-width
  // chroma plane.
  const Shape kShapes[] = {{1, 16, 2 * kW, 2 * kW}, {1, 8, kW, 2 * kW}, {0, 8, kW, kW}};
  std::printf("  predict avg xh yh | 16x16 field: plain  sse2 | 16x8 frame: plain  sse2 |"
              " 8x8 field: plain  sse2 (ns/call)\n");
  for (int a = 0; a < 2; ++a)
    for (int xh = 0; xh < 2; ++xh)
      for (int yh = 0; yh < 2; ++yh) {
        std::printf("           %d  %d  %d ", a, xh, yh);
        for (const Shape& sh : kShapes) {
          double t[2];
          for (int n = 0; n < 2; ++n) {
            const PredictFn f = (n ? simd : plain).predict[a][xh][yh][sh.wi];
            // The offsets differ by two, so source and destination are never both 16-byte aligned.
            t[n] = c.Time([&] { f(cur.data() + 35, ref.data() + 33, sh.lx, sh.lx2, sh.h); }, kCalls);
          }
          // The ratio is plain time over SIMD time, so above 1 means the SIMD kernel is faster.
          std::printf("|  %6.1f %6.1f (%4.1fx)  ", t[0], t[1], t[0] / t[1]);
        }
        std::printf("\n");
      }
  alignas(16) int16_t block[64];
  for (int16_t& v : block) v = BlockValue(c, 2);
  for (int inter = 0; inter < 2; ++inter) {
    const AddBlockFn fp = inter ? plain.add_inter : plain.add_intra;
    const AddBlockFn fs = inter ? simd.add_inter : simd.add_intra;
    const double tp = c.Time([&] { fp(cur.data() + 40, 2 * kW, block); }, kCalls);
    const double ts = c.Time([&] { fs(cur.data() + 40, 2 * kW, block); }, kCalls);
    std::printf("  add_%s 8x8   plain %6.1f  sse2 %6.1f ns/call (%4.1fx)\n", inter ? "inter" : "intra", tp, ts,
                tp / ts);
  }
}

void Run(Context& c) {
  const McKernels plain = McKernelsPlain();
  // Holds the last distinct table. Starting from plain also skips a tier that adds nothing to it.
  McKernels below = plain;
  for (const Tier& t : SimdTiers()) {
    const McKernels simd = McKernelsFor(t.cpu);
    if (std::memcmp(&simd, &below, sizeof simd) == 0) continue;  // no kernels of this tier
    below = simd;
    // The reference stays plain, not the tier below, so kernels inherited from a lower tier are
    // checked again here.
    CheckPredict(c, plain, simd);
    CheckAdd(c, "add_intra", plain.add_intra, simd.add_intra);
    CheckAdd(c, "add_inter", plain.add_inter, simd.add_inter);
    if (c.bench) Bench(c, plain, simd);
  }
}

// Constructing this namespace-scope object hands Run to the harness under the name "mc"; nothing
// here calls Run directly.
const Register kRegister("mc", Run);

}  // namespace
}  // namespace tessaly::checkasm
