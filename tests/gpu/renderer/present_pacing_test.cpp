// The present thread's pacing and interval statistics as pure steps on an injected clock, and
// the sync interval and flags a frame is presented with.
#include <gtest/gtest.h>

#include "gpu/renderer/present_thread.h"

namespace qel::gpu::test {
namespace {

// One sixtieth of a second in whole nanoseconds, with the fraction dropped. The start time is well
// above zero because a wait_until of 0 means no wait.
constexpr int64_t kPeriodNs = 16666666;
constexpr int64_t kMs = 1000000;
constexpr int64_t kStart = 5000 * kMs;

PacingSettings Sixty(double cap_ms = 4.0) {
  PacingSettings settings;
  settings.period_ms = 1000.0 / 60;
  settings.cap_ms = cap_ms;
  return settings;
}

TEST(PresentPacing, EarlyFramesAreHeldOnACadenceOfOnePeriod) {
  PacingState state;
  EXPECT_EQ(PacingStep(state, Sixty(), kStart).wait_until, 0) << "the first frame goes at once";
  EXPECT_EQ(state.deadline, kStart + kPeriodNs);
  int64_t expected = kStart + kPeriodNs;
  // All four arrivals precede their deadlines of about 16.7, 33.3, 50 and 66.7 ms. Each new
  // deadline is the old one plus a period, not the arrival plus a period, so uneven arrivals do
  // not shift the cadence.
  for (int64_t arrival : {5 * kMs, 20 * kMs, 40 * kMs, 55 * kMs}) {
    const PacingDecision d = PacingStep(state, Sixty(), kStart + arrival);
    EXPECT_EQ(d.wait_until, expected) << arrival;
    expected += kPeriodNs;
    EXPECT_EQ(state.deadline, expected) << arrival;
  }
}

TEST(PresentPacing, ALateFrameGrowsTheMarginAndRestartsTheCadenceFromItsArrival) {
  PacingState state;
  PacingStep(state, Sixty(), kStart);
  const int64_t late = state.deadline + 3 * kMs;
  EXPECT_EQ(PacingStep(state, Sixty(), late).wait_until, 0);
  // The margin starts at 0.5 ms and grows by the 3 ms of lateness. Another 2 ms would make 5.5,
  // which the cap cuts to 4.
  EXPECT_DOUBLE_EQ(state.margin, 3.5);
  EXPECT_EQ(state.deadline, late + kPeriodNs);
  // Lateness beyond the cap stops at the cap.
  PacingStep(state, Sixty(), state.deadline + 2 * kMs);
  EXPECT_DOUBLE_EQ(state.margin, 4.0);
}

TEST(PresentPacing, FarOffFramesRestartTheCadence) {
  // The offset is subtracted from the deadline, so the negative one is a frame over four periods
  // late and the positive one a frame over two periods early. Both count as a new start rather
  // than as lateness.
  for (int64_t offset : {-(4 * kPeriodNs + kMs), 2 * kPeriodNs + kMs}) {
    PacingState state;
    PacingStep(state, Sixty(), kStart);
    // Raised by hand so that the return to 0.5 shows.
    state.margin = 3.0;
    const int64_t now = state.deadline - offset;
    EXPECT_EQ(PacingStep(state, Sixty(), now).wait_until, 0) << offset;
    EXPECT_DOUBLE_EQ(state.margin, 0.5) << offset;
    EXPECT_EQ(state.windowStart, now) << offset;
    EXPECT_EQ(state.deadline, now + kPeriodNs) << offset;
  }
}

TEST(PresentPacing, ZeroCapKeepsTheMarginAtZero) {
  PacingState state;
  PacingStep(state, Sixty(0.0), kStart);
  EXPECT_DOUBLE_EQ(state.margin, 0.0);
  PacingStep(state, Sixty(0.0), state.deadline + 3 * kMs);
  EXPECT_DOUBLE_EQ(state.margin, 0.0);
}

TEST(PresentPacing, EveryQuarterSecondTheCadenceMovesTowardsTheMargin) {
  struct Case {
    double margin;
    int64_t earlyNs;  // how early the frame arrives
    int64_t shiftNs;  // how much earlier the next deadline is than a plain period
    double marginAfter;
  };
  // The shift is the earliness minus the margin, within limits: 10 - 0.5 = 9.5 ms is cut to 0.05,
  // 0.53 - 0.5 gives 0.03, and 1 - 3.5 = -2.5 is cut to -0.2.
  const Case cases[] = {
      {0.5, 10 * kMs, 50000, 0.5},     // much room: 0.05 ms earlier
      {0.5, 530000, 30000, 0.5},       // a little room: by the room left
      {3.5, 1 * kMs, -200000, 3.475},  // too little room: at most 0.2 ms later
  };
  for (const Case& c : cases) {
    PacingState state;
    PacingStep(state, Sixty(), kStart);
    state.margin = c.margin;
    // With this huge start value the frame's own slack becomes the minimum. The window start lies
    // exactly 250 ms before the arrival, so this very step closes the window and puts the start
    // value back.
    state.minSlack = 1e9;
    state.windowStart = state.deadline - c.earlyNs - 250 * kMs;
    const int64_t deadline = state.deadline;
    const PacingDecision d = PacingStep(state, Sixty(), deadline - c.earlyNs);
    // The current frame still waits for the old deadline; only the next one moves.
    EXPECT_EQ(d.wait_until, deadline);
    EXPECT_NEAR(static_cast<double>(deadline + kPeriodNs - c.shiftNs - state.deadline), 0, 1)
        << c.earlyNs;
    EXPECT_DOUBLE_EQ(state.margin, c.marginAfter) << c.earlyNs;
    EXPECT_EQ(state.minSlack, 1e9);
  }
}

TEST(PresentPacing, VsyncTakesTheTearingFlagAway) {
  struct Case {
    bool vsync;
    uint32_t handed;
    UINT interval, flags;
  };
  // DXGI accepts the tearing flag only with a sync interval of 0, so vsync must clear it as well
  // as set the interval to 1.
  const Case cases[] = {
      {false, 0x200, 0, 0x200}, {true, 0x200, 1, 0}, {true, 0, 1, 0}, {false, 0, 0, 0}};
  for (const Case& c : cases) {
    const PresentCall call = PresentCallFor(c.vsync, c.handed);
    EXPECT_EQ(call.sync_interval, c.interval);
    EXPECT_EQ(call.flags, c.flags);
  }
}

TEST(PresentIntervals, TheFirstIntervalIsNotCountedAndEvery600thWritesTheLine) {
  IntervalStats stats;
  int64_t t = 1000 * kMs;
  EXPECT_EQ(NotePresentInterval(stats, t), "");
  EXPECT_EQ(stats.intervalCount, 0);
  std::string line;
  for (int i = 0; i < 600; ++i) {
    t += 16 * kMs;
    line = NotePresentInterval(stats, t);
    if (i < 599) {
      ASSERT_EQ(line, "");
    }
  }
  // 1000 / 16 gives the 62.5 FPS. The 0.03 comes from the first interval, which is compared with a
  // previous one of 0: 16 / 600 = 0.027.
  EXPECT_EQ(line,
            "present intervals: avg 16.00 ms (62.5 FPS), deviation 0.00, frame to frame 0.03, max "
            "16.0\n");
  // The line starts a new count but keeps the last interval for the next comparison.
  EXPECT_EQ(stats.intervalCount, 0);
  EXPECT_DOUBLE_EQ(stats.lastInterval, 16.0);
  // A stall of 100 ms or more is left out.
  t += 100 * kMs;
  NotePresentInterval(stats, t);
  EXPECT_EQ(stats.intervalCount, 0);
  // The time still advances over a stall, so the next interval is measured from its end.
  EXPECT_EQ(stats.lastPresentTime, t);
}

}  // namespace
}  // namespace qel::gpu::test
