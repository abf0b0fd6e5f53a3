// Colour conversion: the coefficient sets, the luminance filter, both chroma
// filters, the 4:2:2 edge rule and the clip / field placement, for every kernel set.
#include <gtest/gtest.h>

#include <array>
#include <random>
#include <vector>

#include "output/convert/colour_convert.h"

namespace tessaly {
namespace {

// One implementation of the row kernels with a label for failure messages. Tests must skip an
// entry whose available flag is false, because its instructions may not exist on the processor
// running them.
struct NamedKernels {
  const char* name;
  ConvertKernels k;
  bool available;
};

std::vector<NamedKernels> AllKernels() {
  std::vector<NamedKernels> v{{"plain", ConvertKernelsPlain(), true}};
#if defined(__x86_64__)
  v.push_back({"sse2", ConvertKernelsSse2(), DetectProcessor().sse2});
  v.push_back({"avx2", ConvertKernelsAvx2(), DetectProcessor().avx2});
#endif
  return v;
}

// One pixel through every kernel set, placed at several positions of a 40-pixel
// row so that both the vector body and the scalar tail see it.
std::array<int, 3> Rgb(int Y, int Cb, int Cr, int scale, const ConvertKernels& k, int at) {
  // The other pixels hold black with neutral chroma, so a kernel that reads a neighbour's sample
  // gives a visibly wrong colour at the tested position.
  std::vector<uint8_t> y(40, 16), cb(40, 128), cr(40, 128), out(120, 0xEE);
  y[at] = static_cast<uint8_t>(Y), cb[at] = static_cast<uint8_t>(Cb), cr[at] = static_cast<uint8_t>(Cr);
  k.rgb_row(out.data(), y.data(), cb.data(), cr.data(), 40, ColourCoefficientsFor(scale));
  return {out[3 * at], out[3 * at + 1], out[3 * at + 2]};
}

// Expected triples are in B, G, R order. Scale 1 stretches luma 16..235 to 0..255, so Y 128 gives
// 112 * 255 / 219 = 130.4, stored as 130; scale 0 leaves neutral pixels at their Y value. The
// extreme inputs check that each channel saturates at 0 and 255 instead of wrapping.
TEST(ColourConvert, PixelValuesOfBothScales) {
  struct Case {
    int scale, Y, Cb, Cr;
    std::array<int, 3> bgr;
  };
  const Case cases[] = {
      {1, 16, 128, 128, {0, 0, 0}},       {1, 235, 128, 128, {255, 255, 255}}, {1, 128, 128, 128, {130, 130, 130}},
      {1, 0, 128, 128, {0, 0, 0}},        {0, 16, 128, 128, {16, 16, 16}},     {0, 235, 128, 128, {235, 235, 235}},
      {1, 1, 52, 13, {0, 106, 0}},        {1, 255, 255, 255, {255, 125, 255}}, {0, 0, 0, 0, {0, 135, 0}},
  };
  for (const NamedKernels& nk : AllKernels()) {
    if (!nk.available) continue;
    for (const Case& c : cases)
      for (int at : {0, 7, 15, 23, 39})
        EXPECT_EQ(Rgb(c.Y, c.Cb, c.Cr, c.scale, nk.k, at), c.bgr)
            << nk.name << " scale " << c.scale << " Y " << c.Y << " Cb " << c.Cb << " Cr " << c.Cr << " at " << at;
  }
}

TEST(ColourConvert, LuminanceFilter) {
  struct Case {
    int gain, offset, in, out;
  };
  // The product is rounded and divided by 128 before the offset is added, and only the final sum
  // is clamped. Gain 128 is therefore the identity, and 129 on 255 gives 257, which is stored as
  // 255.
  const Case cases[] = {{256, 0, 200, 255}, {256, 0, 100, 200}, {0, 77, 200, 77},  {0, -5, 9, 0},
                        {0, 300, 3, 255},   {128, -256, 255, 0}, {128, 0, 77, 77}, {129, 0, 255, 255},
                        {100, 10, 63, 59}};  // (63 * 100 + 64) / 128 = 49, + 10
  for (const NamedKernels& nk : AllKernels()) {
    if (!nk.available) continue;
    for (const Case& c : cases) {
      // Rows outside the vertical clip stay untouched.
      const ConversionGeometry g = MakeConversionGeometry(48, 4, PictureSize{1, 1, 8, 8, 0, 0});
      std::vector<uint8_t> src(48 * 4, static_cast<uint8_t>(c.in)), dst(48 * 4, 0xEE);
      ApplyLuminanceFilter(src.data(), dst.data(), g, LuminanceValues{c.gain, c.offset}, nk.k);
      // All 48 columns are expected to change although the clip takes 8 from each side: the filter
      // obeys the top and bottom clips but works on full rows.
      for (int x = 0; x < 48; ++x) {
        EXPECT_EQ(dst[x], 0xEE);
        ASSERT_EQ(dst[48 + x], c.out) << nk.name << " gain " << c.gain << " offset " << c.offset << " x " << x;
        EXPECT_EQ(dst[96 + x], c.out);
        EXPECT_EQ(dst[144 + x], 0xEE);
      }
    }
  }
}

// A chroma plane whose every column holds `rows`, w columns wide.
std::vector<uint8_t> Columns(const std::vector<int>& rows, int w) {
  // Since every column is the same, a vertical filter must give one value across each output row,
  // and any difference along x points to a vector or tail error.
  std::vector<uint8_t> p;
  for (int v : rows) p.insert(p.end(), static_cast<size_t>(w), static_cast<uint8_t>(v));
  return p;
}

// The height passed is that of the output, twice the source rows. At the ends the missing
// neighbour is replaced by the edge row: the first output is (10 + 3 * 10 + 2) / 4 = 10 and the
// last is (3 * 80 + 80 + 2) / 4 = 80.
TEST(ColourConvert, ProgressiveChromaFilter) {
  const int w = 40;
  // Source rows 10, 20, 40, 80: out[2k] = (in[k-1] + 3 in[k] + 2) / 4, out[2k+1] = (3 in[k] + in[k+1] + 2) / 4.
  const std::vector<uint8_t> src = Columns({10, 20, 40, 80}, w);
  const std::vector<int> want = {10, 13, 18, 25, 35, 50, 70, 80};
  for (const NamedKernels& nk : AllKernels()) {
    if (!nk.available) continue;
    std::vector<uint8_t> dst(static_cast<size_t>(w) * 8, 0xEE);
    ConvertChroma420To422(true, src.data(), dst.data(), w, 8, nk.k);
    for (int r = 0; r < 8; ++r)
      for (int x = 0; x < w; ++x) ASSERT_EQ(dst[r * w + x], want[r]) << nk.name << " row " << r << " x " << x;
  }
}

// Away from the ends, each output row mixes two source rows of the same field, so rows 0, 2, 4
// never blend with 1, 3, 5. Output row 4, for example, is (10 + 7 * 30 + 4) / 8 = 28. At the top,
// row 0 also stands in for the missing bottom-field neighbour: (3 * 10 + 5 * 20 + 4) / 8 = 16.
TEST(ColourConvert, InterlacedChromaFilter) {
  const int w = 36;
  // Source rows 10..80 in steps of 10 (8 rows, two complete groups of four output rows).
  const std::vector<uint8_t> src = Columns({10, 20, 30, 40, 50, 60, 70, 80}, w);
  // Group k = 0: first rows 10, 20 -> 10, 16; then (5*10+3*30+4)/8 = 18, (7*20+40+4)/8 = 23.
  // Group k = 2 (the rows 10..60 of the example): 28, 33, 38, 43.
  // Group k = 4: 48, 53, 58, 63.  Last group k = 6: 68, 73, in[6] = 70, (70 + 7*80 + 4)/8 = 79.
  const std::vector<int> want = {10, 16, 18, 23, 28, 33, 38, 43, 48, 53, 58, 63, 68, 73, 70, 79};
  for (const NamedKernels& nk : AllKernels()) {
    if (!nk.available) continue;
    std::vector<uint8_t> dst(static_cast<size_t>(w) * 16, 0xEE);
    ConvertChroma420To422(false, src.data(), dst.data(), w, 16, nk.k);
    for (int r = 0; r < 16; ++r)
      for (int x = 0; x < w; ++x) ASSERT_EQ(dst[r * w + x], want[r]) << nk.name << " row " << r << " x " << x;
  }
}

TEST(ColourConvert, ChromaUpsamplingRepeatsTheLastEightSamples) {
  // W = 64: 32 chroma samples; the row ends in 200, 0, 100 with 0 and 100 among the last eight.
  const int half = 32;
  std::vector<uint8_t> src(half);
  for (int i = 0; i < half; ++i) src[i] = static_cast<uint8_t>(3 * i + 1);
  // The values straddle the switch from interpolating to repeating at index 24. Sample 23 still
  // averages with its neighbour, (200 + 0 + 1) / 2 = 100, while sample 24 is doubled as 0, 0;
  // interpolating there would give 50 instead.
  src[half - 10] = 50, src[half - 9] = 200, src[half - 8] = 0, src[half - 7] = 100;
  const ConversionGeometry g = MakeConversionGeometry(2 * half, 1, PictureSize{});
  for (const NamedKernels& nk : AllKernels()) {
    if (!nk.available) continue;
    std::vector<uint8_t> dst(2 * half, 0xEE);
    ConvertChroma422To444(src.data(), dst.data(), g, nk.k);
    for (int i = 0; i < half; ++i) {
      const int odd = i < half - 8 ? (src[i] + src[i + 1] + 1) / 2 : src[i];
      ASSERT_EQ(dst[2 * i], src[i]) << nk.name << " i " << i;
      ASSERT_EQ(dst[2 * i + 1], odd) << nk.name << " i " << i;
    }
    // 200 (interpolated with 0), 0 and 100 repeated.
    const uint8_t* e = &dst[2 * (half - 9)];
    EXPECT_EQ(std::vector<int>(e, e + 6), (std::vector<int>{200, 100, 0, 0, 100, 100})) << nk.name;
  }
}

// Clip and field placement: every output byte points back to its source pixel.
TEST(ColourConvert, FieldsLandBottomUpInsideTheClip) {
  // The clip removes 2 rows above, 4 below, 8 columns on the left and 16 on the right, leaving 64
  // - 24 = 40 by 12 - 6 = 6.
  const int W = 64, H = 12;
  const PictureSize clip{2, 4, 8, 16, 0, 0};
  const ConversionGeometry g = MakeConversionGeometry(W, H, clip);
  const int cw = g.clipped_width(), ch = g.clipped_height();
  ASSERT_EQ(cw, 40);
  ASSERT_EQ(ch, 6);
  EXPECT_EQ(g.luma_clip_offset(), 8 + 64 * 2);
  EXPECT_EQ(g.chroma422_clip_offset(), 4 + 32 * 2);
  // The RGB picture is stored bottom-up, so the first top-field row goes to the last buffer row,
  // 5, and the first bottom-field row to the one before it, 4.
  EXPECT_EQ(g.rgb_top_field_start(), 40 * 5 * 3);
  EXPECT_EQ(g.rgb_bottom_field_start(), 40 * 4 * 3);
  // TV scale with neutral chroma copies Y into all three channels.
  std::vector<uint8_t> y(W * H), c444(W * H, 128), c422(W / 2 * H), cr422(W / 2 * H);
  // Luma stays within 16..215, so it cannot equal the 0xEE (238) fill, and a byte still holding
  // that value was not written.
  for (int i = 0; i < W * H; ++i) y[i] = static_cast<uint8_t>(16 + (i % 200));
  // Cb and Cr sum to 255 and so differ at every position, which exposes swapped chroma planes.
  for (int i = 0; i < W / 2 * H; ++i) c422[i] = static_cast<uint8_t>(i), cr422[i] = static_cast<uint8_t>(255 - i);
  for (const NamedKernels& nk : AllKernels()) {
    if (!nk.available) continue;
    std::vector<uint8_t> rgb(cw * ch * 3, 0xEE), yuy2(cw * ch * 2, 0xEE);
    ConvertFieldToRgb(Field::Top, y.data(), c444.data(), c444.data(), rgb.data(), g, ColourCoefficientsFor(0), nk.k);
    PackFieldToYuy2(Field::Top, y.data(), c422.data(), cr422.data(), yuy2.data(), g, nk.k);
    for (int p = 0; p < ch; ++p)
      for (int x = 0; x < cw; ++x) {
        // Row p counts from the top of the clipped picture. RGB mirrors it vertically, while YUY2
        // keeps it in place.
        const uint8_t* px = &rgb[((ch - 1 - p) * cw + x) * 3];
        const uint8_t* q = &yuy2[(p * cw + x) * 2];
        if (p % 2) {  // bottom field not yet written
          ASSERT_EQ(px[0], 0xEE);
          ASSERT_EQ(q[0], 0xEE);
          continue;
        }
        const int Y = y[(clip.ClipTop + p) * W + clip.ClipLeft + x];
        ASSERT_EQ(px[0], Y) << nk.name << " p " << p << " x " << x;
        ASSERT_EQ(px[1], Y);
        ASSERT_EQ(px[2], Y);
        // Chroma has half the luma width but full height at 4:2:2, so only the horizontal terms
        // are halved and two neighbouring pixels share one sample pair.
        const int ci = (clip.ClipTop + p) * (W / 2) + clip.ClipLeft / 2 + x / 2;
        ASSERT_EQ(q[0], Y);
        // Each pixel's second byte is chroma, Cb for even x and Cr for odd x, giving the byte
        // order Y, Cb, Y, Cr.
        ASSERT_EQ(q[1], x % 2 ? cr422[ci] : c422[ci]) << nk.name << " p " << p << " x " << x;
      }
    // Adding the bottom field must fill the remaining rows, leaving no fill byte anywhere in the
    // RGB buffer.
    ConvertFieldToRgb(Field::Bottom, y.data(), c444.data(), c444.data(), rgb.data(), g, ColourCoefficientsFor(0),
                      nk.k);
    for (uint8_t b : rgb) ASSERT_NE(b, 0xEE) << nk.name;
  }
}

// The four clips are a height of 16 - 16 = 0, a width of 64 - 64 = 0, a negative top clip, and a
// right clip of 80 that exceeds the width of 64. Each must turn all four conversions into no-ops,
// including the luminance filter and the chroma upsampling.
TEST(ColourConvert, ClipsLeavingNoPictureWriteNothing) {
  std::vector<uint8_t> plane(64 * 16, 100), out(64 * 16 * 3, 0xEE);
  for (const PictureSize& clip : {PictureSize{8, 8, 0, 0, 0, 0}, PictureSize{0, 0, 40, 24, 0, 0},
                                  PictureSize{-2, 0, 0, 0, 0, 0}, PictureSize{0, 0, 0, 80, 0, 0}}) {
    const ConversionGeometry g = MakeConversionGeometry(64, 16, clip);
    ConvertFieldToRgb(Field::Top, plane.data(), plane.data(), plane.data(), out.data(), g, ColourCoefficientsFor(1));
    PackFieldToYuy2(Field::Bottom, plane.data(), plane.data(), plane.data(), out.data(), g);
    ConvertChroma422To444(plane.data(), out.data(), g);
    ApplyLuminanceFilter(plane.data(), out.data(), g, LuminanceValues{256, 0});
  }
  // The buffer is shared by every clip and call above, so a single stray write from any of them
  // shows up here.
  for (uint8_t b : out) ASSERT_EQ(b, 0xEE);
}

}  // namespace
}  // namespace tessaly
