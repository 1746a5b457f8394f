/*
 * Exercises the replacement of button textures by pictures of the bound keys: recognising a
 * texture by format, size, byte count and hash, building the enlarged picture, and deciding
 * whether keys are shown at all. The fixture registers the hash of a texture drawn here as that of
 * button B, so matching and building run on known pixels. Tick takes in the last input, the
 * setting, the menu mode and the split-screen state; DrawKeys and PictureGeneration are read after
 * it to see the outcome. Finished pictures stay cached by the look of their caps, so the tests
 * tell a fresh build from a cache hit by the log line that only a build writes.
 */
#include "input/keyboard_prompts.h"

#include <gtest/gtest.h>
#include <rex/cvar.h>
#include <rex/ui/keybinds.h>
#include <standin/rex_input.h>
#include <standin/win32_loader.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <tuple>

#include "input/keyboard_prompts_seam.h"
#include "input/pad_neighbours.h"
#include "input/prompts_fixture.h"
#include "input/split_join.h"
#include "support/log_lines.h"
#include "support/temp_dir.h"

namespace {

using prompts_test::PutBlock;
using prompts_test::Rgb565;
using prompts_test::Texture;

constexpr int32_t kButtonB = 3;  // 64 x 64, one round area (12, 14)-(54, 56)

// A dark blue button texture with a red disc where the button is.
Texture ButtonTexture() {
  Texture t = prompts_test::MakeTexture(64, 64, 16384);
  // Sixteen by sixteen blocks of 4 x 4 pixels cover the 64 x 64 texture.
  for (uint32_t by = 0; by < 16; ++by) {
    for (uint32_t bx = 0; bx < 16; ++bx) {
      // The centre (8.25, 8.75) in blocks is pixel (33, 35), the middle of the button's area, and
      // the radius of 4 blocks is 16 pixels, which keeps the disc inside the area's radius of 21.
      float dx = bx + 0.5f - 8.25f, dy = by + 0.5f - 8.75f;
      bool disc = dx * dx + dy * dy < 16;
      PutBlock(t, bx, by, disc ? Rgb565(31, 8, 4) : Rgb565(10, 20, 25), 255);
    }
  }
  return t;
}

class KeyboardPrompts : public ::testing::Test {
 protected:
  void SetUp() override {
    rex::ui::RegisterBind("b", "Q", "test bind", [] {});
    rex::cvar::SetFlagByName("keybind_b", "Q");
    texture_ = ButtonTexture();
    // The hash is taken from the finished bytes, so the texture has to be complete before this
    // call.
    qel::prompts::seam::SetButtonTextureHash(kButtonB, texture_.Hash(16384));
  }

