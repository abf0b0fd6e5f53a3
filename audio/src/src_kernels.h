// Dot-product kernels of the sample-rate converter: one output frame is the sum of
// `len` planar left and right input samples, each times the coefficient of its
// distance. Rows and inputs are padded with zero coefficients to a multiple of
// kSrcRowAlign, so that every kernel runs whole vectors. The plain version adds the
// products in tap order; the SIMD versions add them in another order (partial sums,
// fused multiply-adds), which moves a sum by a few units in its last place.
#pragma once
#include <cstdint>

#include "platform/cpu.h"

namespace tessaly {

constexpr int kSrcRowAlign = 8;

// sums[0] = sum l[k] * c[k], sums[1] = sum r[k] * c[k], k = 0..len-1; len a
// multiple of kSrcRowAlign.
using SrcDotFn = void (*)(const double* l, const double* r, const double* c, int len, double* sums);

struct SrcKernels {
  SrcDotFn dot;
};

SrcKernels SrcKernelsPlain();
SrcKernels SrcKernelsSse2();
SrcKernels SrcKernelsAvx2();  // AVX2 with FMA

// The best set the processor runs.
SrcKernels SrcKernelsFor(const ProcessorFlags& cpu);
// True when SrcKernelsAvx2 runs here (AVX2 and FMA).
bool SrcAvx2Usable(const ProcessorFlags& cpu);

}  // namespace tessaly
