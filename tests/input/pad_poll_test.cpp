// The pad-poll hub with every module of this step at work: a sequence of polls of the keyboard
// user's pad while keys are held, the wheel turns, the mouse moves and a script plays; what the
// game gets when the window is not in front; and the hub's merge rules with the neighbouring
// modules' entries filled by the test.
#include <gtest/gtest.h>
#include <standin/rex_input.h>

#include <string>
#include <vector>

#include "input/input_fixture.h"
#include "input/input_script.h"
#include "input/pad_neighbours.h"
#include "support/log_lines.h"

namespace {

using input_test::Expect;
using input_test::InputTest;
using input_test::Pad;
using qel::input::pad::kA;
using qel::input::pad::kRightShoulder;
using qel::input::pad::kY;

class PadPollTest : public InputTest {};

TEST_F(PadPollTest, TheOverrideTakesTheGamesPadRoutineInTheFunctionTable) {
  const PPCFuncMapping* entry = PPCFuncMappings;
  while (entry->guest && entry->guest != qel::padpoll::kPadPollFunction)
    ++entry;
  ASSERT_EQ(entry->guest, qel::padpoll::kPadPollFunction);
  EXPECT_EQ(entry->host, &sub_82E93980);
}

TEST_F(PadPollTest, KeysWheelMouseAndScriptGiveTheExactPadAtEveryPoll) {
  struct Step {
    int64_t ms;
    Pad expected;
    const char* what;
  };
  qel::mouseaim::NoteLookUpdate();  // in play from here on (the look update runs every frame)
  Key('W', true);
  Key('D', true);
  auto poll = [this](int64_t ms) {
    At(ms);
    qel::mouseaim::NoteLookUpdate();
    return Poll();
  };
  // Diagonal on the circle; CapsLock turns walking on (and it stays on once released).
  EXPECT_EQ(poll(1000), Expect(1, 0, 23170, 23170)) << "W and D on the circle";
  Key(VK_CAPITAL, true);
  EXPECT_EQ(poll(1010), Expect(1, 0, 10426, 10426)) << "walking";
  Key(VK_CAPITAL, false);
  EXPECT_EQ(poll(1020), Expect(1, 0, 10426, 10426)) << "still walking";

  // Two notches up in one event: two taps of Y, 70 ms pressed and 50 ms released each.
  Wheel(240);
  const Step wheel[] = {
      {1030, Expect(1, kY, 10426, 10426), "first tap starts"},
      {1099, Expect(1, kY, 10426, 10426), "69 ms"},
      {1100, Expect(1, 0, 10426, 10426), "70 ms: released"},
      {1149, Expect(1, 0, 10426, 10426), "119 ms"},
      {1150, Expect(1, kY, 10426, 10426), "second tap"},
      {1219, Expect(1, kY, 10426, 10426), "second tap, 69 ms"},
      {1220, Expect(1, 0, 10426, 10426), "second tap released"},
  };
  for (const Step& s : wheel)
    EXPECT_EQ(poll(s.ms), s.expected) << s.what;

  // 15 counts within 10 ms: full speed; the next poll 5 ms later repeats it; no motion clears it.
  At(1225);
  MouseMove(15, 0);
  EXPECT_EQ(poll(1230), Expect(1, 0, 10426, 10426, 28834, 0)) << "mouse to stick";
  EXPECT_EQ(poll(1235), Expect(1, 0, 10426, 10426, 28834, 0)) << "repeated within 8 ms";
  EXPECT_EQ(poll(1260), Expect(1, 0, 10426, 10426)) << "no motion";

  qel::inputscript::QueueInputScript("a wait200 lx32767 rb+");
  const Step script[] = {
      {1300, Expect(2, kA, 10426, 10426), "A pressed, a new packet"},
      {1449, Expect(2, kA, 10426, 10426), "A for 150 ms"},
      {1450, Expect(3, 0, 10426, 10426), "A released"},
      {1599, Expect(3, 0, 10426, 10426), "the tap's pause"},
      {1600, Expect(3, 0, 10426, 10426), "wait200"},
      {1800, Expect(5, kRightShoulder, 32767, 10426), "LX saturated, RB held"},
      {1900, Expect(5, kRightShoulder, 32767, 10426), "kept"},
  };
  for (const Step& s : script)
    EXPECT_EQ(poll(s.ms), s.expected) << s.what;
  EXPECT_EQ(qel::inputscript::QueuedEvents(), 0u);
}

TEST_F(PadPollTest, InputCountsOnlyWhileTheGameWindowIsInFront) {
  qel::mouseaim::NoteLookUpdate();
  Key('W', true);
  Key(VK_CAPITAL, true);
  EXPECT_EQ(Poll(), Expect(1, 0, 0, 14745)) << "walking straight ahead";
  Key(VK_CAPITAL, false);
  Wheel(120);  // queued, then lost with the focus

  window_->DeliverFocus(false);
  ASSERT_EQ(GetForegroundWindow(), 0);
  Wheel(120);
  MouseMove(50, 50);
  At(1010);
  qel::mouseaim::NoteLookUpdate();
  EXPECT_EQ(Poll(), Expect(1, 0, 0, 32767)) << "the runtime's pad, untouched";

  window_->DeliverFocus(true);
  At(1020);
  qel::mouseaim::NoteLookUpdate();
  EXPECT_EQ(Poll(), Expect(1, 0, 0, 32767)) << "walking was turned off, no notch, no motion";
}

TEST_F(PadPollTest, WithNothingContributingThePadIsExactlyTheRuntimes) {
  runtime_.buttons = 0x0030;
  runtime_.left_trigger = 40;
  runtime_.rx = -1234;
  for (uint64_t status : {0ull, 0x48Full}) {
    runtime_status_ = status;
    for (uint32_t user : {0u, 1u, 2u, 3u}) {
      Pad p = Poll(user);
      EXPECT_EQ(p.buttons, 0x0030) << user;
      EXPECT_EQ(p.left_trigger, 40) << user;
      EXPECT_EQ(p.rx, -1234) << user;
      EXPECT_EQ(p.r3, status) << user;
    }
  }
}

TEST_F(PadPollTest, ADisconnectedPadWithAScriptReadsAsTheScriptAlone) {
  runtime_status_ = 0xFFFFFFFF0000048Full;  // ERROR_DEVICE_NOT_CONNECTED, and whatever above it
  runtime_.buttons = 0xFFFF;
  runtime_.rx = 999;
  qel::inputscript::QueueInputScript("lt+ ly-40000 b+");
  EXPECT_EQ(Poll(), Expect(2, qel::input::pad::kB, 0, -32768, 0, 0, 255, 0, 0));
}

TEST_F(PadPollTest, ContributionsMergeByTheirOwnRules) {
  static qel::autopilot::VirtualPad pilot;
  static uint32_t action = 0;
  static std::vector<std::string> order;
  qel::input::PadNeighbours n;
  n.autopilot_poll_pad = [](qel::autopilot::VirtualPad* pad) {
    order.push_back("autopilot");
    *pad = pilot;
    return true;
  };
  n.action_key_buttons = [](uint8_t*, uint16_t) {
    order.push_back("action keys");
    return action;
  };
  n.menu_on_pad_poll = [](PPCContext&, uint8_t*, uint32_t) { order.push_back("menu mouse"); };
  n.menu_player_one_poll = [](PPCContext&, uint8_t*, uint32_t) { order.push_back("player one"); };
  n.menu_settings_on_pad = [](PPCContext&, uint8_t*, uint32_t) { order.push_back("options"); };
  n.autopilot_note_pad_buttons = [](uint32_t, uint8_t, uint8_t) { order.push_back("recorder"); };
  qel::input::SetPadNeighbours(n);

  runtime_.lx = 10000;
  runtime_.rx = 30000;
  runtime_.left_trigger = 40;
  pilot.left_x = 30000;
  pilot.right_trigger = 90;
  pilot.packet_number = 7;
  pilot.buttons = 0x0001;
  action = 0x0040;
  At(1000);
  MouseMove(15, 0);
  At(1010);
  Pad p = Poll();
  EXPECT_EQ(p, Expect(1 + 7, 0x0041, 32767, 0, 32767, 0, 40, 90)) << "saturated, not wrapped";
  EXPECT_EQ(order, (std::vector<std::string>{"player one", "menu mouse", "action keys", "recorder",
                                             "autopilot", "options"}));

  // The check call: the menu mouse, action keys and autopilot still run; no mouse, no options.
  order.clear();
  At(1100);
  MouseMove(15, 0);
  At(1110);
  p = Poll(0, qel::padpoll::kCheckCallReturn);
  EXPECT_EQ(p.rx, 30000);
  EXPECT_EQ(order, (std::vector<std::string>{"player one", "menu mouse", "action keys", "recorder",
                                             "autopilot"}));
}

TEST_F(PadPollTest, TheCheckCallGetsNeitherTheKeyboardExtrasNorTheMouseStick) {
  Key('W', true);
  Key('D', true);
  At(1000);
  MouseMove(15, 0);
  Wheel(120);
  At(1010);
  qel::mouseaim::NoteLookUpdate();
  EXPECT_EQ(Poll(0, qel::padpoll::kCheckCallReturn), Expect(1, 0, 32767, 32767))
      << "the runtime's pad as it is";
  EXPECT_EQ(Poll(0), Expect(1, kY, 23170, 23170, 15159, 0))
      << "the game's own call gets the circle, the notch and the motion the check call left";
}

TEST_F(PadPollTest, ScriptedTriggerBeatsTheRealTriggerAndTheKeyboardUserIsTheRuntimes) {
  rex_standin::InputState input;
  input.keyboard_user = 1;
  rex_standin::SetInputState(input);
  runtime_.left_trigger = 40;
  qel::inputscript::QueueInputScript("lt");
  EXPECT_EQ(Poll(0).left_trigger, 255) << "the script drives user 0";
  qel::mouseaim::NoteLookUpdate();
  Key('W', true);
  Key('D', true);
  EXPECT_EQ(Poll(1).lx, 23170) << "the keyboard user gets the keyboard extras";
  EXPECT_EQ(Poll(0).lx, 32767 + 0) << "user 0 does not";
}

TEST_F(PadPollTest, SplitScreenPressesFollowTheKeyboardsPressCount) {
  static std::vector<uint32_t> presses;
  qel::input::PadNeighbours n;
  n.split_active = [] { return true; };
  n.split_active_or_recent = [] { return true; };
  n.split_note_press = [](uint32_t user) { presses.push_back(user); };
  qel::input::SetPadNeighbours(n);

  qel::test::LogLines log("core");
  runtime_.buttons = kA;
  Poll(0);  // the keyboard user, press count unchanged: the pad's A does not count
  EXPECT_TRUE(presses.empty());
  auto lines = log.Matching("split_join: ");
  ASSERT_EQ(lines.size(), 1u) << "only newly pressed buttons are logged";
  EXPECT_EQ(lines[0].text,
            "split_join: poll of user 0 (connected true): new buttons 1000, keyboard user 0");
  rex_standin::InputState input;
  input.key_presses = 5;
  rex_standin::SetInputState(input);
  Poll(0);
  Poll(1);  // another user: its newly pressed A counts
  EXPECT_EQ(presses, (std::vector<uint32_t>{0, 1}));
}

}  // namespace
