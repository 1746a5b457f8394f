// Scripted pad input: the parser's token rules, the timing of taps, presses and pauses on the
// test's clock, the commands it plays, the setting read once, and the file "input.script" in
// the working folder, also when it is damaged or hostile.
#include "input/input_script.h"

#include <gtest/gtest.h>
#include <standin/win32_input.h>

#include <sys/stat.h>

#include <cmath>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "input/mouse_aim.h"
#include "input/pad_neighbours.h"
#include "support/log_lines.h"
#include "support/temp_dir.h"

namespace {

using qel::inputscript::EventKind;
using qel::inputscript::ParseScriptEvents;
using qel::inputscript::ScriptEvent;
using qel::inputscript::StepScript;

int64_t clock_ns = 0;
int64_t Now() {
  return clock_ns;
}

ScriptEvent Ev(EventKind kind, int32_t value = 0, uint32_t duration = 0, float mx = 0,
               float my = 0) {
  return ScriptEvent{kind, value, duration, mx, my};
}

TEST(InputScriptParse, TokensBecomeEventsByTheFirstRuleThatFits) {
  const struct {
    const char* text;
    std::vector<ScriptEvent> events;
  } cases[] = {
      {"a", {Ev(EventKind::kHold, 0x1000, 150), Ev(EventKind::kHold, 0, 150)}},
      {"lb+ lb- rt+",
       {Ev(EventKind::kPress, 0x100), Ev(EventKind::kRelease, 0x100),
        Ev(EventKind::kPress, 0x20000)}},
      {"wait250 wait0", {Ev(EventKind::kHold, 0, 250), Ev(EventKind::kHold, 0, 0)}},
      {"wait-1", {Ev(EventKind::kHold, 0, 0xFFFFFFFFu)}},  // a very long pause, as strtoul gives
      {"wait4294967295 wait4294967296", {Ev(EventKind::kHold, 0, 0xFFFFFFFFu)}},
      {"wait12abc", {Ev(EventKind::kHold, 0, 12)}},  // trailing text is ignored
      {"lx32767 ly-1 rx0 ry5",
       {Ev(EventKind::kStickAxis, 0, 32767), Ev(EventKind::kStickAxis, 1, 0xFFFFFFFFu),
        Ev(EventKind::kStickAxis, 2, 0), Ev(EventKind::kStickAxis, 3, 5)}},
      {"lx-40000 rx99999",
       {Ev(EventKind::kStickAxis, 0, static_cast<uint32_t>(-32768)),
        Ev(EventKind::kStickAxis, 2, 32767)}},
      {"lx2147483648 lx-2147483649 lx-2147483648",
       {Ev(EventKind::kStickAxis, 0, static_cast<uint32_t>(-32768))}},
      {"mx40 my-20 mx1.5",
       {Ev(EventKind::kMouseMove, 0, 0, 40, 0), Ev(EventKind::kMouseMove, 0, 0, 0, -20),
        Ev(EventKind::kMouseMove, 0, 0, 1.5f, 0)}},
      {"mx1e60 mxz mxnan myinf my-inf", {}},
      {"skip invite accept debug players teleport rooms join",
       {Ev(EventKind::kSkip), Ev(EventKind::kCommand, 0), Ev(EventKind::kCommand, 1),
        Ev(EventKind::kCommand, 2), Ev(EventKind::kCommand, 3), Ev(EventKind::kCommand, 4),
        Ev(EventKind::kCommand, 5), Ev(EventKind::kCommand, 6)}},
      {"wait waitx waitabc b", {Ev(EventKind::kHold, 0x2000, 150), Ev(EventKind::kHold, 0, 150)}},
      {"lx ry LX5 A Start a++ +a skipp", {}},
      {"  \t start\n\r\nback  ",
       {Ev(EventKind::kHold, 0x10, 150), Ev(EventKind::kHold, 0, 150),
        Ev(EventKind::kHold, 0x20, 150), Ev(EventKind::kHold, 0, 150)}},
      {"", {}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ParseScriptEvents(c.text), c.events) << c.text;
}

class InputScriptTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_.path());  // "input.script" lies in the working folder
    clock_ns = 1000000000;
    win32_standin::SetPerformanceCounterSource(&Now);
  }
  void TearDown() override {
    win32_standin::SetPerformanceCounterSource(nullptr);
    std::filesystem::current_path(previous_);
  }
  static void At(int64_t ms) { clock_ns = ms * 1000000; }

  qel::test::TempDir dir_;
  std::filesystem::path previous_;
};

