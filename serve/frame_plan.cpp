#include "serve/frame_plan.h"

#include <algorithm>

#include "project/settings.h"

namespace tessaly::serve {

// The control flow of WriteFrame and OutputFrame with the conversions left out:
// each OutputFrame converts both fields of its frame, emitting whenever both are
// ready, and a repeated first field marks the field already converted ready again.
int StepPlan(PlanState& s, int64_t n, int v, int field_operation) {
  const int top_field_first = v / 2, repeat_first_field = v & 1;
  if (n == 0) {
    s.top_ready = s.bottom_ready = 0;
    if (field_operation == kSwapFieldOrder) {  // the first frame lends its own other field
      if (top_field_first == 1) s.bottom_ready = 1;
      else s.top_ready = 1;
    }
  }
  const int d = FieldPatternCheck(s.pattern, n == 0 ? 0 : 1, v);
  const bool film = field_operation == kForcedFilm;
  const int outputs = (film && d == 0) ? 0 : (film && d == 2) ? 2 : 1;
  int emitted = 0;
  auto emit = [&] {
    if (s.top_ready && s.bottom_ready) {
      s.top_ready = s.bottom_ready = 0;
      ++emitted;
    }
  };
  for (int i = 0; i < outputs; ++i) {
    if (s.bottom_ready) {
      s.top_ready = 1;
      emit();
      s.bottom_ready = 1;
    } else {
      s.bottom_ready = 1;
      emit();
      s.top_ready = 1;
    }
    emit();
    if (!film && repeat_first_field) {
      if (top_field_first) s.top_ready = 1;
      else s.bottom_ready = 1;
      emit();
    }
  }
  s.frames_before += emitted;
  return emitted;
}

void FramePlan::Build(const uint8_t* flags, int64_t count, int field_operation) {
  flags_ = flags;
  count_ = count;
  field_operation_ = field_operation;
  checkpoints_.clear();
  PlanState s;
  for (int64_t n = 0; n < count; ++n) {
    if (n % kStride == 0) checkpoints_.push_back(s);
    StepPlan(s, n, flags[n], field_operation);
  }
  if (count % kStride == 0) checkpoints_.push_back(s);
  frame_count_ = s.frames_before;
}

PlanState FramePlan::Before(int64_t n) const {
  PlanState s = checkpoints_[static_cast<size_t>(n / kStride)];
  for (int64_t c = n / kStride * kStride; c < n; ++c) StepPlan(s, c, flags_[c], field_operation_);
  return s;
}

int64_t FramePlan::CallOf(int64_t j, PlanState* before) const {
  // The last checkpoint with no more than j frames before it.
  auto it = std::upper_bound(checkpoints_.begin(), checkpoints_.end(), j,
                             [](int64_t v, const PlanState& p) { return v < p.frames_before; });
  int64_t c = (it - checkpoints_.begin() - 1) * kStride;
  PlanState s = checkpoints_[static_cast<size_t>(c / kStride)];
  for (; c < count_; ++c) {
    const PlanState was = s;
    StepPlan(s, c, flags_[c], field_operation_);
    if (s.frames_before > j) {
      *before = was;
      return c;
    }
  }
  *before = s;
  return count_;
}

}  // namespace tessaly::serve
