// Inverse DCT kernels: each SIMD integer kernel against its plain version.
#include <cstdio>
#include <cstring>
#include <string>

#include "checkasm/checkasm.h"
#include "platform/cpu.h"
#include "video/idct/idct.h"

namespace tessaly::checkasm {
namespace {

// Checks SIMD inverse DCT kernels against their plain C++ versions on random blocks, requiring
// bit-exact results, and optionally times them. Run drives everything: it compares the in-place
// kernels, calls RunFused for the entries that also write pixels, and goes on to the timings only
// when bench is set. Both comparisons give identical copies of a block from Fill to the two
// functions and report the first difference through the context. The context's generator is shared
// by all of them, so adding or removing a draw changes every later block.
struct Kernel {
  std::string name;
  IdctFn fn;
  IdctFn plain;
  bool aligned;  // given 16-byte aligned blocks only
};

std::vector<Kernel> Kernels() {
  std::vector<Kernel> k;
  for (const Tier& t : SimdTiers()) {
    const IdctKernels table = IdctKernelsFor(t.cpu);
    k.push_back({std::string("int_") + t.name, table.variant[1], IdctIntegerPlain, false});
    k.push_back({std::string("int5_") + t.name, table.variant[5], IdctIntegerVariant5Plain, true});
  }
  return k;
}

// One test block. Modes: full int16 range, the decoder's coefficient range,
// extremes only, constant fills, and sparse blocks with large values.
void Fill(Context& c, int16_t* b) {
  static constexpr int16_t kExtreme[] = {-32768, -32767, 32767, 0, -1, 1, 2047, -2048};
  const int mode = static_cast<int>(c.rng() % 8);
  const auto r16 = [&] { return static_cast<int16_t>(c.rng()); };
  for (int i = 0; i < 64; ++i) {
    switch (mode) {
      case 0: b[i] = r16(); break;
      // The cast comes before the subtraction, so 0..4095 maps to -2048..2047 in signed
      // arithmetic.
      case 1: b[i] = static_cast<int16_t>(c.rng() % 4096) - 2048; break;
      case 2: b[i] = kExtreme[c.rng() % 8]; break;
      case 3: b[i] = 32767; break;
      case 4: b[i] = -32768; break;
      case 5: b[i] = c.rng() % 2 ? 32767 : -32767; break;
      default: b[i] = 0;
    }
  }
  // Modes 6 and 7 start from the zeros written above. Positions may repeat and kExtreme contains
  // 0, so 12 is an upper limit on the nonzero values.
  if (mode >= 6) {
    const int n = 1 + static_cast<int>(c.rng() % 12);
    for (int i = 0; i < n; ++i) b[c.rng() % 64] = mode == 6 ? r16() : kExtreme[c.rng() % 8];
  }
}


// The fused entries: SIMD against plain on the same blocks and destination pixels
// (random, and all 0 or all 255 so that both clamps are reached), at odd offsets
// and pitches; the block must come back cleared.
struct FusedKernel {
  std::string name;
  IdctAddFn fn;
  IdctAddFn plain;
};

std::vector<FusedKernel> FusedKernels() {
  // Default flags name no SIMD support, so this table supplies the plain side of each pair.
  const IdctAddKernels plain = IdctAddKernelsFor(ProcessorFlags{});
  std::vector<FusedKernel> k;
  for (const Tier& t : SimdTiers()) {
    const IdctAddKernels table = IdctAddKernelsFor(t.cpu);
    for (const int v : {1, 5}) {
      const std::string variant = v == 1 ? "int_" : "int5_";
      k.push_back({"put_" + variant + t.name, table.put[v], plain.put[v]});
      k.push_back({"add_" + variant + t.name, table.add[v], plain.add[v]});
    }
  }
  return k;
}

void RunFused(Context& c) {
  constexpr int kPitch = 40;
  alignas(64) int16_t src[64], want[64], got[64];
  alignas(64) uint8_t pix[8 * kPitch], want_pix[8 * kPitch], got_pix[8 * kPitch];
  const int16_t zero[64] = {};
  for (const FusedKernel& k : FusedKernels()) {
    for (int iter = 0; iter < 20000; ++iter) {
      Fill(c, src);
      const int fill = static_cast<int>(c.rng() % 4);
      for (uint8_t& p : pix) p = fill == 0 ? 0 : fill == 1 ? 255 : static_cast<uint8_t>(c.rng());
      const int off = static_cast<int>(c.rng() % 9);
      // The pitch is 8..31 and off 0..8, so the last pixel written is at most 8 + 7 * 31 + 7 =
      // 232, inside the 320 bytes.
      const ptrdiff_t pitch = 8 + static_cast<ptrdiff_t>(c.rng() % (kPitch - 16));
      std::memcpy(want, src, sizeof src);
      std::memcpy(got, src, sizeof src);
      std::memcpy(want_pix, pix, sizeof pix);
      std::memcpy(got_pix, pix, sizeof pix);
      k.plain(want, want_pix + off, pitch);
      k.fn(got, got_pix + off, pitch);
      // The whole buffer is compared, so a stray write before off, between rows or after the last
      // row also counts as a failure.
      if (std::memcmp(want_pix, got_pix, sizeof pix) != 0 || std::memcmp(got, zero, sizeof zero) != 0) {
        // If only the clearing failed, at runs to the end of the buffer and the message shows -1
        // for both pixels.
        int at = 0;
        while (at < static_cast<int>(sizeof pix) && want_pix[at] == got_pix[at]) ++at;
        char what[160];
        std::snprintf(what, sizeof what, "idct_%s iteration %d pitch %td: pixel %d = %d, plain %d%s", k.name.c_str(), iter,
                      pitch, at, at < static_cast<int>(sizeof pix) ? got_pix[at] : -1,
                      at < static_cast<int>(sizeof pix) ? want_pix[at] : -1,
                      std::memcmp(got, zero, sizeof zero) != 0 ? " (block not cleared)" : "");
        c.Fail(what);
      }
    }
  }
}

void Run(Context& c) {
  // The 8 spare elements make room for off, which is at most 7 and counts elements, not bytes.
  alignas(64) int16_t src[64 + 8], want[64 + 8], got[64 + 8];
  for (const Kernel& k : Kernels()) {
    for (int iter = 0; iter < 50000; ++iter) {
      // Unaligned kernels are also run on blocks at odd multiples of 2 bytes.
      const int off = k.aligned ? 0 : static_cast<int>(c.rng() % 8);
      Fill(c, src);
      std::memcpy(want + off, src, 128);
      std::memcpy(got + off, src, 128);
      k.plain(want + off);
      k.fn(got + off);
      if (std::memcmp(want + off, got + off, 128) != 0) {
        // The search needs no bound because memcmp has just found a difference within these 64
        // values.
        int at = 0;
        while (want[off + at] == got[off + at]) ++at;
        char what[160];
        std::snprintf(what, sizeof what, "idct_%s iteration %d offset %d: [%d] = %d, plain %d (input %d)", k.name.c_str(), iter,
                      off, at, got[off + at], want[off + at], src[at]);
        c.Fail(what);
      }
    }
  }
  RunFused(c);
  if (!c.bench) return;
  // Coefficient-like blocks (a few low-frequency values), copied in before each
  // call; the copy alone is timed and subtracted.
  alignas(64) int16_t blocks[16][64] = {};
  for (auto& b : blocks)
    for (int i = 0; i < 10; ++i) b[c.rng() % 20] = static_cast<int16_t>(c.rng() % 512) - 256;
  alignas(64) int16_t work[64];
  // Shared by both timing lambdas and never reset, so the calls keep cycling through the 16
  // blocks.
  unsigned n = 0;
  const auto timed = [&](IdctFn fn) {
    return c.Time(
        [&] {
          std::memcpy(work, blocks[n++ % 16], 128);
          fn(work);
          // Makes the compiler assume work is read here, so it cannot drop the copy or the
          // transform as unused.
          asm volatile("" : : "r"(work) : "memory");
        },
        200000);
  };
  // Measured first because show and the fused timings below subtract it.
  const double copy = timed(IdctNone);
  // Prints and returns the time without the copy. A base of 0 leaves out the ratio; base 80 and t
  // 20 print 4.0x.
  const auto show = [&](const char* name, IdctFn fn, double base) {
    const double t = timed(fn) - copy;
    std::printf("  idct_%-10s %8.1f ns / block", name, t);
    if (base > 0) std::printf("  (%.1fx)", base / t);
    std::printf("\n");
    return t;
  };
  const double plain = show("int_c", IdctIntegerPlain, 0);
  const double plain5 = show("int5_c", IdctIntegerVariant5Plain, 0);
  for (const Kernel& k : Kernels())
    show(k.name.c_str(), k.fn, k.plain == IdctIntegerPlain ? plain : plain5);
  // The fused entries, against the in-place transform plus the separate clamp.
  alignas(64) uint8_t pix[8 * 64] = {};
  // The block is copied in each time because the fused entries clear it. The pixels are not reset,
  // so add works on the output of earlier calls.
  const auto timed_fused = [&](IdctAddFn fn) {
    return c.Time(
        [&] {
          std::memcpy(work, blocks[n++ % 16], 128);
          fn(work, pix, 64);
          asm volatile("" : : "r"(work), "r"(pix) : "memory");
        },
        200000);
  };
  for (const FusedKernel& k : FusedKernels()) {
    const double plain_t = timed_fused(k.plain) - copy;
    const double t = timed_fused(k.fn) - copy;
    std::printf("  idct_%-14s %8.1f ns / block  (plain %.1f, %.1fx)\n", k.name.c_str(), t, plain_t, plain_t / t);
  }
  // Both set-up calls precede the timing of the float and reference transforms, which are timed
  // here but not compared with anything.
  InitIdctFloat();
  InitIdctReference();
  show("float_c", IdctFloat, 0);
  show("ref_c", IdctReference, 0);
}

const Register kRegister("idct", Run);

}  // namespace
}  // namespace tessaly::checkasm
