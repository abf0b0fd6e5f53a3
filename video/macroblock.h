// State of the macroblock being decoded, shared by the slice decoder, the motion
// vector decoder and the prediction.
#pragma once
#include <cstdint>

namespace tessaly {

enum MacroblockFlags : int {
  kMbIntra = 1,
  kMbPattern = 2,
  kMbBackward = 4,
  kMbForward = 8,
  kMbQuant = 16,
};

enum MotionType : int { kMotionField = 1, kMotionFrame = 2, kMotion16x8 = 2, kMotionDualPrime = 3 };

struct MotionState {
  int PMV[2][2][2] = {};                          // [vector][direction][h, v], half samples
  int motion_vertical_field_select[2][2] = {};    // [vector][direction]
  int dmvector[2] = {};
  int DMV[2][2] = {};                             // derived dual-prime vectors
  int motion_type = kMotionFrame;
  int macroblock_type = 0;
};

}  // namespace tessaly
