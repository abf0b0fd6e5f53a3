// What the window's commands read: Go to time's targets.
#include <gtest/gtest.h>

#include "run/commands.h"

namespace tessaly {
namespace {

TEST(GoToTarget, FramesAndTimes) {
  constexpr double kNtsc = 30000.0 / 1001;
  struct Case {
    const char* text;
    double rate;
    int64_t frame;  // -1: refused
  };
  const Case cases[] = {
      {"0", kNtsc, 0},
      {" 1234 ", kNtsc, 1234},
      {"0:00:01.00", kNtsc, 30},  // the status line's time of frame 30
      {"0:00:00.97", kNtsc, 29},
      {"1:00:00", 25.0, 90000},
      {"2:03.5", 25.0, 3088},  // M:SS.f
      {"7.04", 25.0, 176},     // seconds
      {"0:59:59.999", 25.0, 90000},
      {"", kNtsc, -1},
      {"12a", kNtsc, -1},
      {"-5", kNtsc, -1},
      {"1:60", kNtsc, -1},      // seconds after a colon stay below 60
      {"1:2:3:4", kNtsc, -1},
      {"1.5:00", kNtsc, -1},    // a fraction only on the seconds
      {"1:", kNtsc, -1},
      {"1..5", kNtsc, -1},
      {"0:01", 0.0, -1},        // a time without a frame rate
  };
  for (const Case& c : cases) {
    int64_t frame = -1;
    const bool ok = ParseGoToTarget(c.text, c.rate, &frame);
    EXPECT_EQ(ok, c.frame >= 0) << c.text;
    if (ok) {
      EXPECT_EQ(frame, c.frame) << c.text;
    }
  }
}

TEST(GoToTarget, TheStatusLineTimeOfEveryFrameReadsBack) {
  for (const double rate : {30000.0 / 1001, 25.0, 24000.0 / 1001, 60.0}) {
    for (int64_t n = 0; n < 5000; n += 7) {
      int64_t back = -1;
      ASSERT_TRUE(ParseGoToTarget(FrameTimeText(n, rate), rate, &back));
      // Hundredths of a second are finer than a frame up to 100 frames per second.
      EXPECT_EQ(back, n) << FrameTimeText(n, rate) << " at " << rate;
    }
  }
}

}  // namespace
}  // namespace tessaly
