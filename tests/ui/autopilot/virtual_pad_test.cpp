// The virtual pad: its words and packet number, the driving's pad, the poll's copy, the
// recorder's notes of the player's buttons, and its merge into the game's pad by the pad poll.
#include <gtest/gtest.h>

#include "input/input_fixture.h"
#include "input/pad_neighbours.h"
#include "ui/autopilot/autopilot_seam.h"
#include "ui/autopilot/virtual_pad.h"

namespace {

using qel::autopilot::VirtualPad;
namespace autopilot = qel::autopilot;

class VirtualPadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    autopilot::seam::ResetVirtualPad();
    autopilot::SetDriving(true);
  }
  void TearDown() override { autopilot::seam::ResetVirtualPad(); }

  static VirtualPad Poll() {
    VirtualPad pad;
    EXPECT_TRUE(autopilot::PollPad(&pad));
    return pad;
  }
};

TEST_F(VirtualPadTest, ThePacketNumberCountsChangedWritesOnly) {
  autopilot::SetPad(0.5f, 0, 0, 0, 0x1000, 0, 0);
  const uint32_t first = Poll().packet_number;
  EXPECT_EQ(first, 1u);
  autopilot::SetPad(0.5f, 0, 0, 0, 0x1000, 0, 0);
  EXPECT_EQ(Poll().packet_number, first);
  autopilot::SetPad(0.5f, 0, 0, 0, 0x1000, 0, 1);
  EXPECT_EQ(Poll().packet_number, first + 1) << "a trigger alone is a change";
  autopilot::ReleasePad();
  autopilot::ReleasePad();
  EXPECT_EQ(Poll().packet_number, first + 2);
}

TEST_F(VirtualPadTest, SticksAreClampedScaledAndTruncated) {
  autopilot::SetPad(1.5f, -1.5f, 0.5f, -0.5f, 0xF00F, 0x12, 0xFE);
  const VirtualPad pad = Poll();
  EXPECT_EQ(pad.left_x, 32767);
  EXPECT_EQ(pad.left_y, -32767);
  EXPECT_EQ(pad.right_x, 16383);
  EXPECT_EQ(pad.right_y, -16383);
  EXPECT_EQ(pad.buttons, 0xF00F);
  EXPECT_EQ(pad.left_trigger, 0x12);
  EXPECT_EQ(pad.right_trigger, 0xFE);
}

TEST_F(VirtualPadTest, TheDrivingsPadHoldsItsPressUntilItsTime) {
  constexpr int64_t kUntil = 1'000;
  autopilot::DriveSticks(999, 0.25f, 1.0f, -1.0f, 0x1000 | 0x10000 | 0x20000, kUntil);
  VirtualPad pad = Poll();
  EXPECT_EQ(pad.left_x, 8191);
  EXPECT_EQ(pad.left_y, 32767);
  EXPECT_EQ(pad.right_x, -32767);
  EXPECT_EQ(pad.right_y, 0);
  EXPECT_EQ(pad.buttons, 0x1000);
  EXPECT_EQ(pad.left_trigger, 255);
  EXPECT_EQ(pad.right_trigger, 255);

  autopilot::DriveSticks(kUntil, 0.25f, 1.0f, -1.0f, 0x1000 | 0x10000, kUntil);
  pad = Poll();
  EXPECT_EQ(pad.buttons, 0);
  EXPECT_EQ(pad.left_trigger, 0);
  EXPECT_EQ(pad.right_trigger, 0);
}

TEST_F(VirtualPadTest, WithoutDrivingThePollLeavesTheRecordAlone) {
  autopilot::SetPad(1, 1, 1, 1, 0xFFFF, 255, 255);
  autopilot::SetDriving(false);
  VirtualPad pad;
  pad.buttons = 0x1234;
  EXPECT_FALSE(autopilot::PollPad(&pad));
  EXPECT_EQ(pad.buttons, 0x1234);
  EXPECT_EQ(pad.left_x, 0);
  EXPECT_FALSE(autopilot::PollPad(nullptr));
}

