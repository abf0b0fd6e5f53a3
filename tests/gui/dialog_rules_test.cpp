// The rules behind the tool dialogs, without Qt: the Clip & Resize sliders and
// their refusals, the typed delay, the WAV list lines, the compressor options.
#include <gtest/gtest.h>

#include "shell/dialog_rules.h"

using namespace tessaly;

// Checks the smallest picture a move may leave, 288 x 128, from both sides of the limit. Left and
// Right move in steps of 8 pixels, Top and Bottom in 2 lines, Width in 2 pixels, Height in 8
// lines. Left at 30 clips 240, and 720 - 240 - 192 = 288 is accepted; at 32 it would leave 272.
TEST(ClipResizeRules, MovesAcceptedAndRefused) {
  struct Case {
    PictureSize before;
    ClipSlider slider;
    int position;
    bool accepted;
    PictureSize after;
  };
  // A 720 x 480 source.
  const Case cases[] = {
      {{0, 0, 0, 192, 0, 0}, ClipSlider::Left, 32, false, {0, 0, 0, 192, 0, 0}},   // 272 wide
      {{0, 0, 0, 192, 0, 0}, ClipSlider::Left, 30, true, {0, 0, 240, 192, 0, 0}},  // exactly 288
      {{0, 0, 0, 0, 400, 0}, ClipSlider::Right, 5, false, {0, 0, 0, 0, 400, 0}},   // the reduction counts
      {{0, 0, 0, 0, 0, 0}, ClipSlider::Right, 32, true, {0, 0, 0, 256, 0, 0}},
      {{0, 200, 0, 0, 0, 0}, ClipSlider::Top, 77, false, {0, 200, 0, 0, 0, 0}},  // 126 lines left
      {{0, 200, 0, 0, 0, 0}, ClipSlider::Top, 76, true, {152, 200, 0, 0, 0, 0}},  // 128
      {{0, 0, 0, 0, 0, 300}, ClipSlider::Bottom, 27, false, {0, 0, 0, 0, 0, 300}},
      {{0, 0, 16, 16, 0, 0}, ClipSlider::Width, 143, false, {0, 0, 16, 16, 0, 0}},  // 286
      {{0, 0, 16, 16, 0, 0}, ClipSlider::Width, 144, true, {0, 0, 16, 16, 400, 0}},
      {{8, 8, 0, 0, 0, 0}, ClipSlider::Height, 15, false, {8, 8, 0, 0, 0, 0}},
      {{8, 8, 0, 0, 0, 0}, ClipSlider::Height, 16, true, {8, 8, 0, 0, 0, 336}},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    // Works on a copy, and all six values are compared afterwards: a refused move must change
    // nothing, and an accepted one only its own value.
    PictureSize p = c.before;
    EXPECT_EQ(MoveClipSlider(c.slider, c.position, 720, 480, p), c.accepted) << "case " << i;
    EXPECT_EQ(p.ClipTop, c.after.ClipTop) << "case " << i;
    EXPECT_EQ(p.ClipBottom, c.after.ClipBottom) << "case " << i;
    EXPECT_EQ(p.ClipLeft, c.after.ClipLeft) << "case " << i;
    EXPECT_EQ(p.ClipRight, c.after.ClipRight) << "case " << i;
    EXPECT_EQ(p.WidthReduction, c.after.WidthReduction) << "case " << i;
    EXPECT_EQ(p.HeightReduction, c.after.HeightReduction) << "case " << i;
  }
}

// The clips use fixed ranges, but Width and Height depend on the clips. Width has maximum (720 -
// 24 - 16) / 2 = 340 and text 720 - 40 - 40 = 640, so position 320. Height has (480 - 16) / 8 =
// 58, text 432 and position 54.
TEST(ClipResizeRules, SliderViews) {
  const PictureSize p{10, 6, 24, 16, 40, 32};
  struct { ClipSlider s; int maximum, position, text; } cases[] = {
      {ClipSlider::Left, 32, 3, 24},      {ClipSlider::Right, 32, 2, 16},
      {ClipSlider::Top, 128, 5, 10},      {ClipSlider::Bottom, 128, 3, 6},
      {ClipSlider::Width, 340, 320, 640}, {ClipSlider::Height, 58, 54, 432},
  };
  for (const auto& c : cases) {
    const ClipSliderView v = ClipSliderState(c.s, p, 720, 480);
    EXPECT_EQ(v.maximum, c.maximum);
    EXPECT_EQ(v.position, c.position);
    EXPECT_EQ(v.text, c.text);
  }
  // Clips beyond the picture (an edited file): no negative range.
  EXPECT_EQ(ClipSliderState(ClipSlider::Width, {0, 0, 1000, 0, 0, 0}, 720, 480).maximum, 0);
  // There are three results, so testing this as a bool would merge 1 and -1.
  EXPECT_EQ(VerticalSlidersEnabled(0), 1);
  EXPECT_EQ(VerticalSlidersEnabled(2), 0);
  EXPECT_EQ(VerticalSlidersEnabled(4), -1);
}

// Leading blanks, a sign and trailing text are accepted, and text without digits gives 0. Beyond
// 10000000 the result is 0, not the limit, and a number too long for an integer must give 0 as
// well.
TEST(ProcessWavRules, TypedDelay) {
  const struct { const char* text; int delay; } cases[] = {
      {"0", 0},          {"-80", -80},       {"+100", 100},      {"  42ms", 42},
      {"abc", 0},        {"", 0},            {"-", 0},           {"10000000", 10000000},
      {"-10000000", -10000000}, {"10000001", 0}, {"20000000", 0}, {"99999999999999999999999", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseDelay(c.text), c.delay) << c.text;
  EXPECT_EQ(WavListLine("/a/b c.wav", -80), "/a/b c.wav -80ms");
}

// The last initializer is the lossless flag, which alone differs in effect here: it switches all
// three option groups off together.
TEST(CompressorRules, LossyOnesTakeTheOptions) {
  const CompressorControls lossless = ControlsFor({"ffv1", "FFV1", 0, true});
  const CompressorControls lossy = ControlsFor({"mpeg4", "MPEG-4", 0, false});
  EXPECT_FALSE(lossless.key_frames || lossless.data_rate || lossless.quality);
  EXPECT_TRUE(lossy.key_frames && lossy.data_rate && lossy.quality);
}
