// The frame-rate overlay's setting, mode cycle and frame figures, on scripted present stamps.
#include "ui/menu/perf_overlay.h"

#include <gtest/gtest.h>
#include <rex/cvar.h>

#include <cstdint>
#include <vector>

#include "ui/menu/perf_stats.h"
#include "ui/overlay_host.h"

namespace {

// Checks the overlay from its setting to its figures. The setting is driven both by cvar name and
// through its storage, the frame figures are computed from stamps the tests build themselves, and
// the last two tests use the real present ring and the adapter LUID. Setting, present counter and
// LUID belong to the whole process, so tests store a known value first or compare differences. The
// LUID test expects that nothing before it in the process has handed one over.
constexpr int64_t kMs = 1000000;
constexpr int64_t kFrame = 16667 * 1000;  // 16.667 ms

TEST(PerfOverlaySetting, TextIsReadAsALeadingNumber) {
  struct Case {
    const char* text;
    bool accepted;
    int32_t value;
  };
  const Case cases[] = {
      {"12abc", true, 12},
      {"-", false, 7},
      {"abc", false, 7},
      {"", false, 7},
      {"2147483648", false, 7},
      {"-2147483648", true, INT32_MIN},
      {"2147483647", true, INT32_MAX},
      {"-3", true, -3},
      {"0", true, 0},
  };
  for (const Case& c : cases) {
    // 7 is a marker: a refused text must leave it in place. Values outside the modes, such as 12
    // and -3, are stored as read, while a number past 32 bits is refused, not clamped.
    FLAGS_qel_fps_overlay_storage_().Store(7);
    EXPECT_EQ(rex::cvar::SetFlagByName("qel_fps_overlay", c.text), c.accepted) << c.text;
    EXPECT_EQ(FLAGS_qel_fps_overlay_storage_().Load(), c.value) << c.text;
  }
  EXPECT_EQ(rex::cvar::GetFlagByName("qel_fps_overlay"), "0");
}

TEST(PerfOverlaySetting, ModesAreClampedAndCycle) {
  const struct {
    int32_t stored, mode, cycled;
  } cases[] = {{0, 0, 1}, {1, 1, 2}, {2, 2, 0}, {-7, 0, 1}, {9, 2, 0}, {5, 2, 0}, {-3, 0, 1}};
  for (const auto& c : cases) {
    FLAGS_qel_fps_overlay_storage_().Store(c.stored);
    EXPECT_EQ(qel::perf::OverlayMode(), c.mode) << c.stored;
    // The cycle starts from the clamped mode, not the stored number: 9 counts as 2 and wraps to 0,
    // -7 counts as 0 and goes to 1.
    qel::perf::CycleOverlayMode();
    EXPECT_EQ(FLAGS_qel_fps_overlay_storage_().Load(), c.cycled) << c.stored;
  }
  // Unlike the cvar by name, this setter clamps before it stores.
  qel::perf::SetOverlayMode(-4);
  EXPECT_EQ(FLAGS_qel_fps_overlay_storage_().Load(), 0);
  qel::perf::SetOverlayMode(40);
  EXPECT_EQ(FLAGS_qel_fps_overlay_storage_().Load(), 2);
}

// count stamps a frame apart from start, then the given extra intervals.
std::vector<int64_t> Stamps(int count, int64_t start, int64_t step) {
  std::vector<int64_t> stamps;
  for (int i = 0; i < count; ++i)
    stamps.push_back(start + i * step);
  return stamps;
}

TEST(PerfOverlayFigures, SteadyPresentsGiveSixtyFps) {
  // 121 stamps enclose 120 frame times, and 1 s / 16.667 ms gives just under 60.
  const std::vector<int64_t> stamps = Stamps(121, 10000 * kMs, kFrame);
  qel::perf::FrameFigures f;
  qel::perf::UpdateFrameFigures(stamps.data(), 121, stamps.back(), f);
  EXPECT_NEAR(f.fps, 60.0f, 0.05f);
  EXPECT_NEAR(f.frame_ms, 16.667f, 0.01f);
  EXPECT_NEAR(f.frame_ms_max, 16.667f, 0.01f);
  EXPECT_NEAR(f.low_fps, 60.0f, 0.05f);
  EXPECT_EQ(f.graph_count, 120);
}

TEST(PerfOverlayFigures, NoFrameTimesGiveZeros) {
  qel::perf::FrameFigures f;
  const int64_t one = 5000 * kMs;
  qel::perf::UpdateFrameFigures(&one, 1, one, f);
  EXPECT_EQ(f.fps, 0.0f);
  EXPECT_EQ(f.low_fps, 0.0f);
  EXPECT_EQ(f.frame_ms, 0.0f);
  EXPECT_EQ(f.graph_count, 0);
}

// A full ring: 1024 stamps, 1023 frame times, with hitches of 100 ms at the given frame times.
std::vector<int64_t> RingWithHitches(const std::vector<int>& hitches) {
  // Frame time i lies between stamps i and i + 1, hence the one stamp before the loop.
  std::vector<int64_t> stamps{1000 * kMs};
  for (int i = 0; i < 1023; ++i) {
    bool hitch = false;
    for (int h : hitches)
      hitch = hitch || h == i;
    stamps.push_back(stamps.back() + (hitch ? 100 * kMs : kFrame));
  }
  return stamps;
}

TEST(PerfOverlayFigures, OneHitchLeavesTheLowElevenBringItDown) {
  // Frame 1020 is within the last second, so FPS and maximum see it. The low does not: one frame
  // is under 1% of 1023, whereas averaging the ten slowest would give 25 ms, or 40 fps.
  std::vector<int64_t> one = RingWithHitches({1020});
  qel::perf::FrameFigures f;
  qel::perf::UpdateFrameFigures(one.data(), 1024, one.back(), f);
  EXPECT_NEAR(f.frame_ms_max, 100.0f, 0.01f);
  EXPECT_LT(f.fps, 59.0f);
  EXPECT_NEAR(f.low_fps, 60.0f, 0.05f);

  // Eleven hitches, all older than the last second: the 1% low falls, the FPS does not.
  std::vector<int64_t> eleven = RingWithHitches({0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100});
  qel::perf::FrameFigures g;
  qel::perf::UpdateFrameFigures(eleven.data(), 1024, eleven.back(), g);
  EXPECT_NEAR(g.low_fps, 10.0f, 0.01f);
  EXPECT_NEAR(g.fps, 60.0f, 0.05f);
  EXPECT_NEAR(g.frame_ms_max, 16.667f, 0.01f);
}

TEST(PerfOverlayFigures, FiguresChangeTwiceASecondTheGraphEveryPass) {
  std::vector<int64_t> stamps = Stamps(61, 2000 * kMs, kFrame);
  qel::perf::FrameFigures f;
  // 61 stamps span 60 frames, so this first update falls 1.0 s after the first stamp.
  qel::perf::UpdateFrameFigures(stamps.data(), 61, stamps.back(), f);
  const float fps = f.fps;
  // Slower frames 0.1 s later: the graph moves, the figures wait for 0.5 s.
  for (int i = 0; i < 5; ++i)
    stamps.push_back(stamps.back() + 20 * kMs);
  qel::perf::UpdateFrameFigures(stamps.data(), 66, stamps.back(), f);
  EXPECT_EQ(f.fps, fps);
  EXPECT_NEAR(f.graph[f.graph_count - 1], 20.0f, 0.01f);
  // 1.6 s after the first stamp is 0.6 s after the first update, past the half second.
  qel::perf::UpdateFrameFigures(stamps.data(), 66, stamps.front() + 1600 * kMs, f);
  EXPECT_NE(f.fps, fps);
}

TEST(PerfOverlayStamps, TheRingKeepsTheNewestStampsOldestFirst) {
  const uint64_t before = qel::perf::PresentCount();
  // More presents than the ring holds, so the oldest are overwritten.
  for (int i = 0; i < 1500; ++i)
    qel::perf::NotePresent();
  EXPECT_EQ(qel::perf::PresentCount() - before, 1500u);
  std::vector<int64_t> stamps(qel::perf::kPresentRing);
  ASSERT_EQ(qel::perf::CopyPresentStamps(stamps.data()), qel::perf::kPresentRing);
  // Equal neighbours are allowed, as two presents can get the same clock reading.
  for (size_t i = 1; i < stamps.size(); ++i)
    EXPECT_LE(stamps[i - 1], stamps[i]);
}

TEST(PerfOverlayLuid, KnownOnlyAfterTheHandOver) {
  uint64_t luid = 0;
  EXPECT_FALSE(qel::perf::AdapterLuid(&luid));
  qel::perf::SetAdapterLuid(0x0000c3d2u, 0x12);
  ASSERT_TRUE(qel::perf::AdapterLuid(&luid));
  EXPECT_EQ(luid, 0x000000120000c3d2ull);
}

}  // namespace