  Texture texture_;
  qel::test::LogLines log_{"core"};
};

TEST_F(KeyboardPrompts, ButtonBBecomesTheBoundKeyOverTheEnlargedTexture) {
  ASSERT_TRUE(qel::prompts::IsButtonTextureShape(20, 64, 64));
  ASSERT_EQ(qel::prompts::MatchButtonTexture(20, 64, 64, texture_.bytes.data(), 16384), kButtonB);
  std::vector<uint8_t> pixels;
  uint32_t width = 0, height = 0;
  ASSERT_TRUE(
      qel::prompts::BuildPicture(kButtonB, texture_.bytes.data(), &pixels, &width, &height));
  ASSERT_EQ(width, 256u);
  ASSERT_EQ(height, 256u);
  ASSERT_EQ(pixels.size(), 256u * 256u * 4u);
  EXPECT_TRUE(log_.Contains("keyboard_prompts: button_b drawn with keys"));
  auto px = [&](int x, int y) { return &pixels[(static_cast<size_t>(y) * 256 + x) * 4]; };
  // The cap square: half side 1.04 r around the area's centre (132, 140), r = 84.
  const float cx = 132, cy = 140, half = 1.04f * 84, side = 2 * half;
  const float reach = half + 0.1f * side;  // with its shadow
  // The skipped square is 210 pixels wide, so 65536 - 44100 = 21436 pixels get compared. The count
  // makes sure that a wrong reach can't leave the loop with nothing to check.
  int outside = 0;
  for (int y = 0; y < 256; ++y) {
    for (int x = 0; x < 256; ++x) {
      if (std::fabs(x + 0.5f - cx) < reach && std::fabs(y + 0.5f - cy) < reach)
        continue;
      ++outside;
      const uint8_t* p = px(x, y);
      // 10/31, 20/63, 25/31 of 255, opaque: the decoded and enlarged background.
      ASSERT_EQ(p[0], 82) << x << "," << y;
      ASSERT_EQ(p[1], 81) << x << "," << y;
      ASSERT_EQ(p[2], 206) << x << "," << y;
      ASSERT_EQ(p[3], 255) << x << "," << y;
    }
  }
  EXPECT_GT(outside, 10000);
  // A light key top with dark ink in its middle, where the red disc was.
  int darkest = 255, lightest = 0;
  for (int y = 110; y < 170; ++y) {
    for (int x = 102; x < 162; ++x) {
      const uint8_t* p = px(x, y);
      // The largest channel is low only when all three are, so a remainder of the disc, with red
      // at 255, can't pass for dark ink.
      int v = std::max({p[0], p[1], p[2]});
      darkest = std::min(darkest, v);
      lightest = std::max(lightest, v);
    }
  }
  EXPECT_LT(darkest, 50);
  EXPECT_GT(lightest, 220);
  // This point is 42 pixels left of the centre, within the disc's enlarged radius of 64. The
  // smallest channel is tested because red alone would be bright there even if the disc still
  // showed.
  const uint8_t* top = px(90, 140);
  EXPECT_GT(std::min({top[0], top[1], top[2]}), 150);  // grey-white, no red left
}

TEST_F(KeyboardPrompts, RecognitionNeedsTheSettingTheSizeTheBytesAndTheHash) {
  // Each of these calls differs from a matching one in a single argument, so each -1 has one
  // cause.
  EXPECT_EQ(qel::prompts::MatchButtonTexture(20, 64, 64, texture_.bytes.data(), 16383), -1);
  EXPECT_EQ(qel::prompts::MatchButtonTexture(19, 64, 64, texture_.bytes.data(), 16384), -1);
  EXPECT_EQ(qel::prompts::MatchButtonTexture(20, 64, 64, nullptr, 16384), -1);
  EXPECT_EQ(qel::prompts::MatchButtonTexture(20, 64, 128, texture_.bytes.data(), 16384), -1);
  EXPECT_FALSE(qel::prompts::IsButtonTextureShape(20, 64, 32));
  texture_.bytes[100] ^= 1;
  EXPECT_EQ(qel::prompts::MatchButtonTexture(20, 64, 64, texture_.bytes.data(), 16384), -1);
  // Flipping the same bit again restores the matching texture, so the refusals below come from the
  // setting alone.
  texture_.bytes[100] ^= 1;
  // No Tick follows: recognition and building must heed the setting at once.
  FLAGS_qel_keyboard_prompts_storage_().Store(false);
  EXPECT_FALSE(qel::prompts::IsButtonTextureShape(20, 64, 64));
  EXPECT_FALSE(qel::prompts::IsButtonTextureShape(20, 1024, 256));
  EXPECT_EQ(qel::prompts::MatchButtonTexture(20, 64, 64, texture_.bytes.data(), 16384), -1);
  std::vector<uint8_t> pixels;
  uint32_t w = 0, h = 0;
  EXPECT_FALSE(qel::prompts::BuildPicture(kButtonB, texture_.bytes.data(), &pixels, &w, &h));
}

TEST_F(KeyboardPrompts, TheFontPagesShareAHashAndAreToldApartByHeight) {
  Texture page = prompts_test::MakeTexture(1024, 512, 524288);
  for (size_t i = 0; i < page.bytes.size(); ++i)
    page.bytes[i] = static_cast<uint8_t>(i * 7 + 3);
  // Only the first 262144 of the page's 524288 bytes are hashed. Both registered pages therefore
  // have the same hash, and just the height, 256 or 512, can choose between 0 and 51.
  uint64_t hash = page.Hash(262144);
  qel::prompts::seam::SetButtonTextureHash(0, hash);
  qel::prompts::seam::SetButtonTextureHash(51, hash);
  EXPECT_EQ(qel::prompts::MatchButtonTexture(20, 1024, 256, page.bytes.data(), 262144), 0);
  EXPECT_EQ(qel::prompts::MatchButtonTexture(20, 1024, 512, page.bytes.data(), 524288), 51);
  // The Russian page's hashed half alone is not enough: building reads the whole base level.
  EXPECT_EQ(qel::prompts::MatchButtonTexture(20, 1024, 512, page.bytes.data(), 262144), -1);
}

TEST_F(KeyboardPrompts, APadAsTheLastInputTurnsThePicturesOffAndRaisesTheGeneration) {
  // This first Tick settles whatever state was there before, so the generation read next is a firm
  // starting point.
  qel::prompts::Tick();
  uint32_t generation = qel::prompts::PictureGeneration();
  EXPECT_TRUE(qel::prompts::DrawKeys());
  auto state = rex_standin::GetInputState();
  state.last_input = 2;
  rex_standin::SetInputState(state);
  qel::prompts::Tick();
  EXPECT_FALSE(qel::prompts::DrawKeys());
  EXPECT_EQ(qel::prompts::PictureGeneration(), generation + 1);
  EXPECT_EQ(qel::prompts::MatchButtonTexture(20, 64, 64, texture_.bytes.data(), 16384), -1);
  // A Tick without a change must leave the generation alone, since each new generation makes the
  // button textures upload again.
  qel::prompts::Tick();
  EXPECT_EQ(qel::prompts::PictureGeneration(), generation + 1);
  state.last_input = 0;
  rex_standin::SetInputState(state);
  qel::prompts::Tick();
  EXPECT_TRUE(qel::prompts::DrawKeys());
  EXPECT_EQ(qel::prompts::PictureGeneration(), generation + 2);
}

// The setting switched off and on again at run time: the texture cache must upload the button
// textures again both times.
TEST_F(KeyboardPrompts, SwitchingTheSettingRaisesTheGeneration) {
  qel::prompts::Tick();
  const uint32_t generation = qel::prompts::PictureGeneration();
  FLAGS_qel_keyboard_prompts_storage_().Store(false);
  qel::prompts::Tick();
  EXPECT_EQ(qel::prompts::PictureGeneration(), generation + 1);
  qel::prompts::Tick();
  EXPECT_EQ(qel::prompts::PictureGeneration(), generation + 1);
  FLAGS_qel_keyboard_prompts_storage_().Store(true);
  qel::prompts::Tick();
  EXPECT_EQ(qel::prompts::PictureGeneration(), generation + 2);
}

// Without the runtime's last-input export key pictures are always wanted outside split-screen.
TEST_F(KeyboardPrompts, WithoutTheLastInputExportKeysAreAlwaysDrawn) {
  win32_standin::HideExport("rex_input_last_input");
  auto state = rex_standin::GetInputState();
  state.last_input = 2;
  rex_standin::SetInputState(state);
  qel::prompts::Tick();
  EXPECT_TRUE(qel::prompts::DrawKeys());
  EXPECT_EQ(qel::prompts::MatchButtonTexture(20, 64, 64, texture_.bytes.data(), 16384), kButtonB);
  // The export has to be visible again for the tests that switch between pad and keys.
  win32_standin::ClearHiddenExports();
}

// Kept at namespace scope so that the lambda handed over as a neighbour needs no capture and still
// sees later changes.
bool menu_mode = false;

TEST_F(KeyboardPrompts, LeavingMenuModeRaisesTheGenerationAndRebuildsWithTheBind) {
  qel::input::PadNeighbours neighbours;
  neighbours.menu_mode = [] { return menu_mode; };
  qel::input::SetPadNeighbours(neighbours);
  std::vector<uint8_t> in_menu, in_play, in_play_again;
  uint32_t w = 0, h = 0;
  // Takes in play mode first, so that entering the menu counts as one change and leaving it as
  // another.
  qel::prompts::Tick();
  menu_mode = true;
  uint32_t generation = qel::prompts::PictureGeneration();
  qel::prompts::Tick();
  EXPECT_EQ(qel::prompts::PictureGeneration(), generation + 1);
  ASSERT_TRUE(qel::prompts::BuildPicture(kButtonB, texture_.bytes.data(), &in_menu, &w, &h));
  menu_mode = false;
  qel::prompts::Tick();
  EXPECT_EQ(qel::prompts::PictureGeneration(), generation + 2);
  ASSERT_TRUE(qel::prompts::BuildPicture(kButtonB, texture_.bytes.data(), &in_play, &w, &h));
  EXPECT_NE(in_menu, in_play);  // "Escape" in the menus, "Q" in play
  // Equal pixels alone wouldn't show a cache hit, because a rebuild gives the same ones; with the
  // log emptied, the absence of the build line does.
  log_.Clear();
  ASSERT_TRUE(qel::prompts::BuildPicture(kButtonB, texture_.bytes.data(), &in_play_again, &w, &h));
  EXPECT_EQ(in_play, in_play_again);
  EXPECT_FALSE(log_.Contains("drawn with keys"));  // from the cache
}

TEST_F(KeyboardPrompts, SplitScreenHalvesFollowTheKeyboardPlayer) {
  float keyboard[4] = {}, other[4] = {};
  EXPECT_FALSE(qel::prompts::KeyboardViewportRects(keyboard, other));
  // Split-screen on through the join: pads 0 and 1.
  qel::split::JoinWindow window;
  // The frames give a time and a mask of pads: none at 0.0, then both (mask 3) at 0.5 and still at
  // 1.2, after which split-screen is active.
  for (auto [t, pads] : {std::pair{0.0, 0u}, {0.5, 3u}, {1.2, 3u}})
    qel::split::JoinWindowFrame(window, {t, pads, 0, false, false});
  ASSERT_TRUE(qel::split::Active());
  auto state = rex_standin::GetInputState();
  state.keyboard_user = 1;
  rex_standin::SetInputState(state);
  ASSERT_TRUE(qel::prompts::KeyboardViewportRects(keyboard, other));
  // The values are left, top, right and bottom as fractions of the screen. Keyboard user 1 is the
  // second player, so the keyboard's half runs from 0.5 to the right edge.
  EXPECT_EQ(std::vector<float>(keyboard, keyboard + 4), (std::vector<float>{0.5f, 0, 1, 1}));
  EXPECT_EQ(std::vector<float>(other, other + 4), (std::vector<float>{0, 0, 0.5f, 1}));
  qel::prompts::Tick();
  EXPECT_TRUE(log_.Contains("keyboard_prompts: split-screen halves on (menu up false)"));
}

}  // namespace

