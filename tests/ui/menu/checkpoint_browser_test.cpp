// The checkpoint browser in scripted ImGui frames of a 1920x1080 screen over a fixture game data
// root: the chapters and rows it shows, the filter, the selection and the load button, double
// clicks, the recent loads, a refresh, and co-op, where nothing loads. A load is seen where it
// ends up: the console's next step runs the queued "checkpoint <id>" into its history.
#include "ui/menu/checkpoint_browser.h"

#include <gtest/gtest.h>
#include <title/fixtures.h>
#include <title/game_data.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "support/screen_text.h"
#include "support/temp_dir.h"
#include "ui/menu/console.h"
#include "ui/menu/console_seam.h"
#include "ui/menu/menu_toggle.h"

namespace {

using qel::debug::MenuState;
using qel::test::ScreenText;

// Each test sets state_ and coop_, runs Frame to draw the browser once, and then checks the texts
// collected from that frame. Find searches only the latest frame, so a pointer it returned must
// not be used after the next Frame or Click. Click finds its target by text, moves the mouse there
// and runs the frames of the press and release itself. Loaded steps the console and returns the
// commands not yet returned by an earlier call, which ties what was clicked to what was loaded.
constexpr ImU32 kGrey = IM_COL32(0xA8, 0x8C, 0x86, 0xFF);
constexpr ImU32 kWarning = IM_COL32(0xFF, 0x74, 0x60, 0xFF);

// IM_COL32 puts alpha in the top byte by default. Masking it off lets a faded text still compare
// equal to its plain colour.
uint32_t Rgb(ImU32 colour) {
  return colour & 0x00FFFFFFu;
}

class CheckpointBrowserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    context_ = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    // Without a settings file ImGui neither reads nor writes window state on disk, so no test
    // starts from what another one left.
    io.IniFilename = nullptr;
    for (int i = 0; i < ImGuiKey_COUNT; ++i)
      io.KeyMap[i] = i;
    io.Fonts->AddFontDefault();
    unsigned char* pixels = nullptr;
    int width = 0, height = 0;
    // The pixels are not used. The call builds the font atlas, which NewFrame needs before the
    // first frame.
    io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
    io.MousePos = ImVec2(1900.0f, 1070.0f);
    qel::console::seam::Reset();
    ASSERT_TRUE(
        title::fixtures::WriteGameData(root_.path(), title::fixtures::StandardCheckpoints()));
    qel::debug::SetGameDataRoot(root_.path());
  }
  void TearDown() override {
    ImGui::DestroyContext(context_);
    qel::debug::SetGameDataRoot({});
    qel::console::seam::Reset();
  }

  void Frame() {
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = ImVec2(1920.0f, 1080.0f);
    // With a fixed 1/60 s step, the second press of a double click comes two frames after the
    // first, about 0.033 s later, well within ImGui's default limit of 0.3 s.
    io.DeltaTime = 1.0f / 60.0f;
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(1920, 1080));
    ImGui::Begin("page", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground);
    qel::debug::CheckpointBrowser(state_, coop_);
    ImGui::End();
    ImGui::Render();
    // The draw data is complete only after Render, so the texts are collected last.
    texts_ = qel::test::ScreenTexts();
  }
  const ScreenText* Find(const std::string& text) const {
    return qel::test::FindScreenText(texts_, text);
  }
  // Over the text, pressed and released: three frames. With twice, pressed again at once (a
  // double click).
  void Click(const std::string& text, bool twice = false) {
    const ScreenText* target = Find(text);
    // A failed ASSERT returns from Click alone and the calling test goes on, so the missing text
    // is put in the message.
    ASSERT_NE(target, nullptr) << text;
    ImGuiIO& io = ImGui::GetIO();
    // The position is taken before the first Frame, because that replaces texts_, which target
    // points into.
    io.MousePos = target->CentreOf(text);
    Frame();
    io.MouseDown[0] = true;
    Frame();
    io.MouseDown[0] = false;
    Frame();
    if (twice) {
      io.MouseDown[0] = true;
      Frame();
      io.MouseDown[0] = false;
      Frame();
    }
    // The mouse is parked without another frame, so texts_ still shows the frame of the last
    // release.
    io.MousePos = ImVec2(1900.0f, 1070.0f);
  }
  // The commands that reached the console since the last look: its next step runs the queue.
  std::vector<std::string> Loaded() {
    qel::console::Tick(env_.context(), env_.base());
    std::vector<std::string> commands;
    const std::vector<qel::console::HistoryEntry> history = qel::console::History();
    // seen_ counts the entries already returned. A call whose result is ignored therefore discards
    // the commands of a test's setup.
    for (size_t i = seen_; i < history.size(); ++i)
      commands.push_back(history[i].command);
    seen_ = history.size();
    return commands;
  }
  // The call's parentheses keep the commas of the list from splitting the arguments of a gtest
  // macro.
  std::vector<std::string> Strings(std::initializer_list<const char*> list) {
    return {list.begin(), list.end()};
  }

  qel::test::TempDir root_;
  title::fixtures::GuestEnv env_;
  ImGuiContext* context_ = nullptr;
  MenuState state_;
  bool coop_ = false;
  std::vector<ScreenText> texts_;
  size_t seen_ = 0;
};

