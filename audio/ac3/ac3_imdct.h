// Inverse transform of the AC-3 decoder: the 512-point transform (or the pair of
// 256-point ones) of one channel's 256 coefficients, built on a 128-point (or two
// 64-point) complex FFT with pre- and post-twiddle, then windowing and overlap
// with the channel's delay line. All in double precision.
//
// The work is split into four kernels with a plain version and SSE2 / AVX2
// versions that perform the same double operations in the same order on each
// value, so every version gives bit-identical results.
#pragma once
#include <cstdint>

namespace tessaly {

struct ProcessorFlags;

struct Ac3TransformTables {
  double xcos1[128], xsin1[128];  // long transform pre/post twiddle
  double xcos2[64], xsin2[64];    // short transforms
  uint8_t rev128[128], rev64[64];
  double twr[7][64], twi[7][64];  // FFT stage m: w^k, w = e^(-j 2 pi / 2^(m+1)), by repeated multiplication
  double window[256];             // first half of the 512-point window
  // The window read in the orders the overlap step uses (n = 0..63):
  // out_e[n] = w[2n], out_o[n] = w[2n+1], out2_e[n] = w[128+2n], out2_o[n] = w[129+2n],
  // dl_e[n] = w[255-2n], dl_o[n] = w[254-2n], dl2_e[n] = w[127-2n], dl2_o[n] = w[126-2n].
  alignas(32) double out_e[64], out_o[64], out2_e[64], out2_o[64], dl_e[64], dl_o[64], dl2_e[64], dl2_o[64];
};

const Ac3TransformTables& Ac3Tables();

// Kernels. re/im: 128 entries (two halves of 64 for the short pair).
struct Ac3TransformKernels {
  // Long-transform pre-twiddle of the 256 coefficients into bit-reversed re/im.
  void (*pre_long)(const double* x, double* re, double* im);
  // `stages` radix-2 decimation-in-time stages over 2^stages entries, in place.
  void (*fft)(double* re, double* im, int stages);
  // y = z x twiddle for n entries: yr = a c + b s, yi = a s - b c.
  void (*post)(const double* re, const double* im, const double* c, const double* s, double* yr, double* yi, int n);
  // Window and overlap: the 256 outputs from (y1r, y1i) and the old delay, the new
  // delay from (y2r, y2i); each pointer addresses 64 values.
  void (*window)(double* x, double* delay, const double* y1r, const double* y1i, const double* y2r, const double* y2i);
};

extern const Ac3TransformKernels kAc3TransformPlain;
#if defined(__x86_64__)
extern const Ac3TransformKernels kAc3TransformSse2;
extern const Ac3TransformKernels kAc3TransformAvx2;
#endif

// The kernels for these processor flags, and those of KernelCpu().
const Ac3TransformKernels& Ac3TransformKernelsFor(const ProcessorFlags& cpu);
const Ac3TransformKernels& Ac3Transform();

// One slot (256 coefficients in, 256 samples out) with its delay line; blksw 0
// long transform, 1 the short pair.
void Ac3InverseTransformWith(const Ac3TransformKernels& k, double* slot, double* delay, int blksw);

}  // namespace tessaly
