// The fixed-rate recoil: both triples stepped at qel_recoil_hz whatever the frame rate, the
// frame's average handed to the game and the stepped end state put back after its look update.
#include "sim/recoil.h"

#include <cmath>

#include "guest/guest_memory.h"
#include "sim_fixture.h"

namespace {

using qel::recoil::kFirstTriple;
using qel::recoil::kSecondRate;
using qel::recoil::kSecondTriple;

class Recoil : public sim_test::SimTest {
 protected:
  void SetUp() override {
    SimTest::SetUp();
    controller_ = players_.AddLocalPlayer(0).controller;
    FLAGS_qel_recoil_hz_storage_().Store(30);
    // A frame of no time forgets whatever an earlier test left for this address.
    qel::recoil::StepRecoil(base(), controller_, 0.0);
  }
  void TearDown() override {
    FLAGS_qel_recoil_hz_storage_().Store(30);
    SimTest::TearDown();
  }

  void SetTriple(uint32_t offset, float x, float y = 0.0f, float z = 0.0f) {
    qel::guest::WriteFloat(base(), controller_ + offset, x);
    qel::guest::WriteFloat(base(), controller_ + offset + 4, y);
    qel::guest::WriteFloat(base(), controller_ + offset + 8, z);
  }
  float X(uint32_t offset) { return qel::guest::ReadFloat(base(), controller_ + offset); }

  // One look update: the value the game's update sees (the frame's average) of the triple's X.
  float Frame(double dt, uint32_t offset = kFirstTriple) {
    qel::recoil::StepRecoil(base(), controller_, dt);
    const float seen = X(offset);
    qel::recoil::ApplyRecoil(base(), controller_);
    return seen;
  }

