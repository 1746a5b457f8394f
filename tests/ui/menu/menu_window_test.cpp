// The port menu window in scripted ImGui frames of a 1920x1080 screen (1/60 s a frame): section
// and debug-page keys, the row focus and its wrap, the closing animation, the opening on CO-OP
// for a waiting invite, a text field that keeps the keys, the hint mode, the DEBUG badge and the
// co-op flag read from guest memory.
#include "ui/menu/menu_window.h"

#include <gtest/gtest.h>
#include <title/fixtures.h>
#include <title/game_players.h>
#include <title/ue3_world.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "coop/presence_state.h"
#include "support/child_process.h"
#include "ui/menu/cheats.h"
#include "ui/menu/menu_look.h"
#include "ui/menu/menu_toggle.h"
#include "ui/ui_kit.h"

namespace {

using qel::debug::Menu;
using qel::debug::MenuState;

class MenuWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    context_ = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    // As the runtime's drawers keep them: every named key at its own index.
    for (int i = 0; i < ImGuiKey_COUNT; ++i)
      io.KeyMap[i] = i;
    io.Fonts->AddFontDefault();
    // Fetching the pixels builds the font atlas that NewFrame needs.
    unsigned char* pixels = nullptr;
    int width = 0, height = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
    io.MousePos = ImVec2(960.0f, 5.0f);
    // The menu's state is shared by the whole process, so it is put back to its defaults before
    // each test. The same goes for a close request left pending and for the game speed, which the
    // badge counts.
    Menu() = MenuState{};
    qel::debug::TakeCloseRequest();
    FLAGS_qel_game_speed_storage_().Store(1.0);
  }
  void TearDown() override {
    ImGui::DestroyContext(context_);
    // The invites outlive the fixture, and one left waiting would open the next test's menu on
    // CO-OP. The list is emptied under its mutex.
    qel::invite::PresenceState& presence = qel::invite::Presence();
    std::lock_guard lock(presence.mutex);
    presence.incoming_invites.clear();
  }

  // One frame of the menu; before runs after the frame has begun (the page's previous rows).
  bool Frame(const std::function<void()>& before = {}) {
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = ImVec2(1920.0f, 1080.0f);
    io.DeltaTime = 1.0f / 60.0f;
    ImGui::NewFrame();
    // NewFrame works out WantTextInput afresh, so a value that a test sets earlier would be lost
    // before DrawMenu reads it.
    if (before)
      before();
    const bool open = qel::debug::DrawMenu();
    ImGui::Render();
    return open;
  }
  template <typename Key>
  void Down(Key key, bool down) {
    rex::ui::AddKeyEvent(ImGui::GetIO(), key, down);
  }
  // Pressed in one frame, released in the next.
  template <typename Key>
  void Tap(Key key, const std::function<void()>& before = {}) {
    Down(key, true);
    // The same callback runs in the press and the release frame, so what it sets holds for the
    // whole tap.
    Frame(before);
    Down(key, false);
    Frame(before);
  }

  ImGuiContext* context_ = nullptr;
};

TEST_F(MenuWindowTest, SectionKeysWrapAndTheNewPageSlidesInFromTheSideOfTravel) {
  // The first frame does the menu's opening, which can pick a section itself, so tests that need a
  // certain section set it afterwards.
  Frame();
  Menu().section = 7;
  Tap(ImGuiKey_Tab);
  EXPECT_EQ(Menu().section, 0);
  // The slide follows the section numbers and not the key: Tab from 7 to 0 lands on a lower number
  // and gives -1, while Q from 0 to 7 gives 1.
  EXPECT_EQ(Menu().slide_direction, -1);
  Tap(ImGuiKey_Q);
  EXPECT_EQ(Menu().section, 7);
  EXPECT_EQ(Menu().slide_direction, 1);
  Tap(ImGuiKey_E);
  EXPECT_EQ(Menu().section, 0);
  Down(ImGuiKey_LeftShift, true);
  // With Shift held the same key goes back, from 0 round to 7.
  Tap(ImGuiKey_Tab);
  Down(ImGuiKey_LeftShift, false);
  EXPECT_EQ(Menu().section, 7);
  Tap(ImGuiKey_GamepadR1);
  EXPECT_EQ(Menu().section, 0);
  EXPECT_TRUE(Menu().pad_navigation);
}

