// Keyboard pad extras and wheel notches on a pad record in host memory: key lists, the stick
// with walk and circle, the aim toggle, the menu keys with claimed and armed keys, and the
// wheel's notches and taps.
#include "input/pad_keys.h"

#include <gtest/gtest.h>
#include <rex/cvar.h>

#include <array>
#include <cstdint>
#include <vector>

#include "input/input_fixture.h"
#include "input/pad_neighbours.h"

namespace {

using input_test::InputTest;
using qel::input::GuestPadState;
using qel::padkeys::KeyList;
using qel::padkeys::KeyListCache;
using qel::padkeys::ParseKeyList;

TEST(KeyLists, CombinationsAreParsedAndKeptUntilTheTextChanges) {
  const struct {
    const char* text;
    KeyList keys;
  } cases[] = {
      {"Return,Space", {{VK_RETURN}, {VK_SPACE}}},
      {" Ctrl + K ,\tQ\t", {{VK_CONTROL, 'K'}, {'Q'}}},
      {"none", {}},
      {"", {}},
      {",,Q,,", {{'Q'}}},
      {"Ctrl+", {}},
      {"+K,Ctrl++K,Ctrl+Nokey,E", {{'E'}}},
      {"capslock,PageUp", {{VK_CAPITAL}, {VK_PRIOR}}},
      {"RMB, Shift+LMB", {{0x02}, {VK_SHIFT, 0x01}}},
  };
  for (const auto& c : cases) {
    KeyListCache cache;
    EXPECT_EQ(ParseKeyList(cache, c.text), c.keys) << c.text;
  }
  KeyListCache cache;
  const KeyList* first = &ParseKeyList(cache, "Q");
  EXPECT_EQ(&ParseKeyList(cache, "Q"), first);
  EXPECT_EQ(ParseKeyList(cache, "E"), (KeyList{{'E'}}));
  EXPECT_EQ(qel::padkeys::TrimBlanks(" \t x \n\t"), "x \n");
}

TEST(WheelNames, SettingsNameButtonsWithoutRegardToCase) {
  const struct {
    const char* text;
    uint32_t mask;
  } cases[] = {{"Y", 0x8000}, {" lt ", 0x10000}, {"\tr3", 0x80}, {"Start", 0x10},
               {"none", 0},   {"", 0},           {"Up Down", 0}, {"dpad_up", 0}};
  for (const auto& c : cases)
    EXPECT_EQ(qel::padkeys::WheelButtonMask(c.text), c.mask) << c.text;
}

class PadKeysTest : public InputTest {
 protected:
  struct Record {
    std::array<uint8_t, 16> bytes = {};
    uint16_t buttons() const {
      return qel::input::LoadPad16(bytes.data(), GuestPadState::kButtons);
    }
    int16_t lx() const { return qel::input::LoadPadAxis(bytes.data(), GuestPadState::kLeftStickX); }
    int16_t ly() const { return qel::input::LoadPadAxis(bytes.data(), GuestPadState::kLeftStickY); }
    uint8_t lt() const { return bytes[GuestPadState::kLeftTrigger]; }
  };
  // One pad-keys step on a record that the runtime filled with these buttons and stick.
  Record Step(uint16_t buttons = 0, int16_t lx = 0, int16_t ly = 0, uint8_t lt = 0) {
    Record r;
    qel::input::StorePad16(r.bytes.data(), GuestPadState::kButtons, buttons);
    qel::input::StorePadAxis(r.bytes.data(), GuestPadState::kLeftStickX, lx);
    qel::input::StorePadAxis(r.bytes.data(), GuestPadState::kLeftStickY, ly);
    r.bytes[GuestPadState::kLeftTrigger] = lt;
    qel::padkeys::PadKeysPoll(r.bytes.data());
    return r;
  }
  void InPlay() { qel::mouseaim::NoteLookUpdate(); }
};

TEST_F(PadKeysTest, StickValuesForCircleAndWalk) {
  const struct {
    bool circle;
    bool walking;
    std::vector<uint32_t> keys;
    int16_t lx, ly;  // the runtime wrote 777, 777
  } cases[] = {
      {true, false, {'W'}, 0, 32767},           {true, false, {'W', 'D'}, 23170, 23170},
      {true, true, {'W', 'D'}, 10426, 10426},   {true, true, {'A'}, -14745, 0},
      {false, true, {'S', 'D'}, 14745, -14745}, {false, false, {'W', 'D'}, 777, 777},
      {true, false, {'W', 'S'}, 777, 777},      {true, false, {}, 777, 777},
  };
  InPlay();
  FLAGS_qel_walk_toggle_storage_().Store(false);
  for (const auto& c : cases) {
    FLAGS_qel_keyboard_circle_storage_().Store(c.circle);
    for (uint32_t key : c.keys)
      Key(key, true);
    if (c.walking)
      Key(VK_CAPITAL, true);
    Record r = Step(0, 777, 777);
    EXPECT_EQ(r.lx(), c.lx) << c.circle << c.walking << c.keys.size();
    EXPECT_EQ(r.ly(), c.ly) << c.circle << c.walking << c.keys.size();
    win32_standin::ReleaseAllKeys();
  }
  // Play is a look update less than 250 ms ago; outside play nothing is written.
  Key('W', true);
  At(1249);
  EXPECT_EQ(Step(0, 5, 5).ly(), 32767);
  At(1250);
  EXPECT_EQ(Step(0, 5, 5).ly(), 5);
}

TEST_F(PadKeysTest, TheWalkKeyTogglesOnceAPressOrHoldsWhileDown) {
  InPlay();
  Key('W', true);
  Key(VK_CAPITAL, true);
  for (int i = 0; i < 5; ++i)
    EXPECT_EQ(Step().ly(), 14745) << "held across polls flips once";
  Key(VK_CAPITAL, false);
  EXPECT_EQ(Step().ly(), 14745);
  Key(VK_CAPITAL, true);
  EXPECT_EQ(Step().ly(), 32767) << "pressed again: off";

  FLAGS_qel_walk_toggle_storage_().Store(false);
  EXPECT_EQ(Step().ly(), 14745);
  Key(VK_CAPITAL, false);
  EXPECT_EQ(Step().ly(), 32767);
}

TEST_F(PadKeysTest, TheAimToggleHoldsTheTriggerUntilPressedAgain) {
  InPlay();
  FLAGS_qel_aim_toggle_storage_().Store(true);
  Key('F', true);  // the runtime's left trigger bind in the fixture
  EXPECT_EQ(Step(0, 0, 0, 255).lt(), 255);
  Key('F', false);
  EXPECT_EQ(Step().lt(), 255) << "still aiming";
  Key('F', true);
  EXPECT_EQ(Step(0, 0, 0, 255).lt(), 0) << "the press that ends aiming does not aim";
  Key('F', false);
  EXPECT_EQ(Step(0, 0, 0, 33).lt(), 33) << "left to the runtime";

  FLAGS_qel_aim_toggle_storage_().Store(false);
  Key('F', true);
  EXPECT_EQ(Step(0, 0, 0, 200).lt(), 200);

  // Aiming ends when the window loses the foreground, and stays off when it comes back.
  FLAGS_qel_aim_toggle_storage_().Store(true);
  Key('F', false);
  Step();
  Key('F', true);
  EXPECT_EQ(Step().lt(), 255);
  Key('F', false);
  window_->DeliverFocus(false);
  EXPECT_EQ(Step(0, 0, 0, 7).lt(), 7) << "not in front: the pad is left alone";
  window_->DeliverFocus(true);
  EXPECT_EQ(Step(0, 0, 0, 7).lt(), 7) << "aiming is off";
}

TEST_F(PadKeysTest, MenuKeysPressTheirButtonsAndTakeTheRuntimesPressesOfClaimedKeys) {
  static bool menu = true;
  qel::input::PadNeighbours n;
  n.menu_mode = [] { return menu; };
  qel::input::SetPadNeighbours(n);
  rex::ui::RegisterBind("left_shoulder", "Q", "test", [] {});
  rex::ui::RegisterBind("a", "Return,Ctrl+K", "test", [] {});
  rex::ui::RegisterBind("back", "Escape", "test", [] {});

  Key(VK_RETURN, true);  // held while the menu comes up
  Record r = Step(0x1000);
  EXPECT_TRUE(qel::padkeys::MenuKeysActive());
  EXPECT_EQ(r.buttons(), 0x1000) << "not armed yet: no menu press and the bind's A is kept";
  Key(VK_RETURN, false);
  EXPECT_EQ(Step().buttons(), 0);
  Key(VK_RETURN, true);
  EXPECT_EQ(Step(0x1000).buttons(), 0x1000) << "the menu key's A (the runtime's suppressed)";
  Key(VK_RETURN, false);

  Key('Q', true);
  EXPECT_EQ(Step(0x0100).buttons(), 0x0100);
  Key(VK_CONTROL, true);
  Key('K', true);  // the runtime's A through Ctrl+K: K is not claimed, kept
  EXPECT_EQ(Step(0x1100).buttons(), 0x1100);
  win32_standin::ReleaseAllKeys();

  Key(VK_ESCAPE, true);  // never claimed: no B from the menu keys, the runtime's Back kept
  EXPECT_EQ(Step(0x0020).buttons(), 0x0020);
  Key(VK_ESCAPE, false);
  Key(VK_BACK, true);
  EXPECT_EQ(Step().buttons(), 0x2000);
  Key(VK_BACK, false);
  Key('Z', true);
  EXPECT_EQ(Step().lt(), 255) << "the menu keys' LT";
  Key('Z', false);
  Key('F', true);  // the menu keys' Y, and the runtime's left trigger in the fixture
  r = Step(0, 0, 0, 255);
  EXPECT_EQ(r.buttons(), 0x8000);
  EXPECT_EQ(r.lt(), 0) << "the runtime's trigger through a claimed key is taken";
  Key('Z', true);
  EXPECT_EQ(Step(0, 0, 0, 255).lt(), 255) << "a press wins over the suppression of its trigger";
  Key('F', false);

  menu = false;
  EXPECT_EQ(Step().lt(), 0);
  EXPECT_FALSE(qel::padkeys::MenuKeysActive());
}

TEST_F(PadKeysTest, WheelEventsBecomeAtMostThreeQueuedNotches) {
  const struct {
    std::vector<int32_t> deltas;
    std::vector<bool> notches;  // true: up
  } cases[] = {
      {{40, 40, 40}, {true}},
      {{40, 40, -40, -40, -40}, {false}},
      {{600}, {true, true, true}},
      {{-120, 120}, {false, true}},
      {{119}, {}},
      {{50, INT32_MAX}, {true, true, true}},  // the sum does not wrap
      {{-50, INT32_MIN}, {false, false, false}},
  };
  qel::input::PadNeighbours n;
  static std::vector<bool> offered;
  n.menu_add_wheel_step = [](bool up) {
    offered.push_back(up);
    return true;  // the menu mouse scrolls every notch
  };
  qel::input::SetPadNeighbours(n);
  for (const auto& c : cases) {
    offered.clear();
    for (int32_t delta : c.deltas)
      Wheel(delta);
    Step();  // not in play: every notch goes to the menu mouse in this poll
    EXPECT_EQ(offered, c.notches) << c.deltas.size();
    qel::padkeys::ClearWheelNotches();
  }
  // Notches dropped for want of room still leave the sum below one notch, as counted off.
  offered.clear();
  Wheel(INT32_MAX);  // 17895697 notches and 7 units
  Step();
  Wheel(112);
  Step();
  EXPECT_EQ(offered.size(), 3u);
  Wheel(1);
  Step();
  EXPECT_EQ(offered, (std::vector<bool>{true, true, true, true}));
}

TEST_F(PadKeysTest, WheelTapsUseTheSettingsAndTheScreensButtons) {
  static uint16_t screen_button = 0;
  qel::input::PadNeighbours n;
  n.menu_wheel_button = [](bool up) -> uint16_t { return up ? screen_button : 0; };
  qel::input::SetPadNeighbours(n);
  const struct {
    bool in_play;
    int32_t delta;
    const char* setting;
    uint16_t screen;
    uint16_t buttons;
    uint8_t lt;
  } cases[] = {
      {true, 120, "Y", 0, 0x8000, 0},           {true, -120, " lt ", 0, 0, 255},
      {false, 120, "Up", 0, 0x0001, 0},         {false, 120, "Up", 0x0004, 0x0004, 0},
      {false, -120, "Down", 0x0004, 0x0002, 0}, {true, 120, "none", 0, 0, 0},
  };
  int64_t ms = 1000;
  for (const auto& c : cases) {
    screen_button = c.screen;
    for (auto* setting : {&FLAGS_qel_wheel_up_storage_, &FLAGS_qel_wheel_down_storage_,
                          &FLAGS_qel_wheel_menu_up_storage_, &FLAGS_qel_wheel_menu_down_storage_})
      setting().Store(c.setting);
    At(ms);
    if (c.in_play)
      InPlay();
    Wheel(c.delta);
    Record r = Step(0x0400);
    EXPECT_EQ(r.buttons(), 0x0400 | c.buttons) << c.setting;
    EXPECT_EQ(r.lt(), c.lt) << c.setting;
    ms += 1000;
  }
  // A notch without a button still takes its 120 ms.
  At(ms);
  Wheel(120);
  Wheel(120);
  Step();
  At(ms + 119);
  EXPECT_EQ(Step().buttons(), 0);
  FLAGS_qel_wheel_menu_up_storage_().Store("A");
  At(ms + 120);
  EXPECT_EQ(Step().buttons(), 0x1000);
}

}  // namespace
