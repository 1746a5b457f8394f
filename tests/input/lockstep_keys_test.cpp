// A network game of two players: the keyboard player's mouse turn leaves through the game's axis
// input as aim codes, is hidden from the game's replay of the record and applied by the next look
// update; a weapon key travels as an engine key press and release and switches the weapon on
// replay. Also the code table itself.
#include "input/aim_codes.h"

#include <gtest/gtest.h>
#include <rex/cvar.h>
#include <title/game_players.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "guest/guest_memory.h"
#include "input/action_keys.h"
#include "input/camera_prediction.h"
#include "input/camera_prediction_seam.h"
#include "input/engine_keys.h"
#include "input/input_fixture.h"
#include "input/mouse_look.h"
#include "input/pad_neighbours.h"
#include "sim/world_tick.h"
#include "support/temp_dir.h"

namespace {

using input_test::InputTest;
using title::fixtures::GamePlayers;

TEST(AimCodeTable, CodesAndTurns) {
  qel::mouseaim::AimCodeTable t = qel::mouseaim::BuildAimCodeTable();
  // Up to code 32 a code turns by its own number; above that the steps widen, so that 127 codes
  // reach as far as 3297.
  const std::pair<int, int32_t> magnitudes[] = {
      {0, 0}, {1, 1}, {32, 32}, {33, 34}, {40, 47}, {64, 152}, {96, 727}, {98, 801}, {127, 3297}};
  for (auto [code, turn] : magnitudes)
    EXPECT_EQ(t[static_cast<size_t>(code)], turn) << code;
  // A value takes the code with the nearest turn, and a tie goes to the smaller code: 33.0 lies
  // halfway between 32 (code 32) and 34 (code 33) and gives 32. Values past the table's end stop
  // at 127 or -127, and the sign carries over.
  const std::pair<double, int32_t> codes[] = {{40.0, 36}, {33.0, 32},    {100.4, 55},
                                              {0.5, 0},   {0.6, 1},      {-5000.0, -127},
                                              {0.0, 0},   {800.996, 98}, {-800.996, -98}};
  for (auto [value, code] : codes)
    EXPECT_EQ(qel::mouseaim::AimValueToCode(value), code) << value;
  // A code outside the table is read as the last one, 127.
  EXPECT_EQ(qel::mouseaim::AimCodeToValue(300), 3297.0);
  EXPECT_EQ(qel::mouseaim::AimCodeToValue(-127), -3297.0);
}

// Sets up a network game at lockstep frame 5 with the keyboard player under controller id 0x10,
// and scripted receiver functions that record the calls made to them. The tests then play the
// game's part by hand: they send input, move the frame on, fill in a record, replay it and run the
// look update.
class LockstepTest : public InputTest {
 protected:
  static constexpr uint32_t kKeyEventFunction = 0x82C675B0u;  // a listed function as the receiver's
  static constexpr uint32_t kYawName = 0x1234;

  // Arguments of one call to the receiver. For a key event r7 is 0 for a press and 1 for a
  // release; axis calls leave it at 0 here.
  struct Call {
    uint64_t r5, r6, r7;
    double f1;
  };

  void SetUp() override {
    InputTest::SetUp();
    world_ = std::make_unique<title::fixtures::Ue3World>(env_);
    ASSERT_TRUE(world_->ok());
    game_ = std::make_unique<GamePlayers>(env_, *world_);
    ASSERT_TRUE(game_->ok());
    // At this sensitivity 100 mouse counts come to a yaw of 800.996, the number the tests below
    // work with.
    FLAGS_qel_mouse_sensitivity_storage_().Store(2.0);
    player_ = game_->AddLocalPlayer(0x10);
    game_->StartNetworkGame(2, 0x10, 0x11);
    game_->SetLockstepFrame(5);
    env_.Write32(qel::mouseaim::kYawAxisName, kYawName);

    owner_ = env_.Alloc(0x100);
    uint32_t receiver = env_.Alloc(0x10), table = env_.Alloc(0x40);
    // The path to the receiver's functions: the owner holds the receiver at 0x34, the receiver's
    // first word is its function table, and the table has the key event at 0x10 and the axis input
    // at 0x18.
    env_.Write32(owner_ + 0x34, receiver);
    env_.Write32(receiver, table);
    env_.Write32(table + 0x10, kKeyEventFunction);
    env_.Write32(table + 0x18, qel::mouseaim::kAxisInputFunction);
    title::ScriptBody(qel::mouseaim::kAxisInputFunction, [this](PPCContext& ctx, uint8_t*) {
      axis_calls_.push_back({ctx.r5.u64, ctx.r6.u64, 0, ctx.f1.f64});
    });
    title::ScriptBody(kKeyEventFunction, [this](PPCContext& ctx, uint8_t*) {
      key_calls_.push_back({ctx.r5.u64, ctx.r6.u64, ctx.r7.u64, ctx.f1.f64});
    });

    // The game's key table: three entries naming the weapon keys, and one other key.
    const char* names[] = {"Escape", "NumPadOne", "NumPadTwo", "NumPadThree"};
    for (uint32_t i = 0; i < 4; ++i) {
      uint32_t cell = 0x83724000u + 4 * i;
      env_.Write32(cell, world_->Name(names[i]));
      // A table entry is the address of a cell that holds the name, not the name itself. The names
      // start at index 20, which puts NumPadThree at 23.
      env_.Write32(qel::actionkeys::kKeyTable + 4 * (20 + i), cell);
    }
    name_three_ = world_->Name("NumPadThree");
    record_ = env_.Alloc(0x300);
  }

