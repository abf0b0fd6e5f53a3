// The five inverse DCTs, selected by iDCT_Algorithm (1..5). A block is 64 signed
// 16-bit values in raster order (row * 8 + column), transformed in place.
//   1, 2, 5  one integer row/column algorithm; 5 forms one saturating sum in
//            another order. 1 and 2 give identical results.
//   3        double precision, fast butterfly.
//   4        double precision, direct (the IEEE 1180 reference).
// Any other value transforms nothing.
#pragma once
#include <cstdint>

#include "platform/cpu.h"

namespace tessaly {

using IdctFn = void (*)(int16_t* block);

// One entry per iDCT_Algorithm value; [0] transforms nothing. The integer entries
// point at the fastest kernel the processor has; every kernel has a plain version
// below that it equals bit for bit.
struct IdctKernels {
  IdctFn variant[6];
};

IdctKernels IdctKernelsFor(const ProcessorFlags& cpu);
// The table for this processor, filled on first use (thread-safe).
const IdctKernels& Idct();
// The transform for an iDCT_Algorithm value; values outside 1..5 give a no-op.
IdctFn IdctFor(int algorithm);

// Plain versions.
void IdctIntegerPlain(int16_t* block);        // variants 1 and 2
void IdctIntegerVariant5Plain(int16_t* block); // variant 5
void IdctFloat(int16_t* block);               // variant 3
void IdctReference(int16_t* block);           // variant 4
void IdctNone(int16_t* block);

// SIMD versions of the integer variants, equal to the plain ones bit for bit.
// None of them needs the block aligned (variant 5 is given 16-byte aligned blocks,
// the others any 2-byte aligned one). An all-zero block stays all zero in every
// integer variant (the row rounders reach the columns only as values below 64,
// which the final >> 6 drops), so a caller may skip uncoded blocks.
#if defined(__x86_64__)
void IdctIntegerSse2(int16_t* block);
void IdctIntegerVariant5Sse2(int16_t* block);
void IdctIntegerAvx2(int16_t* block);
void IdctIntegerVariant5Avx2(int16_t* block);
#endif

// Start-up tables of the two floating-point variants (idempotent; Idct() calls them).
void InitIdctFloat();
void InitIdctReference();

}  // namespace tessaly
