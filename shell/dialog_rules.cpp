/*
 * Converts between slider positions and the clip and reduction values of a PictureSize. Across the
 * picture, source width = left clip + output width + WidthReduction + right clip, and the heights
 * add up likewise. ClipSliderState reads that sum and MoveClipSlider solves it for the value
 * moved, so the two must keep the same step sizes. The caller owns the PictureSize.
 */
#include "shell/dialog_rules.h"

#include <algorithm>
#include <cstdio>

namespace tessaly {

// For a source 720 wide with both side clips 8 and WidthReduction 64, the clipped width is 704 and
// the output 640, so Width gets maximum 352, position 320 and text 640.
ClipSliderView ClipSliderState(ClipSlider s, const PictureSize& p, int width, int height) {
  const int clipped_width = width - p.ClipLeft - p.ClipRight;
  const int clipped_height = height - p.ClipTop - p.ClipBottom;
  const int output_width = clipped_width - p.WidthReduction;
  const int output_height = clipped_height - p.HeightReduction;
  switch (s) {
    case ClipSlider::Left: return {32, p.ClipLeft / 8, p.ClipLeft};
    case ClipSlider::Right: return {32, p.ClipRight / 8, p.ClipRight};
    case ClipSlider::Top: return {128, p.ClipTop / 2, p.ClipTop};
    case ClipSlider::Bottom: return {128, p.ClipBottom / 2, p.ClipBottom};
    case ClipSlider::Width: return {std::max(0, clipped_width / 2), output_width / 2, output_width};
    case ClipSlider::Height: return {std::max(0, clipped_height / 8), output_height / 8, output_height};
  }
  return {};
}

bool MoveClipSlider(ClipSlider s, int position, int width, int height, PictureSize& p) {
  switch (s) {
    case ClipSlider::Left:
    case ClipSlider::Right: {
      const int clip = 8 * position;
      const int other = s == ClipSlider::Left ? p.ClipRight : p.ClipLeft;
      // The reduction stays, so a larger clip narrows the output: at 720 with no reduction and the
      // other clip 256, position 22 (clip 176) leaves 288 and passes, while 23 leaves 280 and is
      // refused.
      if (width - p.WidthReduction - other - clip < kMinOutputWidth) return false;
      (s == ClipSlider::Left ? p.ClipLeft : p.ClipRight) = clip;
      return true;
    }
    case ClipSlider::Top:
    case ClipSlider::Bottom: {
      const int clip = 2 * position;
      const int other = s == ClipSlider::Top ? p.ClipBottom : p.ClipTop;
      if (height - p.HeightReduction - other - clip < kMinOutputHeight) return false;
      (s == ClipSlider::Top ? p.ClipTop : p.ClipBottom) = clip;
      return true;
    }
    case ClipSlider::Width:
      if (2 * position < kMinOutputWidth) return false;
      p.WidthReduction = width - 2 * position - p.ClipRight - p.ClipLeft;
      return true;
    case ClipSlider::Height:
      if (8 * position < kMinOutputHeight) return false;
      p.HeightReduction = height - 8 * position - p.ClipBottom - p.ClipTop;
      return true;
  }
  return false;
}

int VerticalSlidersEnabled(int aspect_preset) {
  if (aspect_preset == kAspectFree) return 1;
  if (aspect_preset >= kAspectTv43 && aspect_preset <= kAspectCinema235) return 0;
  // -1 counts as true in a condition, so callers must compare the result with 1 and 0.
  return -1;
}

CompressorControls ControlsFor(const CompressorInfo& info) {
  const bool lossy = !info.lossless;
  return {lossy, lossy, lossy, info.presets};
}

}  // namespace tessaly
