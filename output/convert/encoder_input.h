// Output frames into the planar layouts the compressors take: YUY2 unpacked to
// 4:2:2 or 4:2:0 planes, bottom-up BGR rows to BT.601 studio-range YUV or to the
// RGB layouts of the lossless codecs. The row kernels sit behind a table filled
// once from the processor flags; every kernel gives the same bytes as the plain one.
#pragma once
#include <cstdint>

#include "platform/compressor.h"
#include "platform/cpu.h"

namespace tessaly {

// One YUY2 row of `width` (even) pixels into planar Y, U and V (width / 2 each).
using UnpackYuy2Fn = void (*)(const uint8_t* src, int width, uint8_t* y, uint8_t* u, uint8_t* v);
// Two YUY2 rows into planar Y rows and one U and V row, each chroma sample the
// rounded-up average of the two rows' ((a + b + 1) / 2).
using UnpackYuy2PairFn = void (*)(const uint8_t* src0, const uint8_t* src1, int width, uint8_t* y0, uint8_t* y1,
                                  uint8_t* u, uint8_t* v);
// One BGR row of `width` pixels to luma.
using BgrLumaRowFn = void (*)(const uint8_t* bgr, int width, uint8_t* y);
// Chroma of two BGR rows (the same row twice for 4:2:2): each sample from the
// rounded average colour of the 2 x 2 pixels it covers; width / 2 samples (an odd
// last pixel pairs with itself).
using BgrChromaRowFn = void (*)(const uint8_t* bgr0, const uint8_t* bgr1, int width, uint8_t* u, uint8_t* v);

struct EncoderInputKernels {
  UnpackYuy2Fn unpack_yuy2;
  UnpackYuy2PairFn unpack_yuy2_pair;
  BgrLumaRowFn bgr_luma_row;
  BgrChromaRowFn bgr_chroma_row;
};

EncoderInputKernels EncoderInputKernelsPlain();
#if defined(__x86_64__)
EncoderInputKernels EncoderInputKernelsSse2();
EncoderInputKernels EncoderInputKernelsAvx2();
#endif
EncoderInputKernels EncoderInputKernelsFor(const ProcessorFlags& cpu);
// The table for this processor, filled on first use (thread-safe).
const EncoderInputKernels& EncoderInput();

// One output frame as the writer has it: packed YUY2 rows top-down, or 24-bit BGR
// rows (bottom-up as bitmaps are, unless said otherwise), `width` x `height`, rows
// without padding.
struct EncoderSource {
  const uint8_t* data = nullptr;
  bool yuy2 = false;
  bool bottom_up = true;  // BGR only
  int width = 0, height = 0;
};

// The frame into `dst` in `layout` (not EncoderLayout::Packed, which takes the frame
// as it is).
void FillEncoderPicture(const EncoderSource& src, EncoderLayout layout, const EncoderPicture& dst,
                        const EncoderInputKernels& k = EncoderInput());

}  // namespace tessaly