TEST_F(InputScriptTest, TapsPressesAndPausesFollowTheClock) {
  struct Poll {
    int64_t ms;
    bool active;
    uint32_t buttons;
  };
  const struct {
    const char* script;
    std::vector<Poll> polls;
  } cases[] = {
      {"a",
       {{0, true, 0x1000}, {149, true, 0x1000}, {150, true, 0}, {299, true, 0}, {300, false, 0}}},
      {"a a",
       {{0, true, 0x1000},
        {150, true, 0},
        {300, true, 0x1000},
        {449, true, 0x1000},
        {450, true, 0},
        {600, false, 0}}},
      {"a+ wait1000 a-", {{0, true, 0x1000}, {999, true, 0x1000}, {1000, false, 0}}},
      {"lx5 wait500 lx0", {{0, true, 0}, {499, true, 0}, {500, false, 0}}},
  };
  int64_t start = 10000;
  for (const auto& c : cases) {
    At(start);
    StepScript();  // the setting's read and the first file check are behind us
    qel::inputscript::QueueInputScript(c.script);
    for (const Poll& p : c.polls) {
      At(start + p.ms);
      qel::inputscript::ScriptStep step = StepScript();
      EXPECT_EQ(step.active, p.active) << c.script << " at " << p.ms;
      EXPECT_EQ(step.buttons, p.buttons) << c.script << " at " << p.ms;
    }
    start += 100000;
  }
}

TEST_F(InputScriptTest, ChangesRaiseTheCounterAndAxesStay) {
  qel::inputscript::QueueInputScript("lx100 ry-7 b+");
  qel::inputscript::ScriptStep step = StepScript();
  EXPECT_EQ(step.change_counter, 3u);  // two axes and the new buttons
  EXPECT_EQ(StepScript().change_counter, 3u);
  int16_t axes[4];
  qel::inputscript::ScriptAxes(axes);
  EXPECT_EQ(axes[0], 100);
  EXPECT_EQ(axes[3], -7);
  qel::inputscript::QueueInputScript("b-");
  step = StepScript();
  EXPECT_TRUE(step.active);  // the axes keep it active
  EXPECT_EQ(step.buttons, 0u);
  EXPECT_EQ(step.change_counter, 4u);
}

TEST_F(InputScriptTest, CommandsCallTheirModulesAndMouseMovesReachTheAccumulator) {
  static std::string calls;
  qel::input::PadNeighbours n;
  n.request_skip = [] { calls += "skip,"; };
  n.invite_all = [] { calls += "invite,"; };
  n.accept_latest_invite = [] { calls += "accept,"; };
  n.debug_toggle = [] { calls += "debug,"; };
  n.toggle_players = [] { calls += "players,"; };
  n.request_teleport = [] { calls += "teleport,"; };
  n.show_players_if_closed = [] { calls += "rooms,"; };
  n.scripted_join = [] { calls += "join,"; };
  qel::input::SetPadNeighbours(n);
  float dx = 0, dy = 0;
  qel::mouseaim::TakeMouseDelta(&dx, &dy);  // someone takes the sums, so they keep adding up
  qel::inputscript::QueueInputScript(
      "join rooms teleport players debug accept invite skip mx40 my-20");
  StepScript();
  EXPECT_EQ(calls, "join,rooms,teleport,players,debug,accept,invite,skip,");
  qel::mouseaim::TakeMouseDelta(&dx, &dy);
  EXPECT_EQ(dx, 40.0f);
  EXPECT_EQ(dy, -20.0f);
  // Motions that add up past the float's range keep a finite sum.
  qel::inputscript::QueueInputScript("mx3e38 mx3e38 my-3e38 my-3e38");
  StepScript();
  qel::mouseaim::TakeMouseDelta(&dx, &dy);
  EXPECT_TRUE(std::isfinite(dx) && dx > 1e38f) << dx;
  EXPECT_TRUE(std::isfinite(dy) && dy < -1e38f) << dy;

  qel::input::SetPadNeighbours({});  // modules not in the program: the events are dropped
  qel::inputscript::QueueInputScript("skip invite b");
  EXPECT_EQ(StepScript().buttons, 0x2000u);
}

