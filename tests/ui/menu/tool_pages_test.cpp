// The NETWORK, CONSOLE and CHECKPOINTS pages in scripted ImGui frames of a 1920x1080 screen: the
// command line and its Enter, the history with its one scroll per new entry, co-op's disabled
// field and notice, the co-op tests' buttons, the co-op start checkpoint's field and buttons, the
// lockstep frame and the last travels. Commands are seen where they end up: the console's next
// step runs the queue into its history.
#include "ui/menu/tool_pages.h"

#include <gtest/gtest.h>
#include <imgui_internal.h>
#include <title/fixtures.h>
#include <title/game_data.h>

#include <cstring>
#include <string>
#include <vector>

#include "guest/guest_memory.h"
#include "sim/teleport.h"
#include "support/screen_text.h"
#include "support/temp_dir.h"
#include "ui/menu/checkpoint_travel.h"
#include "ui/menu/console.h"
#include "ui/menu/console_seam.h"
#include "ui/menu/menu_toggle.h"

namespace {

using qel::debug::MenuState;
using qel::test::ScreenText;

// A rectangle well inside the 1920x1080 screen, so the parked pointer at (5, 5) lies outside every
// page.
const ImVec2 kPageMin(400.0f, 200.0f);
const ImVec2 kPageMax(1500.0f, 950.0f);
constexpr ImU32 kExplanation = IM_COL32(0xA8, 0x8C, 0x86, 0xFF);
constexpr ImU32 kCommandOk = IM_COL32(0xF0, 0x62, 0x50, 0xFF);
constexpr ImU32 kCommandFailed = IM_COL32(0xFF, 0x74, 0x60, 0xFF);

// The top byte is alpha, which changes when a control is greyed. Dropping it compares the hue
// alone; alpha has checks of its own.
uint32_t Rgb(ImU32 colour) {
  return colour & 0x00FFFFFFu;
}

enum class Page { kCheckpoints, kNetwork, kConsole };

// Each test sets the input, draws a frame and reads the texts that frame left on the screen.
// Clicks aim at those texts, so a new label or page needs a frame before it can be clicked. The
// console and the co-op setting belong to the process and are reset on both sides of a test.
class ToolPagesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    context_ = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    // Without a file name ImGui neither loads nor saves window layouts, so no run affects the
    // next.
    io.IniFilename = nullptr;
    // Maps each ImGui key to its own number, so that key events can use the ImGui names directly.
    for (int i = 0; i < ImGuiKey_COUNT; ++i)
      io.KeyMap[i] = i;
    io.Fonts->AddFontDefault();
    unsigned char* pixels = nullptr;
    int width = 0, height = 0;
    // Asking for the pixels builds the font atlas, which ImGui needs before its first frame; the
    // pixels themselves are not used.
    io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
    Park();
    qel::console::seam::Reset();
    FLAGS_qel_coop_start_checkpoint_storage_().Store(std::string());
  }
  void TearDown() override {
    ImGui::DestroyContext(context_);
    qel::console::seam::Reset();
    FLAGS_qel_coop_start_checkpoint_storage_().Store(std::string());
  }

  void Park() { ImGui::GetIO().MousePos = ImVec2(5.0f, 5.0f); }
  void Frame() {
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = ImVec2(1920.0f, 1080.0f);
    io.DeltaTime = 1.0f / 60.0f;
    ImGui::NewFrame();
    // The window starts at the origin and fills the screen, so the positions of the texts can
    // serve as mouse positions.
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(1920, 1080));
    ImGui::Begin("menu", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground);
    switch (page_) {
      case Page::kCheckpoints:
        qel::debug::DrawCheckpointsPage(kPageMin, kPageMax, 1.0f, state_, coop_);
        break;
      case Page::kNetwork:
        qel::debug::DrawCoopTestsPage(kPageMin, kPageMax, 1.0f, state_, base_, coop_);
        break;
      case Page::kConsole:
        qel::debug::DrawConsolePage(kPageMin, kPageMax, 1.0f, state_, coop_);
        break;
    }
    ImGui::End();
    ImGui::Render();
    // Read after Render, when the draw data is complete. The list is replaced in each frame, so a
    // pointer from Find must not be kept across one.
    texts_ = qel::test::ScreenTexts();
  }
  const ScreenText* Find(const std::string& text) const {
    return qel::test::FindScreenText(texts_, text);
  }
  void Click(const std::string& text) {
    const ScreenText* target = Find(text);
    ASSERT_NE(target, nullptr) << text;
    ImGuiIO& io = ImGui::GetIO();
    // The position is taken before the next frame replaces the texts. Hover, press and release
    // each get a frame of their own, because ImGui samples the button once a frame and a button
    // needs to see both changes.
    io.MousePos = target->CentreOf(text);
    Frame();
    io.MouseDown[0] = true;
    Frame();
    io.MouseDown[0] = false;
    Frame();
  }
  void Type(const char* text) {
    // The cast keeps a character above 127 from turning into a huge number by sign extension.
    for (const char* c = text; *c; ++c)
      ImGui::GetIO().AddInputCharacter(static_cast<unsigned char>(*c));
    Frame();
  }
  void Enter() {
    rex::ui::AddKeyEvent(ImGui::GetIO(), ImGuiKey_Enter, true);
    Frame();
    // Released in a frame of its own, so that the next call is a new press and not a held key.
    rex::ui::AddKeyEvent(ImGui::GetIO(), ImGuiKey_Enter, false);
    Frame();
  }
  // The commands that reached the console since the last look.
  std::vector<std::string> Ran() {
    // Runs the queue into the history, then returns the entries past the mark and moves it.
    // Entries a test added to the history by hand are returned too, unless an earlier call has
    // passed them.
    qel::console::Tick(env_.context(), env_.base());
    std::vector<std::string> commands;
    const std::vector<qel::console::HistoryEntry> history = qel::console::History();
    for (size_t i = seen_; i < history.size(); ++i)
      commands.push_back(history[i].command);
    seen_ = history.size();
    return commands;
  }
  // The console page's history window.
  ImGuiWindow* HistoryWindow() const {
    for (ImGuiWindow* window : GImGui->Windows) {
      // ImGui names a child window after its parent, a slash, its own label and an id, so this
      // part of the name finds it. The window exists only after the page has been drawn.
      if (std::strstr(window->Name, "/history_"))
        return window;
    }
    return nullptr;
  }

  title::fixtures::GuestEnv env_;
  ImGuiContext* context_ = nullptr;
  MenuState state_;
  Page page_ = Page::kConsole;
  bool coop_ = false;
  // Null means there is no guest memory to read; the network page then shows lockstep frame 0.
  const uint8_t* base_ = nullptr;
  std::vector<ScreenText> texts_;
  size_t seen_ = 0;
};

