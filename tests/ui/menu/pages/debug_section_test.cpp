// The DEBUG section as a player drives it: the page keys after a command was run from the CONSOLE
// page, and the page buttons' tooltip while the menu closes, read back from the port windows'
// drawn texts.
#include "pages_fixture.h"

namespace {

using namespace pages_test;

constexpr uint32_t kVkLeftBracket = 0xDB;
constexpr uint32_t kVkRightBracket = 0xDD;
constexpr int kConsolePage = 4;
constexpr char kPageTip[] = "[ / ] or LT / RT to switch debug pages.";

TEST_F(DebugPagesTest, AfterRunThePageKeysSwitchPagesAndAClickInTheFieldTakesTheKeysAgain) {
  Open(kConsolePage);
  ImVec2 field, run;
  ASSERT_TRUE(WhereShown("command", &field));  // the empty field's hint
  ASSERT_TRUE(WhereShown("Run", &run));
  Click(field);
  Type("stat fps");
  EXPECT_STREQ(Menu().command_input, "stat fps");
  Click(run);
  EXPECT_STREQ(Menu().command_input, "") << "queued";
  Frames(2);

  // "]" is the next page (DIAGNOSTICS), not a letter of a command.
  TypeKey(kVkRightBracket, ']');
  Frames(2);
  EXPECT_EQ(Menu().debug_page, 0);
  EXPECT_STREQ(Menu().command_input, "");
  EXPECT_TRUE(Shown("Detailed FPS overlay"));
  EXPECT_FALSE(Shown("UE3 console commands go to the player's controller (ConsoleCommand),"));
  TypeKey(kVkLeftBracket, '[');
  Frames(30);
  EXPECT_EQ(Menu().debug_page, kConsolePage);

  // A click in the field gives it the keys: "]" is typed, the page stays.
  ASSERT_TRUE(WhereShown("command", &field));
  Click(field);
  TypeKey(kVkRightBracket, ']');
  EXPECT_STREQ(Menu().command_input, "]");
  EXPECT_EQ(Menu().debug_page, kConsolePage);
  Menu().command_input[0] = '\0';
}

TEST_F(DebugPagesTest, ThePageButtonsTipGoesWhenTheMenuStartsClosing) {
  Open(0);
  // Over the first page button, at the top of the page area.
  const qel::debug::MenuLayout layout =
      qel::debug::LayoutOf(ImVec2(0.0f, 0.0f), ImVec2(1920.0f, 1080.0f), 1.0f);
  rex::ui::MouseEvent move;
  move.x = static_cast<int32_t>(layout.content_left + 40.0f);
  move.y = static_cast<int32_t>(layout.content_top + 20.0f);
  window_->DeliverMouse(move, 1);
  Frames(3);
  ASSERT_TRUE(Shown(kPageTip)) << "hovered while open";
  qel::debug::Toggle();  // asks the menu to close
  Frames(1);
  ASSERT_TRUE(qel::debug::MenuOpen());
  ASSERT_GE(Menu().close_time, 0.0);
  for (int frame = 0; frame < 5 && qel::debug::MenuOpen(); ++frame) {
    EXPECT_FALSE(Shown(kPageTip)) << frame;
    Frames(1);
  }
}

}  // namespace