  uint32_t controller_ = 0;
};

TEST_F(Recoil, StepsAtTheFixedRateWhateverTheFrameRate) {
  const struct {
    int fps;
    int every;
  } cases[] = {{30, 1}, {60, 2}, {240, 8}};
  for (const auto& c : cases) {
    qel::recoil::StepRecoil(base(), controller_, 0.0);
    SetTriple(kFirstTriple, 1.0e6f);
    std::vector<int> steps;
    float before = X(kFirstTriple);
    for (int frame = 1; frame <= 4 * c.every; ++frame) {
      Frame(1.0 / c.fps);
      if (X(kFirstTriple) != before)
        steps.push_back(frame);
      before = X(kFirstTriple);
    }
    std::vector<int> expected;
    for (int k = 1; k <= 4; ++k)
      expected.push_back(k * c.every);
    EXPECT_EQ(steps, expected) << c.fps << " frames a second";
    EXPECT_NEAR(X(kFirstTriple), 1.0e6f - 4 * 50000.0f / 30, 0.5f);
  }
}

TEST_F(Recoil, AStepShortensByRateTimesPeriodAndSnapsToZero) {
  SetTriple(kFirstTriple, 3000.0f);
  // The game sees the frame's average: the whole frame held 3000 before the step at its end.
  EXPECT_FLOAT_EQ(Frame(1.0 / 30), 3000.0f);
  EXPECT_NEAR(X(kFirstTriple), 1333.33f, 0.01f);
  EXPECT_NEAR(Frame(1.0 / 30), 1333.33f, 0.01f);
  EXPECT_EQ(X(kFirstTriple), 0.0f) << "what is left is shorter than one step";

  // A triple no longer than 0.1 becomes zero at its next step, at any rate.
  qel::guest::WriteFloat(base(), controller_ + kSecondRate, 0.0f);
  SetTriple(kSecondTriple, 0.06f, 0.08f);
  Frame(1.0 / 30, kSecondTriple);
  EXPECT_EQ(X(kSecondTriple), 0.0f);
}

TEST_F(Recoil, AZeroRateKeepsTheSecondTriple) {
  qel::guest::WriteFloat(base(), controller_ + kSecondRate, 0.0f);
  SetTriple(kSecondTriple, 5.0f, -2.0f, 1.0f);
  for (int frame = 0; frame < 10; ++frame)
    EXPECT_FLOAT_EQ(Frame(1.0 / 60, kSecondTriple), 5.0f);
  EXPECT_FLOAT_EQ(X(kSecondTriple), 5.0f);
  EXPECT_FLOAT_EQ(qel::guest::ReadFloat(base(), controller_ + kSecondTriple + 4), -2.0f);
}

TEST_F(Recoil, ALongFrameMakesAtMostSixtyFourPasses) {
  FLAGS_qel_recoil_hz_storage_().Store(240);
  SetTriple(kFirstTriple, 1.0e6f);
  const double period = 1.0 / 240, step = 50000.0 / 240;
  double sum = 0.0;
  for (int i = 0; i < 64; ++i)
    sum += period * (1.0e6 - i * step);
  // 96 periods long: the last 32 count as zero in the average.
  EXPECT_NEAR(Frame(0.4), sum / 0.4, 2.0);
  EXPECT_NEAR(X(kFirstTriple), 1.0e6 - 64 * step, 0.5);
}

TEST_F(Recoil, DecaysAboutAlikePerSecondAtAnyFrameRate) {
  qel::guest::WriteFloat(base(), controller_ + kSecondRate, 3000.0f);
  for (int fps : {30, 60, 144}) {
    qel::recoil::StepRecoil(base(), controller_, 0.0);
    SetTriple(kSecondTriple, 2000.0f);
    for (int frame = 0; frame < fps / 2; ++frame)
      Frame(1.0 / fps, kSecondTriple);
    // Half a second at 30 steps of 100 units: 500 left, give or take the step in progress.
    EXPECT_NEAR(X(kSecondTriple), 500.0f, 100.0f) << fps << " frames a second";
  }
}

TEST_F(Recoil, TheGamesOwnComputationWhenOffOrFrameTooLong) {
  SetTriple(kFirstTriple, 3000.0f);
  Frame(1.0 / 30);
  ASSERT_NEAR(X(kFirstTriple), 1333.33f, 0.01f);
  // A rate of 0 in single player, or a frame of 0.6 s: the game's values stay as they are.
  FLAGS_qel_recoil_hz_storage_().Store(0);
  SetTriple(kFirstTriple, 3000.0f);
  EXPECT_FLOAT_EQ(Frame(1.0 / 30), 3000.0f);
  EXPECT_FLOAT_EQ(X(kFirstTriple), 3000.0f);
  FLAGS_qel_recoil_hz_storage_().Store(30);
  EXPECT_FLOAT_EQ(Frame(0.6), 3000.0f);
  EXPECT_FLOAT_EQ(X(kFirstTriple), 3000.0f);
  // In online co-op a setting of 0 still steps at 30.
  players_.StartNetworkGame(2, 0, 1);
  FLAGS_qel_recoil_hz_storage_().Store(0);
  EXPECT_EQ(qel::recoil::StepRate(base()), 30);
  Frame(1.0 / 30);
  EXPECT_NEAR(X(kFirstTriple), 1333.33f, 0.01f);
}

TEST_F(Recoil, NewRecoilFromTheGameRestartsTheStepClock) {
  SetTriple(kFirstTriple, 1.0e5f);
  Frame(1.0 / 60);  // half a period on the clock
  ASSERT_FLOAT_EQ(X(kFirstTriple), 1.0e5f);
  // The game adds recoil: the next step is a full period away, not half of one.
  SetTriple(kFirstTriple, 2.0e5f);
  Frame(1.0 / 60);
  EXPECT_FLOAT_EQ(X(kFirstTriple), 2.0e5f);
  Frame(1.0 / 60);
  EXPECT_NEAR(X(kFirstTriple), 2.0e5f - 1666.67f, 0.5f);
}

}  // namespace
