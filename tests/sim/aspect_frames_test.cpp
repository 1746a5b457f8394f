// Frames of the game loop with a 2560x1080 window over the game viewport and two menu movies:
// the viewport is resized once through the game's resize function, its size fields follow the
// session, the movies are refitted to a centred 16:9 area, and with qel_aspect_live off the
// ratio holds until the game takes it again.
#include <array>
#include <bit>
#include <vector>

#include <title/menu_stage.h>

#include "sim/aspect_ratio.h"
#include "sim/sim_neighbours.h"
#include "sim_fixture.h"

namespace {

using Fields = title::fixtures::GameView::Fields;
using Record = title::fixtures::GameView::Record;

constexpr uint32_t kMovieSetter = title::fixtures::MenuStage::kSetViewport;  // slot +80

std::vector<uint32_t> movies;
std::vector<uint32_t> MenuMovies(uint8_t*) {
  return movies;
}

struct ResizeCall {
  uint64_t r3, r4, r5, r6, r7;
  bool operator==(const ResizeCall&) const = default;
};

class AspectFrames : public sim_test::SimTest {
 protected:
  void SetUp() override {
    SimTest::SetUp();
    sim_test::SetClientSize(sim_test::FakeWindow(), 2560, 1080);
    qel::aspect::SetWindow(sim_test::FakeWindowHandle());
    FLAGS_qel_aspect_ratio_storage_().Store("auto");
    FLAGS_qel_aspect_live_storage_().Store(true);
    Record second = title::fixtures::GameView::FullLayout(1280, 720);
    second[8] = 0x1234u;  // words the refit keeps
    second[12] = 0x5678u;
    movies = {stage_.AddMenuMovie("VMRScreens.F01_MainMenu", 1280, 720, 1).view,
              stage_.AddMenuMovie("VMRScreens.F09_Popup", 1280, 720, 1).view};
    view_.SetMovieRecord(movies[1], second);
    qel::sim::SimNeighbours neighbours;
    neighbours.menu_movies = MenuMovies;
    qel::sim::SetSimNeighbours(neighbours);
    // The game's resize writes the viewport's size record; a movie takes the record it is given.
    title::ScriptBody(qel::aspect::kResizeFunction, [this](PPCContext& c, uint8_t*) {
      resizes_.push_back({c.r3.u64, c.r4.u64, c.r5.u64, c.r6.u64, c.r7.u64});
      view_.Resize(c.r3.u32, c.r5.u32, c.r6.u32);
    });
    title::ScriptBody(kMovieSetter, [this](PPCContext& c, uint8_t* b) {
      Record record{};
      for (uint32_t i = 0; i < record.size(); ++i)
        record[i] = env_.Read32(c.r4.u32 + 4 * i);
      (void)b;
      view_.SetMovieRecord(c.r3.u32, record);
      ++movie_sets_;
    });
    // The game makes its viewport inside 0x82D03918.
    title::ScriptBody(0x82D03918, [this](PPCContext& c, uint8_t* b) {
      c.r3.u64 = view_.viewport();
      c.r7.u64 = 1280;
      c.r8.u64 = 720;
      sub_82D036D8(c, b);
    });
    sub_82D03918(ctx(), base());
  }

  void Frame() {
    sim_test::tick_ms += 16;
    sub_8276EB90(ctx(), base());
  }

