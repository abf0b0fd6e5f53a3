#include "video/mc/motion_comp.h"

namespace tessaly {

// Placeholder until the kernels land.
namespace {
void PredictNone(uint8_t*, const uint8_t*, ptrdiff_t, ptrdiff_t, int) {}
void AddNone(uint8_t*, ptrdiff_t, const int16_t*) {}
}  // namespace

McKernels McKernelsPlain() {
  McKernels k{};
  for (auto& a : k.predict)
    for (auto& b : a)
      for (auto& c : b)
        for (auto& d : c) d = PredictNone;
  k.add_intra = k.add_inter = AddNone;
  return k;
}
McKernels McKernelsFor(const ProcessorFlags&) { return McKernelsPlain(); }
const McKernels& Mc() {
  static const McKernels k = McKernelsFor(DetectProcessor());
  return k;
}

}  // namespace tessaly
