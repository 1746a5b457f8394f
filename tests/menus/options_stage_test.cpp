// The options pages on the movie stage through the real pad-poll hub: the game's pad routine
// runs, the hub calls the menu mouse's poll (which runs the controller) and, at the end of the
// keyboard user's poll, the options pages' pad. The front-end options list gets its entries, the
// pad walks into them and opens a page, the page is drawn on the control-settings screen that
// the test swaps in, changed, and saved or put back when the list comes back.
#include <cstring>

#include "guest/guest_memory.h"
#include "input/pad_neighbours.h"
#include "input/pad_poll.h"
#include "menus/player_one_poll.h"
#include "options_fixture.h"

namespace {

using namespace options_test;

using qel::menusettings::Entries;

constexpr uint16_t kDown = 0x0002;
constexpr uint16_t kRight = 0x0008;
constexpr uint16_t kA = 0x1000;
constexpr uint16_t kB = 0x2000;

class OptionsStage : public OptionsTest {
 protected:
  void SetUp() override {
    OptionsTest::SetUp();
    qel::input::PadNeighbours neighbours;
    neighbours.menu_player_one_poll = qel::menumouse::PlayerOnePoll;
    neighbours.menu_on_pad_poll = qel::menumouse::OnPadPoll;
    neighbours.menu_settings_on_pad = qel::menusettings::OnPad;
    qel::input::SetPadNeighbours(neighbours);
    title::ScriptBody(qel::padpoll::kPadPollFunction, [this](PPCContext& c, uint8_t* b) {
      for (uint32_t i = 0; i < 16; ++i)
        qel::guest::Write8(b, c.r4.u32 + i, 0);
      qel::guest::Write16(b, c.r4.u32 + 4, game_buttons_);
      c.r3.u64 = game_r3_;
    });
    Cursor(-100, -100);  // the mouse stays out of it
    FLAGS_qel_vsync_storage_().Store(false);
  }
  void TearDown() override {
    qel::input::SetPadNeighbours({});
    OptionsTest::TearDown();
  }

  // One call of the game's pad routine for user 0 through the port's override; the buttons the
  // game then reads.
  uint16_t HubPoll(uint16_t buttons = 0, uint32_t lr = 0x8276EE60u) {
    game_buttons_ = buttons;
    ctx().r3.u64 = 0;
    ctx().r4.u64 = pad_;
    ctx().lr = lr;
    PPCContext before = ctx();
    sub_82E93980(ctx(), base());
    if (game_r3_ == 0) {
      EXPECT_EQ(std::memcmp(&before, &ctx(), kPPCContextRestoredBytes), 0);
    }
    EXPECT_TRUE(stage_.CanaryIntact());
    for (MovieStage* stage : stages_)
      stage->Poll();
    Advance(16);
    return qel::guest::Read16(base(), pad_ + 4);
  }
  // The menu mouse sees a new movie with its next look at the object list (every 500 ms).
  template <typename Done>
  void PollUntil(Done done) {
    for (int i = 0; i < 60 && !done(); ++i)
      HubPoll();
  }
  // A press held for one poll, then released.
  uint16_t Press(uint16_t buttons) {
    const uint16_t seen = HubPoll(buttons);
    HubPoll(0);
    return seen;
  }

  MovieStage& OpenList() {
    MovieStage& list = AddList({"CONTROLS", "VIDEO", "STORAGE", "CREDITS"}, false, 2);
    for (int i = 0; i < 10; ++i)
      HubPoll();
    return list;
  }

  // From the list: down from the last control to entry 0, A, and the control-settings screen
  // swapped in for the list and drawn.
  MovieStage& OpenDisplayPage(MovieStage& list) {
    List().Highlight(Entries().control_count - 1);
    Press(kDown);
    EXPECT_EQ(Entries().hovered, 0);
    EXPECT_EQ(Press(kA), 0) << "the game does not see the A that chose the page";
    EXPECT_EQ(List().go_to_screen.size(), 1u);
    stage_.SetOnTop(list, 0);
    MovieStage& page = AddControlSettings();
    PollUntil([] { return Open().drawn; });
    EXPECT_TRUE(Open().drawn);
    return page;
  }

