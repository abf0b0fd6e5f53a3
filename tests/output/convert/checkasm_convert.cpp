// Colour conversion and resize kernels against their plain versions.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "checkasm/checkasm.h"
#include "output/convert/colour_convert.h"
#include "output/resize/resize.h"
#include "platform/cpu.h"

namespace tessaly::checkasm {
namespace {

// One SIMD tier under test: the tier's name for messages and the convert and resize kernels picked
// for its CPU flags. Both kernel tables come from the same tier, so a failure or a timing names
// exactly one set.
struct Set {
  const char* name;
  ConvertKernels c;
  ResizeKernels r;
};

// Builds the list afresh on each call from the tiers SimdTiers reports. With an empty list Run
// checks nothing, and Bench prints the plain times alone.
std::vector<Set> Sets() {
  std::vector<Set> s;
  for (const Tier& t : SimdTiers()) s.push_back({t.name, ConvertKernelsFor(t.cpu), ResizeKernelsFor(t.cpu)});
  return s;
}

// Random bytes, an extreme fill, or bytes near 0 and 255 only.
void Fill(Context& c, std::vector<uint8_t>& v) {
  // Five modes: 0 is all zeros, 1 is all 255, 2 keeps to the extremes, and 3 and 4 are both
  // random, so random bytes come up twice as often as any other fill. Mode 2 gives 253 to 255 for
  // an odd r and 0 to 2 for an even one, which exercises rounding and saturation at both ends.
  const int mode = static_cast<int>(c.rng() % 5);
  for (auto& b : v) {
    const unsigned r = static_cast<unsigned>(c.rng());
    b = mode == 0 ? 0 : mode == 1 ? 255 : mode == 2 ? (r % 2 ? 255 - r % 3 : r % 3) : static_cast<uint8_t>(r >> 8);
  }
}

// Reports only the first differing byte. Both vectors must have the same size.
void Compare(Context& c, const char* what, const char* set, const std::vector<uint8_t>& got,
             const std::vector<uint8_t>& want, int w, int h) {
  if (got == want) return;
  // The search needs no bound: the vectors are equally long and known to differ, so it stops
  // inside them.
  size_t i = 0;
  while (got[i] == want[i]) ++i;
  char msg[160];
  std::snprintf(msg, sizeof msg, "%s_%s %dx%d: byte %zu is %d, plain %d", what, set, w, h, i, got[i], want[i]);
  c.Fail(msg);
}

void CheckConvert(Context& c, const Set& s) {
  const ConvertKernels plain = ConvertKernelsPlain();
  for (int iter = 0; iter < 300; ++iter) {
    // Widths run from 16 to 768 and heights from 16 to 64, both in steps of 16.
    const int W = 16 * (1 + static_cast<int>(c.rng() % 48)), H = 16 * (1 + static_cast<int>(c.rng() % 4));
    PictureSize clip;
    if (c.rng() % 2) {
      // Top and bottom stay even and reach H / 2 each, so together they can clip away the whole
      // height: with H = 16 both can be 8. Left and right take at most W / 4 each, which leaves at
      // least half the width.
      clip.ClipTop = 2 * static_cast<int>(c.rng() % (H / 4 + 1));
      clip.ClipBottom = 2 * static_cast<int>(c.rng() % (H / 4 + 1));
      clip.ClipLeft = static_cast<int>(c.rng() % (W / 4 + 1));  // also odd, off the dialog's grid
      clip.ClipRight = static_cast<int>(c.rng() % (W / 4 + 1));
    }
    const ConversionGeometry g = MakeConversionGeometry(W, H, clip);
    std::vector<uint8_t> y(W * H), c420(W / 2 * H / 2), c422(W / 2 * H), cr422(W / 2 * H), c444(W * H), cr444(W * H);
    Fill(c, y), Fill(c, c420), Fill(c, c422), Fill(c, cr422), Fill(c, c444), Fill(c, cr444);
    // Drawn outside the lambda, so the plain and the SIMD run convert the same kind of picture.
    const bool progressive = c.rng() % 2;
    auto run = [&](const ConvertKernels& k, int which) {
      // The whole buffer is compared, untouched bytes included, so a kernel that writes where the
      // plain one leaves 0x5A fails too.
      std::vector<uint8_t> out(W * H * 3, 0x5A);
      switch (which) {
        case 0: ConvertChroma420To422(progressive, c420.data(), out.data(), W / 2, H, k); break;
        case 1: ConvertChroma422To444(c422.data(), out.data(), g, k); break;
        case 2: {
          const LuminanceValues lum{static_cast<int>(c.rng() % 257), static_cast<int>(c.rng() % 513) - 256};
          ApplyLuminanceFilter(y.data(), out.data(), g, lum, k);
          break;
        }
        case 3:
          // Both fields go into one buffer, so a single comparison covers the frame. The parity of
          // iter makes the two coefficient sets take turns.
          ConvertFieldToRgb(Field::Top, y.data(), c444.data(), cr444.data(), out.data(), g,
                            ColourCoefficientsFor(iter % 2), k);
          ConvertFieldToRgb(Field::Bottom, y.data(), c444.data(), cr444.data(), out.data(), g,
                            ColourCoefficientsFor(iter % 2), k);
          break;
        case 4:
          PackFieldToYuy2(Field::Top, y.data(), c422.data(), cr422.data(), out.data(), g, k);
          PackFieldToYuy2(Field::Bottom, y.data(), c422.data(), cr422.data(), out.data(), g, k);
          break;
      }
      return out;
    };
    static const char* const names[] = {"chroma420to422", "chroma422to444", "luminance", "field_rgb", "field_yuy2"};
    for (int which = 0; which < 5; ++which) {
      // The luminance case draws its gain and offset inside run. Seeding with the same state
      // before each run gives both the same values; without it they would filter differently and
      // every tier would seem to fail.
      const uint64_t state = c.rng();
      c.rng.seed(state);
      const std::vector<uint8_t> want = run(plain, which);
      c.rng.seed(state);
      Compare(c, names[which], s.name, run(s.c, which), want, W, H);
    }
  }
}

void CheckResize(Context& c, const Set& s) {
  const ResizeKernels plain = ResizeKernelsPlain();
  for (int iter = 0; iter < 150; ++iter) {
    OutputSizes o;
    o.clipped_width = 8 + static_cast<int>(c.rng() % 720);
    o.clipped_height = 2 + static_cast<int>(c.rng() % 64);
    // The width can shrink to nothing, which the max lifts to 1, or grow by up to 63: a clipped
    // width of 100 gives 1 to 163. The height only shrinks or stays.
    o.output_width = std::max(1, o.clipped_width - static_cast<int>(c.rng() % (o.clipped_width + 1)) + 
                                     (c.rng() % 4 == 0 ? static_cast<int>(c.rng() % 64) : 0));
    o.output_height = std::max(1, o.clipped_height - static_cast<int>(c.rng() % o.clipped_height));
    const int f = static_cast<int>(c.rng() % 3), store = c.rng() % 2 ? 2 : 1;
    // Takes the larger of each dimension at three bytes a pixel, so input, half-resized picture
    // and result all fit. Going from 100x60 to 130x20, the horizontal pass alone needs 130 x 60 x
    // 3 = 23400 bytes, more than either end.
    const size_t cap = size_t(std::max(o.clipped_width, o.output_width)) * std::max(o.clipped_height, o.output_height) * 3;
    std::vector<uint8_t> conv(cap);
    Fill(c, conv);
    auto run = [&](const ResizeKernels& k) {
      // Each run works on its own copy of the input and zeroed work buffers, so nothing carries
      // over from the other run.
      std::vector<uint8_t> cv = conv, w1(cap, 0), w2(cap, 0);
      Resizers r;
      BuildResizers(r, store, f, o);
      ResizeBuffers b;
      b.capacity = cap;
      b.rgb_conversion = b.yuy2_conversion = cv.data();
      b.horizontal_work = w1.data();
      b.rgb_resize = b.yuy2_resize = w2.data();
      const uint8_t* res = ResizeFrame(r, store, o, b, k);
      // The result is copied out while the local buffers still exist, since the returned pointer
      // may lead into one of them. Store 2 is YUY2 with two bytes a pixel, store 1 RGB with three.
      return std::vector<uint8_t>(res, res + size_t(o.output_width) * o.output_height * (store == 2 ? 2 : 3));
    };
    char what[64];
    std::snprintf(what, sizeof what, "resize_f%d_%s", f, store == 2 ? "yuy2" : "rgb");
    // Nothing random is drawn inside run, so the order in which the two arguments are evaluated
    // does not matter.
    Compare(c, what, s.name, run(s.r), run(plain), o.output_width, o.output_height);
  }
}

struct Frame {
  static constexpr int W = 720, H = 480;
  std::vector<uint8_t> y, c420, c422, cr422, c444, cr444, out, work, out2;
  Frame(Context& c)
      : y(W * H), c420(W * H / 4), c422(W * H / 2), cr422(W * H / 2), c444(W * H), cr444(W * H), out(W * H * 3),
        work(W * H * 3), out2(W * H * 3) {
    for (auto* v : {&y, &c420, &c422, &cr422, &c444, &cr444})
      for (auto& b : *v) b = static_cast<uint8_t>(c.rng());
  }
};

void Bench(Context& c) {
  Frame f(c);
  const ConversionGeometry g = MakeConversionGeometry(Frame::W, Frame::H, PictureSize{});
  const ColourCoefficients pc = ColourCoefficientsFor(1);
  struct Op {
    const char* name;
    std::function<void(const ConvertKernels&, const ResizeKernels&)> fn;
  };
  // Each resizer is built for fixed sizes; the operations below must pass ResizeFrame the same
  // ones.
  Resizers bicubic, bilinear_v;
  BuildResizers(bicubic, 1, 1, OutputSizes{720, 480, 640, 480});
  BuildResizers(bilinear_v, 1, 0, OutputSizes{720, 480, 720, 360});
  ResizeBuffers b;
  b.capacity = f.out.size();
  b.rgb_conversion = b.yuy2_conversion = f.out.data();
  // The horizontal work area shares memory with the YUY2 result, but both resize operations here
  // use store 1 and take their result buffer from out2.
  b.horizontal_work = b.yuy2_resize = f.work.data();
  b.rgb_resize = f.out2.data();
  const Op ops[] = {
      {"chroma420to422", [&](const ConvertKernels& k, const ResizeKernels&) {
         ConvertChroma420To422(false, f.c420.data(), f.c422.data(), 360, 480, k);
       }},
      {"chroma422to444", [&](const ConvertKernels& k, const ResizeKernels&) {
         ConvertChroma422To444(f.c422.data(), f.c444.data(), g, k);
       }},
      {"luminance", [&](const ConvertKernels& k, const ResizeKernels&) {
         ApplyLuminanceFilter(f.y.data(), f.work.data(), g, LuminanceValues{140, -10}, k);
       }},
      {"field_rgb x2", [&](const ConvertKernels& k, const ResizeKernels&) {
         ConvertFieldToRgb(Field::Top, f.y.data(), f.c444.data(), f.cr444.data(), f.out.data(), g, pc, k);
         ConvertFieldToRgb(Field::Bottom, f.y.data(), f.c444.data(), f.cr444.data(), f.out.data(), g, pc, k);
       }},
      {"field_yuy2 x2", [&](const ConvertKernels& k, const ResizeKernels&) {
         PackFieldToYuy2(Field::Top, f.y.data(), f.c422.data(), f.cr422.data(), f.out.data(), g, k);
         PackFieldToYuy2(Field::Bottom, f.y.data(), f.c422.data(), f.cr422.data(), f.out.data(), g, k);
       }},
      {"rgb h-bicubic 640", [&](const ConvertKernels&, const ResizeKernels& r) {
         ResizeFrame(bicubic, 1, OutputSizes{720, 480, 640, 480}, b, r);
       }},
      {"rgb v-bilinear 360", [&](const ConvertKernels&, const ResizeKernels& r) {
         ResizeFrame(bilinear_v, 1, OutputSizes{720, 480, 720, 360}, b, r);
       }},
  };
  for (const Op& op : ops) {
    // The plain kernels are timed first because every tier's speed-up is measured against them:
    // 900 us plain and 300 us for a tier print as 3.0x.
    const double plain = c.Time([&] { op.fn(ConvertKernelsPlain(), ResizeKernelsPlain()); }, 20);
    std::printf("  %-20s c     %9.1f us / 720x480\n", op.name, plain / 1000);
    for (const Set& s : Sets()) {
      const double t = c.Time([&] { op.fn(s.c, s.r); }, 20);
      std::printf("  %-20s %-5s %9.1f us / 720x480  (%.1fx)\n", op.name, s.name, t / 1000, plain / t);
    }
  }
}

void Run(Context& c) {
  for (const Set& s : Sets()) {
    CheckConvert(c, s);
    CheckResize(c, s);
  }
  if (c.bench) Bench(c);
}

// The constructor of this static object does the registering, so Run needs no direct call here.
const Register kRegister("convert_resize", Run);

}  // namespace
}  // namespace tessaly::checkasm