  // Runs the look update of the keyboard player. Turns queued by a replay reach the yaw here, and
  // the tests call it once before InputRoutine so that the player counts as in play.
  void LookUpdate() {
    PPCContext& ctx = env_.context();
    ctx.r3.u64 = player_.controller;
    ctx.f1.f64 = 1.0 / 30;
    sub_82467AC0(ctx, env_.base());
  }
  // Sends the pending mouse turn and weapon keys to the scripted receiver, and closes the previous
  // frame's code once the lockstep frame has moved on.
  void InputRoutine() {
    PPCContext& ctx = env_.context();
    ctx.r3.u64 = owner_;
    sub_82CFCD78(ctx, env_.base());
  }
  // Runs the replay on record_. A body scripted for kReplayInputFunction sees the record as the
  // game would, with the entries taken from it hidden.
  void Replay() {
    PPCContext& ctx = env_.context();
    ctx.r3.u64 = record_;
    sub_82C6FF88(ctx, env_.base());
  }
  float Yaw() {
    return qel::guest::ReadFloat(env_.base(), player_.holder + qel::mouseaim::kHolderYaw);
  }
  std::vector<uint8_t> RecordBytes() {
    const uint8_t* p = qel::guest::HostAddress(env_.base(), record_);
    return {p, p + 0x300};
  }

