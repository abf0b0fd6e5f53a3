#include "video/idct/idct.h"

namespace tessaly {

void IdctNone(int16_t*) {}

IdctKernels IdctKernelsFor(const ProcessorFlags& cpu) {
  IdctKernels k{{IdctNone, IdctIntegerPlain, IdctIntegerPlain, IdctFloat, IdctReference, IdctIntegerVariant5Plain}};
#if defined(__x86_64__)
  if (cpu.sse2) {
    k.variant[1] = k.variant[2] = IdctIntegerSse2;
    k.variant[5] = IdctIntegerVariant5Sse2;
  }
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
    return IdctKernelsFor(DetectProcessor());
  }();
  return k;
}

IdctFn IdctFor(int algorithm) { return algorithm >= 1 && algorithm <= 5 ? Idct().variant[algorithm] : IdctNone; }

}  // namespace tessaly
