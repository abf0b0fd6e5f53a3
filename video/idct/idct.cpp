/*
 * Picks the inverse DCT kernels for the processor and supplies the portable versions that
 * transform a block, store it as pixels and clear it. Two tables indexed by algorithm number, one
 * in place and one fused with the store, start from portable entries and have their integer slots
 * replaced where the CPU flags allow. Each table is built once, on first use, and the lookup
 * functions turn a setting value into an entry, falling back to the untransformed one.
 */
#include "video/idct/idct.h"

#include <algorithm>
#include <cstring>

#include "project/setting_codes.h"

namespace tessaly {

void IdctNone(int16_t*) {}

namespace {

template <IdctFn kTransform>
void PutPlain(int16_t* block, uint8_t* dst, ptrdiff_t pitch) {
  kTransform(block);
  // The sum is formed in int, so clamping precedes the narrowing: -200 gives -72 and stores 0, 100
  // stores 228.
  for (int r = 0; r < 8; ++r)
    for (int c = 0; c < 8; ++c) dst[r * pitch + c] = static_cast<uint8_t>(std::clamp(block[r * 8 + c] + 128, 0, 255));
  std::memset(block, 0, 64 * sizeof *block);
}

template <IdctFn kTransform>
void AddPlain(int16_t* block, uint8_t* dst, ptrdiff_t pitch) {
  kTransform(block);
  for (int r = 0; r < 8; ++r)
    for (int c = 0; c < 8; ++c) {
      // The reference both reads the prediction and receives the result; 250 + 20 is 270 in int
      // and stores 255 instead of wrapping.
      uint8_t& d = dst[r * pitch + c];
      d = static_cast<uint8_t>(std::clamp(d + block[r * 8 + c], 0, 255));
    }
  std::memset(block, 0, 64 * sizeof *block);
}

}  // namespace

void IdctIntegerPutPlain(int16_t* b, uint8_t* d, ptrdiff_t p) { PutPlain<IdctIntegerPlain>(b, d, p); }
void IdctIntegerAddPlain(int16_t* b, uint8_t* d, ptrdiff_t p) { AddPlain<IdctIntegerPlain>(b, d, p); }
void IdctIntegerVariant5PutPlain(int16_t* b, uint8_t* d, ptrdiff_t p) { PutPlain<IdctIntegerVariant5Plain>(b, d, p); }
void IdctIntegerVariant5AddPlain(int16_t* b, uint8_t* d, ptrdiff_t p) { AddPlain<IdctIntegerVariant5Plain>(b, d, p); }
void IdctFloatPut(int16_t* b, uint8_t* d, ptrdiff_t p) { PutPlain<IdctFloat>(b, d, p); }
void IdctFloatAdd(int16_t* b, uint8_t* d, ptrdiff_t p) { AddPlain<IdctFloat>(b, d, p); }
void IdctReferencePut(int16_t* b, uint8_t* d, ptrdiff_t p) { PutPlain<IdctReference>(b, d, p); }
void IdctReferenceAdd(int16_t* b, uint8_t* d, ptrdiff_t p) { AddPlain<IdctReference>(b, d, p); }
void IdctNonePut(int16_t* b, uint8_t* d, ptrdiff_t p) { PutPlain<IdctNone>(b, d, p); }
void IdctNoneAdd(int16_t* b, uint8_t* d, ptrdiff_t p) { AddPlain<IdctNone>(b, d, p); }

IdctKernels IdctKernelsFor(const ProcessorFlags& cpu) {
  IdctKernels k{{IdctNone, IdctIntegerPlain, IdctIntegerPlain, IdctFloat, IdctReference, IdctIntegerVariant5Plain}};
#if defined(__x86_64__)
  if (cpu.sse2) {
    k.variant[1] = k.variant[2] = IdctIntegerSse2;
    k.variant[5] = IdctIntegerVariant5Sse2;
  }
  // Must follow the SSE2 test, since the later assignment wins when both flags are set. Slots 3
  // and 4 keep their portable double-precision kernels.
  if (cpu.avx2) {
    k.variant[1] = k.variant[2] = IdctIntegerAvx2;
    k.variant[5] = IdctIntegerVariant5Avx2;
  }
#else
  (void)cpu;
#endif
  return k;
}

const IdctKernels& Idct() {
  static const IdctKernels k = [] {
    InitIdctFloat();
    InitIdctReference();
    return IdctKernelsFor(KernelCpu());
  }();
  return k;
}

IdctAddKernels IdctAddKernelsFor(const ProcessorFlags& cpu) {
  IdctAddKernels k{{IdctNonePut, IdctIntegerPutPlain, IdctIntegerPutPlain, IdctFloatPut, IdctReferencePut,
                    IdctIntegerVariant5PutPlain},
                   {IdctNoneAdd, IdctIntegerAddPlain, IdctIntegerAddPlain, IdctFloatAdd, IdctReferenceAdd,
                    IdctIntegerVariant5AddPlain}};
#if defined(__x86_64__)
  if (cpu.sse2) {
    k.put[1] = k.put[2] = IdctIntegerSse2Put;
    k.add[1] = k.add[2] = IdctIntegerSse2Add;
    k.put[5] = IdctIntegerVariant5Sse2Put;
    k.add[5] = IdctIntegerVariant5Sse2Add;
  }
  if (cpu.avx2) {
    k.put[1] = k.put[2] = IdctIntegerAvx2Put;
    k.add[1] = k.add[2] = IdctIntegerAvx2Add;
    k.put[5] = IdctIntegerVariant5Avx2Put;
    k.add[5] = IdctIntegerVariant5Avx2Add;
  }
#else
  (void)cpu;
#endif
  return k;
}

const IdctAddKernels& IdctAdd() {
  static const IdctAddKernels k = [] {
    // Called only for its side effect; the returned table is dropped.
    Idct();  // the floating-point tables
    return IdctAddKernelsFor(KernelCpu());
  }();
  return k;
}

namespace {
// The result guards an array index, so both bounds must stay within the six-entry tables.
bool KnownAlgorithm(int algorithm) { return algorithm >= kIdctMmx && algorithm <= kIdctSse2Mmx; }
}  // namespace

// An unknown value such as 9 uses entry 0, which still writes pixels and clears the block.
IdctPutFn IdctPutFor(int algorithm) { return IdctAdd().put[KnownAlgorithm(algorithm) ? algorithm : 0]; }
IdctAddFn IdctAddFor(int algorithm) { return IdctAdd().add[KnownAlgorithm(algorithm) ? algorithm : 0]; }

// An unknown value returns without touching the table, so it does not trigger the set-up.
IdctFn IdctFor(int algorithm) { return KnownAlgorithm(algorithm) ? Idct().variant[algorithm] : IdctNone; }

}  // namespace tessaly
