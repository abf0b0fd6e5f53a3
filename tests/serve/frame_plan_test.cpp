// The frame plan against frame output itself: for random field-flag sequences under
// each field operation, the frames each hand-off emits and the fields left ready
// after it are those WriteFrame gives.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "serve/frame_plan.h"
#include "tests/test_support.h"
#include "video/picture.h"

namespace tessaly::test {
namespace {

using serve::FramePlan;
using serve::PlanState;
using serve::StepPlan;

TEST(FramePlan, FollowsFrameOutputForAnyFieldFlags) {
  std::mt19937 rng(7);
  for (int field_operation = 0; field_operation <= 2; ++field_operation) {
    for (int sequence = 0; sequence < 60; ++sequence) {
      SCOPED_TRACE(testing::Message() << "Field_Operation " << field_operation << ", sequence " << sequence);
      Engine e;
      e.seq.horizontal_size = 32;
      e.seq.vertical_size = 32;
      e.seq.chroma_format = 1;
      InitDecoderGeometry(e);
      e.run_settings.Field_Operation = field_operation;
      e.run.run_mode = kFullRange;
      int emitted = 0;
      e.frame_output.sink = [&](const uint8_t*, const OutputGeometry&, int) { ++emitted; };
      uint8_t* planes[3] = {e.frames.forward[0], e.frames.forward[1], e.frames.forward[2]};
      // Long runs with and without repeat_first_field lock and unlock "Forced FILM".
      const int length = 1 + static_cast<int>(rng() % 80);
      const int style = sequence % 3;
      std::vector<uint8_t> flags;
      for (int n = 0; n < length; ++n) {
        const int v = style == 0 ? static_cast<int>(rng() % 4)
                      : style == 1 ? static_cast<int>((n + rng() % 2 * (rng() % 8 == 0)) % 4)  // cadence, slips
                                   : static_cast<int>(2 * (rng() % 2) + (n / 7) % 2);       // runs of rff
        flags.push_back(static_cast<uint8_t>(v));
      }
      FramePlan plan;
      plan.Build(flags.data(), length, field_operation);
      PlanState s;
      int64_t total = 0;
      for (int n = 0; n < length; ++n) {
        EXPECT_EQ(plan.Before(n).frames_before, total);
        PictureInfo info;
        info.field_flags = flags[size_t(n)];
        emitted = 0;
        WriteFrame(e, planes, info, n);
        ASSERT_EQ(StepPlan(s, n, flags[size_t(n)], field_operation), emitted) << "hand-off " << n;
        ASSERT_EQ(s.top_ready, e.frame_output_state.top_ready) << "hand-off " << n;
        ASSERT_EQ(s.bottom_ready, e.frame_output_state.bottom_ready) << "hand-off " << n;
        ASSERT_EQ(s.pattern.film_count, e.pattern.film_count);
        for (int k = 0; k < emitted; ++k) {
          PlanState before;
          EXPECT_EQ(plan.CallOf(total + k, &before), n);
          EXPECT_EQ(before.frames_before, total);
        }
        total += emitted;
      }
      EXPECT_EQ(plan.frame_count(), total);
    }
  }
}

}  // namespace
}  // namespace tessaly::test