  // Declared before game_, which is built on it, so that it is destroyed after it.
  std::unique_ptr<title::fixtures::Ue3World> world_;
  std::unique_ptr<GamePlayers> game_;
  GamePlayers::Player player_;
  uint32_t owner_ = 0, record_ = 0;
  uint32_t name_three_ = 0;
  std::vector<Call> axis_calls_, key_calls_;
};

TEST_F(LockstepTest, AMouseTurnTravelsAsAnAimCodeAndTurnsOnReplay) {
  LookUpdate();  // the keyboard player is in play on this thread
  EXPECT_EQ(Yaw(), 0.0f);
  qel::mouseaim::AccumulateMouse(100, 0);
  InputRoutine();
  ASSERT_EQ(axis_calls_.size(), 1u);
  EXPECT_EQ(axis_calls_[0].r5, 0u) << "the keyboard user";
  // The name fills the upper half of the 64-bit register and the lower half is zero.
  EXPECT_EQ(axis_calls_[0].r6, uint64_t{kYawName} << 32);
  // The turn of 800.996 is nearest to 801, which is code 98. Sending a quarter more than the code
  // keeps the value above 98 when it is scaled back by 127, in spite of float rounding.
  EXPECT_EQ(axis_calls_[0].f1, static_cast<float>(98.25 / 127));
  EXPECT_EQ(Yaw(), 0.0f) << "not turned locally";
  InputRoutine();  // the same frame: the code is sent again
  EXPECT_EQ(axis_calls_.size(), 2u);

  game_->SetLockstepFrame(6);  // frame 5 ends: its code is queued and leaves the remainder
  InputRoutine();
  EXPECT_EQ(axis_calls_.size(), 2u);
  // Code 98 turns by 801, slightly more than the mouse asked for, and the difference of -0.004 is
  // kept so that it isn't lost.
  EXPECT_NEAR(qel::mouseaim::Remainders().yaw, 800.996 - 801, 1e-3);
  EXPECT_EQ(qel::mouseaim::Remainders().queued, 1u);

  // The game replays frame 5's record: the axis entries read 0 while it does.
  env_.Write32(record_ + qel::mouseaim::kRecordFrame, 5);
  // An axis entry is two words, the axis and its code. Axis 19 is the yaw, whose code must be
  // hidden; axis 3 shows that others pass through.
  env_.Write32(record_ + qel::mouseaim::kRecordAxisCount, 2);
  env_.Write32(record_ + qel::mouseaim::kRecordAxes, 19);
  env_.Write32(record_ + qel::mouseaim::kRecordAxes + 4, 98);
  env_.Write32(record_ + qel::mouseaim::kRecordAxes + 8, 3);  // another axis stays
  env_.Write32(record_ + qel::mouseaim::kRecordAxes + 12, 40);
  env_.Write32(record_ + qel::mouseaim::kRecordControllerId, 0x10);
  std::vector<uint8_t> before = RecordBytes();
  std::vector<uint32_t> seen;
  // This body runs in the middle of the replay, the one moment when the changed record can be
  // seen.
  title::ScriptBody(qel::mouseaim::kReplayInputFunction, [&](PPCContext& ctx, uint8_t* base) {
    seen.push_back(qel::guest::Read32(base, ctx.r3.u32 + qel::mouseaim::kRecordAxes + 4));
    seen.push_back(qel::guest::Read32(base, ctx.r3.u32 + qel::mouseaim::kRecordAxes + 12));
  });
  Replay();
  EXPECT_EQ(seen, (std::vector<uint32_t>{0, 40}));
  EXPECT_EQ(RecordBytes(), before) << "restored byte for byte";
  EXPECT_EQ(Yaw(), 0.0f);

  LookUpdate();
  // The yaw moves by code 98's turn of 801 and not by the mouse's 800.996, because the record
  // carries nothing but the code.
  EXPECT_EQ(Yaw(), 801.0f) << "applied at the next look update";
  EXPECT_EQ(qel::mouseaim::Remainders().queued, 0u);
  LookUpdate();
  EXPECT_EQ(Yaw(), 801.0f) << "once";
}

TEST_F(LockstepTest, ThePartnersCodeTurnsThePartnerAndValuesAreClamped) {
  GamePlayers::Player partner = game_->AddLocalPlayer(0x11);
  env_.Write32(record_ + qel::mouseaim::kRecordFrame, 5);
  env_.Write32(record_ + qel::mouseaim::kRecordAxisCount, 1);
  env_.Write32(record_ + qel::mouseaim::kRecordAxes, 19);
  env_.Write32(record_ + qel::mouseaim::kRecordAxes + 4, 300);
  // The controller id in the record decides whose yaw turns, so the keyboard player's stays at 0
  // below.
  env_.Write32(record_ + qel::mouseaim::kRecordControllerId, 0x11);
  Replay();
  PPCContext& ctx = env_.context();
  ctx.r3.u64 = partner.controller;
  sub_82467AC0(ctx, env_.base());
  EXPECT_EQ(qel::guest::ReadFloat(env_.base(), partner.holder + qel::mouseaim::kHolderYaw),
            3297.0f);
  EXPECT_EQ(Yaw(), 0.0f);
}

// Kept at namespace scope because the tick source is passed as a plain function, which can't
// capture a local count.
uint32_t step_count = 0;
uint32_t StepCount() {
  return step_count;
}

TEST_F(LockstepTest, TheWorldTickAdvancesByTheFrameTimesOfTheRecordsItsReplayReads) {
  const uint32_t second = env_.Alloc(0x300);
  env_.Write32(record_ + qel::mouseaim::kRecordFrame, 5);
  env_.Write32(record_ + qel::mouseaim::kRecordFrameTime, 16);
  env_.Write32(second + qel::mouseaim::kRecordFrame, 5);
  env_.Write32(second + qel::mouseaim::kRecordFrameTime, 17);
  title::ScriptBody(qel::pacing::kWorldTickFunction, [&](PPCContext& ctx, uint8_t* base) {
    for (uint32_t record : {record_, second}) {
      // Each replay gets its own copy of the context, so that r4, the address of the delta, is
      // still intact for the write after the loop.
      PPCContext replay = ctx;
      replay.r3.u64 = record;
      sub_82C6FF88(replay, base);
    }
    qel::guest::WriteDouble(base, ctx.r4.u32, 0.05);  // the game's own delta
  });
  const uint32_t delta = env_.Alloc(8);
  qel::guest::WriteDouble(env_.base(), delta, 1.0 / 60);
  PPCContext& ctx = env_.context();
  ctx.r4.u64 = delta;
  sub_82C9C510(ctx, env_.base());
  // The records hold milliseconds: (16 + 17) / 2 = 16.5 ms, or 0.0165 s, replaces the 0.05 that
  // the scripted tick wrote.
  EXPECT_DOUBLE_EQ(qel::guest::ReadDouble(env_.base(), delta), 0.0165)
      << "the average of the two replayed records' frame times";
  Replay();  // outside the world tick: not counted
  title::ScriptBody(qel::pacing::kWorldTickFunction,
                    [](PPCContext& c, uint8_t* b) { qel::guest::WriteDouble(b, c.r4.u32, 0.05); });
  qel::guest::WriteDouble(env_.base(), delta, 1.0 / 60);
  sub_82C9C510(ctx, env_.base());
  // Had the replay outside the tick been counted, record_'s 16 ms would give 0.016 here.
  EXPECT_EQ(qel::guest::ReadDouble(env_.base(), delta), 0.05) << "no records: the game's delta";
}

TEST_F(LockstepTest, TheDrawnCameraIsOwedTheCodesInFlightAndTheRestOfAnAppliedStep) {
  qel::mouseaim::seam::SetRealTickSource(&StepCount);
  step_count = 3;
  // Asks for the turn that the drawn camera still lacks; alpha is how far the drawn frame is into
  // the step.
  auto predict = [&](float alpha, bool draw_only, float* yaw) {
    float pitch = 0;
    return qel::mouseaim::PredictedTurn(env_.base(), player_.controller, step_count, alpha,
                                        draw_only, &pitch, yaw);
  };
  LookUpdate();
  qel::mouseaim::AccumulateMouse(100, 0);
  InputRoutine();
  game_->SetLockstepFrame(6);
  InputRoutine();  // frame 5's code 98 is queued
  LookUpdate();
  At(1150);
  float yaw = 0;
  ASSERT_TRUE(predict(1.0f, false, &yaw));
  EXPECT_NEAR(yaw, 800.996, 1e-2) << "the code in flight and the remainder";

  env_.Write32(record_ + qel::mouseaim::kRecordFrame, 5);
  env_.Write32(record_ + qel::mouseaim::kRecordAxisCount, 1);
  env_.Write32(record_ + qel::mouseaim::kRecordAxes, 19);
  env_.Write32(record_ + qel::mouseaim::kRecordAxes + 4, 98);
  env_.Write32(record_ + qel::mouseaim::kRecordControllerId, 0x10);
  Replay();
  // The game's own look update keeps the applied turn (it moves the aim on by half of it).
  title::ScriptBody(qel::mouseaim::kLookUpdateFunction, [this](PPCContext&, uint8_t* base) {
    qel::guest::WriteFloat(base, player_.holder + qel::mouseaim::kHolderYaw, Yaw() + 400);
  });
  LookUpdate();
  // The applied code gives 801 and the scripted update adds 400.
  ASSERT_EQ(Yaw(), 1201.0f);
  ASSERT_TRUE(predict(0.25f, true, &yaw));
  // Three quarters of the code's 801 are still to be shown, 600.75, less the remainder of 0.004.
  // The 400 added by the game's update is not part of it.
  EXPECT_NEAR(yaw, 0.75 * 801 + (800.996 - 801), 1e-2)
      << "a frame drawn a quarter into the step shows the rest of the applied code";
  predict(0.25f, false, &yaw);
  EXPECT_NEAR(yaw, 800.996 - 801, 1e-3) << "the step's own frame: the turn is in the aim";
  // Later tests must not go on reading step_count.
  qel::mouseaim::seam::SetRealTickSource(nullptr);
}

TEST_F(LockstepTest, EveryActiveUpdateWritesItsLiveLineWithTheRemaindersAndTheDebt) {
  qel::test::TempDir dir;
  // The log is written to the current directory, so the test moves into the temporary one and has
  // to remember where it was.
  std::filesystem::path previous = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  ASSERT_TRUE(rex::cvar::SetFlagByName("log_to_files", "true"));
  LookUpdate();
  qel::mouseaim::AccumulateMouse(100, 0);
  InputRoutine();
  game_->SetLockstepFrame(6);
  InputRoutine();  // frame 5's code 98 is queued, -0.004 is left over
  // The debug setting is on for a single update, so the file holds exactly one line, numbered 1.
  FLAGS_qel_mouse_debug_storage_().Store(true);
  LookUpdate();
  FLAGS_qel_mouse_debug_storage_().Store(false);
  // The debt is the queued code's 801 plus the remainder of -0.004, printed as 801.0; it is still
  // owed because frame 5 has not been replayed.
  EXPECT_EQ(qel::test::ReadFile(dir / "mouse_aim.log"),
            "live 1 accepted 1 cam 1 off 0 view 00000000 bad 0 dash 0 lift -0.0/0.0 debt 801.0/0.0 "
            "expected 0.0/0.0 kept 0.0/0.0 limits -9102..6498\n");
  // The temporary directory is removed when dir goes out of scope, so it must no longer be the
  // current one by then.
  std::filesystem::current_path(previous);
}

TEST_F(LockstepTest, WeaponKeyThreeTravelsAsNumPadThreeAndSwitchesOnReplay) {
  LookUpdate();
  InputRoutine();  // finds the names of the weapon keys in the key table
  // Weapon slots count from 0: slot 2 is key 3, found at index 20 + 3.
  ASSERT_EQ(qel::actionkeys::WeaponKeyTableIndex(2), 23);
  qel::actionkeys::SetWindow(window_.get());
  // Key 3 is to be read as pressed in the game's own window, so that window is made the foreground
  // one.
  win32_standin::SetForegroundWindowHandle(
      (HWND) reinterpret_cast<uintptr_t>(window_->native_handle()));
  win32_standin::SetKeyDown('3', true);
  EXPECT_EQ(qel::actionkeys::ActionKeyButtons(env_.base(), 0), 0u) << "in play: no D-pad";
  InputRoutine();
  // One run sends both the press and the release, although the key is still held down.
  ASSERT_EQ(key_calls_.size(), 2u);
  EXPECT_EQ(key_calls_[0].r6, uint64_t{name_three_} << 32);
  EXPECT_EQ(key_calls_[0].r7, 0u);
  EXPECT_EQ(key_calls_[0].f1, 1.0);
  EXPECT_EQ(key_calls_[1].r6, uint64_t{name_three_} << 32);
  EXPECT_EQ(key_calls_[1].r7, 1u);
  EXPECT_EQ(key_calls_[1].f1, 0.0);

  // The record holds the press between two other keys.
  const uint32_t entries[][3] = {{4, 0, 7}, {23, 0, 0}, {6, 1, 9}};
  // A key entry is three words, 12 bytes, and starts with the index in the key table, so 23 marks
  // the weapon key.
  for (uint32_t i = 0; i < 3; ++i)
    for (uint32_t w = 0; w < 3; ++w)
      env_.Write32(record_ + qel::actionkeys::kRecordKeys + 12 * i + 4 * w, entries[i][w]);
  env_.Write32(record_ + qel::actionkeys::kRecordKeyCount, 3);
  env_.Write32(record_ + qel::mouseaim::kRecordControllerId, 0x10);
  std::vector<uint8_t> before = RecordBytes();
  std::vector<uint32_t> seen;
  title::ScriptBody(qel::mouseaim::kReplayInputFunction, [&](PPCContext& ctx, uint8_t* base) {
    uint32_t r = ctx.r3.u32;
    seen.push_back(qel::guest::Read32(base, r + qel::actionkeys::kRecordKeyCount));
    seen.push_back(qel::guest::Read32(base, r + qel::actionkeys::kRecordKeys));
    // Offset 12 is the second entry and 20 its third word: with the weapon key gone, {6, 1, 9} has
    // moved up into its place and the count drops from 3 to 2.
    seen.push_back(qel::guest::Read32(base, r + qel::actionkeys::kRecordKeys + 12));
    seen.push_back(qel::guest::Read32(base, r + qel::actionkeys::kRecordKeys + 20));
  });
  uint32_t switched = 0, slot = 99;
  title::ScriptBody(qel::actionkeys::kSwitchWeaponFunction, [&](PPCContext& ctx, uint8_t*) {
    switched = ctx.r3.u32;
    slot = ctx.r4.u32;
  });
  Replay();
  EXPECT_EQ(seen, (std::vector<uint32_t>{2, 4, 6, 9})) << "the others packed in their order";
  EXPECT_EQ(RecordBytes(), before);
  EXPECT_EQ(switched, player_.controller);
  EXPECT_EQ(slot, 2u);
}

TEST_F(LockstepTest, ARecordWithoutWeaponKeysIsLeftAlone) {
  LookUpdate();
  // The weapon keys' indexes must be known first; otherwise no entry could match and the test
  // would prove nothing.
  InputRoutine();
  env_.Write32(record_ + qel::actionkeys::kRecordKeyCount, 20);  // read as 15
  env_.Write32(record_ + qel::actionkeys::kRecordKeys, 4);
  qel::actionkeys::TakenWeaponKeys taken;
  std::vector<uint8_t> before = RecordBytes();
  qel::actionkeys::TakeWeaponKeys(env_.base(), record_, &taken);
  EXPECT_FALSE(taken.taken);
  EXPECT_EQ(taken.slot, -1);
  // The stored count stays 20 too: the limit applies to the reading, not to the record.
  EXPECT_EQ(RecordBytes(), before);
}

}  // namespace
