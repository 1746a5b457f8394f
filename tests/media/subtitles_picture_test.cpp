// What the subtitles look like over a 1920x1080 game window: a voice line and a long movie line
// drawn by the overlay host through two frame ends of the renderer, both overlay frames
// rasterised on the CPU and written as PNG (kept in QEL_OVERLAY_PICTURES when that names a
// folder), and the text's light pixels measured.
#include <gtest/gtest.h>
#include <rex/ui/window.h>
#include <rex/ui/windowed_app_context.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "gpu/renderer/overlay_drawer.h"
#include "guest/guest_memory.h"
#include "media/subtitle_table.h"
#include "media/subtitles.h"
#include "media_fixture.h"
#include "support/overlay_raster.h"
#include "ui/menu/perf_overlay.h"
#include "ui/overlay_host.h"
#include "ui/overlay_neighbours.h"

namespace {

constexpr uint32_t kGameColour = 0x203040;

// The text colour (0xFFDCECF2: red 242, green 236, blue 220) where it is drawn whole.
bool Light(uint32_t rgb) {
  const int r = static_cast<int>(rgb >> 16), g = static_cast<int>((rgb >> 8) & 0xFF),
            b = static_cast<int>(rgb & 0xFF);
  return r > 225 && g > 220 && b > 200;
}

struct Box {
  int x0 = INT_MAX, y0 = INT_MAX, x1 = -1, y1 = -1;
  void Add(int x, int y) {
    x0 = std::min(x0, x);
    y0 = std::min(y0, y);
    x1 = std::max(x1, x);
    y1 = std::max(y1, y);
  }
  bool empty() const { return x1 < 0; }
};

Box LightBox(const qel::test::Picture& picture, int y_from, int y_to) {
  Box box;
  for (int y = y_from; y < y_to; ++y) {
    for (int x = 0; x < static_cast<int>(picture.width); ++x) {
      if (Light(picture.Rgb(static_cast<uint32_t>(x), static_cast<uint32_t>(y))))
        box.Add(x, y);
    }
  }
  return box;
}

class SubtitlesPictureTest : public media_test::MediaTest {
 protected:
  void SetUp() override {
    MediaTest::SetUp();
    setenv("REX_STANDIN_EXECUTABLE_FOLDER", folder_.path().c_str(), 1);
    setenv("REX_VIDEO_DRIVER", "offscreen", 1);
    context_ = std::make_unique<rex::ui::SDLWindowedAppContext>();
    ASSERT_TRUE(context_->Initialize());
    window_ = rex::ui::Window::Create(*context_, "game", 1920, 1080);
    ASSERT_NE(window_, nullptr);
    ASSERT_TRUE(window_->Open());
    qel::perf::OverlayNeighbours neighbours;
    neighbours.load_overlay_fonts = qel::perf::LoadOverlayFonts;
    neighbours.subtitles_need_draw = qel::subtitles::NeedsDraw;
    neighbours.draw_subtitles = qel::subtitles::Draw;
    qel::perf::SetOverlayNeighbours(neighbours);
    qel::perf::Attach(window_.get(), nullptr);
  }
  void TearDown() override {
    unsetenv("REX_STANDIN_EXECUTABLE_FOLDER");
    MediaTest::TearDown();
  }
  void FrameEnd() {
    qel::perf::OnFrame();
    context_->ExecutePendingFunctionsFromUIThread();
  }
  // Both overlay frames drawn over the game's colour into one picture, and written out.
  qel::test::Picture Picture(const std::string& name) {
    qel::test::Picture picture(1920, 1080, kGameColour);
    qel::gpu::overlay::DrawFrames(
        [&](const qel::gpu::overlay::Frame& frame, const qel::gpu::overlay::TextureMap& textures) {
          qel::test::RasteriseFrame(frame, textures, &picture);
        });
    std::filesystem::path folder = folder_.path();
    if (const char* keep = std::getenv("QEL_OVERLAY_PICTURES"))
      folder = keep;
    EXPECT_TRUE(qel::test::WritePng(picture, (folder / name).string()));
    return picture;
  }

  std::unique_ptr<rex::ui::SDLWindowedAppContext> context_;
  std::unique_ptr<rex::ui::Window> window_;
};

TEST_F(SubtitlesPictureTest, VoiceLineIsCentredAboveTheBottomEdgeAndLongLinesWrap) {
  const uint32_t sound = media_.AddSound("picture");
  const uint64_t key = qel::subtitles::Fnv1a64(qel::guest::HostAddress(base(), sound), 15);
  char line[64];
  std::snprintf(line, sizeof(line), "line\t%016llx\t3\t", static_cast<unsigned long long>(key));
  const std::string long_text =
      "This movie line is long enough that it cannot stay on one line at this size, so the "
      "drawing wraps it onto a second line";
  qel::test::WriteFile(folder_ / "subtitles" / "en.tsv",
                       std::string(line) + "Hold the bridge\nLong.bik\t0\t60\t" + long_text + "\n");

  ctx().r3.u64 = sound;
  ctx().r4.u64 = 15;
  sub_8313EA18(ctx(), base());
  media_test::Advance(media_test::kSecond);
  FrameEnd();
  FrameEnd();
  const qel::test::Picture voice = Picture("subtitles_voice.png");
  const Box box = LightBox(voice, 0, 1080);
  ASSERT_FALSE(box.empty());
  const double centre = (box.x0 + box.x1) / 2.0;
  EXPECT_NEAR(centre, 960.0, 4.0);
  // One line of 34 px ends at 0.86 of the height: its glyphs lie in the line above that edge.
  const double bottom = 0.86 * 1080;
  EXPECT_LE(box.y1, bottom);
  EXPECT_GE(box.y1, bottom - 1.08 * 34);
  EXPECT_GE(box.y0, bottom - 1.08 * 34 - 2);
  EXPECT_LT(box.x1 - box.x0, 600);

  // A movie line drawn below the voice line, wrapped at 34 x 34 = 1156 px.
  const title::fixtures::MediaObjects::Movie movie = media_.AddMoviePlayer(3000);
  const uint32_t name = env_.Alloc(64);
  title::fixtures::WriteString(base(), name, "Long.bik");
  ctx().r3.u64 = movie.player;
  ctx().r5.u64 = name;
  sub_82BF1E60(ctx(), base());
  media_.SetFrame(movie, 31);  // 1 s in
  FrameEnd();
  FrameEnd();
  const qel::test::Picture both = Picture("subtitles_movie.png");
  const Box all = LightBox(both, 0, 1080);
  ASSERT_FALSE(all.empty());
  EXPECT_LE(all.y1, bottom);
  const int movie_height = static_cast<int>(2 * 1.08 * 34);
  const Box movie_box = LightBox(both, static_cast<int>(bottom) - movie_height, 1080);
  EXPECT_LE(movie_box.x1 - movie_box.x0, 1156);
  EXPECT_GT(movie_box.x1 - movie_box.x0, 800);
  EXPECT_NEAR((movie_box.x0 + movie_box.x1) / 2.0, 960.0, 40.0);
  // The voice line moved up above the two lines of the movie's block and the gap.
  const Box voice_now = LightBox(both, 0, static_cast<int>(bottom) - movie_height - 4);
  ASSERT_FALSE(voice_now.empty());
  EXPECT_LE(voice_now.y1, bottom - movie_height - 0.3 * 34 + 2);
  EXPECT_NEAR((voice_now.x0 + voice_now.x1) / 2.0, 960.0, 4.0);
}

}  // namespace