TEST_F(CheckpointBrowserTest, ChaptersTestChapterFirstAndTheInBetweenRowGrey) {
  Frame();
  const ScreenText* tests = Find("00  \xC2\xB7  Tests / service");
  const ScreenText* five = Find("05  \xC2\xB7  Chapter 5  \xC2\xB7  Shopping mall");
  ASSERT_NE(tests, nullptr);
  ASSERT_NE(five, nullptr);
  EXPECT_LT(tests->min.y, five->min.y);
  // Closed at first.
  EXPECT_EQ(Find("05_02    Shopping mall"), nullptr);

  Click("Chapter 5");
  const ScreenText* named = Find("05_02    Shopping mall");
  const ScreenText* between = Find("05_02_1    Shopping mall  (in-between)");
  ASSERT_NE(named, nullptr);
  ASSERT_NE(between, nullptr);
  EXPECT_NE(Rgb(named->colour), Rgb(kGrey));
  EXPECT_EQ(Rgb(between->colour), Rgb(kGrey));
  EXPECT_LT(named->min.y, between->min.y);
  // rfind with position 0 can match only at the start, so "5_02" is not found inside the valid
  // "05_02".
  for (const ScreenText& text : texts_) {
    for (const char* absent : {"5_02", "05-02", "05_02.sav", "05_03"})
      EXPECT_NE(text.text.rfind(absent, 0), 0u) << text.text;
  }
  EXPECT_EQ(Find("Old mall roof"), nullptr);

  // No selection: the button shows the load text alone and does nothing.
  const ScreenText* load = Find("Load");
  ASSERT_NE(load, nullptr);
  // Find also accepts a part of a text, so this comparison is what proves that no id follows the
  // word.
  EXPECT_EQ(load->text, "Load");
  EXPECT_LT(load->Alpha(), 200);
  Click("Load");
  EXPECT_TRUE(Loaded().empty());
  // close_time stays negative until a load made in the browser sets it to zero or more.
  EXPECT_LT(state_.close_time, 0.0);
}

