// Colour conversion of decoded frames: chroma upsampling (4:2:0 -> 4:2:2 -> 4:4:4),
// the luminance filter, and the per-field conversion to bottom-up 24-bit BGR or to
// packed YUY2, with the clip applied on the way.
//
// Planes are tightly packed (line pitch = plane width): luma W x H, 4:2:2 chroma
// W/2 x H, 4:4:4 chroma W x H. The row kernels sit behind a table filled once from
// the processor flags; every kernel gives the same bytes as the plain version.
#pragma once
#include <cstdint>

#include "platform/cpu.h"
#include "project/settings.h"

namespace tessaly {

// Multipliers in units of 1/8192, chosen by YUVRGB_Scale.
struct ColourCoefficients {
  int luma_offset;
  int ky;
  int cb_blue;
  int cb_green;
  int cr_green;
  int cr_red;
};

// 0: TV scale (no luma expansion); any other value: PC scale (16..235 -> 0..255).
ColourCoefficients ColourCoefficientsFor(int yuvrgb_scale);

// Clip geometry of one run: coded size W x H and the four clips, with the offsets
// the field conversions use.
struct ConversionGeometry {
  int width = 0;   // W, also the luma and 4:4:4 line pitch
  int height = 0;  // H
  int clip_top = 0, clip_bottom = 0, clip_left = 0, clip_right = 0;

  int clipped_width() const { return width - clip_left - clip_right; }
  int clipped_height() const { return height - clip_top - clip_bottom; }
  // True when the clips leave a picture of at least one pixel inside the frame.
  bool valid() const;
  int64_t luma_clip_offset() const { return clip_left + int64_t(width) * clip_top; }
  int64_t chroma422_clip_offset() const { return clip_left / 2 + int64_t(width / 2) * clip_top; }
  int64_t rgb_top_field_start() const { return int64_t(clipped_width()) * (clipped_height() - 1) * 3; }
  int64_t rgb_bottom_field_start() const { return int64_t(clipped_width()) * (clipped_height() - 2) * 3; }
};

ConversionGeometry MakeConversionGeometry(int width, int height, const PictureSize& clip);

// --- row kernels -----------------------------------------------------------------

// dst[x] = (wa * a[x] + wb * b[x] + 2^(shift-1)) >> shift, wa + wb = 2^shift, shift 2 or 3.
using BlendRowsFn = void (*)(uint8_t* dst, const uint8_t* a, const uint8_t* b, int n, int wa, int wb, int shift);
// One 4:2:2 row of half_width samples to a 4:4:4 row of 2 x half_width samples:
// even outputs copy, odd outputs average with the right neighbour, except over the
// last eight source samples, which are repeated.
using Upsample422RowFn = void (*)(uint8_t* dst, const uint8_t* src, int half_width);
// dst[x] = clamp(((src[x] * gain + 64) >> 7) + offset), gain 0..256, offset -256..256.
using LumaRowFn = void (*)(uint8_t* dst, const uint8_t* src, int n, int gain, int offset);
// n pixels to 3n bytes of blue, green, red.
using RgbRowFn = void (*)(uint8_t* bgr, const uint8_t* y, const uint8_t* cb, const uint8_t* cr, int n,
                          const ColourCoefficients& k);
// n pixels to 2n bytes Y0 Cb Y1 Cr; cb and cr hold (n + 1) / 2 samples. An odd last
// pixel writes its Y and Cb only.
using Yuy2RowFn = void (*)(uint8_t* dst, const uint8_t* y, const uint8_t* cb, const uint8_t* cr, int n);

struct ConvertKernels {
  BlendRowsFn blend_rows;
  Upsample422RowFn upsample_422_row;
  LumaRowFn luma_row;
  RgbRowFn rgb_row;
  Yuy2RowFn yuy2_row;
};

ConvertKernels ConvertKernelsPlain();
#if defined(__x86_64__)
ConvertKernels ConvertKernelsSse2();
ConvertKernels ConvertKernelsAvx2();
#endif
ConvertKernels ConvertKernelsFor(const ProcessorFlags& cpu);
// The table for this processor, filled on first use (thread-safe).
const ConvertKernels& Convert();

// --- frame routines ----------------------------------------------------------------

// src: chroma_width x (height / 2); dst: chroma_width x height. The whole plane.
void ConvertChroma420To422(bool progressive, const uint8_t* src, uint8_t* dst, int chroma_width, int height,
                           const ConvertKernels& k = Convert());
// src: W/2 x H; dst: W x H; only the rows inside the vertical clip.
void ConvertChroma422To444(const uint8_t* src, uint8_t* dst, const ConversionGeometry& g,
                           const ConvertKernels& k = Convert());
// W x H planes; only the rows inside the vertical clip (whole rows).
void ApplyLuminanceFilter(const uint8_t* src, uint8_t* dst, const ConversionGeometry& g,
                          const LuminanceValues& lum, const ConvertKernels& k = Convert());

enum class Field { Top = 0, Bottom = 1 };

// One field of the clipped picture into the RGB conversion buffer (clipped width x
// clipped height x 3 bytes, bottom-up). cb, cr: 4:4:4 planes.
void ConvertFieldToRgb(Field field, const uint8_t* y, const uint8_t* cb, const uint8_t* cr, uint8_t* rgb,
                       const ConversionGeometry& g, const ColourCoefficients& c,
                       const ConvertKernels& k = Convert());
// One field of the clipped picture into the YUY2 conversion buffer (clipped width x
// clipped height x 2 bytes, top-down). cb, cr: 4:2:2 planes.
void PackFieldToYuy2(Field field, const uint8_t* y, const uint8_t* cb, const uint8_t* cr, uint8_t* yuy2,
                     const ConversionGeometry& g, const ConvertKernels& k = Convert());

}  // namespace tessaly