TEST_F(MenuWindowTest, TheDigitOfTheCurrentSectionChangesNothingButTheHintMode) {
  Frame();
  Menu().section = 2;
  Menu().focused_row = 3;
  Menu().row_count = 6;
  const double changed = Menu().section_change_time;
  // The row count is put in before each frame so that row 3 is a valid focus when the keys are
  // handled. The page's time stamp must not move either, or the page would slide in again.
  Tap(ImGuiKey_3, [] { Menu().row_count = 6; });
  EXPECT_EQ(Menu().section, 2);
  EXPECT_EQ(Menu().focused_row, 3);
  EXPECT_EQ(Menu().section_change_time, changed);

  Menu().section = 7;
  Menu().pad_navigation = true;
  // Digits count from one, so 8 means section 7, which is already open. The hints still leave pad
  // mode, because a key was used.
  Tap(ImGuiKey_8);
  EXPECT_EQ(Menu().section, 7);
  EXPECT_FALSE(Menu().pad_navigation);
  // The keypad digit works like the one in the top row. This time the section does change, from 7
  // to 4, so the focus goes back to the first row.
  Tap(ImGuiKey_Keypad5);
  EXPECT_EQ(Menu().section, 4);
  EXPECT_EQ(Menu().slide_direction, -1);
  EXPECT_EQ(Menu().focused_row, 0);
}

TEST_F(MenuWindowTest, DownRepeatsWhileHeldAndWrapsOverThePagesRows) {
  Frame();
  Menu().section = 1;  // GRAPHICS: ten rows
  // The rows are known once the page has been drawn, so one frame has to pass in the new section
  // before the focus can wrap over them.
  Frame();
  ASSERT_EQ(Menu().row_count, 10);
  Menu().focused_row = 9;
  Tap(ImGuiKey_DownArrow);
  EXPECT_EQ(Menu().focused_row, 0);
  Tap(ImGuiKey_UpArrow);
  EXPECT_EQ(Menu().focused_row, 9);

  Menu().focused_row = 0;
  Down(ImGuiKey_DownArrow, true);
  for (int i = 0; i < 60; ++i)
    Frame();
  Down(ImGuiKey_DownArrow, false);
  Frame();
  // One press alone would stop at row 1. The exact row is left open, as it depends on the repeat
  // timing.
  EXPECT_GT(Menu().focused_row, 1);  // held for a second: repeated
  EXPECT_FALSE(Menu().pad_navigation);
}

TEST_F(MenuWindowTest, APageThatDrawsFewerRowsPullsTheFocusOntoItsLastRow) {
  // FinishPageFrame gets a state of its own here, without a drawn page: row_counter stands for the
  // rows drawn in this frame and row_count for those of the one before. With five rows the focus
  // at 7 moves to 4, and the inputs meant for one frame are cleared.
  MenuState state;
  state.row_count = 9;
  state.focused_row = 7;
  state.row_counter = 5;
  state.step = 1;
  state.activate = state.scroll_to_focus = state.reset_to_standard = true;
  qel::debug::FinishPageFrame(state);
  EXPECT_EQ(state.row_count, 5);
  EXPECT_EQ(state.focused_row, 4);
  EXPECT_EQ(state.step, 0);
  EXPECT_FALSE(state.activate || state.scroll_to_focus || state.reset_to_standard ||
               state.section_changed);
  // A page without rows keeps the focus where it is.
  state.row_counter = 0;
  state.focused_row = 3;
  qel::debug::FinishPageFrame(state);
  EXPECT_EQ(state.focused_row, 3);
}

