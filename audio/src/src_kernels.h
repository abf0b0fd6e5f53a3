// Kernels of the sample-rate converter. One output frame is the sum of `len`
// planar left and right input samples, each times the coefficient of its distance,
// rounded to 16 bits (nearest, halves to even) and saturated. Rows and inputs are
// padded with zero coefficients to a multiple of kSrcRowAlign, so that every kernel
// runs whole vectors. The plain version adds the products in tap order; the SIMD
// versions add them in another order (partial sums, fused multiply-adds), which
// moves a sum by a few units in its last place.
#pragma once
#include <cstdint>

#include "platform/cpu.h"

namespace tessaly {

constexpr int kSrcRowAlign = 16;

// sums[0] = sum l[k] * c[k], sums[1] = sum r[k] * c[k], k = 0..len-1; len a
// multiple of kSrcRowAlign.
using SrcDotFn = void (*)(const double* l, const double* r, const double* c, int len, double* sums);

// A run of output frames: frame i lies `P + 160 i` grid points after the input at
// ring index 0 of the stream (P = n + 147 b of frame 0); its window starts at
// input b_i = ceil(P_i / 147) with phase 147 b_i - P_i, whose row of coefficients
// is rows + phase x stride, lens[phase] long.
struct SrcFrames {
  const double* left;   // released inputs, ring index 0.. plus the repeated start
  const double* right;
  const double* rows;
  int stride;
  const int* lens;
  int64_t P;
};

// Writes frames from..to-1 (left, right) to out + 2 x from.
using SrcFramesFn = void (*)(const SrcFrames& f, int from, int to, int16_t* out);

struct SrcKernels {
  SrcDotFn dot;
  SrcFramesFn frames;
};

SrcKernels SrcKernelsPlain();
SrcKernels SrcKernelsSse2();
SrcKernels SrcKernelsAvx2();  // AVX2 with FMA

// The best set for these flags.
SrcKernels SrcKernelsFor(const ProcessorFlags& cpu);
// The table in use: SrcKernelsFor(KernelCpu()), filled once.
const SrcKernels& Src();
// True when SrcKernelsAvx2 runs here (AVX2 and FMA).
bool SrcAvx2Usable(const ProcessorFlags& cpu);

}  // namespace tessaly
