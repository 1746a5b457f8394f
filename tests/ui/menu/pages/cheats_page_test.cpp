// The CHEATS page: the four rows greyed in online co-op, the game speed off its list, and a
// picture of the page.
#include "pages_fixture.h"

namespace {

using namespace pages_test;

class CheatsPageTest : public DebugPagesTest {
 protected:
  void TearDown() override {
    players_.EndNetworkGame();
    DebugPagesTest::TearDown();
  }
};

TEST_F(CheatsPageTest, InOnlineCoopTheFourRowsAreGreyAndKeepTheirValues) {
  FLAGS_qel_game_speed_storage_().Store(2.0);
  players_.StartNetworkGame(2, 0, 1);
  Open(1);
  Menu().focused_row = 3;
  Frames(30);
  const std::vector<int> alphas = LabelAlphas();
  ASSERT_EQ(alphas.size(), 3u);
  for (int alpha : alphas) {
    EXPECT_LT(alpha, 90);
    EXPECT_GT(alpha, 60);
  }
  for (int row = 0; row < 4; ++row) {
    Key(kVkRight, row);
    Key(kVkReturn, row);
  }
  EXPECT_FALSE(FLAGS_qel_god_mode_storage_().Load());
  EXPECT_FALSE(FLAGS_qel_god_partner_storage_().Load());
  EXPECT_FALSE(FLAGS_qel_infinite_ammo_storage_().Load());
  EXPECT_EQ(FLAGS_qel_game_speed_storage_().Load(), 2.0);

  players_.EndNetworkGame();
  Frames(1);
  Key(kVkRight, 0);
  Key(kVkReturn, 1);
  Key(kVkLeft, 2);
  EXPECT_TRUE(FLAGS_qel_god_mode_storage_().Load());
  EXPECT_TRUE(FLAGS_qel_god_partner_storage_().Load());
  EXPECT_TRUE(FLAGS_qel_infinite_ammo_storage_().Load());
  Key(kVkRight, 3);
  EXPECT_EQ(FLAGS_qel_game_speed_storage_().Load(), 4.0);
}

TEST_F(CheatsPageTest, ASpeedOffTheListShowsADashRightGivesTheFirstAndLeftTheLast) {
  Open(1);
  FLAGS_qel_game_speed_storage_().Store(3.0);
  Key(kVkRight, 3);
  EXPECT_DOUBLE_EQ(FLAGS_qel_game_speed_storage_().Load(), 0.1);
  FLAGS_qel_game_speed_storage_().Store(3.0);
  Key(kVkLeft, 3);
  EXPECT_DOUBLE_EQ(FLAGS_qel_game_speed_storage_().Load(), 4.0);
  // Within 0.001 of an option counts as that option.
  FLAGS_qel_game_speed_storage_().Store(0.2505);
  Key(kVkRight, 3);
  EXPECT_DOUBLE_EQ(FLAGS_qel_game_speed_storage_().Load(), 0.5);
}

TEST_F(CheatsPageTest, APictureOfThePageWithGodModeOn) {
  FLAGS_qel_god_mode_storage_().Store(true);
  Open(1);
  Frames(10);
  qel::test::Picture picture;
  if (!PagePicture("debug_cheats", &picture))
    GTEST_SKIP() << "the Direct3D 12 stand-in does not execute draws here";
  // The focused first row's band (y 218 to 265 from x 448): red over the dark page.
  EXPECT_GT(Share(picture, 500, 228, 700, 255, Reddish), 0.5);
  // The rows under it carry none.
  EXPECT_EQ(Share(picture, 500, 285, 700, 305, Reddish), 0.0);
}

}  // namespace