  uint16_t game_buttons_ = 0;
  uint64_t game_r3_ = 0;
};

TEST_F(OptionsStage, AnEntryOpensTheDisplayPageWhichIsChangedAndSaved) {
  MovieStage& list = OpenList();
  ASSERT_EQ(Entries().control_count, 3);
  const char* tabs[] = {"DISPLAY", "EFFECTS", "SOUND", "MOUSE", "GAMEPLAY"};
  for (int32_t k = 0; k < 5; ++k)
    EXPECT_EQ(list.Variable(Entries().entries[k] + ".label.text_txt.text").text, tabs[k]);

  List().Highlight(2);
  Press(kDown);
  EXPECT_EQ(Entries().hovered, 0);
  EXPECT_EQ(Count(list, "call _root.screen.playSound", "Play_FE_OptionMenu_Toggle"), 1u);
  EXPECT_EQ(Press(kA), 0);
  ASSERT_EQ(List().go_to_screen.size(), 1u);
  ASSERT_EQ(List().go_to_screen[0].size(), 2u);
  EXPECT_EQ(List().go_to_screen[0][0].text, "VMRScreens.F04_ControlSettings");
  EXPECT_EQ(List().go_to_screen[0][1].number, 1);

  stage_.SetOnTop(list, 0);
  MovieStage& page = AddControlSettings();
  PollUntil([] { return Open().drawn; });
  ASSERT_TRUE(Open().drawn);
  const char* labels[] = {"ASPECT RATIO",  "UNLOCKED FPS", "FPS COUNTER",
                          "VERTICAL SYNC", "RENDER SCALE", "FPS LIMIT"};
  ASSERT_EQ(Open().row_clips.size(), 6u);
  for (size_t i = 0; i < 6; ++i) {
    const std::string label =
        page.Variable(Open().row_clips[i].path + ".text_mc.text_txt.text").text;
    EXPECT_EQ(label.substr(0, std::strlen(labels[i])), labels[i]);
  }
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(Press(kDown), 0);
  EXPECT_EQ(Open().selected, 3);
  EXPECT_EQ(Press(kRight), 0);
  EXPECT_EQ(page.Variable(Open().row_clips[3].path + ".text_mc.value_txt.text").text, "ON");
  EXPECT_TRUE(FLAGS_qel_vsync_storage_().Load());

  // Back on the list (a new screen object): the page is saved.
  stage_.SetOnTop(page, 0);
  MovieStage& again = AddList({"CONTROLS", "VIDEO", "STORAGE", "CREDITS"}, false, 2);
  PollUntil([] { return Open().page < 0; });
  EXPECT_EQ(SettingsText("graphics.toml"), "qel_vsync = true\n");
  EXPECT_EQ(Open().page, -1);
  for (int i = 0; i < 10; ++i)
    HubPoll();
  EXPECT_EQ(Entries().hovered, 0) << "the entry that was chosen is lit again";
  (void)again;
}

TEST_F(OptionsStage, BOnThePagePutsItBackAndNothingIsWritten) {
  MovieStage& list = OpenList();
  MovieStage& page = OpenDisplayPage(list);
  for (int i = 0; i < 3; ++i)
    Press(kDown);
  Press(kRight);
  EXPECT_TRUE(FLAGS_qel_vsync_storage_().Load());
  EXPECT_EQ(Press(kB), kB) << "the game leaves its screen on B";
  stage_.SetOnTop(page, 0);
  AddList({"CONTROLS", "VIDEO", "STORAGE", "CREDITS"}, false, 2);
  PollUntil([] { return Open().page < 0; });
  EXPECT_FALSE(FLAGS_qel_vsync_storage_().Load());
  EXPECT_FALSE(std::filesystem::exists(Settings("graphics.toml")));
}

TEST_F(OptionsStage, ThePadRunsOnlyForAConnectedPadOutsideTheCheckCall) {
  MovieStage& list = OpenList();
  List().Highlight(2);
  game_r3_ = 1;  // no pad there
  Press(kDown);
  EXPECT_EQ(Entries().hovered, -1);
  game_r3_ = 0;
  HubPoll(kDown, qel::padpoll::kCheckCallReturn);
  HubPoll(0, qel::padpoll::kCheckCallReturn);
  EXPECT_EQ(Entries().hovered, -1);
  Press(kDown);
  EXPECT_EQ(Entries().hovered, 0);
  (void)list;
}

}  // namespace
