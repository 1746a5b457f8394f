// Campaign Mode's four items through the real pad-poll hub: the game's pad routine runs, the hub
// calls player one's poll and the keyboard user's poll, the cursor's hover lights an item and
// moves the screen's selection, and a click reaches the game as A on two polls, with the
// guest's registers and stack as they were after every guest call.
#include <cstring>

#include "guest/guest_memory.h"
#include "input/pad_neighbours.h"
#include "input/pad_poll.h"
#include "menus/player_one_poll.h"
#include "menus_fixture.h"

namespace {

using title::fixtures::MovieStage;
using title::fixtures::StageValue;

constexpr char kGroup[] = "_root.screen.mHighlightGroup";

class MenuStageHub : public menus_test::MenuTest {
 protected:
  void SetUp() override {
    MenuTest::SetUp();
    qel::input::PadNeighbours neighbours;
    neighbours.menu_player_one_poll = qel::menumouse::PlayerOnePoll;
    neighbours.menu_on_pad_poll = qel::menumouse::OnPadPoll;
    qel::input::SetPadNeighbours(neighbours);
    title::ScriptBody(qel::padpoll::kPadPollFunction, [](PPCContext& c, uint8_t* b) {
      for (uint32_t i = 0; i < 16; ++i)
        qel::guest::Write8(b, c.r4.u32 + i, 0);
      c.r3.u64 = 0;  // a pad is there
    });
    campaign_ = &AddMovie("VMRScreens.F02_Campaign");
    const char* labels[] = {"Story", "Co-op", "Online", "Extras"};
    for (int32_t i = 0; i < 4; ++i)
      campaign_->AddControl(kGroup, {440, 200 + 80 * i, 840, 260 + 80 * i}, labels[i]);
    campaign_->SetVariable("_root.screen.mCurrentSelection", StageValue::Number(0));
    campaign_->mouse_lag = 2;
  }
  void TearDown() override {
    qel::input::SetPadNeighbours({});
    MenuTest::TearDown();
  }

  // One call of the game's pad routine for user 0 through the port's override; the context's
  // restored part must come back as it went in.
  uint16_t HubPoll() {
    ctx().r3.u64 = 0;
    ctx().r4.u64 = pad_;
    ctx().lr = 0x8276EE60u;
    PPCContext before = ctx();
    sub_82E93980(ctx(), base());
    EXPECT_EQ(std::memcmp(&before, &ctx(), kPPCContextRestoredBytes), 0);
    EXPECT_TRUE(stage_.CanaryIntact());
    campaign_->Poll();
    Advance(16);
    return qel::guest::Read16(base(), pad_ + 4);
  }

  MovieStage* campaign_ = nullptr;
};

TEST_F(MenuStageHub, HoverLightsAnItemAndAClickIsAOnTwoPolls) {
  Cursor(640, 390);  // over item 2
  for (int i = 0; i < 12; ++i)
    EXPECT_EQ(HubPoll(), 0);
  EXPECT_EQ(campaign_->current_control, "_root.screen.mHighlightGroup.mControls.2");
  EXPECT_EQ(campaign_->Variable("_root.screen.mCurrentSelection").number, 2);
  EXPECT_EQ(qel::menumouse::TopMovieName(), "VMRScreens.F02_Campaign");
  EXPECT_TRUE(qel::menumouse::MenuMode());

  Key(1, true);
  EXPECT_EQ(HubPoll(), 0x1000);
  EXPECT_EQ(HubPoll(), 0x1000);
  EXPECT_EQ(HubPoll(), 0);
  Key(1, false);
  EXPECT_EQ(HubPoll(), 0);
  EXPECT_EQ(campaign_->canary_breaks, 0u);
  // Not the split-screen item: the join was asked and the press went to the game.
  EXPECT_FALSE(campaign_->Calls("get _root.screen.mHighlightGroup.mControls.length").empty());
}

}  // namespace
