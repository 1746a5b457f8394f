// The per-frame dispatch on the game thread: the override of the game loop's step.
#include <gtest/gtest.h>
#include <tarnrecomp_pch.h>
#include <title/fixtures.h>
#include <title/scripting.h>

#include <filesystem>

#include "support/temp_dir.h"
#include "ui/autopilot/autopilot_seam.h"
#include "ui/autopilot/driver.h"
#include "ui/autopilot/driver_seam.h"
#include "ui/autopilot/virtual_pad.h"

namespace {

class FrameDispatch : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(env_.ok()); }
  void TearDown() override { title::ClearScripts(); }
  title::fixtures::GuestEnv env_;
};

TEST_F(FrameDispatch, TheFrameStepOverrideRunsTheTranslatedStepWithItsRegisters) {
  // Adding one per call makes both the value and the count checkable: 41 becomes 42, then 43,
  // after two body calls.
  title::ScriptBody(0x8276EB90, [](PPCContext& c, uint8_t*) { c.r3.u64 = c.r3.u64 + 1; });
  env_.context().r3.u64 = 41;
  sub_8276EB90(env_.context(), env_.base());
  sub_8276EB90(env_.context(), env_.base());
  EXPECT_EQ(env_.context().r3.u64, 43u);
  EXPECT_EQ(title::BodyCalls(0x8276EB90), 2u);
}

TEST_F(FrameDispatch, TheFrameStepRunsTheAutopilotTick) {
  qel::test::TempDir folder;
  // The working directory is process-wide, so it is saved here and put back at the end.
  const std::filesystem::path previous = std::filesystem::current_path();
  std::filesystem::current_path(folder.path());
  qel::autopilot::seam::ResetRouteFile();
  qel::autopilot::seam::ResetDriver();
  qel::autopilot::seam::ResetVirtualPad();
  // An empty body means the effects checked below come from the override, not the scripted step.
  title::ScriptBody(0x8276EB90, [](PPCContext&, uint8_t*) {});
  qel::test::WriteFile(folder / "autopilot.path", "0 0 0\n100 0 0\n");
  sub_8276EB90(env_.context(), env_.base());
  EXPECT_FALSE(std::filesystem::exists(folder / "autopilot.path")) << "read by the tick";
  EXPECT_TRUE(qel::autopilot::Driving());
  qel::autopilot::Stop("test over", true);
  qel::autopilot::seam::ResetDriver();
  // Leaves the temporary folder before its object is destroyed at scope exit.
  std::filesystem::current_path(previous);
}

}  // namespace
