// Resampler: kernel values, the 14-bit patterns (the halving example, tap sums,
// window clamping), the passes with their different rounding, the resizer set-up
// and the autosizing examples.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "output/resize/resize.h"

namespace tessaly {
namespace {

std::vector<int> Taps(const ResamplingPattern& p, int i) { return std::vector<int>(p.tap(i), p.tap(i) + p.taps); }

TEST(Resize, KernelValues) {
  const ResamplingKernel bl = ResamplingKernel::Bilinear();
  const ResamplingKernel soft = *ResamplingKernel::ForResizeFunction(1);
  const ResamplingKernel precise = *ResamplingKernel::ForResizeFunction(2);
  EXPECT_DOUBLE_EQ(bl.value(0.25), 0.75);
  EXPECT_DOUBLE_EQ(bl.value(-1.0), 0.0);
  EXPECT_DOUBLE_EQ(bl.support(), 1.0);
  EXPECT_DOUBLE_EQ(soft.support(), 2.0);
  // Mitchell-Netravali: (6 - 2B) / 6 at 0, B / 6 at 1, 0 at 2.
  EXPECT_NEAR(soft.value(0), 8.0 / 9.0, 1e-12);
  EXPECT_NEAR(soft.value(1), 1.0 / 18.0, 1e-12);
  EXPECT_NEAR(soft.value(-1.5), soft.value(1.5), 1e-15);
  EXPECT_NEAR(precise.value(0), 1.0, 1e-12);
  EXPECT_NEAR(precise.value(1), 0.0, 1e-12);
  EXPECT_DOUBLE_EQ(precise.value(2.0), 0.0);
  EXPECT_FALSE(ResamplingKernel::ForResizeFunction(3).has_value());
  EXPECT_FALSE(ResamplingKernel::ForResizeFunction(-1).has_value());
}

TEST(Resize, BilinearHalvingPattern) {
  const ResamplingPattern p = BuildPattern(720, 0, 720, 360, ResamplingKernel::Bilinear());
  ASSERT_EQ(p.taps, 4);
  ASSERT_EQ(p.target_size, 360);
  EXPECT_EQ(p.start()[0], 0);
  EXPECT_EQ(Taps(p, 0), (std::vector<int>{7022, 7021, 2341, 0}));
  EXPECT_EQ(p.start()[1], 1);
  EXPECT_EQ(Taps(p, 1), (std::vector<int>{2048, 6144, 6144, 2048}));
  EXPECT_EQ(p.start()[359], 716);
  EXPECT_EQ(Taps(p, 359), (std::vector<int>{0, 2341, 7021, 7022}));
}

TEST(Resize, PatternsSumTo16384AndStayInside) {
  const int sizes[][2] = {{720, 640}, {720, 360}, {704, 720}, {480, 360}, {480, 272}, {360, 720},
                          {5, 3},     {3, 7},     {1, 4},     {2, 1},     {720, 1},   {16, 720}};
  for (int f = 0; f < 3; ++f) {
    const ResamplingKernel k = *ResamplingKernel::ForResizeFunction(f);
    for (const auto& st : sizes) {
      const ResamplingPattern p = BuildPattern(st[0], 0, st[0], st[1], k);
      ASSERT_EQ(p.target_size, st[1]);
      ASSERT_LE(p.taps, st[0]);
      for (int i = 0; i < p.target_size; ++i) {
        int sum = 0;
        for (int t : Taps(p, i)) sum += t;
        ASSERT_EQ(sum, 16384) << "f " << f << " " << st[0] << "->" << st[1] << " i " << i;
        ASSERT_GE(p.start()[i], 0);
        ASSERT_LE(p.start()[i] + p.taps, st[0]);
      }
    }
  }
  // Upscaling keeps the kernel's own width; the first window is clamped at 0.
  const ResamplingPattern up = BuildPattern(360, 0, 360, 720, *ResamplingKernel::ForResizeFunction(2));
  EXPECT_EQ(up.taps, 4);
  EXPECT_EQ(up.start()[0], 0);
  EXPECT_EQ(up.start()[1], 0);
  EXPECT_EQ(BuildPattern(720, 0, 720, 360, *ResamplingKernel::ForResizeFunction(1)).taps, 8);
  EXPECT_EQ(BuildPattern(720, 0, 720, 640, *ResamplingKernel::ForResizeFunction(1)).taps, 5);
  EXPECT_EQ(BuildPattern(0, 0, 0, 10, ResamplingKernel::Bilinear()).target_size, 0);
}

struct NamedKernels {
  const char* name;
  ResizeKernels k;
  bool available;
};

std::vector<NamedKernels> AllKernels() {
  std::vector<NamedKernels> v{{"plain", ResizeKernelsPlain(), true}};
#if defined(__x86_64__)
  v.push_back({"sse2", ResizeKernelsSse2(), DetectProcessor().sse2});
  v.push_back({"avx2", ResizeKernelsAvx2(), DetectProcessor().avx2});
#endif
  return v;
}

// The rounding of each pass on a flat picture of value 100 whose taps give a sum of
// 100 x 16384 exactly, and on one where the exact result is x.5: the RGB and vertical
// passes truncate, the YUY2 horizontal pass rounds.
TEST(Resize, PassRounding) {
  const int cw = 16, ch = 4, ow = 8;
  const OutputSizes s{cw, ch, ow, ch};
  for (const NamedKernels& nk : AllKernels()) {
    if (!nk.available) continue;
    for (int store : {1, 2}) {
      const int bpp = store == 2 ? 3 - 1 : 3;
      std::vector<uint8_t> conv(cw * ch * bpp), work(cw * ch * 3, 0), out(cw * ch * 3, 0);
      // Alternating 100, 101 along a row: a halving bilinear gives taps 2048, 6144,
      // 6144, 2048 inside: sum = 100.5 x 16384 on every inner output.
      for (int y = 0; y < ch; ++y)
        for (int x = 0; x < cw; ++x)
          for (int c = 0; c < bpp; ++c) {
            const int pixel = store == 2 ? (c == 0 ? x : x / 2) : x;
            conv[(y * cw + x) * bpp + c] = static_cast<uint8_t>(100 + pixel % 2);
          }
      Resizers r;
      BuildResizers(r, store, 0, s);
      ASSERT_TRUE(r.horizontal);
      ASSERT_FALSE(r.vertical);
      ResizeBuffers b;
      b.capacity = conv.size();
      b.rgb_conversion = b.yuy2_conversion = conv.data();
      b.horizontal_work = b.yuy2_resize = work.data();
      b.rgb_resize = out.data();
      const uint8_t* res = ResizeFrame(r, store, s, b, nk.k);
      ASSERT_EQ(res, work.data());
      ASSERT_EQ(ResizedFrame(r), work.data());
      const int want = store == 2 ? 101 : 100;
      // Inner luma outputs 1..6 (and RGB channels); YUY2 chroma pairs 1..2 (halving of 8 -> 4).
      for (int x = 1; x < ow - 1; ++x) {
        if (store == 1) {
          for (int c = 0; c < 3; ++c) EXPECT_EQ(res[x * 3 + c], want) << nk.name << " x " << x;
        } else {
          EXPECT_EQ(res[x * 2], want) << nk.name << " luma x " << x;
        }
      }
      if (store == 2) {
        for (int k = 1; k < ow / 2 - 1; ++k) EXPECT_EQ(res[4 * k + 1], want) << nk.name << " chroma " << k;
      }
    }
  }
}

TEST(Resize, VerticalPassTruncatesEveryByte) {
  // Rows alternating 100, 101 halved: 100.5 -> 100 in every byte, both layouts.
  const int w = 24, ch = 16, oh = 8;
  for (const NamedKernels& nk : AllKernels()) {
    if (!nk.available) continue;
    for (int store : {1, 2}) {
      const int bpp = store == 2 ? 2 : 3;
      const OutputSizes s{w, ch, w, oh};
      std::vector<uint8_t> conv(w * ch * 3), a(w * ch * 3, 0), b2(w * ch * 3, 0);
      for (int y = 0; y < ch; ++y)
        for (int x = 0; x < w * bpp; ++x) conv[y * w * bpp + x] = static_cast<uint8_t>(100 + y % 2);
      Resizers r;
      BuildResizers(r, store, 0, s);
      ASSERT_FALSE(r.horizontal);
      ASSERT_TRUE(r.vertical);
      ResizeBuffers b;
      b.capacity = conv.size();
      b.rgb_conversion = b.yuy2_conversion = conv.data();
      b.horizontal_work = a.data();
      b.yuy2_resize = a.data();
      b.rgb_resize = b2.data();
      const uint8_t* res = ResizeFrame(r, store, s, b, nk.k);
      ASSERT_EQ(res, store == 2 ? a.data() : b2.data());
      for (int y = 1; y < oh - 1; ++y)
        for (int x = 0; x < w * bpp; ++x) ASSERT_EQ(res[y * w * bpp + x], 100) << nk.name << " y " << y << " x " << x;
    }
  }
}

// Random frames through every kernel set: the SIMD passes equal the plain ones.
TEST(Resize, KernelSetsAgreeOnRandomFrames) {
  std::mt19937 rng(7);
  const OutputSizes cases[] = {{720, 480, 640, 480}, {720, 480, 360, 240}, {352, 288, 704, 576},
                               {64, 32, 50, 30},     {40, 20, 38, 18},     {720, 576, 720, 432}};
  for (const OutputSizes& s : cases)
    for (int f = 0; f < 3; ++f)
      for (int store : {1, 2}) {
        const size_t cap = size_t(std::max(s.clipped_width, s.output_width)) *
                           std::max(s.clipped_height, s.output_height) * 3;
        std::vector<uint8_t> conv(cap);
        for (auto& v : conv) v = static_cast<uint8_t>(rng() % 4 == 0 ? (rng() % 2) * 255 : rng());
        std::vector<uint8_t> want;
        for (const NamedKernels& nk : AllKernels()) {
          if (!nk.available) continue;
          std::vector<uint8_t> c = conv, w1(cap, 0), w2(cap, 0);
          Resizers r;
          BuildResizers(r, store, f, s);
          ResizeBuffers b;
          b.capacity = cap;
          b.rgb_conversion = b.yuy2_conversion = c.data();
          b.horizontal_work = w1.data();
          b.rgb_resize = b.yuy2_resize = w2.data();
          const uint8_t* res = ResizeFrame(r, store, s, b, nk.k);
          std::vector<uint8_t> got(res, res + size_t(s.output_width) * s.output_height * (store == 2 ? 2 : 3));
          if (want.empty()) want = got;
          else ASSERT_EQ(got, want) << nk.name << " f " << f << " store " << store << " " << s.output_width;
        }
      }
}

TEST(Resize, BuildResizersKeepsAndDrops) {
  Resizers r;
  BuildResizers(r, 1, 1, OutputSizes{720, 480, 720, 480});
  EXPECT_FALSE(r.horizontal);
  EXPECT_FALSE(r.vertical);
  BuildResizers(r, 1, 1, OutputSizes{720, 480, 640, 360});
  ASSERT_TRUE(r.horizontal && r.vertical);
  EXPECT_EQ(r.horizontal->layout, ResizeLayout::Rgb);
  EXPECT_EQ(r.vertical->row_offsets[2], 2 * 640 * 3);
  // Kept even though the sizes changed; dropped once a dimension is no longer scaled.
  const HorizontalResizer* h = r.horizontal.get();
  BuildResizers(r, 1, 1, OutputSizes{720, 480, 600, 480});
  EXPECT_EQ(r.horizontal.get(), h);
  EXPECT_FALSE(r.vertical);
  DiscardResizers(r);
  EXPECT_FALSE(r.horizontal);
  BuildResizers(r, 2, 2, OutputSizes{720, 480, 360, 480});
  ASSERT_TRUE(r.horizontal);
  EXPECT_EQ(r.horizontal->layout, ResizeLayout::Yuy2);
  EXPECT_EQ(r.horizontal->chroma_pattern.source_size, 360);
  EXPECT_EQ(r.horizontal->chroma_pattern.target_size, 180);
  DiscardResizers(r);
  BuildResizers(r, 1, 5, OutputSizes{720, 480, 640, 360});  // unknown Resize_Function: none
  EXPECT_FALSE(r.horizontal || r.vertical);
}

TEST(Resize, StaleOrOversizedResizersAreNotRun) {
  std::vector<uint8_t> conv(64 * 16 * 3, 9), w1(64 * 16 * 3, 0), w2(64 * 16 * 3, 0);
  ResizeBuffers b;
  b.capacity = conv.size();
  b.rgb_conversion = b.yuy2_conversion = conv.data();
  b.horizontal_work = b.yuy2_resize = w1.data();
  b.rgb_resize = w2.data();
  Resizers r;
  BuildResizers(r, 1, 0, OutputSizes{64, 16, 32, 8});
  // The sizes changed without a discard: nothing runs, the conversion buffer is the result.
  EXPECT_EQ(ResizeFrame(r, 1, OutputSizes{64, 16, 48, 8}, b), conv.data());
  // The YUY2 colour space with RGB resizers: likewise.
  EXPECT_EQ(ResizeFrame(r, 2, OutputSizes{64, 16, 32, 8}, b), conv.data());
  // An output wider than the buffers (negative WidthReduction): refused.
  DiscardResizers(r);
  BuildResizers(r, 1, 0, OutputSizes{64, 16, 128, 16});
  ASSERT_TRUE(r.horizontal);
  EXPECT_EQ(ResizeFrame(r, 1, OutputSizes{64, 16, 128, 16}, b), conv.data());
  for (uint8_t v : w1) ASSERT_EQ(v, 0);
}

TEST(Resize, DisplayAspectOfTheClippedPicture) {
  struct Case {
    int code, hs, vs, W, H;
    PictureSize ps;
    double want;
  };
  const Case cases[] = {
      {2, 720, 480, 720, 480, {}, 4.0 / 3.0},
      {3, 720, 576, 720, 576, {}, 16.0 / 9.0},
      {1, 1920, 1080, 1920, 1088, {}, 1920.0 / 1088.0},            // square: the coded pixels
      {3, 1920, 1080, 1920, 1088, {}, 16.0 / 9.0 * 1080 / 1088},   // 16:9 of 1080 lines, 8 more coded
      {2, 720, 480, 720, 480, {60, 60, 0, 0, 0, 0}, 4.0 / 3.0 * 480 / 360},  // letterbox cut away
      {2, 720, 480, 720, 480, {0, 0, 0, 0, 360, 120}, 4.0 / 3.0},  // resizing keeps the shape
      {0, 720, 480, 720, 480, {}, 1.5},                            // unknown code: square pixels
  };
  for (const Case& c : cases)
    EXPECT_NEAR(DisplayAspect(c.code, c.hs, c.vs, c.W, c.H, c.ps), c.want, 1e-9) << c.code << " " << c.W;
  EXPECT_EQ(DisplayAspect(2, 720, 480, 720, 480, {240, 240, 0, 0, 0, 0}), 0);
}

TEST(Resize, AutosizeExamples) {
  struct Case {
    int preset, W, H, aspect;
    PictureSize in;
    int top, height_reduction;
  };
  const Case cases[] = {
      {1, 720, 480, 3, {}, 0, 120},    // 16:9 as TV 4:3: no clip, output height 360
      {3, 720, 480, 2, {}, 96, 16},    // 4:3 as 2.35:1: g = 207.66, total clip 192, height 272
      {2, 720, 576, 2, {}, 80, 8},     // 4:3 as 1.85:1: g = 160.86, total 160, height 415 -> 408
      {1, 720, 480, 2, {}, 0, 0},      // 4:3 as 4:3
      {3, 720, 480, 2, {10, 10, 0, 0, 0, 0}, 96, 16},  // previous vertical clips are replaced
      // Square pixels (code 1): the picture's own width over height, not 1.0.
      {3, 640, 480, 1, {}, 96, 16},     // 4:3 square as 2.35:1, as the 4:3 TV picture
      {1, 1920, 1080, 1, {}, 0, 272},   // 16:9 square as TV 4:3: no clip, height 808
  };
  for (const Case& c : cases) {
    PictureSize ps = c.in;
    Autosize(c.preset, c.W, c.H, c.aspect, ps);
    EXPECT_EQ(ps.ClipTop, c.top) << c.preset << " " << c.aspect;
    EXPECT_EQ(ps.ClipBottom, c.top);
    EXPECT_EQ(ps.HeightReduction, c.height_reduction) << c.preset << " " << c.aspect;
  }
  // Preset 0 leaves everything; horizontal values are never touched.
  PictureSize ps{2, 4, 8, 16, 24, 32};
  Autosize(0, 720, 480, 2, ps);
  EXPECT_EQ(ps.ClipTop, 2);
  EXPECT_EQ(ps.HeightReduction, 32);
  Autosize(3, 720, 480, 2, ps);
  EXPECT_EQ(ps.ClipLeft, 8);
  EXPECT_EQ(ps.ClipRight, 16);
  EXPECT_EQ(ps.WidthReduction, 24);
}

}  // namespace
}  // namespace tessaly
