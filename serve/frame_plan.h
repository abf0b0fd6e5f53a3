// Which output frames each frame handed to frame output yields, worked out from
// the field flags alone: the frame-output state (the "Forced FILM" pattern check,
// the fields left ready) before every hand-off of a run, without decoding.
#pragma once
#include <cstdint>
#include <vector>

#include "output/frame_output.h"

namespace tessaly::serve {

// Frame output before one hand-off.
struct PlanState {
  FieldPatternState pattern;
  int top_ready = 0;
  int bottom_ready = 0;
  int64_t frames_before = 0;  // output frames emitted before it

  // The first frame this hand-off emits takes a field from the previous one.
  bool carries() const { return top_ready || bottom_ready; }
};

// Advances over hand-off n (field flags v) as WriteFrame does; returns the output
// frames it emits.
int StepPlan(PlanState& s, int64_t n, int v, int field_operation);

// The states of a whole run, kept every kStride hand-offs.
class FramePlan {
 public:
  static constexpr int64_t kStride = 64;

  // flags[n]: the field flags of hand-off n.
  void Build(const uint8_t* flags, int64_t count, int field_operation);
  int64_t frame_count() const { return frame_count_; }
  int64_t calls() const { return count_; }
  // The state before hand-off n (0 <= n <= calls()).
  PlanState Before(int64_t n) const;
  // The hand-off that emits output frame j (0 <= j < frame_count()), and the state
  // before it.
  int64_t CallOf(int64_t j, PlanState* before) const;

 private:
  const uint8_t* flags_ = nullptr;
  int64_t count_ = 0;
  int field_operation_ = 0;
  int64_t frame_count_ = 0;
  std::vector<PlanState> checkpoints_;  // before hand-off i * kStride
};

}  // namespace tessaly::serve
