// The menu movie codec guard: codecs of the menu package's movie textures are not decoded while
// the menu mouse's recent look found no menu on top; decisions are kept per codec until its +4
// word changes, and 257 of them empty the cache.
#include <gtest/gtest.h>
#include <standin/win32_input.h>

#include <string>

#include "base/shared_settings.h"
#include "media/media_neighbours.h"
#include "media_fixture.h"
#include "support/log_lines.h"

QEL_CVAR_SHARED_DECLARE(bool, qel_menu_movies_only_in_menus);

namespace {

uint64_t tick_ms = 5'000'000;
uint64_t Ticks() {
  return tick_ms;
}
bool menu_on_top = false;
uint64_t check_tick = 0;
bool LastTopCheck(uint64_t* tick) {
  *tick = check_tick;
  return menu_on_top;
}

class CodecGuardTest : public media_test::MediaTest {
 protected:
  void SetUp() override {
    MediaTest::SetUp();
    win32_standin::SetTickCountSource(&Ticks);
    qel::media::MediaNeighbours neighbours;
    neighbours.last_top_check = &LastTopCheck;
    qel::media::SetMediaNeighbours(neighbours);
    check_tick = tick_ms - 100;  // the menu mouse looked 100 ms ago
  }
  void TearDown() override {
    win32_standin::SetTickCountSource(nullptr);
    MediaTest::TearDown();
  }
  // Whether the codec's decode step ran.
  bool Decoded(uint32_t codec) {
    const uint32_t before = title::BodyCalls(0x82934B38);
    ctx().r3.u64 = codec;
    sub_82934B38(ctx(), base());
    return title::BodyCalls(0x82934B38) != before;
  }
};

TEST_F(CodecGuardTest, MenuVideosPauseInTheLevelsAndEverythingElseDecodes) {
  qel::test::LogLines log("core");
  const uint32_t menu = media_.AddCodec(1);
  const uint32_t story = media_.AddCodec(1);
  const uint32_t stray = media_.AddCodec(1);
  media_.AddMovieTexture("VMRScreens", "MainMenu_BG", menu);
  media_.AddMovieTexture("Chapter1", "Intro_Movie", story);
  EXPECT_FALSE(Decoded(menu));
  EXPECT_TRUE(Decoded(story));
  EXPECT_TRUE(Decoded(stray));
  EXPECT_TRUE(log.Contains("movie_codec_guard: codec " + [&] {
    char text[16];
    std::snprintf(text, sizeof(text), "%08X", menu);
    return std::string(text);
  }() + " plays VMRScreens.MainMenu_BG: decoded only in the menus"));
  EXPECT_TRUE(log.Contains("plays Chapter1.Intro_Movie"));
  EXPECT_TRUE(log.Contains("plays -.-"));
  // The decision is kept: no second log line.
  log.Clear();
  EXPECT_FALSE(Decoded(menu));
  EXPECT_TRUE(log.Lines().empty());

  // A menu up, or a look older than 250 ms: every codec decodes.
  menu_on_top = true;
  EXPECT_TRUE(Decoded(menu));
  menu_on_top = false;
  check_tick = tick_ms - 251;
  EXPECT_TRUE(Decoded(menu));
  check_tick = tick_ms - 250;
  EXPECT_FALSE(Decoded(menu));
  // The setting off, or no codec: the game's step.
  FLAGS_qel_menu_movies_only_in_menus_storage_().Store(false);
  EXPECT_TRUE(Decoded(menu));
  FLAGS_qel_menu_movies_only_in_menus_storage_().Store(true);
  EXPECT_TRUE(Decoded(0));
}

TEST_F(CodecGuardTest, WithoutTheMenuMouseEveryCodecDecodes) {
  qel::media::SetMediaNeighbours({});
  const uint32_t menu = media_.AddCodec(1);
  media_.AddMovieTexture("VMRScreens", "MainMenu_BG", menu);
  EXPECT_TRUE(Decoded(menu));
}

TEST_F(CodecGuardTest, ChangedStampIsDecidedAgain) {
  qel::test::LogLines log("core");
  const uint32_t codec = media_.AddCodec(1);
  const uint32_t texture = media_.AddMovieTexture("VMRScreens", "MainMenu_BG", codec);
  EXPECT_FALSE(Decoded(codec));
  // The codec now plays another movie texture.
  env_.Write32(texture + 0xDC, 0);
  media_.AddMovieTexture("Chapter2", "Bridge", codec);
  EXPECT_FALSE(Decoded(codec)) << "same stamp, same decision";
  env_.Write32(codec + 4, 2);
  EXPECT_TRUE(Decoded(codec));
  EXPECT_EQ(log.Matching("movie_codec_guard:").size(), 2u);
}

TEST_F(CodecGuardTest, The257thDecisionEmptiesTheCache) {
  qel::test::LogLines log("core");
  const uint32_t first = media_.AddCodec(1);
  media_.AddMovieTexture("VMRScreens", "MainMenu_BG", first);
  EXPECT_FALSE(Decoded(first));
  // Codecs without a texture: 256 more decisions fill the cache to 257 entries.
  const uint32_t codecs = env_.Alloc(257 * 16);
  for (uint32_t i = 0; i < 256; ++i)
    EXPECT_TRUE(Decoded(codecs + 16 * i));
  log.Clear();
  EXPECT_FALSE(Decoded(first));
  EXPECT_TRUE(log.Lines().empty()) << "still held with 257 entries";
  // The next decision empties the cache first: the first codec is decided again after it.
  EXPECT_TRUE(Decoded(codecs + 16 * 256));
  log.Clear();
  EXPECT_FALSE(Decoded(first));
  EXPECT_EQ(log.Matching("movie_codec_guard:").size(), 1u);
}

}  // namespace
