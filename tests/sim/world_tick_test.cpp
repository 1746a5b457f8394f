// The world tick's delta: the measured frame time in single player, the reported frame times of
// the lockstep input records in online co-op (handed to the game in whole milliseconds plus a
// half), at most 0.1 s; the frame-time log; and the keeping of the game's differing-frame count.
#include "sim/world_tick.h"

#include <tarnrecomp_pch.h>

#include "engine_loop.h"
#include "sim/resync_state.h"

namespace {

using sim_test::EngineLoop;

// Decoupling is off so that every frame runs the world tick with the frame time passed in, and the
// delta can be compared directly.
class WorldTick : public EngineLoop {
 protected:
  void SetUp() override {
    EngineLoop::SetUp();
    FLAGS_qel_decouple_storage_().Store(false);
  }
};

TEST_F(WorldTick, SinglePlayerAdvancesByTheMeasuredTimeAtMostATenthOfASecond) {
  Frame(1.0 / 144);
  EXPECT_EQ(world_tick_deltas_.back(), 1.0 / 144) << "the game's function sees the measured time";
  EXPECT_EQ(Delta(), 1.0 / 144) << "and what it wrote is replaced";
  EXPECT_EQ(engine_deltas_.back(), 1.0 / 144);
  // A quarter of a second is cut to 0.1 s, so a long hitch does not become one big step of the
  // world.
  Frame(0.25);
  EXPECT_EQ(Delta(), 0.1);
  FLAGS_qel_frame_time_fix_storage_().Store(false);
  Frame(1.0 / 144);
  EXPECT_EQ(Delta(), game_delta_) << "without the fix the game's own delta stays";
}

TEST_F(WorldTick, ANullOrNonPositiveDeltaIsLeftAlone) {
  // r4 carries the pointer to the delta. With a null pointer there is nothing to read or replace,
  // but the game's own function must still run once.
  ctx().r4.u64 = 0;
  sub_82C9C510(ctx(), base());
  EXPECT_EQ(title::BodyCalls(qel::pacing::kWorldTickFunction), 1u);
  Frame(0.0);
  EXPECT_EQ(Delta(), game_delta_);
  Frame(-1.0);
  EXPECT_EQ(Delta(), game_delta_);
}

TEST_F(WorldTick, CoopHandsTheGameWholeMillisecondsAndCarriesTheRest) {
  players_.StartNetworkGame(2, 0, 1);
  for (int i = 0; i < 6; ++i)
    Frame(1.0 / 60);
  ASSERT_EQ(world_tick_deltas_.size(), 6u);
  // 16.667 ms gives 16 and carries 0.667; 17.333 gives 17 and carries 0.333; 17.0 gives 17 and
  // carries nothing, then it repeats. The whole milliseconds of three frames add up to 50, which
  // is 3/60 s; the half is added on top and not carried.
  const double expected[] = {16.5, 17.5, 17.5, 16.5, 17.5, 17.5};
  for (int i = 0; i < 6; ++i)
    EXPECT_NEAR(world_tick_deltas_[i] * 1000, expected[i], 1e-9) << "frame " << i;
  EXPECT_EQ(Delta(), game_delta_) << "no records: the game's own delta stays";
}

TEST_F(WorldTick, CoopAveragesTheRecordsOfThisTick) {
  players_.StartNetworkGame(2, 0, 1);
  // Only the first two records count: (16 + 17) / 2 = 16.5 ms. The one with a negative first value
  // and those with a time of zero or less are left out of both the sum and the number of records.
  input_records_ = {{0, 16}, {1, 17}, {-1, 40}, {0, 0}, {1, -5}};
  Frame(1.0 / 60);
  EXPECT_DOUBLE_EQ(Delta(), 0.0165);
  EXPECT_DOUBLE_EQ(engine_deltas_.back(), 0.0165);
  input_records_ = {{0, 300}};
  Frame(1.0 / 60);
  EXPECT_EQ(Delta(), 0.1);
  // Records read outside the world tick count for nothing.
  qel::pacing::AddInputFrameTime(0, 50);
  // With no records of its own this tick has to fall back to the game's delta; the 50 ms added
  // just before would show up here if it had been kept.
  input_records_.clear();
  Frame(1.0 / 60);
  EXPECT_EQ(Delta(), game_delta_);
  FLAGS_qel_coop_frame_time_fix_storage_().Store(false);
  input_records_ = {{0, 16}};
  Frame(1.0 / 60);
  EXPECT_EQ(Delta(), game_delta_);
}

TEST_F(WorldTick, TheFrameTimeLogWritesALineAMeasuredSecond) {
  FLAGS_qel_frame_time_log_storage_().Store(true);
  ASSERT_TRUE(rex::cvar::SetFlagByName("log_to_files", "false"));  // it opens without it
  // Binary fractions, so that the sums come to whole seconds exactly.
  game_delta_ = 1.0 / 64;
  // 128 frames of 1/128 s make one measured second, while the game's own 1/64 s a frame adds up to
  // two, hence the speed of 2.
  for (int i = 0; i < 128; ++i)
    Frame(1.0 / 128);
  FLAGS_qel_frame_time_fix_storage_().Store(false);
  for (int i = 0; i < 128; ++i)
    Frame(1.0 / 128);
  // The frame time flag is still off, yet the third line ends in "(fixed)": a decoupled step
  // counts as corrected by itself. The clock has to advance a full step after each frame so that
  // the next step is due.
  FLAGS_qel_decouple_storage_().Store(true);
  FLAGS_qel_sim_hz_storage_().Store(64);
  for (int i = 0; i < 64; ++i) {
    Frame(1.0 / 64);
    Advance(1000.0 / 64);
  }
  const std::vector<std::string> lines = LogLines("frame_time.log");
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "frames 128 measured 1.0000 s game 2.0000 s speed x2.000 (fixed)");
  EXPECT_EQ(lines[1], "frames 128 measured 1.0000 s game 2.0000 s speed x2.000");
  EXPECT_EQ(lines[2], "frames 64 measured 1.0000 s game 1.0000 s speed x1.000 (fixed)");
}

