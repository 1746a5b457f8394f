// The per-frame dispatch on the game thread: the override of the game loop's step.
#include <gtest/gtest.h>
#include <tarnrecomp_pch.h>
#include <title/fixtures.h>
#include <title/scripting.h>

namespace {

class FrameDispatch : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(env_.ok()); }
  void TearDown() override { title::ClearScripts(); }
  title::fixtures::GuestEnv env_;
};

TEST_F(FrameDispatch, TheFrameStepOverrideRunsTheTranslatedStepWithItsRegisters) {
  title::ScriptBody(0x8276EB90, [](PPCContext& c, uint8_t*) { c.r3.u64 = c.r3.u64 + 1; });
  env_.context().r3.u64 = 41;
  sub_8276EB90(env_.context(), env_.base());
  sub_8276EB90(env_.context(), env_.base());
  EXPECT_EQ(env_.context().r3.u64, 43u);
  EXPECT_EQ(title::BodyCalls(0x8276EB90), 2u);
}

}  // namespace