TEST_F(MenuWindowTest, EscapeClosesAfterPointEighteenSecondsAndASecondEscapeDoesNothing) {
  for (int i = 0; i < 30; ++i)
    ASSERT_TRUE(Frame());
  Down(ImGuiKey_Escape, true);
  ASSERT_TRUE(Frame());
  Down(ImGuiKey_Escape, false);
  // The moment of the first request is kept, because a second Escape must not start the closing
  // over again.
  const double asked = Menu().close_time;
  ASSERT_GE(asked, 0.0);
  ASSERT_TRUE(Frame());
  Tap(ImGuiKey_Escape);
  EXPECT_EQ(Menu().close_time, asked);
  // While closing no key acts.
  Tap(ImGuiKey_Tab);
  EXPECT_EQ(Menu().section, 0);
  int frames = 0;
  // The bound of 60 frames ends the test with a failure if the menu never closes.
  while (Frame())
    ASSERT_LT(++frames, 60);
  // 0.18 seconds are 10.8 frames, so the menu goes in the eleventh, at about 0.183. That explains
  // the upper limit of one extra frame; the small allowance below covers rounding in the summed
  // frame times.
  EXPECT_GE(ImGui::GetTime() - asked, 0.18 - 1e-6);
  EXPECT_LT(ImGui::GetTime() - asked, 0.18 + 1.0 / 60.0);
}

TEST_F(MenuWindowTest, PadBAndTheBackHintCloseToo) {
  Frame();
  Tap(ImGuiKey_GamepadFaceRight);
  // The time is negative until a close is asked for, so zero or more shows that the button was
  // taken.
  EXPECT_GE(Menu().close_time, 0.0);
}

TEST_F(MenuWindowTest, AWaitingInviteOpensOnCoop) {
  // Set before the opening frame, to show that the invite wins over the section already chosen.
  Menu().section = 2;
  {
    qel::invite::PresenceState& presence = qel::invite::Presence();
    std::lock_guard lock(presence.mutex);
    // An invite without any content is enough, since it is its presence that counts. The block
    // ends the lock before the frame is drawn.
    presence.incoming_invites.push_back({});
  }
  Frame();
  EXPECT_EQ(Menu().section, qel::debug::kCoopSection);
  // Later frames leave the section to the player.
  Tap(ImGuiKey_1);
  EXPECT_EQ(Menu().section, 0);
}

TEST_F(MenuWindowTest, BracketsTurnTheDebugPagesOnlyInDebug) {
  Frame();
  Menu().section = 3;
  Tap(ImGuiKey_RightBracket);
  // Outside the debug section the bracket has no effect, so the page is still 0 when the real test
  // begins.
  EXPECT_EQ(Menu().debug_page, 0);
  Menu().section = 7;
  Menu().focused_row = 2;
  Tap(ImGuiKey_RightBracket);
  EXPECT_EQ(Menu().debug_page, 1);
  EXPECT_EQ(Menu().focused_row, 0);
  Tap(ImGuiKey_LeftBracket);
  Tap(ImGuiKey_LeftBracket);
  // From page 1, two steps back go to 0 and round to 4, the last of five pages. The pad's R2 then
  // wraps from 4 to 0.
  EXPECT_EQ(Menu().debug_page, 4);
  Tap(ImGuiKey_GamepadR2);
  EXPECT_EQ(Menu().debug_page, 0);
}

TEST_F(MenuWindowTest, ATextFieldKeepsTheKeysButEscapeStillCloses) {
  Frame();
  Menu().section = 7;
  Menu().debug_page = 4;
  // Stands in for a focused text field. The row count of 5 gives the down arrow somewhere to go,
  // so a focus that stays at 0 proves that the key was held back.
  auto typing = [] {
    ImGui::GetIO().WantTextInput = true;
    Menu().row_count = 5;
  };
  Tap(ImGuiKey_Tab, typing);
  Tap(ImGuiKey_1, typing);
  Tap(ImGuiKey_DownArrow, typing);
  Tap(ImGuiKey_Enter, typing);
  Tap(ImGuiKey_RightArrow, typing);
  EXPECT_EQ(Menu().section, 7);
  EXPECT_EQ(Menu().focused_row, 0);
  Tap(ImGuiKey_Escape, typing);
  EXPECT_GE(Menu().close_time, 0.0);
}

TEST_F(MenuWindowTest, AMouseMoveSwitchesTheHintsToTheKeyboard) {
  Frame();
  Tap(ImGuiKey_GamepadDpadDown);
  EXPECT_TRUE(Menu().pad_navigation);
  // A frame without input must not change the mode; it takes an actual mouse move, here of one
  // pixel.
  Frame();
  EXPECT_TRUE(Menu().pad_navigation);
  ImGui::GetIO().MousePos.x += 1.0f;
  Frame();
  EXPECT_FALSE(Menu().pad_navigation);
}

