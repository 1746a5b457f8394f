// The game's sleep routine at the frame limiter's two call sites: a sleep on the thread's
// high-resolution timer to qel_limiter_spin_us before the frame's time, nothing at the single
// sleep when less is left, the game's own sleep everywhere else.
#include "sim/limiter_sleep.h"

#include <tarnrecomp_pch.h>

#include <chrono>

#include "guest/guest_memory.h"
#include "sim/frame_rate_settings.h"
#include "sim_fixture.h"

namespace {

using sim_test::SimTest;
using Clock = std::chrono::steady_clock;

class LimiterSleep : public SimTest {
 protected:
  void SetUp() override {
    SimTest::SetUp();
    FLAGS_qel_fps_target_storage_().Store(60);
  }
  // The limiter's clock: the previous frame began at 10 s, now is 10 s plus elapsed.
  void SetClock(double elapsed) {
    qel::guest::WriteDouble(base(), qel::pacing::kFrameBeganTime, 10.0);
    qel::guest::WriteDouble(base(), qel::pacing::kLimiterNowTime, 10.0 + elapsed);
  }
  // One call from the return address; the milliseconds it took.
  double Call(uint64_t from) {
    ctx().lr = from;
    ctx().f1.f64 = 0.001;
    const Clock::time_point start = Clock::now();
    sub_82CFC748(ctx(), base());
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  }
  uint32_t GameSleeps() { return title::BodyCalls(qel::pacing::kSleepFunction); }
};

TEST_F(LimiterSleep, TheLimitersSleepEndsTheSpinMarginBeforeTheFramesTime) {
  SetClock(0.005);  // 11.667 ms left, 11.067 ms of them slept
  EXPECT_GE(Call(qel::pacing::kLimiterSleepReturn), 11.0);
  SetClock(0.005);
  EXPECT_GE(Call(qel::pacing::kLimiterLoopSleepReturn), 11.0);
  EXPECT_EQ(GameSleeps(), 0u);
}

TEST_F(LimiterSleep, WithLittleLeftTheSingleSleepReturnsAndTheLoopsSleepIsTheGames) {
  const double left = 0.0004;
  SetClock(1.0 / 60 - left);
  Call(qel::pacing::kLimiterSleepReturn);
  EXPECT_EQ(GameSleeps(), 0u);
  Call(qel::pacing::kLimiterLoopSleepReturn);
  EXPECT_EQ(GameSleeps(), 1u);
}

TEST_F(LimiterSleep, WithoutASpinMarginTheTimerSleepsWhateverIsLeft) {
  FLAGS_qel_limiter_spin_us_storage_().Store(0);
  SetClock(1.0 / 60 - 0.0004);
  EXPECT_GE(Call(qel::pacing::kLimiterLoopSleepReturn), 0.39);
  EXPECT_EQ(GameSleeps(), 0u);
}

TEST_F(LimiterSleep, OtherCallersSwitchesOffAndClockJumpsRunTheGamesSleep) {
  SetClock(0.005);
  Call(0x82000000u + qel::pacing::kLimiterSleepReturn % 0x1000);
  EXPECT_EQ(GameSleeps(), 1u) << "another call site";
  FLAGS_qel_limiter_sleep_storage_().Store(false);
  Call(qel::pacing::kLimiterSleepReturn);
  EXPECT_EQ(GameSleeps(), 2u);
  FLAGS_qel_limiter_sleep_storage_().Store(true);
  FLAGS_qel_fps_unlock_storage_().Store(false);
  Call(qel::pacing::kLimiterSleepReturn);
  EXPECT_EQ(GameSleeps(), 3u);
  FLAGS_qel_fps_unlock_storage_().Store(true);
  SetClock(-1.0);  // more than 0.1 s left
  Call(qel::pacing::kLimiterSleepReturn);
  EXPECT_EQ(GameSleeps(), 4u);
  // The high half of the link register does not matter: a guest return address is 32 bits.
  SetClock(1.0 / 60 - 0.0004);
  Call(0x100000000ull | qel::pacing::kLimiterSleepReturn);
  EXPECT_EQ(GameSleeps(), 4u);
}

}  // namespace