TEST_F(ToolPagesTest, EnterQueuesTheLineEmptiesTheFieldAndKeepsTheFocus) {
  Frame();
  EXPECT_NE(Find("UE3 console commands go to the player's controller"), nullptr);
  // The hint inside the empty field, so clicking it gives the field the keyboard.
  Click("command");
  Type("stat fps");
  EXPECT_STREQ(state_.command_input, "stat fps");
  // Typing alone must queue nothing; only Enter or the button sends a line.
  EXPECT_TRUE(Ran().empty());
  Enter();
  EXPECT_STREQ(state_.command_input, "");
  EXPECT_EQ(Ran(), std::vector<std::string>{"stat fps"});
  // The field has the keyboard again: the next line is typed at once.
  Frame();
  // No click comes before this, so the text arrives only if Enter gave the field its focus back.
  Type("show bounds");
  EXPECT_STREQ(state_.command_input, "show bounds");
  Click("Run");
  EXPECT_EQ(Ran(), std::vector<std::string>{"show bounds"});

  // Enter on an empty field sends nothing.
  Frame();
  Click("command");
  Enter();
  Click("Run");
  EXPECT_TRUE(Ran().empty());
  // Empty lines must not leave a focus request behind either.
  EXPECT_FALSE(state_.focus_command_input);
}

