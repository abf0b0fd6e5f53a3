// The five inverse DCTs, selected by iDCT_Algorithm (1..5). A block is 64 signed
// 16-bit values in raster order (row * 8 + column), transformed in place.
//   1, 2, 5  one integer row/column algorithm; 5 forms one saturating sum in
//            another order. 1 and 2 give identical results.
//   3        double precision, fast butterfly.
//   4        double precision, direct (the IEEE 1180 reference).
// Any other value transforms nothing.
#pragma once
#include <cstddef>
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

// The transform fused with the pixel store of a block: the block is transformed,
// written to the 8 x 8 pixels at dst (rows pitch bytes apart), then cleared to zero.
//   put (intra)  dst = clamp(idct + 128, 0, 255)
//   add (inter)  dst = clamp(dst + idct, 0, 255)
// Each equals the in-place transform of its variant followed by that clamp.
using IdctPutFn = void (*)(int16_t* block, uint8_t* dst, ptrdiff_t pitch);
using IdctAddFn = void (*)(int16_t* block, uint8_t* dst, ptrdiff_t pitch);

// One entry per iDCT_Algorithm value, as in IdctKernels.
struct IdctAddKernels {
  IdctPutFn put[6];
  IdctAddFn add[6];
};

IdctAddKernels IdctAddKernelsFor(const ProcessorFlags& cpu);
// The table for this processor, filled on first use (thread-safe).
const IdctAddKernels& IdctAdd();
// The fused entries of an iDCT_Algorithm value; outside 1..5 the block is stored
// as it is (the entries of [0]).
IdctPutFn IdctPutFor(int algorithm);
IdctAddFn IdctAddFor(int algorithm);

// Plain versions.
void IdctIntegerPlain(int16_t* block);        // variants 1 and 2
void IdctIntegerVariant5Plain(int16_t* block); // variant 5
void IdctFloat(int16_t* block);               // variant 3
void IdctReference(int16_t* block);           // variant 4
void IdctNone(int16_t* block);
// Plain fused versions: the in-place transform above, then the clamp and the clear.
void IdctIntegerPutPlain(int16_t* block, uint8_t* dst, ptrdiff_t pitch);
void IdctIntegerAddPlain(int16_t* block, uint8_t* dst, ptrdiff_t pitch);
void IdctIntegerVariant5PutPlain(int16_t* block, uint8_t* dst, ptrdiff_t pitch);
void IdctIntegerVariant5AddPlain(int16_t* block, uint8_t* dst, ptrdiff_t pitch);
void IdctFloatPut(int16_t* block, uint8_t* dst, ptrdiff_t pitch);
void IdctFloatAdd(int16_t* block, uint8_t* dst, ptrdiff_t pitch);
void IdctReferencePut(int16_t* block, uint8_t* dst, ptrdiff_t pitch);
void IdctReferenceAdd(int16_t* block, uint8_t* dst, ptrdiff_t pitch);
void IdctNonePut(int16_t* block, uint8_t* dst, ptrdiff_t pitch);
void IdctNoneAdd(int16_t* block, uint8_t* dst, ptrdiff_t pitch);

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
// Fused SIMD versions (any alignment of block and dst).
void IdctIntegerSse2Put(int16_t* block, uint8_t* dst, ptrdiff_t pitch);
void IdctIntegerSse2Add(int16_t* block, uint8_t* dst, ptrdiff_t pitch);
void IdctIntegerVariant5Sse2Put(int16_t* block, uint8_t* dst, ptrdiff_t pitch);
void IdctIntegerVariant5Sse2Add(int16_t* block, uint8_t* dst, ptrdiff_t pitch);
void IdctIntegerAvx2Put(int16_t* block, uint8_t* dst, ptrdiff_t pitch);
void IdctIntegerAvx2Add(int16_t* block, uint8_t* dst, ptrdiff_t pitch);
void IdctIntegerVariant5Avx2Put(int16_t* block, uint8_t* dst, ptrdiff_t pitch);
void IdctIntegerVariant5Avx2Add(int16_t* block, uint8_t* dst, ptrdiff_t pitch);
#endif

// Start-up tables of the two floating-point variants (idempotent; Idct() calls them).
void InitIdctFloat();
void InitIdctReference();

}  // namespace tessaly