TEST_F(InputScriptTest, TheSettingIsReadOnceOnTheFirstPoll) {
  FLAGS_qel_input_script_storage_().Store("y");
  EXPECT_EQ(StepScript().buttons, 0x8000u);
  At(2000);
  StepScript();  // the tap's pause starts
  At(2200);
  EXPECT_FALSE(StepScript().active);
  FLAGS_qel_input_script_storage_().Store("x");
  EXPECT_FALSE(StepScript().active);
}

TEST_F(InputScriptTest, TheFileIsPlayedWithinHalfASecondAndRemoved) {
  At(1000);
  StepScript();
  qel::test::WriteFile(dir_ / "input.script", "b+");
  At(1499);
  EXPECT_FALSE(StepScript().active) << "not looked for yet";
  EXPECT_TRUE(std::filesystem::exists(dir_ / "input.script"));
  At(1500);
  EXPECT_EQ(StepScript().buttons, 0x2000u);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "input.script"));
}

// An editor's byte-order mark before the first word is not part of it.
TEST_F(InputScriptTest, AByteOrderMarkBeforeTheFirstWordIsSkipped) {
  At(1000);
  StepScript();
  qel::test::WriteFile(dir_ / "input.script",
                       "\xEF\xBB\xBF"
                       "b+");
  At(1500);
  EXPECT_EQ(StepScript().buttons, 0x2000u);
}

TEST_F(InputScriptTest, DamagedAndHostileFilesNeverBreakThePoll) {
  std::mt19937 random(23);
  std::string binary(60000, '\0');
  for (char& c : binary)
    c = static_cast<char>(random());
  const struct {
    const char* what;
    std::string bytes;
    uint32_t buttons;  // what the first poll reports
  } cases[] = {
      {"too large", std::string(2 * 1024 * 1024, 'a') + " b+", 0},
      {"one overlong line of digits", "wait" + std::string(60000, '9') + " b+", 0x2000},
      {"an overlong stick token", "lx-" + std::string(60000, '7') + " b- rb+", 0x0200},
      {"an overlong float", "mx" + std::string(60000, '1') + " rb- x+", 0x4000},
      {"unknown words", "jump fire reload B+ A- wait lx x- y+", 0x8000},
      {"NUL bytes in a token of their own", std::string("y- \0\0 a+ \0b+\0", 13), 0x1000},
      {"binary", binary, 0},
  };
  int64_t ms = 1000;
  for (const auto& c : cases) {
    qel::test::WriteFile(dir_ / "input.script", c.bytes);
    At(ms);
    qel::inputscript::ScriptStep step = StepScript();
    EXPECT_FALSE(std::filesystem::exists(dir_ / "input.script")) << c.what;
    if (c.buttons)
      EXPECT_EQ(step.buttons, c.buttons) << c.what;
    else
      EXPECT_FALSE(step.buttons & 0x2000) << c.what;
    ms += 600;
  }
  // Random bytes may hold pauses of days; the queue is bounded by the file's size.
  EXPECT_LT(qel::inputscript::QueuedEvents(), 60000u);

  // A folder of that name is not a script; it is removed when empty, and one that cannot be
  // removed is not reported again at every look.
  qel::test::LogLines log("core");
  std::filesystem::create_directory(dir_ / "input.script");
  qel::test::WriteFile(dir_ / "input.script" / "inside", "a");
  for (int look = 0; look < 4; ++look) {
    At(ms += 600);
    StepScript();
  }
  EXPECT_TRUE(log.Matching("input_script: ").empty());
  std::filesystem::remove(dir_ / "input.script" / "inside");
  At(ms += 600);
  StepScript();
  EXPECT_FALSE(std::filesystem::exists(dir_ / "input.script"));
  EXPECT_EQ(log.Matching("input_script: ").size(), 1u);
  // Nor is a named pipe, which nobody writes: opening it for reading would wait forever.
  ASSERT_EQ(mkfifo((dir_ / "input.script").c_str(), 0600), 0);
  At(ms + 600);
  StepScript();
  EXPECT_FALSE(std::filesystem::exists(dir_ / "input.script"));
}

}  // namespace
