// The simulation settings in effect, chosen once per world tick: the own settings in single
// player, the host's at the next level start in online co-op (here with the host's report placed
// among the peers the presence service knows), and the co-op step slip once decoupled.
#include "sim/sim_settings.h"

#include <tarnrecomp_pch.h>

#include "coop/presence_state.h"
#include "coop/session_messages.h"
#include "engine_loop.h"
#include "sim/decouple_seam.h"
#include "sim/frame_limiter.h"
#include "sim/frame_rate_settings.h"
#include "sim/limiter_sleep.h"

namespace {

using sim_test::EngineLoop;

// Drives the settings choice through the engine loop of the base fixture, with the partner's view
// of a host made up by writing the shared presence state directly. No second process or network
// traffic is needed.
class SimSettings : public EngineLoop {
 protected:
  // A hosting peer in the game that reports its own settings.
  void HostReports(bool decouple, int32_t hz) {
    // The same key is used on each call, so a second report would overwrite the peer instead of
    // adding another. The lock is held to the end of the function, so no reader that takes it sees
    // a half-filled peer.
    qel::invite::PresenceState& presence = qel::invite::Presence();
    std::lock_guard lock(presence.mutex);
    qel::invite::PresencePeer& peer = presence.peers[{0x0300007Fu, 18491}];
    peer.end = {0x0300007Fu, 18491};
    peer.name = "Host";
    peer.state = "game";
    peer.hosting = true;
    peer.has_sim = true;
    peer.sim_decouple = decouple;
    peer.sim_hz = hz;
    peer.last_seen = qel::invite::SteadyNow();
  }
  // With false it returns the own settings this side publishes, with true the ones it reports as
  // taken. The result is a copy made under the lock, so a test can look at it after the lock is
  // gone.
  qel::decouple::SimSettings Published(bool second) {
    qel::invite::PresenceState& presence = qel::invite::Presence();
    std::lock_guard lock(presence.mutex);
    return second ? presence.effective_sim : presence.own_sim;
  }
  // Frames of an online co-op game at the given lockstep frames, 1/60 s apart.
  void CoopFrames(std::initializer_list<uint32_t> frames) {
    // The lockstep frame must be set before the frame runs, because a level start is recognised by
    // that number falling: {10, 11, 2} starts a level on its third frame. The clock moves on after
    // each frame, so the next call begins one step later.
    for (uint32_t frame : frames) {
      SetLockstepFrame(frame);
      Frame(1.0 / 60);
      Advance(1000.0 / 60);
    }
  }
  std::vector<std::string> DecoupleLines() { return StampedLines("decouple.log"); }
};

TEST_F(SimSettings, SinglePlayerWithoutTheUnlockedFrameRateDoesNotDecouple) {
  FLAGS_qel_fps_unlock_storage_().Store(false);
  Frame();
  Advance(1);
  // Only 1 ms has passed since the first frame. A decoupled loop would merely draw here, so a true
  // result shows that the tick is tied to the frame.
  EXPECT_TRUE(Frame()) << "every frame runs the game's tick";
  EXPECT_FALSE(qel::decouple::IsStepping());
  const qel::decouple::SimSettings effective = qel::decouple::EffectiveSimSettings();
  EXPECT_FALSE(effective.decouple);
  EXPECT_EQ(effective.hz, 60);
  EXPECT_TRUE(DecoupleLines().empty()) << "nothing changed, nothing to warn of";
  EXPECT_FALSE(Published(false).decouple);
}

TEST_F(SimSettings, SinglePlayerTakesASettingChangeOnTheNextTickWithTheRateLimited) {
  Frame();
  // 500 lies above the upper limit and is taken as 240. The limited value is also what the log
  // line shows and what is published, so the partner never sees the raw 500.
  FLAGS_qel_sim_hz_storage_().Store(500);
  Advance(20);
  Frame();
  EXPECT_EQ(qel::decouple::EffectiveSimSettings().hz, 240);
  EXPECT_TRUE(HasLine(DecoupleLines(), "settings: decouple 1, sim 240 Hz (own: 1, 240 Hz)"));
  EXPECT_EQ(Published(false).hz, 240);
  EXPECT_EQ(Published(true).hz, 240);
}

TEST_F(SimSettings, ThePartnerTakesTheHostsSettingsAtTheNextLevelStart) {
  HostReports(true, 60);
  players_.StartNetworkGame(2, 0, 1);
  // The first co-op frame has no earlier lockstep frame to fall below, so it is not a level start.
  // The host's settings are only noted for the next level.
  CoopFrames({100});
  EXPECT_FALSE(qel::decouple::IsStepping()) << "the first co-op tick: decoupling off";
  EXPECT_FALSE(HasLine(DecoupleLines(), "settings:")) << "off and 60 Hz is what was in effect";
  EXPECT_TRUE(HasLine(DecoupleLines(),
                      "network game: next level with decouple 1, sim 60 Hz "
                      "(own: 1, 60 Hz, the host's)"));
  EXPECT_TRUE(Published(true).decouple) << "the partner reports the host's as taken";
  // Going from 102 to 0xFFFFFFFF is a rise and starts nothing. The value is still remembered as
  // the previous frame, so the 3 that follows counts as a fall, and the log prints the old value
  // as 4294967295.
  CoopFrames({101, 102, 0xFFFFFFFFu});
  EXPECT_FALSE(qel::decouple::IsStepping()) << "no level start while the frame is unreadable";
  CoopFrames({3});
  EXPECT_TRUE(HasLine(DecoupleLines(), "level start (lockstep frame 3 after 4294967295)"));
  EXPECT_TRUE(HasLine(DecoupleLines(),
                      "settings: decouple 1, sim 60 Hz (own: 1, 60 Hz, network "
                      "game)"));
  EXPECT_TRUE(qel::decouple::IsStepping());
  EXPECT_FALSE(HasLine(DecoupleLines(), "warning"));
}

TEST_F(SimSettings, APartnerWithALockedFrameRateIsWarnedAtTheLevelStart) {
  // This makes the own decouple setting 0, yet the host's 1 is still taken at the fall from 11 to
  // 2. The locked rate leads to a warning and not to a refusal, since both sides have to run the
  // same settings.
  FLAGS_qel_fps_unlock_storage_().Store(false);
  HostReports(true, 60);
  players_.StartNetworkGame(2, 0, 1);
  CoopFrames({10, 11, 2});
  const std::vector<std::string> lines = DecoupleLines();
  EXPECT_TRUE(HasLine(lines, "settings: decouple 1, sim 60 Hz (own: 0, 60 Hz, network game)"));
  EXPECT_TRUE(HasLine(lines,
                      "  warning: qel_fps_unlock is off here - at the game's 30 FPS the "
                      "simulation cannot keep up"));
}

TEST_F(SimSettings, WithoutWordFromTheHostThePartnerStaysCoupled) {
  players_.StartNetworkGame(2, 0, 1);
  // The fall from 11 to 2 is a level start like in the other tests, but no peer has reported
  // settings, so there is nothing to switch to.
  CoopFrames({10, 11, 2, 3});
  EXPECT_FALSE(qel::decouple::IsStepping());
  EXPECT_FALSE(HasLine(DecoupleLines(), "network game: next level"))
      << "{0, 60 Hz} is the record's reset value";
  EXPECT_FALSE(Published(true).decouple);
}

TEST_F(SimSettings, LeavingCoopMidLevelTakesTheOwnSettingsAtTheNextTick) {
  HostReports(true, 60);
  players_.StartNetworkGame(2, 0, 1);
  CoopFrames({10, 11, 2});
  ASSERT_TRUE(qel::decouple::IsStepping());
  // The own rate changes in the middle of the level. Frame 3 after 2 is no fall, so the host's 60
  // Hz stays in effect; ending the network game then lets the own 30 Hz in on the very next frame,
  // without a level start.
  FLAGS_qel_sim_hz_storage_().Store(30);
  CoopFrames({3});
  EXPECT_EQ(qel::decouple::EffectiveSimSettings().hz, 60) << "the host's until the level ends";
  players_.EndNetworkGame();
  Frame();
  EXPECT_EQ(qel::decouple::EffectiveSimSettings().hz, 30);
  EXPECT_TRUE(HasLine(DecoupleLines(), "settings: decouple 1, sim 30 Hz (own: 1, 30 Hz)"));
}

TEST_F(SimSettings, ACoopStepThatWaitedMovesTheNextStepAFullStepPastItsEnd) {
  HostReports(true, 60);
  players_.StartNetworkGame(2, 0, 1);
  CoopFrames({10, 11, 2});
  ASSERT_TRUE(qel::decouple::IsStepping());
  // 20 ms is more than one step of 16.67 ms, so the next frame is sure to run a step.
  Advance(20);
  // The world tick now takes 12 ms, as if it had waited for the partner. For a step that begins at
  // T and ends at T + 12, the next one may come no earlier than T + 12 + 16.67 + 1; the 1e-6 only
  // absorbs rounding.
  world_tick_ns_ = 12000000;
  ASSERT_TRUE(Frame());
  EXPECT_GE(qel::decouple::seam::NextStepTimeMs(), NowMs() + 1000.0 / 60 + 1 - 1e-6);
  world_tick_ns_ = 0;
  FLAGS_qel_coop_step_slip_storage_().Store(false);
  Advance(20);
  // Taken before the slow tick, because without the slip the next step is measured from the
  // schedule and not from the end of the tick. It has to come before T + 17.67, although the tick
  // itself ends at T + 12.
  const double before = NowMs();
  world_tick_ns_ = 12000000;
  ASSERT_TRUE(Frame());
  EXPECT_LT(qel::decouple::seam::NextStepTimeMs(), before + 1000.0 / 60 + 1)
      << "without the slip the schedule keeps its own pace";
}

TEST_F(SimSettings, CoopStepsHandTheGameTheRoundedStepAndTheEngineExactlyOne) {
  HostReports(true, 60);
  players_.StartNetworkGame(2, 0, 1);
  CoopFrames({10, 11, 2});
  ASSERT_TRUE(qel::decouple::IsStepping());
  // Drops the deltas of the frames that led up to the level start, so that exactly the six steps
  // below are counted.
  world_tick_deltas_.clear();
  engine_deltas_.clear();
  for (int i = 0; i < 6; ++i) {
    Advance(1000.0 / 60);
    ASSERT_TRUE(Frame());
  }
  ASSERT_EQ(world_tick_deltas_.size(), 6u);
  for (double delta : world_tick_deltas_) {
    const double ms = delta * 1000;
    // A step of 16.67 ms is handed over as whole milliseconds plus a half, with the remainder
    // carried on. Either value is accepted for each step because the carry left by the earlier
    // frames is not pinned down here.
    EXPECT_TRUE(std::abs(ms - 16.5) < 1e-9 || std::abs(ms - 17.5) < 1e-9) << ms;
  }
  for (double delta : engine_deltas_)
    EXPECT_EQ(delta, 1.0 / 60);
}

TEST_F(SimSettings, WhileTheWorldTickWaitsForThePartnerFramesAreDrawnInPlaceOfTheSleep) {
  FLAGS_qel_fps_target_storage_().Store(144);
  HostReports(true, 60);
  players_.StartNetworkGame(2, 0, 1);
  CoopFrames({10, 11, 2});
  ASSERT_TRUE(qel::decouple::IsStepping());
  // The frames before this have drawn too, so the test counts from here.
  const size_t drawn = draws_.size();
  PPCContext& c = ctx();
  // The link register holds the return address and so tells the hook which call site is asking to
  // sleep. Only the wait for the partner may be turned into a drawn frame.
  c.lr = qel::decouple::kPartnerWaitReturn;
  c.f1.f64 = 0.001;
  sub_82CFC748(c, base());
  EXPECT_EQ(title::BodyCalls(qel::pacing::kSleepFunction), 0u) << "drawn in place of the sleep";
  ASSERT_EQ(draws_.size(), drawn + 1);
  EXPECT_TRUE(draws_.back().draw_only);
  EXPECT_EQ(title::BodyCalls(qel::decouple::kFenceBeginFunction), 1u);
  // At a target of 144 frames a second a frame is due about every 6.94 ms. After 1 ms none is due,
  // so the real sleep runs.
  Advance(1);
  sub_82CFC748(c, base());
  EXPECT_EQ(title::BodyCalls(qel::pacing::kSleepFunction), 1u) << "too soon for another frame";
  // Now 8 ms have passed since the draw and a frame would be due again. The changed return address
  // is therefore the only reason why the sleep still runs.
  Advance(7);
  c.lr = 0x82000010u;
  sub_82CFC748(c, base());
  EXPECT_EQ(title::BodyCalls(qel::pacing::kSleepFunction), 2u) << "any other sleep";
}

TEST_F(SimSettings, CoopDrawsLeaveTheWorldAloneAndTheRealTimeRunsOnTheHostsClock) {
  HostReports(true, 60);
  players_.StartNetworkGame(2, 0, 1);
  CoopFrames({10, 11, 2});
  ASSERT_TRUE(qel::decouple::IsStepping());
  ASSERT_TRUE(Frame());
  Advance(5);
  // 5 ms after a step the next one is not due, so this frame only draws.
  ASSERT_FALSE(Frame());
  EXPECT_EQ(draws_.back().world_time, WorldTime()) << "no shift in online co-op";

  std::vector<double> seen;
  // Records the f3 that the game's function receives. The helper below checks f3 again after the
  // call, so both the replaced argument and its restoration are covered.
  title::ScriptBody(0x82843860u, [&](PPCContext& c, uint8_t*) { seen.push_back(c.f3.f64); });
  auto call = [&](double real_time, uint32_t from = qel::decouple::kRealTimeCallReturn) {
    ctx().lr = from;
    ctx().f3.f64 = real_time;
    sub_82843860(ctx(), base());
    EXPECT_EQ(ctx().f3.f64, real_time) << "the game's value is put back";
  };
  // The game passes 50.0 three times, but the clock moves 10 ms between the calls. The first call
  // sets the starting value and the later ones add the elapsed time: 50.010, then 50.020.
  call(50.0);
  Advance(10);
  call(50.0);
  Advance(10);
  call(50.0);
  // A changed world pointer makes the next call start over from the game's own value; otherwise
  // 3.0 would be replaced by a time that runs on from 50.
  env_.Write32(qel::decouple::kWorld, env_.Alloc(0x100));  // a new level's world
  call(3.0);
  call(7.0, 0x82BD5000u);
  ASSERT_EQ(seen.size(), 5u);
  EXPECT_DOUBLE_EQ(seen[0], 50.0);
  EXPECT_NEAR(seen[1], 50.010, 1e-9);
  EXPECT_NEAR(seen[2], 50.020, 1e-9);
  EXPECT_DOUBLE_EQ(seen[3], 3.0) << "restarted with the world";
  EXPECT_DOUBLE_EQ(seen[4], 7.0) << "another call site";
}

}  // namespace