namespace {

// At -1 no shop is open and the last press decides whose keys a menu shows; 0 stands for player 1.
int32_t shop_owner = -1;

TEST_F(KeyboardPrompts, ASplitScreenMenuShowsTheKeysOfItsOwner) {
  qel::input::PadNeighbours neighbours;
  neighbours.menu_mode = [] { return true; };
  neighbours.menu_shop_owner = [] { return shop_owner; };
  qel::input::SetPadNeighbours(neighbours);
  qel::split::JoinWindow window;
  // The keyboard joins first, at 0.5, and pad 1 (mask 2) follows at 0.6, which makes the keyboard
  // user player 0 and the pad player 1.
  for (auto [t, pads, keyboard] :
       {std::tuple{0.0, 0u, false}, {0.5, 0u, true}, {0.6, 2u, false}, {1.3, 2u, false}})
    qel::split::JoinWindowFrame(window, {t, pads, 0, false, keyboard});
  ASSERT_TRUE(qel::split::Active());
  qel::split::NotePress(1);  // the pad player opened the menu
  qel::prompts::Tick();
  EXPECT_FALSE(qel::prompts::DrawKeys());
  EXPECT_TRUE(log_.Contains(
      "keyboard_prompts: split-screen menu opened, last press player 2, keyboard user 0: gamepad"));
  float keyboard[4], other[4];
  EXPECT_FALSE(qel::prompts::KeyboardViewportRects(keyboard, other));  // no halves in menus
  // The owner of a shop overrides the last press, even though the menu stays open and no new press
  // comes.
  shop_owner = 0;
  qel::prompts::Tick();
  EXPECT_TRUE(qel::prompts::DrawKeys());
  EXPECT_TRUE(log_.Contains("keyboard_prompts: the shop is player 1's: keys"));
  log_.Clear();
  // An unchanged owner keeps the keys but must not write the log line again on each Tick.
  qel::prompts::Tick();
  EXPECT_TRUE(qel::prompts::DrawKeys());
  EXPECT_FALSE(log_.Contains("the shop is"));
}

// Pictures are cached by the look of their caps: a bind that gives the same cap is a hit.
TEST_F(KeyboardPrompts, TheActionKeyComesBeforeButtonABind) {
  constexpr int32_t kButtonA = 2;
  // Buttons A and B now share a hash, which does no harm here because BuildPicture is given the
  // button directly and nothing is matched.
  qel::prompts::seam::SetButtonTextureHash(kButtonA, texture_.Hash(16384));
  rex::ui::RegisterBind("a", "Space", "test bind", [] {});
  std::vector<uint8_t> pixels;
  uint32_t w = 0, h = 0;
  struct Row {
    const char* action_key;
    const char* keybind_a;
    bool built;
  };
  // The rows depend on their order, because each leaves its picture in the cache. Row 1 builds the
  // Space cap, which rows 2 and 3 reach through keybind_a once the action key is "none" or empty.
  // Row 4 builds E although keybind_a is Space. Row 5 builds the picture for no key at all, and
  // row 6 finds it cached.
  for (Row row :
       {Row{"Space", "Return", true}, Row{"none", "Space", false}, Row{"", "none , Space", false},
        Row{"E", "Space", true}, Row{"none", "none", true}, Row{"", "", false}}) {
    rex::cvar::SetFlagByName("qel_key_action", row.action_key);
    rex::cvar::SetFlagByName("keybind_a", row.keybind_a);
    log_.Clear();
    ASSERT_TRUE(qel::prompts::BuildPicture(kButtonA, texture_.bytes.data(), &pixels, &w, &h));
    EXPECT_EQ(log_.Contains("button_a drawn with keys"), row.built)
        << row.action_key << " / " << row.keybind_a;
  }
}

}  // namespace
