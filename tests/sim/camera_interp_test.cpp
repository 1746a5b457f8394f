// The drawn camera: interpolation between the last two steps, the cuts, the still view, the
// record table, the field-of-view widening, the scoped view, the orbit with the predicted turn
// and the co-op scope case's aspect branch.
#include "sim/camera_interp.h"

#include <rex/cvar.h>

#include <cmath>
#include <filesystem>
#include <vector>

#include "base/shared_state.h"
#include "guest/guest_memory.h"
#include "sim/interp_seam.h"
#include "sim/mid_hooks.h"
#include "sim/sim_neighbours.h"
#include "sim_fixture.h"
#include "support/temp_dir.h"

namespace {

using title::fixtures::GamePlayers;

// What the step source reports. A test writes these before each draw; `tick` is the number of the
// step just taken, `alpha` the fraction of the next step that has already passed, and `extra`
// marks a draw outside the normal one per frame.
struct Steps {
  bool stepping = true;
  uint32_t tick = 0;
  double alpha = 0.0;
  uint8_t extra = 0;
};
// The source's lambdas capture nothing, so what they report has to live outside the test object.
// SetUp puts the defaults back before each test.
Steps steps;

qel::interp::seam::StepSource Source() {
  qel::interp::seam::StepSource source;
  source.is_stepping = [] { return steps.stepping; };
  source.real_tick_count = [] { return steps.tick; };
  source.alpha = [] { return steps.alpha; };
  source.in_extra_draw = [] { return steps.extra; };
  source.in_draw_only_frame = [] { return uint8_t{0}; };
  // A fixed clock: the log test expects each line to start with 1234.500.
  source.now_ms = [] { return 1234.5; };
  return source;
}
// Installed by address, so it has to outlive every test that draws. It reads `steps` at call time,
// which is why resetting `steps` is enough and the source itself never changes.
const qel::interp::seam::StepSource kSource = Source();

struct Turn {
  float pitch = 0.0f;
  float yaw = 0.0f;
  int calls = 0;
};
Turn turn;

// Counts the call even when it returns false, so `turn.calls` tells whether a prediction was asked
// for at all, apart from whether it turned the view.
bool PredictedTurn(const uint8_t*, uint32_t, uint32_t, float, bool, float* pitch, float* yaw) {
  ++turn.calls;
  *pitch = turn.pitch;
  *yaw = turn.yaw;
  return turn.pitch != 0.0f || turn.yaw != 0.0f;
}

struct Camera {
  float location[3] = {};
  float rotation[3] = {};
  double fov = 70.0;
};

class CameraInterp : public sim_test::SimTest {
 protected:
  // The defaults are neutral: a 70 degree setting on a 16:9 screen widens nothing and a zero turn
  // predicts nothing, so a test sees only the effect it switches on. The camera records are reset
  // because they would otherwise carry samples over from the test before.
  void SetUp() override {
    SimTest::SetUp();
    steps = Steps{};
    turn = Turn{};
    qel::interp::seam::SetStepSource(&kSource);
    qel::interp::seam::ResetCamera();
    qel::sim::SimNeighbours neighbours;
    neighbours.predicted_turn = PredictedTurn;
    qel::sim::SetSimNeighbours(neighbours);
    qel::shared::SetRenderSize({1280, 720});
    FLAGS_qel_fov_storage_().Store(70.0);
    player_ = players_.AddLocalPlayer(0);
    location_ = env_.Alloc(16);
    // Far enough below the stack top to leave room for the frame fields that are read and written
    // at fixed offsets from r1.
    frame_ = env_.stack_top() - 0x800;
    // The game's view computation calls its camera update from 0x82BC94CC with its own frame,
    // and the camera update computes the step's camera.
    title::ScriptBody(qel::interp::kViewFunction, [this](PPCContext& c, uint8_t* b) {
      // Both registers are lent to the nested call and put back at the end, as a real callee would
      // leave them for the code that runs after this body.
      const uint64_t r1 = c.r1.u64, lr = c.lr;
      c.r1.u64 = frame_;
      c.r3.u64 = player_.controller;
      // The return address is how the camera update knows which call it serves, so a test can play
      // another call site by changing `update_site_` alone.
      c.lr = update_site_;
      sub_82902FC0(c, b);
      drawn_fov_ = c.f1.f64;
      f24_ = c.f24.f64;
      // Starts at 1 on each draw, so a 1 read afterwards means that the hook left it alone in this
      // draw and is not left over from an earlier one.
      uint64_t r27 = 1;
      qel::interp::SkipAspectBranchHook(r27);
      r27_ = r27;
      c.r1.u64 = r1;
      c.lr = lr;
    });
    // Stands for the game's own camera: location in guest memory, rotation in the caller's frame
    // and field of view in f1. It rewrites all three on each draw, so an earlier interpolated
    // value never becomes the input of the next one.
    title::ScriptBody(qel::interp::kCameraUpdateFunction, [this](PPCContext& c, uint8_t* b) {
      for (uint32_t i = 0; i < 3; ++i) {
        qel::guest::WriteFloat(b, location_ + 4 * i, game_.location[i]);
        qel::guest::WriteFloat(b, frame_ + qel::interp::kFramePitch + 4 * i, game_.rotation[i]);
      }
      c.f1.f64 = game_.fov;
      // f29 and f31 are inputs of the co-op scope case; at their default of zero they leave it
      // without a usable ratio.
      c.f29.f64 = f29_;
      c.f31.f64 = f31_;
    });
  }
  // The source, the neighbours, the render size and the setting are process-wide, so they are put
  // back for whatever test runs next.
  void TearDown() override {
    qel::interp::seam::SetStepSource(nullptr);
    qel::sim::SetSimNeighbours({});
    qel::shared::SetRenderSize({1280, 720});
    FLAGS_qel_fov_storage_().Store(70.0);
    SimTest::TearDown();
  }