  std::vector<ResizeCall> resizes_;
  int movie_sets_ = 0;
  title::fixtures::MenuStage stage_{env_, world_};
};

TEST_F(AspectFrames, AWideWindowResizesTheViewportOnceAndRefitsTheMovies) {
  Frame();
  const uint64_t v = view_.viewport();
  ASSERT_EQ(resizes_, (std::vector<ResizeCall>{{v + 4, 0, 1280, 544, 1}}));
  EXPECT_EQ(qel::aspect::RenderWidth(), 1280u);
  EXPECT_EQ(qel::aspect::RenderHeight(), 544u);
  EXPECT_EQ(view_.ViewportFields(), (Fields{1280, 544, 1280, 544, 1280.0f / 544.0f}));
  EXPECT_EQ(movie_sets_, 2);
  for (uint32_t movie : movies) {
    const Record record = view_.MovieRecord(movie);
    EXPECT_EQ(record[0], 1280u);
    EXPECT_EQ(record[1], 544u);
    EXPECT_EQ(record[2], 156u);
    EXPECT_EQ(record[3], 0u);
    EXPECT_EQ(record[4], 967u);
    EXPECT_EQ(record[5], 544u);
  }
  EXPECT_EQ(view_.MovieRecord(movies[1])[8], 0x1234u);
  EXPECT_EQ(view_.MovieRecord(movies[1])[12], 0x5678u);
  EXPECT_EQ(title::BodyCalls(0x8276EB90), 1u);

  // Unchanged frames resize nothing and leave fitted movies alone.
  for (int i = 0; i < 20; ++i)
    Frame();
  EXPECT_EQ(resizes_.size(), 1u);
  EXPECT_EQ(movie_sets_, 2);

  // A movie the game lays out again is refitted within 100 ms.
  view_.SetMovieRecord(movies[0], title::fixtures::GameView::FullLayout(1280, 720));
  Frame();
  Frame();
  Frame();
  Frame();
  Frame();
  Frame();
  Frame();
  EXPECT_EQ(movie_sets_, 3);
  EXPECT_EQ(view_.MovieRecord(movies[0])[4], 967u);
}

TEST_F(AspectFrames, InASessionTheViewportFieldsReadTheConsolesSize) {
  Frame();
  players_.StartNetworkGame(1, 0, 0);
  Frame();
  EXPECT_EQ(view_.ViewportFields(), (Fields{1280, 720, 1280, 720, 16.0f / 9.0f}));
  EXPECT_EQ(qel::aspect::RenderHeight(), 544u) << "the viewport itself stays resized";
  {
    qel::aspect::ScopedViewport draw(base(), 1);
    EXPECT_EQ(view_.ViewportFields(), (Fields{1280, 544, 1280, 544, 1280.0f / 544.0f}));
  }
  players_.EndNetworkGame();
  Frame();
  EXPECT_EQ(view_.ViewportFields(), (Fields{1280, 544, 1280, 544, 1280.0f / 544.0f}));
  EXPECT_EQ(resizes_.size(), 1u);
}

TEST_F(AspectFrames, WithoutLiveUpdatesTheRatioHoldsUntilTheGameTakesItAgain) {
  FLAGS_qel_aspect_live_storage_().Store(false);
  sub_82EB0838(ctx(), base());
  Frame();
  ASSERT_EQ(qel::aspect::RenderHeight(), 544u);
  FLAGS_qel_aspect_ratio_storage_().Store("16:9");
  for (int i = 0; i < 5; ++i)
    Frame();
  EXPECT_EQ(qel::aspect::RenderHeight(), 544u);
  EXPECT_EQ(resizes_.size(), 1u);
  sub_82EB0838(ctx(), base());
  Frame();
  EXPECT_EQ(qel::aspect::RenderHeight(), 720u);
  const uint64_t v = view_.viewport();
  ASSERT_EQ(resizes_.size(), 2u);
  EXPECT_EQ(resizes_[1], (ResizeCall{v + 4, 0, 1280, 720, 1}));
  // Back at 1280x720 the movies fitted for 1280x544 are taken back to the full picture.
  for (uint32_t movie : movies) {
    const Record record = view_.MovieRecord(movie);
    EXPECT_EQ(record[1], 720u);
    EXPECT_EQ(record[4], 1280u);
    EXPECT_EQ(record[2], 0u);
  }
}

TEST_F(AspectFrames, TheGamesFrameSeesThisFramesCoopStateAndRenderSize) {
  players_.StartNetworkGame(2, 0, 1);
  bool coop = false;
  uint32_t height = 0;
  title::ScriptBody(0x8276EB90, [&](PPCContext&, uint8_t*) {
    coop = qel::shared::OnlineCoopActive();
    height = qel::aspect::RenderHeight();
  });
  Frame();
  EXPECT_TRUE(coop);
  EXPECT_EQ(height, 544u);
}

TEST_F(AspectFrames, AViewportWhoseClassWordsChangedIsLeftAlone) {
  env_.Write32(view_.viewport() + 4, 0);
  Frame();
  EXPECT_TRUE(resizes_.empty());
  EXPECT_EQ(qel::aspect::RenderHeight(), 720u);
  EXPECT_EQ(movie_sets_, 0);
}

}  // namespace