TEST_F(CheckpointBrowserTest, AFilterWordOpensOnlyTheMatchingChaptersWhichStayOpenAfter) {
  Frame();
  // The text goes straight into the filter's buffer, and the next frame applies it. Capitals find
  // "Test range" because the browser lowers the filter before matching.
  std::strcpy(state_.checkpoint_filter, "RANGE");
  Frame();
  EXPECT_NE(Find("Tests / service"), nullptr);
  EXPECT_NE(Find("00_01    Test range"), nullptr);
  EXPECT_EQ(Find("00_02"), nullptr);
  EXPECT_EQ(Find("Chapter 5"), nullptr);

  std::strcpy(state_.checkpoint_filter, "in-between");  // the mark is no part of the text
  Frame();
  EXPECT_EQ(Find("Chapter 5"), nullptr);
  // The blank matches the one after the id: "05_02_1 " contains "_1 ", while "05_02 " and "00_01 "
  // do not.
  std::strcpy(state_.checkpoint_filter, "_1 ");
  Frame();
  EXPECT_NE(Find("05_02_1    Shopping mall"), nullptr);
  EXPECT_EQ(Find("05_02    Shopping mall"), nullptr);
  EXPECT_EQ(Find("Tests / service"), nullptr);

  state_.checkpoint_filter[0] = '\0';
  Frame();
  // Both were forced open and ImGui keeps them so.
  EXPECT_NE(Find("00_02"), nullptr);
  EXPECT_NE(Find("05_02    Shopping mall"), nullptr);
  // Once the filter is empty, a click can close the chapter again. Forcing it open on each frame
  // would undo the click.
  Click("Tests / service");
  EXPECT_EQ(Find("00_02"), nullptr);
}

TEST_F(CheckpointBrowserTest, SelectingNamesTheLoadAndADoubleClickLoads) {
  Frame();
  Click("Chapter 5");
  Click("05_02_1    Shopping mall");
  EXPECT_EQ(state_.selected_checkpoint, "05_02_1");
  const ScreenText* load = Find("Load 05_02_1");
  ASSERT_NE(load, nullptr);
  EXPECT_GT(load->Alpha(), 200);
  // The selection's row text beside the button, below the list.
  const ScreenText* beside = nullptr;
  // The same row text is also in the list, so the copy wanted is the one within 4 pixels of the
  // button's height.
  for (const ScreenText& text : texts_) {
    if (text.text.find("05_02_1    Shopping mall") != std::string::npos &&
        std::fabs(text.min.y - load->min.y) < 4.0f)
      beside = &text;
  }
  EXPECT_NE(beside, nullptr);
  EXPECT_TRUE(Loaded().empty());
  EXPECT_LT(state_.close_time, 0.0);

  Click("05_02    Shopping mall", true);
  EXPECT_EQ(state_.selected_checkpoint, "05_02");
  EXPECT_EQ(Loaded(), Strings({"checkpoint 05_02"}));
  EXPECT_GE(state_.close_time, 0.0);
  EXPECT_EQ(state_.recent_checkpoints, Strings({"05_02"}));
}

TEST_F(CheckpointBrowserTest, TheLoadButtonLoadsTheSelectionEvenWhenItsFileIsGone) {
  // The fixture has no such file. The button works from the stored id alone and does not look it
  // up in the list.
  state_.selected_checkpoint = "09_09";
  Frame();
  Click("Load 09_09");
  EXPECT_EQ(Loaded(), Strings({"checkpoint 09_09"}));
  EXPECT_GE(state_.close_time, 0.0);
}

TEST_F(CheckpointBrowserTest, RecentLoadsKeepSixOnceEachMostRecentFirst) {
  for (int i = 0; i < 3; ++i)
    qel::debug::RequestCheckpointLoad(state_, "05_02");
  // Repeats are merged in the recent list only; each of the three requests still queues its own
  // command.
  EXPECT_EQ(state_.recent_checkpoints, Strings({"05_02"}));
  EXPECT_EQ(Loaded(), Strings({"checkpoint 05_02", "checkpoint 05_02", "checkpoint 05_02"}));

  for (const char* id : {"01_01", "02_01", "03_01", "04_01", "06_01", "07_01"})
    qel::debug::RequestCheckpointLoad(state_, id);
  // These six and 05_02 would make seven entries, so the oldest, 05_02, drops out.
  EXPECT_EQ(state_.recent_checkpoints,
            Strings({"07_01", "06_01", "04_01", "03_01", "02_01", "01_01"}));
  // The id handed in may be an entry of the list itself.
  qel::debug::RequestCheckpointLoad(state_, state_.recent_checkpoints[5]);
  // Entry 5 was 01_01. It moves to the front instead of being added, so the other five keep their
  // order and none drops out.
  EXPECT_EQ(state_.recent_checkpoints,
            Strings({"01_01", "07_01", "06_01", "04_01", "03_01", "02_01"}));
  EXPECT_EQ(Loaded().back(), "checkpoint 01_01");
}