TEST_F(MenuWindowTest, TheDebugBadgeCountsEveryCheatThatIsOnAndTheGameSpeedWhenNotNormal) {
  EXPECT_EQ(qel::debug::ActiveCheats(), 0);
  // A speed this close to 1 still counts as normal, so the comparison needs a tolerance.
  FLAGS_qel_game_speed_storage_().Store(1.0005);
  EXPECT_EQ(qel::debug::ActiveCheats(), 0);
  FLAGS_qel_game_speed_storage_().Store(2.0);
  EXPECT_EQ(qel::debug::ActiveCheats(), 1);
  FLAGS_qel_god_partner_storage_().Store(true);
  EXPECT_EQ(qel::debug::ActiveCheats(), 2);
  FLAGS_qel_god_mode_storage_().Store(true);
  FLAGS_qel_infinite_ammo_storage_().Store(true);
  EXPECT_EQ(qel::debug::ActiveCheats(), 4);
  // The flags belong to the whole process, so they are put back for the tests that follow; the
  // last check confirms the count is zero again.
  FLAGS_qel_game_speed_storage_().Store(1.0);
  FLAGS_qel_god_mode_storage_().Store(false);
  FLAGS_qel_god_partner_storage_().Store(false);
  FLAGS_qel_infinite_ammo_storage_().Store(false);
  EXPECT_EQ(qel::debug::ActiveCheats(), 0);
}

TEST(MenuCoopFlagTest, OnlineCoopIsASessionOfMoreThanOnePlayer) {
  EXPECT_FALSE(qel::debug::OnlineCoop(nullptr));
  title::fixtures::GuestEnv env;
  ASSERT_TRUE(env.ok());
  title::fixtures::Ue3World world(env);
  title::fixtures::GamePlayers players(env, world);
  ASSERT_TRUE(players.ok());
  EXPECT_FALSE(qel::debug::OnlineCoop(env.base()));  // no network game
  players.StartNetworkGame(2, 0, 1);
  EXPECT_TRUE(qel::debug::OnlineCoop(env.base()));
  // A running network game is not enough: with a single player in the session the answer is no
  // again.
  players.SetSessionCount(1);
  EXPECT_FALSE(qel::debug::OnlineCoop(env.base()));
  players.SetSessionCount(3);
  EXPECT_TRUE(qel::debug::OnlineCoop(env.base()));
  // The last count set was 3, so the answer must depend on the game still running as well as on
  // the number.
  players.EndNetworkGame();
  EXPECT_FALSE(qel::debug::OnlineCoop(env.base()));
}

TEST(MenuLookTest, TheLayoutAtFullHd) {
  const qel::debug::MenuLayout m =
      qel::debug::LayoutOf(ImVec2(0, 0), ImVec2(1920.0f, 1080.0f), 1.0f);
  EXPECT_FLOAT_EQ(m.title_left, 70.0f);
  EXPECT_FLOAT_EQ(m.column_width, 337.0f);
  EXPECT_FLOAT_EQ(m.content_left, 445.0f);
  // The right margin mirrors the left one: 1920 - 70 = 1850.
  EXPECT_FLOAT_EQ(m.right_margin, 1850.0f);
  // From a very low to a very high window the row height has to stay between 23 and 45, so the
  // section list neither collapses nor spreads out.
  for (float height : {600.0f, 1080.0f, 1440.0f, 4000.0f}) {
    const qel::debug::MenuLayout r =
        qel::debug::LayoutOf(ImVec2(0, 0), ImVec2(1920.0f, height), 1.0f);
    EXPECT_GE(r.section_row_height, 23.0f) << height;
    EXPECT_LE(r.section_row_height, 45.0f) << height;
  }
  // A narrow window keeps its margins in proportion.
  const qel::debug::MenuLayout narrow =
      qel::debug::LayoutOf(ImVec2(0, 0), ImVec2(1000.0f, 1080.0f), 1.0f);
  EXPECT_FLOAT_EQ(narrow.title_left, 38.0f);
  EXPECT_FLOAT_EQ(narrow.column_width, 310.0f);
}