TEST_F(ToolPagesTest, TheHistoryShowsEachCommandInItsColourWithItsAnswer) {
  qel::console::AddHistory("set qel_fps_target 90", "", true);
  qel::console::AddHistory("set qel_nothing 1", "no such cvar", false);
  Frame();
  const ScreenText* ok = Find("> set qel_fps_target 90");
  const ScreenText* failed = Find("> set qel_nothing 1");
  const ScreenText* answer = Find("no such cvar");
  ASSERT_NE(ok, nullptr);
  ASSERT_NE(failed, nullptr);
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(Rgb(ok->colour), Rgb(kCommandOk));
  EXPECT_EQ(Rgb(failed->colour), Rgb(kCommandFailed));
  EXPECT_EQ(Rgb(answer->colour), Rgb(kExplanation));
  // Older entries stand above newer ones, and an answer stands below its own command.
  EXPECT_LT(ok->min.y, failed->min.y);
  EXPECT_LT(failed->min.y, answer->min.y);
  // The introduction shows only while the history is empty.
  EXPECT_EQ(Find("UE3 console commands"), nullptr);
}

TEST_F(ToolPagesTest, ANewEntryScrollsTheHistoryToItsEndOnce) {
  for (int i = 0; i < 60; ++i)
    qel::console::AddHistory("line " + std::to_string(i), "", true);
  Frame();
  // Two frames, because ImGui applies a scroll request when the window begins next time.
  Frame();
  ImGuiWindow* history = HistoryWindow();
  ASSERT_NE(history, nullptr);
  // If the list fitted the window, both scroll values would be 0 and the next check would prove
  // nothing.
  ASSERT_GT(history->ScrollMax.y, 0.0f);
  EXPECT_FLOAT_EQ(history->Scroll.y, history->ScrollMax.y);
  EXPECT_NE(Find("> line 59"), nullptr);

  // The user scrolls up: left alone while the count stays.
  ImGuiIO& io = ImGui::GetIO();
  // Over the history, since the wheel scrolls the window under the pointer.
  io.MousePos = ImVec2(900.0f, 500.0f);
  io.MouseWheel = 20.0f;
  Frame();
  io.MouseWheel = 0.0f;
  Frame();
  Frame();
  // The count did not change in these frames, so the page must not pull the view back down.
  EXPECT_LT(history->Scroll.y, history->ScrollMax.y);

  qel::console::AddHistory("line 60", "", true);
  Frame();
  Frame();
  EXPECT_FLOAT_EQ(history->Scroll.y, history->ScrollMax.y);
  // The 60 lines from the start and this one: the page remembers the count it last scrolled for.
  EXPECT_EQ(state_.history_count_seen, 61);
}

TEST_F(ToolPagesTest, InCoopTheFieldIsGreyWithTheNoticeAndTheHistoryStays) {
  qel::console::AddHistory("checkpoint 05_02", "", true);
  // Moves the mark past the entry added by hand, so that the empty result expected at the end
  // speaks only of new commands.
  Ran();
  coop_ = true;
  Frame();
  const ScreenText* hint = Find("command");
  const ScreenText* run = Find("Run");
  ASSERT_NE(hint, nullptr);
  ASSERT_NE(run, nullptr);
  EXPECT_LT(run->Alpha(), 200);
  // The greyed hint is measured against a history line, which keeps its full strength in co-op.
  EXPECT_LT(hint->Alpha(), Find("> checkpoint 05_02")->Alpha());
  const ScreenText* notice = Find("The console is off in online co-op");
  ASSERT_NE(notice, nullptr);
  EXPECT_EQ(Rgb(notice->colour), Rgb(kExplanation));
  EXPECT_GT(notice->min.y, run->max.y);
  // A line already in the field does not go out.
  std::strcpy(state_.command_input, "god");
  // Tries every way out in turn: the button, then the field itself with Enter.
  Click("Run");
  Click("god");
  Enter();
  EXPECT_TRUE(Ran().empty());
  EXPECT_STREQ(state_.command_input, "god");
}

TEST_F(ToolPagesTest, TheCoopTestsAreGreyOutsideCoopAndTheInviteIsNot) {
  page_ = Page::kNetwork;
  Frame();
  ASSERT_NE(Find("The partner to me"), nullptr);
  EXPECT_LT(Find("The partner to me")->Alpha(), 200);
  EXPECT_LT(Find("Break the sync (test)")->Alpha(), 200);
  EXPECT_GT(Find("Invite everyone found")->Alpha(), 200);
  EXPECT_NE(Find("Lockstep frame: 0"), nullptr);
  Click("The partner to me");
  // Below zero means that the menu is not closing; a greyed button must not start it.
  EXPECT_LT(state_.close_time, 0.0);

  Click("Invite everyone found");
  EXPECT_LT(state_.close_time, 0.0);  // the invite leaves the menu open

  coop_ = true;
  // The button has to be drawn once in co-op before its new strength can be read.
  Frame();
  EXPECT_GT(Find("The partner to me")->Alpha(), 200);
  Click("The partner to me");
  // Zero or more is the time the closing began: in co-op the same click does start it.
  EXPECT_GE(state_.close_time, 0.0);
  // The request is up for the lockstep step: asking again finds it asked.
  EXPECT_TRUE(qel::teleport::RequestTeleport());
}