TEST_F(CheckpointBrowserTest, TheThirdOfThreeRecentButtonsLoadsAndMovesToTheFront) {
  // The last id requested comes first, so 03_01 ends up third. The fixture has no chapter 03, so
  // only the recent button can show that text.
  for (const char* id : {"03_01", "02_01", "01_01"})
    qel::debug::RequestCheckpointLoad(state_, id);
  Loaded();
  Frame();
  const ScreenText* label = Find("Recent:");
  ASSERT_NE(label, nullptr);
  Click("03_01");
  EXPECT_EQ(state_.recent_checkpoints, Strings({"03_01", "01_01", "02_01"}));
  EXPECT_EQ(Loaded(), Strings({"checkpoint 03_01"}));
  EXPECT_GE(state_.close_time, 0.0);
}

TEST_F(CheckpointBrowserTest, InCoopTheWarningShowsAndNothingLoads) {
  // The request fills the recent list while loading is still possible. close_time must be negative
  // at the end, so this request may not leave a close pending.
  qel::debug::RequestCheckpointLoad(state_, "00_01");
  Loaded();
  coop_ = true;
  Frame();
  const ScreenText* warning = Find("Online co-op is on");
  ASSERT_NE(warning, nullptr);
  EXPECT_EQ(Rgb(warning->colour), Rgb(kWarning));

  Click("Chapter 5");
  Click("05_02    Shopping mall", true);
  // Co-op stops the load but not the selection: the double click still picks the row.
  EXPECT_EQ(state_.selected_checkpoint, "05_02");
  const ScreenText* load = Find("Load 05_02");
  ASSERT_NE(load, nullptr);
  EXPECT_LT(load->Alpha(), 200);
  Click("Load 05_02");
  const ScreenText* recent = Find("00_01");
  ASSERT_NE(recent, nullptr);
  EXPECT_LT(recent->Alpha(), 200);
  Click("00_01");
  EXPECT_TRUE(Loaded().empty());
  EXPECT_LT(state_.close_time, 0.0);
  // A refused load is not recorded either; otherwise 05_02 would be at the front.
  EXPECT_EQ(state_.recent_checkpoints, Strings({"00_01"}));
}

TEST_F(CheckpointBrowserTest, AnEmptyFolderSaysWhereAndARefreshReadsItAgain) {
  qel::test::TempDir empty;
  qel::debug::SetGameDataRoot(empty.path());
  Frame();
  const ScreenText* none = Find("No files in");
  ASSERT_NE(none, nullptr);
  EXPECT_NE(none->text.find("Checkpoints"), std::string::npos);
  // No row has this id yet. It is set to show that neither the empty list nor the refresh clears
  // the selection.
  state_.selected_checkpoint = "05_02";

  title::fixtures::GameDataSpec spec;
  spec.checkpoint_files = {"11_01"};
  ASSERT_TRUE(title::fixtures::WriteGameData(empty.path(), spec));
  Frame();
  EXPECT_NE(Find("No files in"), nullptr);  // read once per build, not per frame
  Click("Refresh the list");
  Frame();
  EXPECT_EQ(Find("No files in"), nullptr);
  EXPECT_NE(Find("Chapter 11"), nullptr);
  EXPECT_EQ(state_.selected_checkpoint, "05_02");
}

}  // namespace
