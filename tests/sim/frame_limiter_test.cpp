// The frame limiter's numerator, the present interval and the limiter log.
#include "sim/frame_limiter.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "gpu/renderer_settings.h"
#include "sim/frame_rate_settings.h"
#include "support/temp_dir.h"

namespace {

// Checks the frame limiter hooks by calling them directly with plain variables in place of the
// game's registers. The settings are flags in shared storage that the tests store into and do not
// put back, so a test has to store the values it depends on before it calls a hook. The hooks
// change their arguments in place, and the checks read those variables afterwards. The log tests
// also switch the working folder, because the limiter's log is looked for there.
struct NumeratorCase {
  bool unlock;
  int32_t target;
  double rate;
  double expected;
};

// The numerator becomes the rate divided by the limited target, so numerator over rate is one over
// the target: 30 / 144 = 0.2083, and 0.2083 / 30 = 1 / 144. A target of 10 counts as 20 and 5000
// as 1000. With a rate of zero or below, or with the unlock off, the 0.7 passed in has to come
// back.
TEST(FrameLimiter, TheNumeratorMakesThePeriodOneOverTheTarget) {
  const NumeratorCase cases[] = {
      {true, 144, 30.0, 30.0 / 144.0},   {true, 60, 30.0, 0.5}, {true, 10, 30.0, 30.0 / 20.0},
      {true, 5000, 30.0, 30.0 / 1000.0}, {true, 60, 0.0, 0.7},  {true, 60, -5.0, 0.7},
      {false, 144, 30.0, 0.7},
  };
  for (const NumeratorCase& c : cases) {
    FLAGS_qel_fps_unlock_storage_().Store(c.unlock);
    FLAGS_qel_fps_target_storage_().Store(c.target);
    double f0 = 0.7, f1 = c.rate, f30 = 0.01;
    qel::pacing::FrameLimiterHook(f0, f1, f30);
    EXPECT_DOUBLE_EQ(f0, c.expected) << c.target << " at " << c.rate;
    EXPECT_EQ(f1, c.rate);
    EXPECT_EQ(f30, 0.01);
  }
  FLAGS_qel_fps_unlock_storage_().Store(true);
  FLAGS_qel_fps_target_storage_().Store(144);
  double f0 = 0.0, f1 = 30.0, f30 = 0.0;
  qel::pacing::FrameLimiterHook(f0, f1, f30);
  EXPECT_NEAR(f0, 0.2083333, 1e-7);
  // The game's period in single precision is then one 144th of a second.
  EXPECT_FLOAT_EQ(static_cast<float>(f0 / f1), 1.0f / 144.0f);
}

TEST(FrameLimiter, TheTargetIsTheSettingLimitedTo20To1000) {
  // Only the first element names std::pair; the list's type is deduced from it and the bare braces
  // convert to it.
  for (auto [setting, expected] :
       {std::pair{10, 20}, {20, 20}, {144, 144}, {1000, 1000}, {5000, 1000}, {-3, 20}}) {
    FLAGS_qel_fps_target_storage_().Store(setting);
    EXPECT_EQ(qel::pacing::FpsTarget(), expected) << setting;
  }
}

struct IntervalCase {
  bool unlock;
  int32_t setting;
  int32_t target;
  int32_t vblank_hz;
  uint64_t expected;
};

// At setting -1 the expected interval is the whole-number quotient of vertical blank over target:
// 45 / 22 gives 2, 45 / 23 gives 1, and 60 / 61 gives 0, no wait. Settings 0 to 2 are used as they
// are, and 7 ends at 2.
TEST(PresentInterval, TheIntervalFollowsTheSettingOrTheTargetAgainstTheVerticalBlank) {
  const IntervalCase cases[] = {
      {true, -1, 60, 60, 1},   {true, -1, 30, 60, 2}, {true, -1, 31, 60, 1}, {true, -1, 61, 60, 0},
      {true, -1, 120, 120, 1}, {true, -1, 22, 45, 2}, {true, -1, 23, 45, 1}, {true, 0, 30, 60, 0},
      {true, 1, 200, 60, 1},   {true, 2, 200, 60, 2}, {true, 7, 60, 60, 2},  {false, 0, 200, 60, 2},
      {false, -1, 60, 60, 2},
  };
  for (const IntervalCase& c : cases) {
    FLAGS_qel_fps_unlock_storage_().Store(c.unlock);
    FLAGS_qel_present_interval_storage_().Store(c.setting);
    FLAGS_qel_fps_target_storage_().Store(c.target);
    FLAGS_qel_native_gpu_vblank_hz_storage_().Store(c.vblank_hz);
    // The hook gets 2 and must leave it alone when the unlock is off, even with setting 0.
    uint64_t r11 = 2;
    qel::pacing::PresentIntervalHook(r11);
    EXPECT_EQ(r11, c.expected) << "setting " << c.setting << ", target " << c.target << " at "
                               << c.vblank_hz << " Hz, unlock " << c.unlock;
  }
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  // A final newline adds no empty entry, so the vector's size is the number of log lines.
  for (std::string line; std::getline(in, line);)
    lines.push_back(line);
  return lines;
}

// The log is asked for by its own setting: log_to_files stays off.
TEST(FrameLimiter, TheLogHoldsAHundredLinesOfTheGamesOwnNumbers) {
  qel::test::TempDir dir;
  const std::filesystem::path previous = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  FLAGS_qel_fps_log_storage_().Store(true);
  FLAGS_qel_fps_unlock_storage_().Store(true);
  FLAGS_qel_fps_target_storage_().Store(120);
  for (int i = 0; i < 2500; ++i) {
    double f0 = 0.5, f1 = 30.0, f30 = i * 0.001;
    qel::pacing::FrameLimiterHook(f0, f1, f30);
    // 30 / 120 replaces the 0.5 passed in, while the log still has to show K=0.5.
    ASSERT_DOUBLE_EQ(f0, 0.25);
  }
  const std::vector<std::string> lines = Lines(qel::test::ReadFile(dir / "fps_limiter.log"));
  // Restored ahead of the size check, since a failing ASSERT leaves the test at once.
  std::filesystem::current_path(previous);
  ASSERT_EQ(lines.size(), 100u);
  EXPECT_EQ(lines[0], "K=0.5 rate=30 elapsed=0 ms");
  EXPECT_EQ(lines[1], "K=0.5 rate=30 elapsed=20 ms");
  EXPECT_EQ(lines[99], "K=0.5 rate=30 elapsed=1980 ms");
}

TEST(FrameLimiter, WithTheFrameRateLockedTheLogStillHasTheGamesNumbers) {
  qel::test::TempDir dir;
  const std::filesystem::path previous = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  FLAGS_qel_fps_log_storage_().Store(true);
  FLAGS_qel_fps_unlock_storage_().Store(false);
  double f0 = 1.0, f1 = 30.0, f30 = 0.030;
  qel::pacing::FrameLimiterHook(f0, f1, f30);
  EXPECT_EQ(f0, 1.0);
  const std::vector<std::string> lines = Lines(qel::test::ReadFile(dir / "fps_limiter.log"));
  std::filesystem::current_path(previous);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "K=1 rate=30 elapsed=30 ms");
}

}  // namespace
