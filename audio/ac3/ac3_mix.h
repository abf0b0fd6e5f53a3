// Downmix-and-convert kernel of the AC-3 decoder: each output side is a left-to-
// right sum of up to five weighted inputs, times the block gain, rounded to 16 bits
// (nearest, halves to even, saturated), written interleaved left first. The SIMD
// versions do the same double operations in the same order, so they are
// bit-identical to the plain one.
#pragma once
#include <cstdint>

namespace tessaly {

struct ProcessorFlags;

struct Ac3MixTerms {
  const double* in[5];
  double w[5];
  int n;
};

using Ac3MixFn = void (*)(const Ac3MixTerms& left, const Ac3MixTerms& right, double gain, int16_t* out, int samples);

void Ac3MixPlain(const Ac3MixTerms& left, const Ac3MixTerms& right, double gain, int16_t* out, int samples);
#if defined(__x86_64__)
void Ac3MixSse2(const Ac3MixTerms& left, const Ac3MixTerms& right, double gain, int16_t* out, int samples);
void Ac3MixAvx2(const Ac3MixTerms& left, const Ac3MixTerms& right, double gain, int16_t* out, int samples);
#endif

// The kernel for these processor flags, and that of KernelCpu() (samples a
// multiple of 4).
Ac3MixFn Ac3MixFor(const ProcessorFlags& cpu);
Ac3MixFn Ac3Mix();

}  // namespace tessaly
