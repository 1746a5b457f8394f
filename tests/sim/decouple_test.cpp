// Decoupled stepping on the engine loop: the fixed-rate schedule, draw-only frames that leave the
// game as they found it, the viewport draw's world-time shift, the statistics line and the calls
// of the mouse aim into the stepping.
#include "sim/decouple.h"

#include <tarnrecomp_pch.h>

#include <cmath>

#include "engine_loop.h"
#include "input/camera_prediction.h"
#include "sim/decouple_seam.h"

namespace {

using sim_test::EngineLoop;

// One step of the 60 Hz simulation, about 16.667 ms, in the unit that Advance() and
// NextStepTimeMs() use.
constexpr double kStepMs = 1000.0 / 60;

using Decouple = EngineLoop;

// 1440 frames at 144 a second cover ten seconds, which at 60 steps a second makes 600 steps and
// 840 draw-only frames.
TEST_F(Decouple, TenSecondsAt144FramesStepSixHundredTimesOnAFixedSchedule) {
  FLAGS_qel_decouple_debug_storage_().Store(true);
  // 144 frames a second, each a hair over 1/144 s so that a second of frames is a full second.
  constexpr int64_t kFrameNs = 6944445;
  std::vector<double> schedule;
  int draw_only = 0;
  for (int frame = 0; frame < 1440; ++frame) {
    // The values are taken before the frame because the fixture's viewport draw moves both random
    // words. Finding them unchanged after a draw-only frame therefore shows that they were put
    // back, not that nothing touched them.
    const uint32_t seed = env_.Read32(qel::decouple::kRandomSeed);
    const uint32_t rand_word = env_.Read32(rand_block_ + 4);
    const float world_time = WorldTime();
    if (Frame()) {
      schedule.push_back(qel::decouple::seam::NextStepTimeMs());
    } else {
      ++draw_only;
      EXPECT_EQ(env_.Read32(qel::decouple::kRandomSeed), seed) << "frame " << frame;
      EXPECT_EQ(env_.Read32(rand_block_ + 4), rand_word) << "frame " << frame;
      EXPECT_EQ(WorldTime(), world_time) << "frame " << frame;
    }
    sim_test::clock_ns += kFrameNs;
  }
  // One step of slack covers where the first and last frames fall against the schedule; the next
  // check still ties each frame to exactly one of the two kinds.
  EXPECT_NEAR(static_cast<double>(engine_deltas_.size()), 600.0, 1.0);
  EXPECT_EQ(draw_only + static_cast<int>(engine_deltas_.size()), 1440);
  // The engine must get the exact step length. Frame() passes a measured 1/144 s and the scripted
  // world tick writes 1/30 s, so either of those leaking through would show here.
  for (double delta : engine_deltas_)
    ASSERT_EQ(delta, 1.0 / 60);
  // Frames come 6.94 ms apart, so steps run at uneven moments, but the due times themselves must
  // stay one step apart without drifting.
  for (size_t i = 1; i < schedule.size(); ++i)
    ASSERT_NEAR(schedule[i] - schedule[i - 1], kStepMs, 1e-6) << "step " << i;
  EXPECT_EQ(qel::decouple::RealTickCount(), engine_deltas_.size());
  EXPECT_TRUE(qel::decouple::IsStepping());

  std::vector<std::string> stats;
  for (const std::string& line : StampedLines("decouple.log")) {
    if (line.rfind("fps=", 0) == 0)
      stats.push_back(line);
  }
  // Ten seconds leave room for about nine full windows; asking for eight keeps the check off the
  // edges of the run.
  ASSERT_GE(stats.size(), 8u);
  // The first window also counts the frame it started on; from then on a window is one second.
  for (size_t i = 1; i < stats.size(); ++i) {
    EXPECT_EQ(stats[i].substr(0, 9), "fps=144.0") << stats[i];
    // The text stops after one decimal, so an average gap from 16.60 to 16.69 ms passes.
    EXPECT_NE(stats[i].find("| sim 60.0/s, gap avg 16.6"), std::string::npos) << stats[i];
    // 144 frames less 60 steps leave 84 draw-only frames in a one-second window.
    EXPECT_NE(stats[i].find("draw-only 84,"), std::string::npos) << stats[i];
    // 168 is twice 84: the draw moves two random words, the seed and the thread's word, in each
    // draw-only frame.
    EXPECT_NE(stats[i].find("rand restored 168 |"), std::string::npos) << stats[i];
  }
}

TEST_F(Decouple, TheFirstStepWritesTheDecouplingOnLine) {
  EXPECT_TRUE(Frame());
  // With no schedule yet the first frame steps at once, and the next step is due one step after
  // the current clock.
  EXPECT_NEAR(qel::decouple::seam::NextStepTimeMs(), sim_test::EngineLoop::NowMs() + kStepMs, 1e-6);
  const std::vector<std::string> lines = StampedLines("decouple.log");
  ASSERT_FALSE(lines.empty());
  EXPECT_TRUE(HasLine(lines, "settings: decouple 1, sim 60 Hz (own: 1, 60 Hz)"));
  EXPECT_EQ(lines.back(), "decoupling on: sim 60 Hz, GEngine->Tick = 829B3D48 (expected 829B3D48)");
}

TEST_F(Decouple, AFrameWithinOneAndAHalfMillisecondsOfTheStepSteps) {
  ASSERT_TRUE(Frame());
  const double next = qel::decouple::seam::NextStepTimeMs();
  // 16.667 - 1.6 puts the frame 15.067 ms after the step, just outside the 1.5 ms tolerance.
  Advance(kStepMs - 1.6);
  EXPECT_FALSE(Frame()) << "1.6 ms early: draw-only";
  // A draw-only frame must not move the due time, or frequent drawing would push the step away.
  EXPECT_EQ(qel::decouple::seam::NextStepTimeMs(), next);
  Advance(0.2);
  EXPECT_TRUE(Frame()) << "1.4 ms early: a step";
  // The new due time is counted from the old one, not from the early frame, so stepping 1.4 ms
  // early does not speed up the simulation.
  EXPECT_NEAR(qel::decouple::seam::NextStepTimeMs(), next + kStepMs, 1e-9);
}

TEST_F(Decouple, AStallOfThreeStepsStepsThreeTimesAndALongerOneRestartsTheSchedule) {
  ASSERT_TRUE(Frame());
  // With the first step at 0 ms the next ones are due at 16.7, 33.3 and 50 ms. The frames at 50,
  // 51 and 52 ms each take one of them, and at 53 ms the next is due at 66.7 ms, so that frame
  // only draws.
  Advance(50);
  EXPECT_TRUE(Frame());
  Advance(1);
  EXPECT_TRUE(Frame());
  Advance(1);
  EXPECT_TRUE(Frame());
  Advance(1);
  EXPECT_FALSE(Frame()) << "the backlog is stepped off";

  // The clock is now at 153 ms with a step due since 66.7 ms, more than five steps behind, so the
  // backlog is dropped instead of being caught up.
  Advance(100);
  EXPECT_TRUE(Frame());
  EXPECT_NEAR(qel::decouple::seam::NextStepTimeMs(), NowMs() + kStepMs, 1e-6)
      << "more than four steps owed: the schedule starts again from now";
  Advance(1);
  EXPECT_FALSE(Frame());
}

TEST_F(Decouple, NoWorldOrNoViewportStepsEveryFrame) {
  ASSERT_TRUE(Frame());
  env_.Write32(qel::decouple::kWorld, 0);
  // One millisecond after a step would normally be a draw-only frame; only the missing world makes
  // this one step.
  Advance(1);
  EXPECT_TRUE(Frame());
  const uint32_t world = env_.Alloc(0x100);
  env_.Write32(qel::decouple::kWorld, world);
  // The world is back, so the missing viewport alone has to force the next step.
  env_.Write32(engine_ + qel::decouple::kEngineViewport, 0);
  Advance(1);
  EXPECT_TRUE(Frame());
  env_.Write32(engine_ + qel::decouple::kEngineViewport, view_.viewport());
  Advance(1);
  EXPECT_FALSE(Frame());
}

TEST_F(Decouple, TheViewportDrawShowsTheWorldOneStepBehindOnlyWhileItDraws) {
  ASSERT_TRUE(Frame());
  ASSERT_EQ(draws_.size(), 1u);
  // The step moved the world from 100 to 100 + 1/60 s, so the draw shows 100: the picture runs one
  // step behind and later frames can move towards the newest state.
  EXPECT_FLOAT_EQ(draws_[0].world_time, WorldTime() - 1.0f / 60);
  EXPECT_FLOAT_EQ(draws_[0].last_delta, 1.0f / 60) << "no earlier shown time near: one step";
  Advance(kStepMs);
  ASSERT_TRUE(Frame());
  const float world = WorldTime();
  ASSERT_EQ(draws_.size(), 2u);
  EXPECT_FALSE(draws_[1].draw_only);
  EXPECT_FLOAT_EQ(draws_[1].world_time, world - 1.0f / 60) << "alpha 0";
  // The fixture's engine tick advances only the world time, so the real time is still 200 and just
  // the draw's shift shows.
  EXPECT_FLOAT_EQ(draws_[1].real_time, 200.0f - 1.0f / 60);
  EXPECT_NEAR(draws_[1].last_delta, 1.0f / 60, 1e-5) << "the distance to the previous draw";

  Advance(kStepMs / 2);
  ASSERT_FALSE(Frame());
  ASSERT_EQ(draws_.size(), 3u);
  EXPECT_TRUE(draws_[2].draw_only);
  // Half a step after the last one the shown time is world - (1 - 0.5) / 60, which is world -
  // 1/120.
  EXPECT_FLOAT_EQ(draws_[2].world_time, world - 1.0f / 120) << "alpha 0.5";
  EXPECT_NEAR(draws_[2].last_delta, 1.0f / 120, 1e-5) << "the distance to the previous draw";
  EXPECT_FLOAT_EQ(WorldTime(), world) << "the world keeps its last step's time";
  EXPECT_FLOAT_EQ(qel::guest::ReadFloat(base(), world_info_ + qel::decouple::kRealTime), 200.0f);

  // With the shift switched off, a draw-only frame must show the world's own time.
  FLAGS_qel_decouple_world_time_storage_().Store(false);
  Advance(2);
  ASSERT_FALSE(Frame());
  EXPECT_FLOAT_EQ(draws_.back().world_time, world);
}

TEST_F(Decouple, APausedWorldDrawsAsAnExtraDrawWithoutAShift) {
  ASSERT_TRUE(Frame());
  paused_ = true;
  Advance(3);
  ASSERT_FALSE(Frame());
  ASSERT_EQ(draws_.size(), 2u);
  EXPECT_TRUE(draws_[1].extra);
  EXPECT_TRUE(draws_[1].draw_only);
  EXPECT_FLOAT_EQ(draws_[1].world_time, WorldTime());
  EXPECT_EQ(qel::decouple::InExtraDraw(), 0) << "put back after the draw";
}

TEST_F(Decouple, DrawOnlyFramesSkipTheWorldUpdateAndWithoutDrawingCountAsNoViewport) {
  FLAGS_qel_decouple_debug_storage_().Store(true);
  // The world update is called from inside the draw, so the count of its body tells whether the
  // call was let through.
  on_draw_ = [](PPCContext& c, uint8_t* b) { qel::guest::CallGuest(c, b, 0x82C101D0u, {}); };
  ASSERT_TRUE(Frame());
  EXPECT_EQ(title::BodyCalls(0x82C101D0u), 1u) << "a step's draw runs it";
  Advance(3);
  ASSERT_FALSE(Frame());
  EXPECT_EQ(title::BodyCalls(0x82C101D0u), 1u) << "a draw-only frame does not";
  FLAGS_qel_decouple_draw_storage_().Store(false);
  Advance(3);
  ASSERT_FALSE(Frame());
  EXPECT_EQ(draws_.size(), 2u) << "qel_decouple_draw off: nothing is drawn";
  // A full second closes the statistics window and also makes the next frame due, so that step
  // writes the counts checked below.
  sim_test::clock_ns += 1000000000;
  ASSERT_TRUE(Frame());
  const std::vector<std::string> lines = StampedLines("decouple.log");
  ASSERT_TRUE(HasLine(lines, "fps="));
  EXPECT_TRUE(HasLine(lines, "draw-only 2,"));
  EXPECT_TRUE(HasLine(lines, "no viewport 1 |"));
  EXPECT_TRUE(HasLine(lines, "world updates skipped 1"));
}

TEST_F(Decouple, DecouplingOffLeavesTheGamesFramesAndClearsTheSchedule) {
  ASSERT_TRUE(Frame());
  FLAGS_qel_decouple_storage_().Store(false);
  Advance(1);
  EXPECT_TRUE(Frame());
  EXPECT_FALSE(qel::decouple::IsStepping());
  // A cleared schedule is what lets the first frame after switching back on step at once, though
  // only 1 ms has passed.
  EXPECT_EQ(qel::decouple::seam::NextStepTimeMs(), 0.0);
  EXPECT_EQ(engine_deltas_.back(), 1.0 / 144) << "the measured frame time (frame-time fix)";
  FLAGS_qel_decouple_storage_().Store(true);
  Advance(1);
  EXPECT_TRUE(Frame());
  const std::vector<std::string> lines = StampedLines("decouple.log");
  int on_lines = 0;
  for (const std::string& line : lines)
    on_lines += line.rfind("decoupling on:", 0) == 0 ? 1 : 0;
  // One line comes from the first step and one from switching back on.
  EXPECT_EQ(on_lines, 2);
}

TEST_F(Decouple, ALookUpdateInADrawOnlyFrameLogsItsGuestCallers) {
  FLAGS_qel_decouple_debug_storage_().Store(true);
  // A guest stack of two frames below the look update's caller.
  const uint32_t sp = env_.Alloc(0x400);
  const uint32_t outer = sp + 0x100;
  const uint32_t outermost = sp + 0x200;
  // Each frame's first word points to the caller's frame, and the return address lies 8 bytes
  // below that caller's frame. The walk thus gives the link register, then 82111111, then
  // 82222222, and the zero link ends it.
  env_.Write32(sp, outer);
  env_.Write32(outer - 8, 0x82111111u);
  env_.Write32(outer, outermost);
  env_.Write32(outermost - 8, 0x82222222u);
  env_.Write32(outermost, 0);
  on_draw_ = [&](PPCContext& c, uint8_t* b) {
    // The call works on a copy of the context, so the changed stack pointer and link register do
    // not reach the rest of the draw.
    PPCContext call = c;
    call.lr = 0x82999998u;
    call.r1.u64 = sp;
    call.r3.u64 = player_.controller;
    sub_82467AC0(call, b);
  };
  ASSERT_TRUE(Frame());
  EXPECT_FALSE(HasLine(StampedLines("decouple.log"), "in an extra draw")) << "a step's draw";
  Advance(3);
  ASSERT_FALSE(Frame());
  EXPECT_TRUE(HasLine(StampedLines("decouple.log"),
                      "UpdateLookingAction in an extra draw: 82999998 82111111 82222222"));
}

TEST_F(Decouple, TheCameraPredictionCountsTheSteppedTicks) {
  ASSERT_TRUE(Frame());
  // Twenty frames of 7 ms make 140 ms, or about eight steps after the first; the wide bounds only
  // make sure that both kinds of frame occurred.
  for (int i = 0; i < 20; ++i) {
    Advance(7);
    Frame();
  }
  EXPECT_GT(engine_deltas_.size(), 5u);
  EXPECT_LT(engine_deltas_.size(), 15u);
  EXPECT_EQ(qel::mouseaim::RealTickCount(), engine_deltas_.size());
}

}  // namespace
