#include "video/idct/idct.h"

namespace tessaly {

// Placeholder until the kernels land: every variant transforms nothing.
void IdctNone(int16_t*) {}
IdctKernels IdctKernelsFor(const ProcessorFlags&) { return {{IdctNone, IdctNone, IdctNone, IdctNone, IdctNone, IdctNone}}; }
const IdctKernels& Idct() {
  static const IdctKernels k = IdctKernelsFor(DetectProcessor());
  return k;
}
IdctFn IdctFor(int algorithm) { return algorithm >= 1 && algorithm <= 5 ? Idct().variant[algorithm] : IdctNone; }

}  // namespace tessaly
