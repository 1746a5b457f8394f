// The separate action keys: key texts and their alternatives, the latch while the menu keys own
// the keyboard, the weapon wheel's timing, local mode with engine keys, and the engine key events
// with the game's repeat times.
#include "input/action_keys.h"

#include <gtest/gtest.h>
#include <title/game_players.h>

#include <string>
#include <vector>

#include "input/engine_keys.h"
#include "input/input_fixture.h"

namespace {

using input_test::InputTest;

class ActionKeysTest : public InputTest {
 protected:
  static constexpr uint32_t kKeyEventFunction = 0x82C675B0u;  // a listed function as the receiver's

  // The base set-up has to come first, because window_ is used here. The same window is both the
  // one the action keys watch and the foreground one; with another window in front no key counts
  // as pressed.
  void SetUp() override {
    InputTest::SetUp();
    qel::actionkeys::SetWindow(window_.get());
    win32_standin::SetForegroundWindowHandle(
        (HWND) reinterpret_cast<uintptr_t>(window_->native_handle()));
  }
  // Gives only what the keys add, not the pad's own bits: with '3' held, a pad value of 0x8000
  // yields 0x0008.
  uint32_t Buttons(uint16_t pad = 0) { return qel::actionkeys::ActionKeyButtons(env_.base(), pad); }
  void Down(uint32_t key, bool down) { win32_standin::SetKeyDown(key, down); }
};

TEST_F(ActionKeysTest, KeyTextsGiveAlternativesAndCombinations) {
  // A combination with an unknown name is dropped whole. Were only the unknown name left out, the
  // third entry would become plain Ctrl and the case holding Ctrl alone would fail.
  FLAGS_qel_key_action_storage_().Store("F, Ctrl+E, Ctrl+Nosuchkey");
  const struct {
    std::vector<uint32_t> held;
    bool down;
  } cases[] = {
      {{}, false}, {{'F'}, true}, {{'E'}, false}, {{VK_CONTROL}, false}, {{VK_CONTROL, 'E'}, true},
  };
  for (const auto& c : cases) {
    win32_standin::ReleaseAllKeys();
    for (uint32_t key : c.held)
      Down(key, true);
    EXPECT_EQ(qel::actionkeys::BindKeyDown(0), c.down) << c.held.size();
    EXPECT_EQ(qel::actionkeys::UseKeyDown(), c.down);
    EXPECT_EQ(Buttons() & 0x1000, c.down ? 0x1000u : 0u);
  }
  // Ctrl and E are still held from the last case and F joins them, so either of the old
  // alternatives would fire if it had survived the change.
  FLAGS_qel_key_action_storage_().Store("none");
  Down('F', true);
  EXPECT_FALSE(qel::actionkeys::UseKeyDown());
  EXPECT_EQ(Buttons(), 0u);
}

TEST(ActionKeyTexts, SplitAndParseFollowTheKeyRules) {
  using Parts = std::vector<std::string>;
  // Pieces are trimmed first and empty ones dropped after, so the blank piece between the last two
  // commas vanishes as well.
  EXPECT_EQ(qel::actionkeys::SplitKeyList(" a ,\tb,, ,c ", ','), (Parts{"a", "b", "c"}));
  EXPECT_EQ(qel::actionkeys::SplitKeyList("", '+'), Parts{});

  using Keys = std::vector<std::vector<uint32_t>>;
  // An unknown name costs its whole alternative, while an empty name costs only itself. "none"
  // inside a list adds nothing and leaves its neighbours in force.
  const struct {
    const char* text;
    Keys keys;
  } cases[] = {
      {"E", {{'E'}}},
      {"F, Ctrl+E", {{'F'}, {VK_CONTROL, 'E'}}},
      {"Ctrl+", {{VK_CONTROL}}},  // an empty name is left out, not a failure
      {"Ctrl++E", {{VK_CONTROL, 'E'}}},
      {"NONE, F", {{'F'}}},
      {"Ctrl+Nosuchkey, F", {{'F'}}},
      {"none", {}},
      {" , ", {}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(qel::actionkeys::ParseBindKeys(c.text), c.keys) << c.text;
}

TEST_F(ActionKeysTest, AWindowBehindPressesNothing) {
  Down(VK_SPACE, true);
  EXPECT_EQ(Buttons(), 0x1000u);
  // Space stays held, so the change of foreground window alone must silence it.
  win32_standin::SetForegroundWindowHandle(0);
  EXPECT_EQ(Buttons(), 0u);
  EXPECT_FALSE(qel::actionkeys::UseKeyDown());
}

TEST_F(ActionKeysTest, WithoutDirectChoiceAWeaponKeyHoldsYThenTheDirection) {
  FLAGS_qel_weapon_keys_direct_storage_().Store(false);
  qel::mouseaim::NoteLookUpdate();  // in play
  At(1000);
  Down('1', true);
  // One press runs for 340 ms: 0x8000 alone for 250 ms, with the direction bit 0x0001 for 60 ms,
  // then alone again for 30 ms. The pairs 1249/1250, 1309/1310 and 1339/1340 pin each boundary to
  // the millisecond.
  const struct {
    int64_t ms;
    uint32_t buttons;
  } steps[] = {
      {1000, 0x8000}, {1100, 0x8000}, {1249, 0x8000}, {1250, 0x8001},
      {1309, 0x8001}, {1310, 0x8000}, {1339, 0x8000}, {1340, 0},
  };
  for (const auto& s : steps) {
    At(s.ms);
    // Reported again at every step, so that no step depends on how long an earlier report keeps
    // the game in play.
    qel::mouseaim::NoteLookUpdate();
    if (s.ms == 1100)
      Down('2', true);  // ignored while the wheel press runs
    // '1' is never released and '2' stays down from 1100, yet 1340 gives 0: a held key does not
    // start a second run.
    EXPECT_EQ(Buttons(), s.buttons) << s.ms;
  }
  EXPECT_EQ(qel::actionkeys::TakePendingWeaponSlot(), -1);
}

TEST_F(ActionKeysTest, WithYHeldOrOutOfPlayWeaponKeysSteerTheDPad) {
  // No look update has been reported yet, which is what puts the first check out of play.
  Down('1', true);
  EXPECT_EQ(Buttons(), 0x0001u) << "not in play";
  Down('1', false);
  qel::mouseaim::NoteLookUpdate();
  Down('3', true);
  EXPECT_EQ(Buttons(0x8000), 0x0008u);
  EXPECT_EQ(Buttons(0x8000), 0x0008u) << "held for as long as the key";
  EXPECT_EQ(qel::actionkeys::TakePendingWeaponSlot(), -1);
  Down('3', false);
  // A poll with no key down, so that '2' arrives as a new press after the release of '3' has been
  // seen.
  Buttons();
  Down('2', true);
  EXPECT_EQ(Buttons(), 0u) << "in play with direct choice: no D-pad";
  // Slots count from 0, so key '2' asks for slot 1; -1 means that none is waiting.
  EXPECT_EQ(qel::actionkeys::TakePendingWeaponSlot(), 1);
}

TEST_F(ActionKeysTest, LocalModeSendsEngineKeysAndKeepsTheSprintOnA) {
  qel::actionkeys::MarkConfigMounted();
  // The name indices are arbitrary here, since this test looks only at the pad buttons that
  // remain.
  qel::actionkeys::SetEngineNameIndex(0, 40);
  qel::actionkeys::SetEngineNameIndex(2, 42);
  Down('E', true);
  EXPECT_EQ(Buttons(), 0u) << "the action goes as an engine key";
  Down(VK_SHIFT, true);
  EXPECT_EQ(Buttons(), 0x1000u) << "the sprint holds A";
  // E is still held when Shift goes up, so the 0x1000 below now comes from the action key that
  // gave no button before.
  FLAGS_qel_split_a_storage_().Store(false);
  Down(VK_SHIFT, false);
  EXPECT_EQ(Buttons(), 0x1000u) << "without separate keys every key presses its buttons";
}

// Builds just enough guest memory for the engine key routine to find a receiver and call it; the
// scripted receiver records each call in events_.
class EngineKeysTest : public ActionKeysTest {
 protected:
  // In these tests event 0 is a press, 2 a repeat and 1 a release; the amount is 1.0 while the key
  // is down and 0.0 on release.
  struct Event {
    uint32_t name, event;
    double amount;
    int64_t ms;
  };
  void SetUp() override {
    ActionKeysTest::SetUp();
    world_ = std::make_unique<title::fixtures::Ue3World>(env_);
    ASSERT_TRUE(world_->ok());
    owner_ = env_.Alloc(0x100);
    uint32_t receiver = env_.Alloc(0x10), table = env_.Alloc(0x40);
    // The routine's path to the receiver: owner + 0x34 holds the object, its first word the
    // function table, and table + 0x10 the function to call.
    env_.Write32(owner_ + 0x34, receiver);
    env_.Write32(receiver, table);
    env_.Write32(table + 0x10, kKeyEventFunction);
    title::ScriptBody(kKeyEventFunction, [this](PPCContext& ctx, uint8_t*) {
      // The name index travels in the upper half of the 64-bit r6, hence the shift.
      events_.push_back({static_cast<uint32_t>(ctx.r6.u64 >> 32), ctx.r7.u32, ctx.f1.f64,
                         input_test::clock_ns / 1000000});
    });
    uint32_t cell = 0x83724000u;
    insert_ = world_->Name("insert");  // names are matched without regard to case
    env_.Write32(cell, insert_);
    // Table entry 7 points to a cell, and the cell holds the name index, so two reads lead to the
    // name.
    env_.Write32(qel::actionkeys::kKeyTable + 4 * 7, cell);
    qel::actionkeys::MarkConfigMounted();
  }
  void Routine() {
    PPCContext& ctx = env_.context();
    ctx.r3.u64 = owner_;
    sub_82CFCD78(ctx, env_.base());
  }
  std::unique_ptr<title::fixtures::Ue3World> world_;
  uint32_t owner_ = 0;
  uint32_t insert_ = 0;
  std::vector<Event> events_;
};

TEST_F(EngineKeysTest, HoldingTheActionKeyPressesRepeatsAndReleases) {
  Down('E', true);
  // The first repeat comes 200 ms after the press and the next 100 ms later. The calls at 1199 and
  // 1299 must stay silent, as must 1310.
  for (int64_t ms : {1000, 1150, 1199, 1200, 1250, 1299, 1300, 1310})
    At(ms), Routine();
  // The test never sets this index; the routine has found it through the key table.
  EXPECT_EQ(qel::actionkeys::EngineNameIndex(0), static_cast<int32_t>(insert_));
  Down('E', false);
  At(1320), Routine();
  // A second call with the key up must not send another release.
  At(1330), Routine();
  ASSERT_EQ(events_.size(), 4u);
  const Event expected[] = {{insert_, 0, 1.0, 1000},
                            {insert_, 2, 1.0, 1200},
                            {insert_, 2, 1.0, 1300},
                            {insert_, 1, 0.0, 1320}};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(events_[i].name, expected[i].name) << i;
    EXPECT_EQ(events_[i].event, expected[i].event) << i;
    EXPECT_EQ(events_[i].amount, expected[i].amount) << i;
    EXPECT_EQ(events_[i].ms, expected[i].ms) << i;
  }
}

TEST_F(EngineKeysTest, AWindowBehindOrAMenuReleasesAHeldKey) {
  Down('E', true);
  Routine();
  win32_standin::SetForegroundWindowHandle(0);
  Routine();
  // E is still physically held, so this call checks that the release is sent once and no new press
  // follows.
  Routine();
  ASSERT_EQ(events_.size(), 2u);
  EXPECT_EQ(events_[1].event, 1u);
}

TEST_F(EngineKeysTest, LocalDirectChoiceSwitchesTheWeaponInTheSameCall) {
  title::fixtures::GamePlayers game(env_, *world_);
  ASSERT_TRUE(game.ok());
  title::fixtures::GamePlayers::Player p = game.AddLocalPlayer(0);
  qel::mouseaim::NoteLookUpdate();
  Down('2', true);
  // 99 is no slot the test expects, so a switch function that is never called cannot pass.
  uint32_t controller = 0, slot = 99;
  title::ScriptBody(qel::actionkeys::kSwitchWeaponFunction, [&](PPCContext& ctx, uint8_t*) {
    controller = ctx.r3.u32;
    slot = ctx.r4.u32;
  });
  // The key is first noticed inside the game's routine, so the pending slot must be taken after
  // that routine has run for one Routine() call to switch the weapon.
  title::ScriptBody(qel::actionkeys::kInputRoutine, [&](PPCContext&, uint8_t* base) {
    qel::actionkeys::ActionKeyButtons(base, 0);  // the pad poll inside the game's routine
  });
  Routine();
  EXPECT_EQ(controller, p.controller);
  EXPECT_EQ(slot, 1u);
}

}  // namespace
