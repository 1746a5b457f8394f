// The DIAGNOSTICS page: the overlay detail switch and what it saves, the frame-pacing rows that
// follow qel_decouple, the simulation rate's steps, the test notice, the STATE readout and its
// position copy, a save that failed, and a picture of the page.
#include <windows.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "pages_fixture.h"
#include "ui/menu/diagnostics_page.h"

namespace {

using namespace pages_test;

// The rows of the diagnostics page, in drawing order.
enum DiagnosticsRow {
  // These values are passed to Key() as the focused row, so they count from 0 without gaps:
  // kDecouple is 1, kTestNotice is 7. A row added to the page shifts those after it.
  kDetailedFps,
  kDecouple,
  kSimHz,
  kInterpCamera,
  kInterpObjects,
  kPredictCamera,
  kWorldTime,
  kTestNotice,
};

TEST_F(DebugPagesTest, TheDetailSwitchReadsOffWithTheOverlayOffAndSavesOnlyTheOverlayMode) {
  // The comment and the unrelated setting must come through each save untouched, with only the
  // qel_fps_overlay line added or changed.
  qel::test::WriteFile(*root_ / "settings" / "graphics.toml", "# mine\nqel_vsync = true\n");
  qel::perf::SetOverlayMode(0);
  Open(0);
  Frames(5);
  EXPECT_EQ(GraphicsFile(), "# mine\nqel_vsync = true\n") << "nothing changed: nothing written";
  Key(kVkRight, kDetailedFps);  // Off flips to On
  EXPECT_EQ(qel::perf::OverlayMode(), 2);
  EXPECT_EQ(GraphicsFile(), "# mine\nqel_vsync = true\nqel_fps_overlay = 2\n");
  // The second flip goes from 2 to 1, not back to the 0 the test started with.
  Key(kVkReturn, kDetailedFps);
  EXPECT_EQ(qel::perf::OverlayMode(), 1) << "off again is the frame rate alone";
  EXPECT_EQ(GraphicsFile(), "# mine\nqel_vsync = true\nqel_fps_overlay = 1\n");
}

// Another thread holds the settings mutex because a Win32 mutex is recursive: its owner would
// acquire it again at once, so holding it on the test's thread would not block a save made there.
TEST_F(DebugPagesTest, ASaveThatFailedIsWrittenWhenTheMenuHasClosed) {
  std::atomic<bool> held{false}, release{false};
  std::thread holder([&] {
    HANDLE mutex = CreateMutexW(nullptr, FALSE, L"Local\\TARNGameSettings");
    WaitForSingleObject(mutex, INFINITE);
    // Set only after the wait has returned, so the test cannot press the key before the mutex is
    // taken.
    held = true;
    while (!release)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Only the owning thread may release a mutex, so the holder does it itself once told to.
    ReleaseMutex(mutex);
    CloseHandle(mutex);
  });
  while (!held)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  Open(0);
  Key(kVkRight, kDetailedFps);  // the store waits for the mutex and gives up
  release = true;
  // After the join the mutex is certainly free, so the write on closing has nothing to wait for.
  holder.join();
  // The mode changes in memory even though the file could not be written; the name is kept as
  // unsaved until the menu closes.
  EXPECT_EQ(qel::perf::OverlayMode(), 2);
  EXPECT_EQ(GraphicsFile(), "");
  EXPECT_EQ(qel::menusettings::UnsavedNames("graphics.toml"),
            (std::vector<std::string>{"qel_fps_overlay"}));
  qel::debug::Toggle();
  for (int i = 0; i < 60 && qel::debug::MenuOpen(); ++i)
    Frames(1);
  EXPECT_EQ(GraphicsFile(), "qel_fps_overlay = 2\n");
}

TEST_F(DebugPagesTest, TheFivePacingRowsFollowTheDecoupleSwitchFromTheNextFrame) {
  FLAGS_qel_decouple_storage_().Store(false);
  Open(0);
  // LabelAlphas leaves out the focused row, here row 0, so index i is row i + 1: alphas[0] is
  // kDecouple, alphas[1] is kSimHz and alphas[6] is kTestNotice.
  std::vector<int> alphas = LabelAlphas();
  // From the decouple switch on: the switch, the five rows under it, the test notice.
  ASSERT_GE(alphas.size(), 7u);
  EXPECT_GT(alphas[0], 180) << "qel_decouple itself";
  for (size_t row = 1; row <= 5; ++row) {
    EXPECT_LT(alphas[row], 90) << row;
    EXPECT_GT(alphas[row], 60) << row;
  }
  EXPECT_GT(alphas[6], 180) << "the test notice";
  // Greyed rows ignore the keys.
  Key(kVkRight, kSimHz);
  Key(kVkRight, kInterpCamera);
  Key(kVkReturn, kWorldTime);
  EXPECT_EQ(FLAGS_qel_sim_hz_storage_().Load(), 60);
  // The saved_ indices follow the order of kTouched: 3 is qel_interp_camera and 6 is
  // qel_decouple_world_time. Reordering that list would break these two checks.
  EXPECT_EQ(rex::cvar::GetFlagByName("qel_interp_camera"), saved_[3].second);
  EXPECT_EQ(rex::cvar::GetFlagByName("qel_decouple_world_time"), saved_[6].second);

  Key(kVkRight, kDecouple);
  EXPECT_TRUE(FLAGS_qel_decouple_storage_().Load());
  // Key left the focus on the decouple row; back on row 0, the indices of the alphas mean the same
  // rows as before.
  Menu().focused_row = 0;
  Frames(30);
  alphas = LabelAlphas();
  ASSERT_GE(alphas.size(), 7u);
  for (size_t row = 0; row <= 6; ++row)
    EXPECT_GT(alphas[row], 180) << row;
  Key(kVkRight, kSimHz);
  EXPECT_EQ(FLAGS_qel_sim_hz_storage_().Load(), 80);
}

TEST_F(DebugPagesTest, EveryHeadingOfThePageHasRowsUnderIt) {
  Open(0);
  for (const char* heading : {"PERFORMANCE OVERLAY", "ADVANCED FRAME PACING", "NOTIFICATION TEST"})
    EXPECT_TRUE(ShownLetters(heading)) << heading;
  EXPECT_FALSE(ShownLetters("CUTSCENES"));
}

TEST_F(DebugPagesTest, TheSimulationRateStepsByTwentyWithinItsRange) {
  Open(0);
  struct Case {
    int32_t from;
    uint32_t key;
    int32_t to;
  };
  // At either end the value stays put. A value off the grid lands on a multiple of 20: 75 goes
  // right to 100, not to 95 or 80.
  for (const Case& c : {Case{60, kVkRight, 80}, Case{60, kVkLeft, 40}, Case{240, kVkRight, 240},
                        Case{20, kVkLeft, 20}, Case{75, kVkRight, 100}}) {
    FLAGS_qel_sim_hz_storage_().Store(c.from);
    Key(c.key, kSimHz);
    EXPECT_EQ(FLAGS_qel_sim_hz_storage_().Load(), c.to) << c.from;
  }
}

TEST_F(DebugPagesTest, TheTestNoticeIsGreyWithNoticesOffElseShowsOneAndCloses) {
  rex::system::AchievementInfo shown;
  shown.id = 7;
  shown.name = "Harbour cleared";
  shown.flags = 8;
  env_.runtime().kernel_state()->achievement_manager()->ReplaceAchievements({shown});
  qel::perf::SetOverlayMode(0);  // overlay frame 0 holds nothing but the notice
  FLAGS_qel_achievement_notices_storage_().Store(false);
  Open(0);
  Key(kVkReturn, kTestNotice);
  Frames(2);
  // A negative close_time means the menu has not been asked to close, so the greyed row ignored
  // the key.
  EXPECT_LT(Menu().close_time, 0.0);
  EXPECT_EQ(OverlayVertices(0), 0u) << "no notice";

  FLAGS_qel_achievement_notices_storage_().Store(true);
  // One frame lets the page see the switch before the key arrives.
  Frames(1);
  Key(kVkReturn, kTestNotice);
  EXPECT_GE(Menu().close_time, 0.0);
  for (int i = 0; i < 30 && qel::debug::MenuOpen(); ++i)
    Frames(1);
  EXPECT_FALSE(qel::debug::MenuOpen());
  // One notice of 6.2 s: drawn in the frames of about six seconds, then nothing.
  rex_standin::SetImGuiFrameStep(0.5f);
  // At 0.5 s a frame, 6.2 s is about 12 frames. The bounds of 10 and 14 leave room for time spent
  // while the menu closed, and 40 frames are 20 s, long enough to see the notice end.
  int shown_frames = 0;
  for (int i = 0; i < 40; ++i) {
    Frames(1);
    if (OverlayVertices(0) > 0)
      ++shown_frames;
  }
  // Ends the half-second step, which would otherwise carry over into later tests in this process.
  rex_standin::SetImGuiFrameStep(0.0f);
  EXPECT_GE(shown_frames, 10);
  EXPECT_LE(shown_frames, 14);
}

TEST_F(DebugPagesTest, StateWithoutACharacterHasNoCopyRow) {
  // Clears the pawn that SetUp gave the controller, so the readout finds no character.
  env_.Write32(player_.controller + 0x210, 0);
  players_.SetLockstepFrame(4242);
  Open(0);
  for (int i = 0; i < 10; ++i)
    qel::debug::OnGameTick(env_.context(), env_.base());
  Frames(2);
  const std::vector<std::string> labels = RowLabels();
  // Drops the eight rows up to and including the test notice, leaving just the STATE rows.
  const std::vector<std::string> state(labels.begin() + kTestNotice + 1, labels.end());
  EXPECT_EQ(state,
            (std::vector<std::string>{"Level", "Character", "TimeDilation", "Lockstep frame"}));
  qel::debug::DiagnosticsSample sample = qel::debug::Sample();
  ASSERT_TRUE(sample.present);
  std::map<std::string, std::string> values;
  for (const qel::debug::StateRow& row : qel::debug::StateRows(sample, 4242))
    values[row.id] = row.value;
  EXPECT_EQ(values,
            (std::map<std::string, std::string>{{"level", "L_Harbor_P"},
                                                {"pawn", "none (menu, loading or cutscene)"},
                                                {"dilation", "x1.00"},
                                                {"lockstep", "4242"}}));
  EXPECT_TRUE(Shown("none (menu, loading or cutscene)"));
  EXPECT_TRUE(Shown("L_Harbor_P"));
  // The sample is a local copy, so emptying its level changes no shared state. The level is the
  // first row, hence front().
  sample.level.clear();
  EXPECT_EQ(qel::debug::StateRows(sample, 0).front().value, "-");
}

TEST_F(DebugPagesTest, ThePositionIsShownWholeAndCopiedWithOneDecimal) {
  Open(0);
  for (int i = 0; i < 10; ++i)
    qel::debug::OnGameTick(env_.context(), env_.base());
  Frames(2);
  const std::vector<std::string> labels = RowLabels();
  ASSERT_FALSE(labels.empty());
  // With a character, the copy row comes last, which is why the key below goes to index size - 1.
  EXPECT_EQ(labels.back(), "The position");
  std::map<std::string, std::string> values;
  for (const qel::debug::StateRow& row : qel::debug::StateRows(qel::debug::Sample(), 0))
    values[row.id] = row.value;
  EXPECT_EQ(values["health"], "80 / 120");
  // SetUp puts the pawn at 100.04, 200.06, -5.0: whole numbers on screen, while one decimal rounds
  // 200.06 to 200.1 in the copied text.
  EXPECT_EQ(values["position"], "100  200  -5");
  // Uses count() because operator[] would insert the missing id.
  EXPECT_EQ(values.count("pawn"), 0u);
  EXPECT_TRUE(Shown("100  200  -5"));
  EXPECT_TRUE(Shown("80 / 120"));
  EXPECT_FALSE(Shown("100.0 200.1 -5.0")) << "only copied";
  Key(kVkReturn, static_cast<int>(labels.size()) - 1);
  EXPECT_EQ(rex_standin::TakeClipboardTexts(), (std::vector<std::string>{"100.0 200.1 -5.0"}));
}

TEST_F(DebugPagesTest, APictureOfThePageWithTheSimulationRateFocused) {
  // (120 - 20) / (240 - 20) is 0.4545, which puts the knob near x 1088 + 0.4545 * 194 = 1176. The
  // two probes, 1090 to 1160 and 1200 to 1280, stay clear of it on either side.
  FLAGS_qel_sim_hz_storage_().Store(120);
  Open(0);
  for (int i = 0; i < 10; ++i)
    qel::debug::OnGameTick(env_.context(), env_.base());
  Menu().focused_row = kSimHz;
  Frames(30);
  qel::test::Picture picture;
  if (!PagePicture("debug_diagnostics", &picture))
    GTEST_SKIP() << "the Direct3D 12 stand-in does not execute draws here";
  // The meter of 20..240 at 120 on the focused row (y 378 to 432, the bar from x 1088 to 1282):
  // white ticks left of the knob at 45 %, dark ones right of it.
  EXPECT_GT(Share(picture, 1090, 395, 1160, 415, [](uint32_t c) { return Near(c, 0xFFFFFF, 40); }),
            0.2);
  EXPECT_EQ(Share(picture, 1200, 395, 1280, 415, [](uint32_t c) { return Near(c, 0xFFFFFF, 40); }),
            0.0);
  // The help card's paper, pinned at the right of the page area.
  EXPECT_GT(Share(picture, 1720, 230, 1820, 246, [](uint32_t c) { return Near(c, 0xEBE2D2, 8); }),
            0.9);
}

}  // namespace