TEST_F(ToolPagesTest, TheLockstepFrameIsReadThroughItsPointer) {
  // The pointer sits at a fixed address of the game's image, so the image has to be mapped before
  // it can be written.
  ASSERT_TRUE(env_.MapImage());
  const uint32_t lockstep = env_.Alloc(0x100);
  env_.Write32(0x837BD7CCu, lockstep);
  env_.Write32(lockstep + 0x60, 4321);
  base_ = env_.base();
  page_ = Page::kNetwork;
  Frame();
  EXPECT_NE(Find("Lockstep frame: 4321"), nullptr);
  // A null pointer has to give 0, not a read at offset 0x60 from address zero.
  env_.Write32(0x837BD7CCu, 0);
  Frame();
  EXPECT_NE(Find("Lockstep frame: 0"), nullptr);
}

TEST_F(ToolPagesTest, TheTakeButtonCopiesTheSelectionIntoTheFieldAndTheSetting) {
  page_ = Page::kNetwork;
  Frame();
  const ScreenText* take = Find("Use selected checkpoint");
  ASSERT_NE(take, nullptr);
  // With nothing selected the button is greyed and names no checkpoint, and the click below must
  // leave the setting empty.
  EXPECT_LT(take->Alpha(), 200);
  Click("Use selected checkpoint");
  EXPECT_EQ(FLAGS_qel_coop_start_checkpoint_storage_().Load(), "");

  state_.selected_checkpoint = "05_02";
  // Redraws the button under its new label, because a click searches the texts of the last frame.
  Frame();
  EXPECT_EQ(Find("Use selected checkpoint"), nullptr);
  ASSERT_NE(Find("Take 05_02"), nullptr);
  Click("Take 05_02");
  EXPECT_EQ(FLAGS_qel_coop_start_checkpoint_storage_().Load(), "05_02");
  EXPECT_STREQ(state_.coop_checkpoint_input, "05_02");

  Click("Clear");
  EXPECT_EQ(FLAGS_qel_coop_start_checkpoint_storage_().Load(), "");
  EXPECT_STREQ(state_.coop_checkpoint_input, "");

  // Typing writes the setting at every edit; a setting changed elsewhere shows in the field.
  Frame();
  // The grey example shown in the empty field: the typed id replaces it rather than following it.
  Click("05_00");
  Type("07_01");
  EXPECT_EQ(FLAGS_qel_coop_start_checkpoint_storage_().Load(), "07_01");
  Park();
  Click("Invite everyone found");  // nothing active: the field follows the setting again
  FLAGS_qel_coop_start_checkpoint_storage_().Store("02_01");
  Frame();
  EXPECT_STREQ(state_.coop_checkpoint_input, "02_01");
  // An id from the browser longer than the field keeps its whole self in the setting.
  state_.selected_checkpoint = "05_02_12345678901";
  // The field also follows the setting in plain frames; that must not send its shortened text
  // back.
  Frame();
  Click("Take 05_02_12345678901");
  EXPECT_EQ(FLAGS_qel_coop_start_checkpoint_storage_().Load(), "05_02_12345678901");
  // The id has 17 characters and the field holds 15, so its last two are missing here but not in
  // the setting.
  EXPECT_STREQ(state_.coop_checkpoint_input, "05_02_123456789");
}

