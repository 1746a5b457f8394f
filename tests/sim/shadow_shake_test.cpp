// The sun-shadow thinning and the camera-shake scale.
#include <bit>
#include <cmath>
#include <vector>

#include "guest/guest_memory.h"
#include "sim/camera_shake.h"
#include "sim/sun_shadow.h"
#include "sim_fixture.h"

namespace {

// Which of the first calls reach the game's shadow rendering, for each N from the start.
TEST(SunShadow, EveryNthCallRenders) {
  title::fixtures::GuestEnv env;
  ASSERT_TRUE(env.ok());
  struct Case {
    int32_t every;
    std::vector<uint32_t> runs;
  };
  // One counter across the cases: each case starts where the previous left off (17 calls each).
  const Case cases[] = {
      {0, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}},
      {1, {}},
      {2, {34, 36, 38, 40, 42, 44, 46, 48, 50}},
      {8, {56, 64}},
  };
  // Numbers the calls across all cases: N = 0 covers 0 to 16, N = 1 covers 17 to 33, N = 2 covers
  // 34 to 50 and N = 8 covers 51 to 67. The multiples of 8 in the last range are 56 and 64, so the
  // count goes on while N changes.
  uint32_t call = 0;
  std::vector<uint32_t> ran;
  title::ScriptBody(0x828D2BB0, [&](PPCContext&, uint8_t*) { ran.push_back(call); });
  for (const Case& c : cases) {
    ran.clear();
    FLAGS_qel_sun_shadow_every_storage_().Store(c.every);
    for (int i = 0; i < 17; ++i, ++call)
      sub_828D2BB0(env.context(), env.base());
    EXPECT_EQ(ran, c.runs) << "N = " << c.every;
  }
  // The script refers to ran and call, so it must be dropped before they go out of scope.
  title::ClearScripts();
}

class CameraShake : public sim_test::SimTest {
 protected:
  static constexpr uint32_t kOffsets[] = {536, 572, 576, 580, 584, 588, 592};

  void SetUp() override {
    SimTest::SetUp();
    object_ = env_.Alloc(0x300);
    // Plays the game's update: it overwrites the seven floats with next_, and the scaling then
    // works from the values Shake planted before.
    title::ScriptBody(0x82DB9438, [this](PPCContext& c, uint8_t* b) {
      EXPECT_EQ(c.r4.u32, object_);
      for (uint32_t offset : kOffsets)
        qel::guest::WriteFloat(b, object_ + offset, next_);
    });
  }

  float Shake(float before, float after) {
    for (uint32_t offset : kOffsets)
      qel::guest::WriteFloat(base(), object_ + offset, before);
    next_ = after;
    ctx().r4.u64 = object_;
    sub_82DB9438(ctx(), base());
    const float first = qel::guest::ReadFloat(base(), object_ + kOffsets[0]);
    // All seven must agree bit for bit with the first, so returning that one speaks for them all.
    for (uint32_t offset : kOffsets)
      EXPECT_EQ(std::bit_cast<uint32_t>(qel::guest::ReadFloat(base(), object_ + offset)),
                std::bit_cast<uint32_t>(first));
    return first;
  }

  uint32_t object_ = 0;
  float next_ = 0.0f;
};

TEST_F(CameraShake, EachValueMovesTheFractionOfItsStep) {
  struct Case {
    double setting;
    float before, after, expected;
  };
  // The result is before + setting x (after - before): 0.5 gives 0 + 0.5 x 10 = 5, and 0 keeps the
  // 3. In the last case the step of -6e38 is beyond a float's range.
  const Case cases[] = {
      {0.5, 0.0f, 10.0f, 5.0f},
      {2.0, 0.0f, 10.0f, 20.0f},
      {0.0, 0.0f, 10.0f, 0.0f},
      {0.0, 3.0f, 10.0f, 3.0f},
      {1.0, 1.0f, 10.0f, 10.0f},
      // An overflowing step keeps the game's new value.
      {2.0, 3.0e38f, -3.0e38f, -3.0e38f},
  };
  for (const Case& c : cases) {
    FLAGS_qel_camera_shake_storage_().Store(c.setting);
    EXPECT_EQ(Shake(c.before, c.after), c.expected) << c.setting;
  }
  // The game's own function runs once per case, even at a setting of 0.
  EXPECT_EQ(title::BodyCalls(0x82DB9438), 6u);
}

TEST_F(CameraShake, OnlineCoopAlwaysHalvesTheStep) {
  FLAGS_qel_camera_shake_storage_().Store(2.0);
  players_.StartNetworkGame(2, 0, 1);
  EXPECT_EQ(Shake(0.0f, 10.0f), 5.0f);
  players_.StartNetworkGame(1, 0, 0);
  EXPECT_EQ(Shake(0.0f, 10.0f), 20.0f);
}

TEST_F(CameraShake, WithoutAnObjectTheGameRunsAlone) {
  FLAGS_qel_camera_shake_storage_().Store(0.5);
  // Replaces the fixture's script, which expects r4 to be object_ and would fail on the 0 passed
  // here.
  title::ScriptBody(0x82DB9438, [](PPCContext&, uint8_t*) {});
  ctx().r4.u64 = 0;
  sub_82DB9438(ctx(), base());
  EXPECT_EQ(title::BodyCalls(0x82DB9438), 1u);
}

}  // namespace
