// Motion-compensation kernels: one rectangle of one plane, formed in place in the
// current frame, and the clamped addition of an inverse-DCT block.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/cpu.h"

namespace tessaly {

// dst, src: top-left sample of the rectangle. lx: distance in bytes from a line
// to the line used for vertical interpolation; lx2: step from one row of the
// rectangle to the next (both addresses advance by lx2). h rows.
// Reads src rows 0..h-1 (plus one line lx below when yh) and columns 0..w-1
// (plus one when xh); with average it also reads dst.
using PredictFn = void (*)(uint8_t* dst, const uint8_t* src, ptrdiff_t lx, ptrdiff_t lx2, int h);

// 8 x 8 samples at dst, rows pitch bytes apart, from a block of 64 values in
// raster order. Intra: clamp(v + 128); inter: clamp(dst + v), both to 0..255.
using AddBlockFn = void (*)(uint8_t* dst, ptrdiff_t pitch, const int16_t* block);

struct McKernels {
  // [average][xh][yh][width: 0 -> 8, 1 -> 16 samples]
  PredictFn predict[2][2][2][2];
  AddBlockFn add_intra;
  AddBlockFn add_inter;
};

McKernels McKernelsFor(const ProcessorFlags& cpu);
McKernels McKernelsPlain();
// The table for this processor, filled on first use (thread-safe).
const McKernels& Mc();

}  // namespace tessaly