TEST_F(WorldTick, TheGameKeepsGoingAtFiveHundredDifferingFramesFourTimes) {
  players_.StartNetworkGame(2, 0, 1);
  SetLockstepFrame(77);
  // One below the limit of 500, so the count must stay as it is.
  env_.Write32(lockstep_ + qel::resync::kDifferingFrames, 499);
  Frame();
  EXPECT_EQ(env_.Read32(lockstep_ + qel::resync::kDifferingFrames), 499u);
  for (uint32_t n = 1; n <= 4; ++n) {
    // The count was set to 0 in the round before, so it has to be raised again for each of the
    // four times.
    env_.Write32(lockstep_ + qel::resync::kDifferingFrames, 500);
    Frame();
    EXPECT_EQ(env_.Read32(lockstep_ + qel::resync::kDifferingFrames), 0u) << n;
    EXPECT_EQ(
        qel::resync::LastResyncLine(),
        "frame 77: 500 differing frames, the game kept going (" + std::to_string(n) + " of 4)");
  }
  // The four times are used up, so the count is left for the game to act on.
  env_.Write32(lockstep_ + qel::resync::kDifferingFrames, 600);
  Frame();
  EXPECT_EQ(env_.Read32(lockstep_ + qel::resync::kDifferingFrames), 600u) << "a fifth time";
  EXPECT_EQ(LogLines("resync.log").size(), 4u);
  // The count still stands at 600 from the frame before; the reset only gives back the four times,
  // and the next frame then clears the count.
  qel::resync::ResetResyncState();
  Frame();
  EXPECT_EQ(env_.Read32(lockstep_ + qel::resync::kDifferingFrames), 0u) << "after a reset";
  FLAGS_qel_coop_resync_storage_().Store(false);
  // Three of the four times are left after the reset, so only the switched-off flag explains why
  // 900 stays.
  env_.Write32(lockstep_ + qel::resync::kDifferingFrames, 900);
  Frame();
  EXPECT_EQ(env_.Read32(lockstep_ + qel::resync::kDifferingFrames), 900u);
}

}  // namespace
