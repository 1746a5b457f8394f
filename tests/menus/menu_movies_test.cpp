// The scan of the live menu movies and the menu state others ask for: which objects count, when
// the object array is walked again, the size and name of a record, the top movie, the wheel
// hand-over and the last top check.
#include <thread>

#include "guest/guest_memory.h"
#include "menus/player_one_poll.h"
#include "menus_fixture.h"

namespace {

using qel::menumouse::MenuMovie;
using qel::menumouse::ScanMenuMovies;

class MenuMovies : public menus_test::MenuTest {};

TEST_F(MenuMovies, OnlyTheClassItselfCountsAndTheListIsWalkedEvery500Ms) {
  title::fixtures::MovieStage& kept = AddMovie("VMRScreens.F01_MainMenu");
  title::fixtures::MovieStage& sub = AddMovie("VMRScreens.F02_Campaign");
  const uint32_t subclass = world_.AddClass("GFxMovieChild", stage_.movie_class());
  env_.Write32(sub.object + 52, subclass);

  std::vector<MenuMovie> movies = ScanMenuMovies(base());
  ASSERT_EQ(movies.size(), 1u);
  EXPECT_EQ(movies[0].object, kept.object);
  EXPECT_EQ(movies[0].movie, kept.view);

  // A movie made after the walk shows up at the next walk, 500 ms after the last.
  title::fixtures::MovieStage& later = AddMovie("VMRScreens.F13_Save");
  Advance(499);
  EXPECT_EQ(ScanMenuMovies(base()).size(), 1u);
  Advance(1);
  movies = ScanMenuMovies(base());
  ASSERT_EQ(movies.size(), 2u);
  EXPECT_EQ(movies[1].object, later.object);
  EXPECT_EQ(qel::menumouse::MenuMovies(base()), (std::vector<uint32_t>{kept.view, later.view}));
}

// Ticks whose low 32 bits wrap between two walks.
uint64_t ue3_ms = 0;
uint64_t Ue3Ticks() {
  return ue3_ms;
}

TEST(MenuMoviesWithoutClass, TheClassIsAskedForAgainAtEveryWalkAlsoAcrossTheWrap) {
  // A world whose classes do not include GFxMovie yet: the game has not loaded it.
  title::fixtures::GuestEnv env;
  title::fixtures::Ue3World world{env};
  ASSERT_TRUE(world.ok());
  world.AddClass("GFxMovieLater", 0);
  qel::ue3::seam::ClearCaches();
  qel::menumouse::seam::ResetAll();
  qel::ue3::seam::SetTickSource(&Ue3Ticks);
  win32_standin::SetTickCountSource(&menus_test::Ticks);
  menus_test::tick_ms = 0x1FFFFFF00ull;  // GetTickCount: 0xFFFFFF00
  EXPECT_TRUE(ScanMenuMovies(env.base()).empty());

  // The class loads; the reflection's own memory of the miss has run out.
  title::fixtures::MenuStage stage{env, world};
  stage.AddMenuMovie("VMRScreens.F01_MainMenu", 1280, 720, 1);
  ue3_ms += 10000;
  menus_test::tick_ms += 499;  // wraps to 0xF3: one short of the next walk
  EXPECT_TRUE(ScanMenuMovies(env.base()).empty());
  menus_test::tick_ms += 1;
  EXPECT_EQ(ScanMenuMovies(env.base()).size(), 1u);

  qel::ue3::seam::SetTickSource(nullptr);
  win32_standin::SetTickCountSource(nullptr);
  qel::ue3::seam::ClearCaches();
  qel::menumouse::seam::ResetAll();
  title::ClearScripts();
}

TEST_F(MenuMovies, SizesNamesAndTheTopMovie) {
  qel::shared::SetRenderSize({1024, 600});
  AddMovie("VMRScreens.F01_MainMenu", 1280, 720, 1);
  AddMovie("VMRScreens.F09_Narrow", 1280, 600, 2);
  title::fixtures::MovieStage& empty = AddMovie("x", 640, 480, 1);
  title::fixtures::MovieStage& one = AddMovie("y", 640, 480, 0);
  title::fixtures::MovieStage& long_name = AddMovie(std::string(199, 'n'), 640, 480, 0);
  env_.Write32(empty.object + 0x7C, 0);
  env_.Write32(one.object + 0x7C, 1);
  (void)long_name;

  std::vector<MenuMovie> movies = ScanMenuMovies(base());
  ASSERT_EQ(movies.size(), 5u);
  EXPECT_EQ(movies[0].width, 1024.0f);  // stored as 1280x720: the render size
  EXPECT_EQ(movies[0].height, 600.0f);
  EXPECT_EQ(movies[1].width, 1280.0f);
  EXPECT_EQ(movies[1].height, 600.0f);
  EXPECT_EQ(movies[2].name, "");
  EXPECT_EQ(movies[3].name, "");
  EXPECT_EQ(movies[4].name, std::string(128, 'n'));  // a count of 200
  EXPECT_EQ(movies[1].on_top, 2);

  // Of the records with on-top byte 1 the last is on top; 2 never is.
  const MenuMovie* top = qel::menumouse::TopMovie(movies);
  ASSERT_NE(top, nullptr);
  EXPECT_EQ(top->object, empty.object);
  stage_.SetOnTop(empty, 2);
  movies = ScanMenuMovies(base());
  top = qel::menumouse::TopMovie(movies);
  ASSERT_NE(top, nullptr);
  EXPECT_EQ(top->name, "VMRScreens.F01_MainMenu");
}

TEST_F(MenuMovies, ARecordWhosePointersFailATestIsSkippedForThatCallOnly) {
  title::fixtures::MovieStage& movie = AddMovie("VMRScreens.F01_MainMenu");
  env_.Write32(movie.object + 0x44, 0x1002);  // below 0x10000
  EXPECT_TRUE(ScanMenuMovies(base()).empty());
  env_.Write32(movie.object + 0x44, movie.record + 2);  // not a multiple of 4
  EXPECT_TRUE(ScanMenuMovies(base()).empty());
  env_.Write32(movie.object + 0x44, movie.record);
  env_.Write32(movie.view, 0x8220F8A4u);  // another view table
  EXPECT_TRUE(ScanMenuMovies(base()).empty());
  env_.Write32(movie.view, title::fixtures::MenuStage::kViewTable);
  EXPECT_EQ(ScanMenuMovies(base()).size(), 1u);
  // A name whose data pointer leads nowhere readable gives an empty name, never a fault.
  env_.Write32(movie.object + 0x78, 0x7FFF0000u);
  std::vector<MenuMovie> movies = ScanMenuMovies(base());
  ASSERT_EQ(movies.size(), 1u);
  EXPECT_EQ(movies[0].name, "");
}

TEST_F(MenuMovies, WheelStepsAndTheStateBeforeTheFirstPoll) {
  EXPECT_FALSE(qel::menumouse::AddWheelStep(true));
  EXPECT_EQ(qel::menumouse::WheelButton(true), 0);
  EXPECT_EQ(qel::menumouse::WheelButton(false), 0);
  uint64_t when = 123;
  EXPECT_FALSE(qel::menumouse::LastTopCheck(&when));
  EXPECT_EQ(when, 0u);
  EXPECT_EQ(qel::menumouse::ShopOwner(), -1);
  EXPECT_EQ(qel::menumouse::TopMovieName(), "");

  qel::menumouse::SetWheelTargets(true, false);
  for (int i = 0; i < 4; ++i)
    EXPECT_TRUE(qel::menumouse::AddWheelStep(true));
  int32_t weapons = 0, zoom = 0;
  qel::menumouse::seam::GetWheelSteps(&weapons, &zoom);
  EXPECT_EQ(weapons, -3);
  bool other_thread = true;
  std::thread([&] { other_thread = qel::menumouse::AddWheelStep(false); }).join();
  EXPECT_FALSE(other_thread);
  qel::menumouse::seam::GetWheelSteps(&weapons, &zoom);
  EXPECT_EQ(weapons, -3);
}

TEST_F(MenuMovies, PlayerOnesPollStoresTheTopCheck) {
  AddMovie("VMRScreens.F01_MainMenu");
  qel::menumouse::PlayerOnePoll(ctx(), base(), pad_);
  uint64_t when = 0;
  EXPECT_TRUE(qel::menumouse::LastTopCheck(&when));
  EXPECT_EQ(when, menus_test::tick_ms);
  EXPECT_EQ(qel::menumouse::TopMovieName(), "VMRScreens.F01_MainMenu");
  // Off the pad-poll thread nothing changes.
  stage_.SetOnTop(*stages_[0], 0);
  std::thread([&] { qel::menumouse::PlayerOnePoll(ctx(), base(), pad_); }).join();
  EXPECT_TRUE(qel::menumouse::LastTopCheck(&when));
  qel::menumouse::PlayerOnePoll(ctx(), base(), pad_);
  EXPECT_FALSE(qel::menumouse::LastTopCheck(&when));
  EXPECT_EQ(qel::menumouse::TopMovieName(), "");
}

}  // namespace
