// The separable resampler of the output picture: 14-bit tap patterns computed once
// per run for one of three kernels, a horizontal and a vertical pass over the RGB
// or YUY2 conversion buffer, and the autosizing of the vertical clip and output
// height from an aspect preset.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "platform/aligned.h"
#include "platform/cpu.h"
#include "project/settings.h"

namespace tessaly {

class ResamplingKernel {
 public:
  static ResamplingKernel Bilinear();
  // P3 a^3 + P2 a^2 + P0 below 1, Q3 a^3 + Q2 a^2 + Q1 a + Q0 below 2.
  static ResamplingKernel Bicubic(double p0, double p2, double p3, double q0, double q1, double q2, double q3);
  // Resize_Function 0 bilinear, 1 soft bicubic, 2 precise bicubic; nothing otherwise.
  static std::optional<ResamplingKernel> ForResizeFunction(int resize_function);

  double value(double x) const;
  double support() const { return cubic_ ? 2.0 : 1.0; }

 private:
  bool cubic_ = false;
  double p0_ = 0, p2_ = 0, p3_ = 0, q0_ = 0, q1_ = 0, q2_ = 0, q3_ = 0;
};

// One dimension, source size S to target size T: for every output sample the first
// source index and `taps` signed taps in units of 1/16384 that add up to 16384.
// Taps are stored `stride` apart (taps rounded up to even, the padding tap 0).
struct ResamplingPattern {
  int source_size = 0;
  int target_size = 0;
  int taps = 0;    // n; reduced to S (edge taps folded onto the last sample) when n > S
  int stride = 0;  // taps rounded up to even
  AlignedBuffer start_buf;  // int32 per output sample
  AlignedBuffer tap_buf;    // int16, stride per output sample

  const int32_t* start() const { return reinterpret_cast<const int32_t*>(start_buf.data()); }
  const int16_t* tap(int i) const { return reinterpret_cast<const int16_t*>(tap_buf.data()) + size_t(i) * stride; }
};

// All arithmetic in double precision; the resizers use s0 = 0 and Sw = S.
// Empty (target_size 0) for S or T below 1.
ResamplingPattern BuildPattern(int source_size, double s0, double sw, int target_size, const ResamplingKernel& k);

// --- pass kernels --------------------------------------------------------------------

// One row of BGR pixels: source p.source_size pixels, output p.target_size pixels,
// each channel clamp(sum >> 14). work: int16 scratch of 4 x (source_size + 2).
using HorizontalRgbFn = void (*)(uint8_t* dst, const uint8_t* src, const ResamplingPattern& p, int16_t* work);
// One YUY2 row: luma with `luma` (source width -> output width), Cb/Cr pairs with
// `chroma` (half widths); each value clamp((sum + 8192) >> 14). luma_work: int16 of
// source width + 2; chroma_work: int16 of 2 x (source width / 2 + 2).
using HorizontalYuy2Fn = void (*)(uint8_t* dst, const uint8_t* src, int target_width, const ResamplingPattern& luma,
                                  const ResamplingPattern& chroma, int16_t* luma_work, int16_t* chroma_work);
// One output row of `bytes` bytes: clamp(sum >> 14) over the n source rows.
// taps: n values (n even, or a trailing 0 readable at taps[n]).
using VerticalRowFn = void (*)(uint8_t* dst, const uint8_t* const* rows, const int16_t* taps, int n, int bytes);

struct ResizeKernels {
  HorizontalRgbFn horizontal_rgb;
  HorizontalYuy2Fn horizontal_yuy2;
  VerticalRowFn vertical_row;
};

ResizeKernels ResizeKernelsPlain();
#if defined(__x86_64__)
ResizeKernels ResizeKernelsSse2();
ResizeKernels ResizeKernelsAvx2();
#endif
ResizeKernels ResizeKernelsFor(const ProcessorFlags& cpu);
const ResizeKernels& Resize();

// --- resizers --------------------------------------------------------------------------

enum class ResizeLayout { Rgb, Yuy2 };
inline ResizeLayout LayoutForStoreFlag(int store_flag) {
  return store_flag == kStoreYuy2 ? ResizeLayout::Yuy2 : ResizeLayout::Rgb;
}

struct HorizontalResizer {
  ResizeLayout layout;
  int source_width, rows, target_width;
  ResamplingPattern pattern;         // RGB, or YUY2 luma
  ResamplingPattern chroma_pattern;  // YUY2 only
  AlignedBuffer luma_work, chroma_work;
};

struct VerticalResizer {
  ResizeLayout layout;
  int row_width, source_height, target_height;
  ResamplingPattern pattern;
  std::vector<int64_t> row_offsets;  // byte offset of every source row
};

struct OutputSizes {
  int clipped_width = 0, clipped_height = 0;
  int output_width = 0, output_height = 0;
};

struct Resizers {
  std::unique_ptr<HorizontalResizer> horizontal;
  std::unique_ptr<VerticalResizer> vertical;
  const uint8_t* result = nullptr;
};

// The buffers of the current colour space, each at least `capacity` bytes (W x H x 3
// for RGB, x 2 for YUY2); a pass whose input or output would not fit is not run.
struct ResizeBuffers {
  size_t capacity = 0;
  uint8_t* rgb_conversion = nullptr;
  uint8_t* horizontal_work = nullptr;
  uint8_t* rgb_resize = nullptr;
  uint8_t* yuy2_conversion = nullptr;
  uint8_t* yuy2_resize = nullptr;
};

// Creates the missing resizers for the sizes (Store_Flag 2: YUY2, else RGB), drops
// one whose dimension is no longer scaled; an existing one is kept as it is.
void BuildResizers(Resizers& r, int store_flag, int resize_function, const OutputSizes& s);
void DiscardResizers(Resizers& r);
// Runs the passes that exist; returns the buffer holding the output frame. A resizer
// whose layout or sizes do not match `s` is not run.
const uint8_t* ResizeFrame(Resizers& r, int store_flag, const OutputSizes& s, const ResizeBuffers& b,
                           const ResizeKernels& k = Resize());
inline const uint8_t* ResizedFrame(const Resizers& r) { return r.result; }

// AspectPreset 1 "TV 4:3", 2 "Cinema 1.85:1", 3 "Cinema 2.35:1" (other non-zero
// values: target 1.0); 0 does nothing. Sets ClipTop, ClipBottom and HeightReduction.
// aspect_ratio_information: the sequence header's code (2 4:3, 3 16:9, 4 2.21:1;
// 1, square pixels: the clipped width over the height).
void Autosize(int aspect_preset, int width, int height, int aspect_ratio_information, PictureSize& ps);

// Width over height of the output picture as it is meant to be seen: the clipped
// part of the coded width x height frame with the pixel shape of the sequence's
// aspect code (1 square; 2, 3, 4 the display aspects 4:3, 16:9, 2.21:1 of its
// horizontal_size x vertical_size). Resizing does not change it. 0 when unknown.
double DisplayAspect(int aspect_ratio_information, int horizontal_size, int vertical_size, int width, int height,
                     const PictureSize& ps);

}  // namespace tessaly