// The vertices that a drawing adds to a fresh list, as a list of coordinates and colours.
template <typename Draw>
std::vector<float> Vertices(Draw draw) {
  ImDrawList list(ImGui::GetDrawListSharedData());
  list._ResetForNewFrame();
  list.PushClipRectFullScreen();
  list.PushTextureID(ImGui::GetIO().Fonts->TexID);
  draw(&list);
  std::vector<float> out;
  for (const ImDrawVert& v : list.VtxBuffer) {
    out.push_back(v.pos.x);
    out.push_back(v.pos.y);
    // The colour becomes a float to fit into one list with the coordinates. Equal drawings still
    // compare equal, since both sides are converted alike.
    out.push_back(static_cast<float>(v.col));
  }
  return out;
}

TEST_F(MenuWindowTest, TheSplatterStampAndCardLookTheSameInEveryFrame) {
  const qel::debug::MenuLayout m =
      qel::debug::LayoutOf(ImVec2(0, 0), ImVec2(1920.0f, 1080.0f), 1.0f);
  MenuState state;
  state.focused_label = "Field of view";
  state.focused_help = "How wide the camera sees.";
  state.focused_note = "SAVED";
  std::vector<float> first[3];
  for (int frame = 0; frame < 2; ++frame) {
    Frame([&] {
      const std::vector<float> drawn[3] = {
          Vertices([&](ImDrawList* l) { qel::debug::DrawBackground(l, m, 1.0f); }),
          Vertices([&](ImDrawList* l) { qel::debug::DrawStamp(l, m, 1.0f); }),
          Vertices([&](ImDrawList* l) {
            qel::debug::DrawHelpCard(l, state, m, m.content_top, 0.0f, 1.0f);
          }),
      };
      for (int i = 0; i < 3; ++i) {
        EXPECT_FALSE(drawn[i].empty()) << i;
        // The first frame is the reference and the second must match it exactly, which fails if a
        // drawing depends on the time or on a generator that keeps running.
        if (frame == 0)
          first[i] = drawn[i];
        else
          EXPECT_EQ(drawn[i], first[i]) << i;
      }
    });
  }
  // And in every run: another run of this program draws the same vertices.
  std::string hashes = "look";
  for (const std::vector<float>& drawn : first) {
    // A 64-bit FNV-1a hash over the bits of each float, lowest byte first, so the smallest change
    // in a vertex gives another number. memcpy reads those bits without converting the value.
    uint64_t h = 14695981039346656037ull;
    for (const float f : drawn) {
      uint32_t bits = 0;
      std::memcpy(&bits, &f, sizeof(bits));
      for (int b = 0; b < 4; ++b)
        h = (h ^ ((bits >> (8 * b)) & 0xFF)) * 1099511628211ull;
    }
    hashes += " " + std::to_string(h);
  }
  // In the child run the test prints its hashes and stops here; without this return each child
  // would start another.
  if (std::getenv("QEL_MENU_LOOK_RUN")) {
    std::printf("%s\n", hashes.c_str());
    return;
  }
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  std::string output;
  // The filter holds this test's own name, so renaming the test means changing the string too, or
  // the child runs nothing and prints no hashes.
  ASSERT_EQ(
      qel::test::RunChild(
          self, {"--gtest_filter=MenuWindowTest.TheSplatterStampAndCardLookTheSameInEveryFrame"},
          {{"QEL_MENU_LOOK_RUN", "1"}}, output),
      0)
      << output;
  // The line end is part of the search, so a longer number that merely starts with the same digits
  // does not match.
  EXPECT_NE(output.find(hashes + "\n"), std::string::npos) << hashes << "\n" << output;
}

TEST_F(MenuWindowTest, ACardWithoutANoteIsShorterByTheDashedLineAndTheNote) {
  Frame([] {
    const float with = qel::debug::HelpCardHeight("Field of view", "Help.", "SAVED", 390.0f);
    const float without = qel::debug::HelpCardHeight("Field of view", "Help.", nullptr, 390.0f);
    EXPECT_FLOAT_EQ(with - without, 26.0f + qel::ui::FontSize(7));
    // An empty note counts as no note, so it must not leave room for the dashed line.
    EXPECT_FLOAT_EQ(qel::debug::HelpCardHeight("Field of view", "Help.", "", 390.0f), without);
  });
}

}  // namespace