  // One drawn frame of the view: what the game draws with.
  Camera Draw(uint32_t caller = 0x82BD0000u) {
    ctx().r3.u64 = player_.local_player;
    ctx().r5.u64 = location_;
    ctx().lr = caller;
    sub_82BC9230(ctx(), base());
    Camera drawn;
    for (uint32_t i = 0; i < 3; ++i) {
      drawn.location[i] = qel::guest::ReadFloat(base(), location_ + 4 * i);
      drawn.rotation[i] = qel::guest::ReadFloat(base(), frame_ + qel::interp::kFramePitch + 4 * i);
    }
    drawn.fov = drawn_fov_;
    return drawn;
  }
  // A step to tick with the game's camera at x (and yaw), drawn at alpha.
  Camera StepAndDraw(uint32_t tick, float x, float yaw, double alpha) {
    steps.tick = tick;
    steps.alpha = alpha;
    game_.location[0] = x;
    game_.rotation[1] = yaw;
    return Draw();
  }

  GamePlayers::Player player_;
  uint32_t location_ = 0;
  uint32_t frame_ = 0;
  uint32_t update_site_ = qel::interp::kCameraUpdateReturn;
  Camera game_;
  double f29_ = 0.0, f31_ = 0.0;
  double drawn_fov_ = 0.0;
  double f24_ = 0.0;
  uint64_t r27_ = 1;
};

TEST_F(CameraInterp, SixtyHertzStepsDrawnAt144AreOneStepBehind) {
  // Steps every 1/60 s, draws every 1/144 s; the camera moves 100 units and 500 yaw a step.
  int checked = 0;
  for (int frame = 0; frame < 144; ++frame) {
    const double now = frame / 144.0;
    const auto tick = static_cast<uint32_t>(now * 60.0) + 1;
    // At frame 5, now * 60 is 2.083, so the tick is 3 and alpha 0.083. The view is drawn between
    // the cameras of steps 2 and 3, at 200 + 8.3 units.
    const double alpha = now * 60.0 - (tick - 1);
    const Camera drawn = StepAndDraw(tick, 100.0f * tick, 500.0f * tick, alpha);
    // The first step has no earlier sample to start from. That leaves out frames 0 to 2, so 141 of
    // the 144 are checked.
    if (tick < 2)
      continue;
    const auto t = static_cast<float>(alpha);  // span 1: a sample every step
    EXPECT_NEAR(drawn.location[0], 100.0f * (tick - 1) + t * 100.0f, 0.02f) << frame;
    EXPECT_NEAR(drawn.rotation[1], 500.0f * (tick - 1) + t * 500.0f, 0.02f) << frame;
    ++checked;
  }
  EXPECT_GT(checked, 140);
}

TEST_F(CameraInterp, AJumpIsDrawnAtTheStepsCamera) {
  const struct {
    const char* what;
    // Each row is the move made within one step. The yaw limit is a sixth of 65536, or 10922.67,
    // so 10922 passes and 10923 cuts. A yaw of 65436 wraps to -100 and is drawn halfway, at -50.
    float x, yaw;
    bool interpolated;
  } cases[] = {
      {"1500 units", 1500.0f, 0.0f, true},
      {"1501 units", 1501.0f, 0.0f, false},
      {"a sixth of a turn", 0.0f, 10922.0f, true},
      {"more than a sixth", 0.0f, 10923.0f, false},
      {"a wrapped small turn", 0.0f, 65536.0f - 100.0f, true},
  };
  uint32_t tick = 10;
  for (const auto& c : cases) {
    qel::interp::seam::ResetCamera();
    StepAndDraw(tick, 0.0f, 0.0f, 0.0);
    const Camera drawn = StepAndDraw(tick + 1, c.x, c.yaw, 0.5);
    if (c.interpolated) {
      EXPECT_NEAR(drawn.location[0], c.x / 2, 1e-3f) << c.what;
      EXPECT_NEAR(drawn.rotation[1], qel::interp::WrapRotation(c.yaw, 0.0f) / 2, 1e-2f) << c.what;
    } else {
      // Compared exactly, because a cut passes the game's numbers through without any arithmetic.
      EXPECT_EQ(drawn.location[0], c.x) << c.what;
      EXPECT_EQ(drawn.rotation[1], c.yaw) << c.what;
    }
    tick += 10;
  }
}

TEST_F(CameraInterp, AStillViewKeepsItsSampleTickForUpToThreeTicks) {
  // Still for n ticks after the first sample, then a move of 120 units, drawn at alpha 0.5.
  const struct {
    uint32_t still;
    // The move is spread over the ticks since the kept sample, so t is alpha / (still + 1): two
    // still ticks give 0.5 / 3, or 20 of the 120 units. After four the sample has been renewed,
    // the span is one tick again and the view is drawn at 60.
    float t;
  } cases[] = {{0, 0.5f}, {1, 0.25f}, {2, 0.5f / 3}, {3, 0.125f}, {4, 0.5f}};
  for (const auto& c : cases) {
    qel::interp::seam::ResetCamera();
    uint32_t tick = 100;
    StepAndDraw(tick, 0.0f, 0.0f, 0.0);
    for (uint32_t i = 0; i < c.still; ++i)
      StepAndDraw(++tick, 0.0f, 0.0f, 0.0);
    const Camera drawn = StepAndDraw(++tick, 120.0f, 0.0f, 0.5);
    EXPECT_NEAR(drawn.location[0], 120.0f * c.t, 1e-3f) << c.still << " still ticks";
  }
}

TEST_F(CameraInterp, ASkippedTickOrAnExtraDrawCutsTheView) {
  StepAndDraw(1, 0.0f, 0.0f, 0.0);
  EXPECT_EQ(StepAndDraw(3, 100.0f, 0.0f, 0.5).location[0], 100.0f) << "tick 2 was not seen";
  EXPECT_NEAR(StepAndDraw(4, 200.0f, 0.0f, 0.5).location[0], 150.0f, 1e-3f);
  // The extra draw shows the step's own camera, and it also drops the history: the next normal
  // draw of tick 4 at alpha 0.8 gives 200 and not 180. Interpolation resumes with step 5, which
  // starts from the sample taken by that draw.
  steps.extra = 1;
  EXPECT_EQ(StepAndDraw(4, 200.0f, 0.0f, 0.7).location[0], 200.0f);
  steps.extra = 0;
  EXPECT_EQ(StepAndDraw(4, 200.0f, 0.0f, 0.8).location[0], 200.0f) << "a new sample after it";
  EXPECT_NEAR(StepAndDraw(5, 300.0f, 0.0f, 0.5).location[0], 250.0f, 1e-3f);
}

TEST_F(CameraInterp, OtherCallSitesAreLeftAsTheGameComputedThem) {
  FLAGS_qel_fov_storage_().Store(90.0);
  // Any return address other than the expected one will do. From the expected site this draw would
  // give x 50 and a field of view of 90, so 100 and 70 show that neither the interpolation nor the
  // widening ran.
  update_site_ = 0x82BC9500u;
  StepAndDraw(1, 0.0f, 0.0f, 0.0);
  const Camera drawn = StepAndDraw(2, 100.0f, 0.0f, 0.5);
  EXPECT_EQ(drawn.location[0], 100.0f);
  EXPECT_EQ(drawn.fov, 70.0);
  EXPECT_EQ(qel::interp::CameraFov(), 70.0f) << "nothing published";
}

TEST_F(CameraInterp, TheThirteenthViewEvictsSlotZero) {
  for (uint32_t player = 1; player <= 12; ++player)
    EXPECT_EQ(qel::interp::FindCameraRecord(player), qel::interp::CameraRecords() + player - 1);
  EXPECT_EQ(qel::interp::FindCameraRecord(5), qel::interp::CameraRecords() + 4);
  // All twelve slots are taken, so the new view gets slot 0 in the state of a fresh record. With
  // `cut` set, its first draw cannot be interpolated from the samples of the view that was there
  // before.
  qel::interp::CameraRecord* evicted = qel::interp::FindCameraRecord(13);
  EXPECT_EQ(evicted, qel::interp::CameraRecords());
  EXPECT_EQ(evicted->local_player, 13u);
  EXPECT_EQ(evicted->cut, 1);
  EXPECT_EQ(evicted->tick_skipped, 1);
  EXPECT_EQ(evicted->span, 1u);
  // View 1 lost its record above, so this is an eviction too, and it hits slot 0 again: the slot
  // to give up does not move on through the table.
  EXPECT_EQ(qel::interp::FindCameraRecord(1), qel::interp::CameraRecords())
      << "the first view takes slot 0 back in turn";
}

TEST_F(CameraInterp, TheOnFootFieldOfViewIsWidened) {
  // Without steps there is no interpolation, so each row is a single draw that depends on nothing
  // before it.
  steps.stepping = false;
  const struct {
    double setting;
    uint32_t width, height;
    // The tangent of half the angle is scaled by tan(setting / 2) / tan(35) and by how much wider
    // than 16:9 the screen is. For 70 degrees at 2560x1080 that is 0.7002 * 1.3333 = 0.9336, an
    // angle of 86.07. Game values of 1 and 170 come out unchanged.
    double game, drawn;
  } cases[] = {
      {70.0, 1280, 720, 70.0, 70.0},     {70.0, 1280, 1024, 70.0, 70.0},  // narrower than 16:9
      {90.0, 1280, 720, 70.0, 90.0},     {70.0, 2560, 1080, 70.0, 86.0671},
      {90.0, 1280, 720, 1.0, 1.0},       {90.0, 1280, 720, 170.0, 170.0},
      {120.0, 2560, 1080, 150.0, 170.0},  // held at 170
      {150.0, 1280, 720, 70.0, 120.0},    // the setting is held at 120
  };
  for (const auto& c : cases) {
    FLAGS_qel_fov_storage_().Store(c.setting);
    qel::shared::SetRenderSize({c.width, c.height});
    game_.fov = c.game;
    const Camera drawn = Draw();
    EXPECT_NEAR(drawn.fov, c.drawn, 1e-3) << c.setting << " at " << c.width << "x" << c.height;
    EXPECT_NEAR(qel::interp::CameraFov(), c.drawn, 1e-3);
  }
  // A controller that keeps the game's field of view (a scripted scene).
  env_.Write32(player_.controller + qel::interp::kControllerFlags, 0x80);
  // The same setting, size and game value gave 90 in the table, so only the controller's flag can
  // keep the view at 70 here.
  FLAGS_qel_fov_storage_().Store(90.0);
  qel::shared::SetRenderSize({1280, 720});
  game_.fov = 70.0;
  EXPECT_EQ(Draw().fov, 70.0);
}

TEST_F(CameraInterp, AScopedViewIsNeitherWidenedNorPredicted) {
  FLAGS_qel_fov_storage_().Store(90.0);
  // A turn that would show if it were asked for; with zero, the call count would be the only
  // evidence.
  turn.yaw = 1000.0f;
  players_.GiveWeapon(player_);
  players_.Scope(true);
  game_.fov = 30.0;
  StepAndDraw(1, 0.0f, 0.0f, 0.0);
  const Camera drawn = StepAndDraw(2, 100.0f, 0.0f, 0.5);
  EXPECT_EQ(drawn.fov, 30.0);
  EXPECT_EQ(qel::interp::CameraFov(), 30.0f);
  EXPECT_EQ(turn.calls, 0);
  EXPECT_NEAR(drawn.location[0], 50.0f, 1e-3f) << "the camera is still interpolated";

  // Not scoped: the weapon's test says no, or the weapon is of another class.
  players_.Scope(false);
  // tan(15) * tan(45) / tan(35) is 0.3827, which gives 41.88: the same 30 degrees from the game
  // are widened as soon as the view is not scoped.
  EXPECT_NEAR(StepAndDraw(3, 200.0f, 0.0f, 0.5).fov, 41.8808, 1e-3);
  EXPECT_EQ(turn.calls, 1);
  players_.Scope(true);
  // The scope test still says yes here, so the rise to two calls comes from the weapon's class
  // alone.
  players_.GiveWeapon(player_, false);
  StepAndDraw(4, 300.0f, 0.0f, 0.5);
  EXPECT_EQ(turn.calls, 2);
}

TEST_F(CameraInterp, TheOrbitKeepsTheDistanceAndTurnsByThePredictedYaw) {
  players_.SetPawnLocation(player_, 1000.0f, 2000.0f, 0.0f);
  turn.yaw = 8192.0f;  // 45 degrees
  const float pi = 3.14159265f;
  const struct {
    float dx, dy, dz;
    double fov;
    // False where the location has to stay: closer than a unit to the pawn, 1500 units away, or at
    // 25 degrees, where the weight reaches zero.
    bool moves;
  } cases[] = {
      {-300.0f, 0.0f, 100.0f, 70.0, true}, {-300.0f, 40.0f, 0.0f, 45.0, true},
      {-300.0f, 0.0f, 0.0f, 35.0, true},   {0.5f, 0.5f, 0.0f, 70.0, false},
      {-1500.0f, 0.0f, 0.0f, 70.0, false}, {-300.0f, 0.0f, 0.0f, 25.0, false},
  };
  uint32_t tick = 1;
  for (const auto& c : cases) {
    // Makes each row a first sample, so the location is not interpolated from the row before and
    // only the orbit can move it.
    qel::interp::seam::ResetCamera();
    game_.location[0] = 1000.0f + c.dx;
    game_.location[1] = 2000.0f + c.dy;
    game_.location[2] = c.dz;
    game_.fov = c.fov;
    steps.tick = tick++;
    const Camera drawn = Draw();
    EXPECT_EQ(drawn.rotation[1], 8192.0f) << "the view turns in any case";
    const float x = drawn.location[0] - 1000.0f, y = drawn.location[1] - 2000.0f;
    if (!c.moves) {
      EXPECT_EQ(x, c.dx);
      EXPECT_EQ(y, c.dy);
      continue;
    }
    // The orbit fades out as the view narrows: full from 45 degrees up, none at 25. At 35 the
    // weight is 0.5, so (-300, 0) goes half the way to (-212.1, -212.1) and ends at (-256.1,
    // -106.1). That is nearer to the pawn than 300, so the distance is checked only at full
    // weight.
    const float weight = std::min(1.0f, static_cast<float>(c.fov - 25.0) / 20.0f);
    const float angle = weight == 1.0f ? pi / 4 : 0.0f;
    const float r = std::hypot(c.dx, c.dy);
    if (weight == 1.0f) {
      EXPECT_NEAR(std::hypot(x, y), r, 1e-2f) << "the distance to the pawn is kept";
      const float before = std::atan2(c.dy, c.dx), after = std::atan2(y, x);
      // The turn can cross the seam of atan2: (-300, 0) starts at pi and ends at -3/4 pi, a raw
      // difference of -7/4 pi. The remainder folds it back to pi / 4.
      EXPECT_NEAR(std::remainder(after - before, 2 * pi), angle, 1e-4f);
    } else {
      // Part of the way from the old location to the orbited one.
      const float ox = c.dx * std::cos(pi / 4) - c.dy * std::sin(pi / 4);
      const float oy = c.dx * std::sin(pi / 4) + c.dy * std::cos(pi / 4);
      EXPECT_NEAR(x, c.dx + weight * (ox - c.dx), 1e-2f);
      EXPECT_NEAR(y, c.dy + weight * (oy - c.dy), 1e-2f);
    }
    EXPECT_NEAR(drawn.location[2], c.dz, 1e-3f);
  }
}

TEST_F(CameraInterp, CoopScopeCaseSkipsTheGamesAspectBranch) {
  players_.StartNetworkGame(2, 0, 1);
  players_.GiveWeapon(player_);
  players_.Scope(true);
  steps.stepping = false;
  game_.fov = 30.0;
  f31_ = 1.5;
  f29_ = 0.75;
  qel::shared::SetRenderSize({1280, 540});
  const uint32_t caller = qel::interp::kScopedViewCaller;
  const Camera drawn = Draw(caller);
  EXPECT_EQ(r27_, 0u);
  EXPECT_EQ(env_.Read32(frame_ + qel::interp::kFrameWidth), 1280u);
  EXPECT_EQ(env_.Read32(frame_ + qel::interp::kFrameHeight), 540u);
  // f31 over f29, 1.5 / 0.75.
  EXPECT_EQ(f24_, 2.0);
  // The screen's aspect over 16:9, here 1.333. It scales the tangent of the half angle, so the
  // scoped 30 degrees become about 39.3.
  const double k = 9.0 * 1280 / (16.0 * 540);
  EXPECT_NEAR(drawn.fov, 2 * std::atan(k * std::tan(15.0 * M_PI / 180)) * 180 / M_PI, 1e-9);
  EXPECT_EQ(qel::interp::CameraFov(), static_cast<float>(drawn.fov));

  // A split view wider than 16:9: the branch is still skipped, but nothing is rewritten.
  env_.Write32(frame_ + qel::interp::kFrameWidth, 0);
  players_.SetViewArea(player_, 0.0f, 0.5f, 1.0f, 0.5f);
  EXPECT_EQ(Draw(caller).fov, 30.0);
  EXPECT_EQ(r27_, 0u);
  EXPECT_EQ(env_.Read32(frame_ + qel::interp::kFrameWidth), 0u);
  // Narrower than 16:9 without f29, or another caller: the game's own branch.
  players_.SetViewArea(player_, 0.0f, 0.0f, 1.0f, 1.0f);
  f29_ = 0.0;
  qel::shared::SetRenderSize({1280, 1024});
  Draw(caller);
  EXPECT_EQ(r27_, 1u);
  qel::shared::SetRenderSize({1280, 540});
  Draw(0x82BD0000u);
  EXPECT_EQ(r27_, 1u);
}

TEST_F(CameraInterp, ViewAspectResultIsClearedForTheWholeScreenInCoop) {
  const uint32_t view = env_.Alloc(0x80);
  qel::guest::WriteFloat(base(), view + 56, 1280.0f);
  qel::guest::WriteFloat(base(), view + 60, 540.0f);
  // A result the override would not produce itself: 7 means that the game's answer passed through,
  // 0 that it was cleared.
  title::ScriptBody(qel::interp::kViewAspectFunction,
                    [](PPCContext& c, uint8_t*) { c.r3.u64 = 7; });
  auto call = [&](uint32_t site) {
    ctx().lr = site;
    ctx().r31.u64 = view;
    sub_824D6E98(ctx(), base());
    return ctx().r3.u32;
  };
  qel::shared::SetRenderSize({1280, 540});
  EXPECT_EQ(call(qel::interp::kViewAspectReturn), 7u) << "not in online co-op";
  players_.StartNetworkGame(2, 0, 1);
  EXPECT_EQ(call(qel::interp::kViewAspectReturn), 0u);
  EXPECT_EQ(call(0x82BD5000u), 7u);
  qel::shared::SetRenderSize({1280, 720});
  EXPECT_EQ(call(qel::interp::kViewAspectReturn), 7u) << "16:9";
}

TEST_F(CameraInterp, TheLogTakesItsLineCountOnce) {
  qel::test::TempDir dir;
  // The log is created in the current folder, so the test moves into its own. It has to leave
  // again before `dir` is destroyed, since Windows does not delete a folder that is in use as the
  // current one.
  const std::filesystem::path previous = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  rex::cvar::SetFlagByName("log_to_files", "true");
  players_.SetPawnLocation(player_, 5000.0f, 0.0f, 0.0f);  // too far for the orbit
  // 0 at the first interpolated view: raising it later writes nothing.
  FLAGS_qel_interp_debug_storage_().Store(0);
  StepAndDraw(1, 0.0f, 0.0f, 0.0);
  FLAGS_qel_interp_debug_storage_().Store(5);
  StepAndDraw(2, 100.0f, 0.0f, 0.5);
  // Looked up now, because the second half of the test creates the same file.
  const bool written_early = std::filesystem::exists(dir.path() / "interp.log");
  // Taken again after a fresh start: two lines, then no more.
  qel::interp::seam::ResetCamera();
  FLAGS_qel_interp_debug_storage_().Store(2);
  turn.yaw = 10.0f;
  StepAndDraw(3, 0.0f, 50.0f, 0.0);
  // A quarter of the way from 50 to 150 gives the 75.0 in the log; the predicted 10 is listed
  // apart from it. The step before has nothing to start from, so it is logged as a cut with alpha
  // -1.
  StepAndDraw(4, 100.0f, 150.0f, 0.25);
  // The third view after the count of 2 was taken, so it must leave no line.
  StepAndDraw(5, 200.0f, 250.0f, 0.5);
  rex::cvar::SetFlagByName("log_to_files", "false");
  std::filesystem::current_path(previous);
  FLAGS_qel_interp_debug_storage_().Store(0);
  EXPECT_FALSE(written_early);
  EXPECT_EQ(qel::test::ReadFile(dir.path() / "interp.log"),
            "1234.500 step 3 view 82BD0000 extra 0 scope 0 fov 70.000 alpha -1.000 yaw 50.0 -> "
            "50.0 cut predict yaw 10.0 pitch 0.0 orbit -1\n"
            "1234.500 step 4 view 82BD0000 extra 0 scope 0 fov 70.000 alpha 0.250 yaw 150.0 -> "
            "75.0 predict yaw 10.0 pitch 0.0 orbit -1\n");
}

}  // namespace
