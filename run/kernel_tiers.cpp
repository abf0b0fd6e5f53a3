/*
 * Works out each kernel table's tier by building the table for one tier after another and
 * comparing it with the one in use. KernelTableTiers pairs every table with its builder, and
 * TierOf does the search for one pair.
 */
#include "run/kernel_tiers.h"

#include <cstring>

#include "audio/ac3/ac3_imdct.h"
#include "audio/ac3/ac3_mix.h"
#include "audio/src/src_kernels.h"
#include "input/start_code_scan.h"
#include "output/convert/colour_convert.h"
#include "output/convert/encoder_input.h"
#include "output/resize/resize.h"
#include "video/idct/idct.h"
#include "video/mc/motion_comp.h"

namespace tessaly {

namespace {

// Tables are plain records of function pointers: equal when their bytes are.
template <class T, class For>
KernelTableTier TierOf(const char* name, const T& in_use, For table_for) {
  // The first match wins, so the order of kCpuTiers decides between tiers that share the same
  // kernels.
  for (CpuTier t : kCpuTiers) {
    const T candidate = table_for(CapFlags(DetectProcessor(), t));
    // The byte comparison needs T to hold nothing but function pointers; padding bytes could
    // differ between equal tables.
    if (std::memcmp(&candidate, &in_use, sizeof(T)) == 0) return {name, t};
  }
  // No candidate matched, so the processor's best tier is reported instead.
  return {name, BestTier(DetectProcessor())};
}

}  // namespace

std::vector<KernelTableTier> KernelTableTiers() {
  return {
      TierOf("idct", Idct(), IdctKernelsFor),
      TierOf("idct_add", IdctAdd(), IdctAddKernelsFor),
      TierOf("mc", Mc(), McKernelsFor),
      TierOf("start_code", StartCode(), StartCodeKernelsFor),
      TierOf("convert", Convert(), ConvertKernelsFor),
      TierOf("encoder_input", EncoderInput(), EncoderInputKernelsFor),
      TierOf("resize", Resize(), ResizeKernelsFor),
      TierOf("ac3_transform", Ac3Transform(), Ac3TransformKernelsFor),
      TierOf("ac3_mix", Ac3Mix(), Ac3MixFor),
      TierOf("src", Src(), SrcKernelsFor),
  };
}

}  // namespace tessaly