TEST_F(ToolPagesTest, TheLastTravelsShowTheFiveNewestNewestFirst) {
  page_ = Page::kNetwork;
  Frame();
  EXPECT_NE(Find("None yet."), nullptr);
  // Seven travels reach the game's travel function: a string record of the URL in r4 each.
  const uint32_t record = env_.Alloc(12);
  const uint32_t text = env_.Alloc(64);
  PPCContext& ctx = env_.context();
  for (int i = 1; i <= 7; ++i) {
    const std::string url = "Level" + std::to_string(i) + "?Game=Test";
    title::fixtures::WriteString(env_.base(), text, url);
    // The record is the text's address followed by two counts, both including the closing zero:
    // "Level1?Game=Test" has 16 characters and gives 17.
    env_.Write32(record, text);
    env_.Write32(record + 4, static_cast<uint32_t>(url.size() + 1));
    env_.Write32(record + 8, static_cast<uint32_t>(url.size() + 1));
    ctx.r4.u64 = record;
    // All seven travels reuse one buffer, so the page can show different URLs only if each text
    // was copied at the time of the call.
    qel::console::OnTravel(ctx, env_.base());
  }
  Frame();
  EXPECT_EQ(Find("None yet."), nullptr);
  float above = 0.0f;
  // From the newest down to the third travel, each line has to stand lower than the one before it.
  for (int i = 7; i >= 3; --i) {
    const ScreenText* line = Find("Level" + std::to_string(i) + "?Game=Test");
    ASSERT_NE(line, nullptr) << i;
    EXPECT_GT(line->min.y, above) << i;
    above = line->min.y;
  }
  // The two oldest have dropped out of the five that are shown.
  EXPECT_EQ(Find("Level2?"), nullptr);
  EXPECT_EQ(Find("Level1?"), nullptr);
}

// From the first frame of the menu's closing on, the pages act on no click and no Enter, not even
// in a text field that held the keyboard when the closing began.
TEST_F(ToolPagesTest, WhileTheMenuClosesNoPageActs) {
  Frame();
  Click("command");
  Type("stat fps");
  // The state of a closing menu: the time the closing began, and input switched off. The field was
  // focused before, so Enter would otherwise still reach it.
  state_.close_time = 0.0;
  state_.interactive = false;
  Enter();
  Click("Run");
  EXPECT_TRUE(Ran().empty());
  EXPECT_STREQ(state_.command_input, "stat fps");

  page_ = Page::kNetwork;
  // Switched on again for the click that focuses the field, and off before the typing: focus
  // gained earlier must not let an edit through to the setting.
  state_.interactive = true;
  state_.selected_checkpoint = "05_02";
  Frame();
  Click("05_00");
  state_.interactive = false;
  Type("07_01");
  EXPECT_EQ(FLAGS_qel_coop_start_checkpoint_storage_().Load(), "");
  Park();
  Click("Take 05_02");
  EXPECT_EQ(FLAGS_qel_coop_start_checkpoint_storage_().Load(), "");

  qel::test::TempDir root;
  ASSERT_TRUE(title::fixtures::WriteGameData(root.path(), title::fixtures::StandardCheckpoints()));
  // The browser reads its checkpoints from this root, so it has to be set before the page's first
  // frame.
  qel::debug::SetGameDataRoot(root.path());
  page_ = Page::kCheckpoints;
  state_.selected_checkpoint = "00_01";
  Frame();
  Click("Load 00_01");
  EXPECT_TRUE(Ran().empty());
  // The load must not be noted among the recent ones either, as it never went out.
  EXPECT_TRUE(state_.recent_checkpoints.empty());
  // Open again, the same click loads.
  state_.close_time = -1.0;
  state_.interactive = true;
  Click("Load 00_01");
  // The same click on the same page now works, so the silence above came from the closing and not
  // from a missed button.
  EXPECT_EQ(Ran(), std::vector<std::string>{"checkpoint 00_01"});
  // The root belongs to the process and the folder to this test, so it is cleared before the
  // folder goes.
  qel::debug::SetGameDataRoot({});
}

TEST_F(ToolPagesTest, TheCheckpointsPageHostsTheBrowser) {
  qel::test::TempDir root;
  ASSERT_TRUE(title::fixtures::WriteGameData(root.path(), title::fixtures::StandardCheckpoints()));
  qel::debug::SetGameDataRoot(root.path());
  page_ = Page::kCheckpoints;
  Frame();
  const ScreenText* header = Find("Chapter 5");
  ASSERT_NE(header, nullptr);
  // The browser has to start inside the rectangle the page was given, not at the window's corner.
  EXPECT_GE(header->min.x, kPageMin.x);
  EXPECT_GE(header->min.y, kPageMin.y);
  EXPECT_NE(Find("Refresh the list"), nullptr);
  qel::debug::SetGameDataRoot({});
}

}  // namespace