TEST_F(VirtualPadTest, NewPressesWaitForTheRecorder) {
  // A trigger is pressed past 128; the start button is never noted.
  autopilot::NotePadButtons(0x0010, 128, 128);
  EXPECT_EQ(autopilot::TakePendingPresses(), 0u);
  autopilot::NotePadButtons(0x0010, 129, 0);
  EXPECT_EQ(autopilot::TakePendingPresses(), 0x10000u);
  // Held over many polls: one press; released and pressed again: a second.
  for (int i = 0; i < 5; ++i)
    autopilot::NotePadButtons(0x1000, 0, 0);
  EXPECT_EQ(autopilot::TakePendingPresses(), 0x1000u);
  autopilot::NotePadButtons(0x1000, 0, 0);
  EXPECT_EQ(autopilot::TakePendingPresses(), 0u);
  autopilot::NotePadButtons(0, 0, 0);
  autopilot::NotePadButtons(0x1000 | 0x8000, 0, 200);
  EXPECT_EQ(autopilot::TakePendingPresses(), 0x1000u | 0x8000u | 0x20000u);
  // Presses stay pending until they are taken, however many polls pass.
  autopilot::NotePadButtons(0, 0, 0);
  autopilot::NotePadButtons(0x2000, 0, 0);
  autopilot::NotePadButtons(0, 0, 0);
  autopilot::NotePadButtons(0x4000, 0, 0);
  EXPECT_EQ(autopilot::TakePendingPresses(), 0x2000u | 0x4000u);
}

// Through the game's pad routine and the port's pad poll, with the app's entries.
class VirtualPadHubTest : public input_test::InputTest {
 protected:
  void SetUp() override {
    InputTest::SetUp();
    autopilot::seam::ResetVirtualPad();
    qel::input::PadNeighbours n;
    n.autopilot_poll_pad = autopilot::PollPad;
    n.autopilot_note_pad_buttons = autopilot::NotePadButtons;
    qel::input::SetPadNeighbours(n);
  }
  void TearDown() override {
    qel::input::SetPadNeighbours({});
    autopilot::seam::ResetVirtualPad();
    InputTest::TearDown();
  }
};

TEST_F(VirtualPadHubTest, TheDrivingPadIsMergedIntoTheFirstPadAndThePlayersButtonsNoted) {
  using input_test::Expect;
  runtime_.buttons = 0x8000;  // the player holds Y
  runtime_.rx = 30000;
  runtime_.right_trigger = 40;
  const input_test::Pad before = Poll(0);
  EXPECT_EQ(autopilot::TakePendingPresses(), 0x8000u);

  autopilot::SetDriving(true);
  autopilot::SetPad(1.0f, -0.5f, 0.5f, 0.0f, 0x1000, 0, 200);
  const input_test::Pad driven = Poll(0);
  EXPECT_EQ(driven.buttons, 0x9000);
  EXPECT_EQ(driven.lx, 32767);
  EXPECT_EQ(driven.ly, -16383);
  EXPECT_EQ(driven.rx, 32767) << "the sum of the two saturates";
  EXPECT_EQ(driven.right_trigger, 200);
  EXPECT_NE(driven.packet, before.packet);

  // The same virtual pad again is no new packet of the autopilot's.
  autopilot::SetPad(1.0f, -0.5f, 0.5f, 0.0f, 0x1000, 0, 200);
  EXPECT_EQ(Poll(0).packet, driven.packet);

  // A stop: the hub reads the player's pad alone again.
  autopilot::ReleasePad();
  autopilot::SetDriving(false);
  const input_test::Pad stopped = Poll(0);
  EXPECT_EQ(stopped.buttons, 0x8000);
  EXPECT_EQ(stopped.lx, 0);
  EXPECT_EQ(stopped.rx, 30000);
  EXPECT_EQ(stopped.right_trigger, 40);
}

}  // namespace
