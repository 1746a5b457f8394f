// The settings pages and the CO-OP page in scripted ImGui frames: the choices' stored texts and
// levels, Render scale's quarters under the mouse and the keys, the rows that Mute and the
// locked frame rate grey, the reset to standard values, the subtitle sizes, the order of
// GAMEPLAY's two files, and the CO-OP page's status line and button label.
#include <title/fixtures.h>
#include <title/game_players.h>
#include <title/ue3_world.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "coop/invite_settings.h"
#include "gpu/renderer_settings.h"
#include "input/keyboard_prompts.h"
#include "media/audio_settings.h"
#include "media/subtitles.h"
#include "settings_fixture.h"
#include "sim/aspect_ratio.h"
#include "sim/field_of_view.h"
#include "sim/frame_rate_settings.h"
#include "sim/post_process.h"
#include "ui/menu/coop_page.h"

namespace {

using namespace settings_test;
using qel::debug::DrawAudioPage;
using qel::debug::DrawDisplayPage;
using qel::debug::DrawGameplayPage;
using qel::debug::DrawGraphicsPage;

// Rows of the pages, in drawing order.
constexpr int kRenderScaleRow = 0, kAspectRow = 1, kUnlockRow = 3, kLimitRow = 4;
constexpr int kAnisotropyRow = 0;
constexpr int kVolumeRow = 0, kMuteRow = 1, kBackgroundRow = 2, kSpeechRow = 3;
constexpr int kSubtitlesRow = 0, kSubtitleSizeRow = 2, kPromptsRow = 5;
// An unfocused row's brightest text vertex: full for a filled tick, 82 % for its label; 38 %
// of those while the row is disabled.
constexpr int kDimmed = 100;

// The guest memory the CO-OP page of a test reads.
const uint8_t*& Base() {
  static const uint8_t* base = nullptr;
  return base;
}

class SettingsPagesTest : public SettingsTest {};

TEST_F(SettingsPagesTest, TheAspectChoiceStoresItsTextAndShowsAutoForAnyOtherText) {
  struct Case {
    const char* stored;
    int step;
    const char* result;
  };
  // Right from Auto is 16:10, Left from it 21:9: a text that is not exactly one of the three
  // stands for Auto.
  for (Case c : {Case{"auto", 1, "16:10"}, Case{"16:10 ", 1, "16:10"}, Case{"16:9 ", -1, "21:9"},
                 Case{"16:10", 1, "16:9"}, Case{"AUTO", 1, "16:10"}, Case{"21:9", 1, "auto"}}) {
    SCOPED_TRACE(c.stored);
    FLAGS_qel_aspect_ratio_storage_().Store(c.stored);
    Key(&DrawDisplayPage, kAspectRow, c.step);
    EXPECT_EQ(FLAGS_qel_aspect_ratio_storage_().Load(), c.result);
    EXPECT_EQ(SettingsText("graphics.toml"),
              std::string("qel_aspect_ratio = \"") + c.result + "\"\n");
  }
  EXPECT_EQ(qel::debug::AspectIndex("16:9"), 2);
  EXPECT_EQ(qel::debug::AspectIndex("16:9 "), 0);
  EXPECT_EQ(qel::debug::AspectIndex("21:9"), 3);
}

TEST_F(SettingsPagesTest, AnisotropySixShowsFourTimesAndGameStoresZero) {
  for (auto [level, index] : {std::pair{0, 0},
                              {1, 0},
                              {2, 1},
                              {3, 1},
                              {4, 2},
                              {6, 2},
                              {7, 2},
                              {8, 3},
                              {15, 3},
                              {16, 4},
                              {64, 4},
                              {-3, 0}})
    EXPECT_EQ(qel::debug::AnisotropyIndex(level), index) << level;
  FLAGS_qel_anisotropy_storage_().Store(6);
  Key(&DrawGraphicsPage, kAnisotropyRow, 1);
  EXPECT_EQ(FLAGS_qel_anisotropy_storage_().Load(), 8);
  FLAGS_qel_anisotropy_storage_().Store(6);
  Key(&DrawGraphicsPage, kAnisotropyRow, -1);
  EXPECT_EQ(FLAGS_qel_anisotropy_storage_().Load(), 2);
  Key(&DrawGraphicsPage, kAnisotropyRow, -1);
  EXPECT_EQ(FLAGS_qel_anisotropy_storage_().Load(), 0);
  EXPECT_EQ(SettingsText("graphics.toml"), "qel_anisotropy = 0\n");
}

TEST_F(SettingsPagesTest, RenderScaleKeepsQuartersUnderTheMouseAndTheKeysVisitEveryOne) {
  auto& scale = FLAGS_qel_native_gpu_resolution_scale_storage_();
  const float row = RowTops({{"RENDER RESOLUTION", 1}})[0];
  scale.Store(1.0);
  Drag(&DrawDisplayPage, row, 2.6, 1.0, 4.0);
  EXPECT_EQ(scale.Load(), 2.5);
  Drag(&DrawDisplayPage, row, 2.63, 1.0, 4.0);
  EXPECT_EQ(scale.Load(), 2.75);
  EXPECT_EQ(SettingsText("graphics.toml"), "qel_native_gpu_resolution_scale = 2.75\n");

  // Right from 1.00 to 4.00 in twelve presses, Left back in twelve, one quarter each; the
  // meter's own grid of 0.2 would stick at 1.50, 2.50 and 3.50.
  scale.Store(1.0);
  for (int press = 1; press <= 12; ++press) {
    Key(&DrawDisplayPage, kRenderScaleRow, 1);
    EXPECT_EQ(scale.Load(), 1.0 + 0.25 * press) << "press " << press;
  }
  Key(&DrawDisplayPage, kRenderScaleRow, 1);
  EXPECT_EQ(scale.Load(), 4.0);
  for (int press = 1; press <= 12; ++press) {
    Key(&DrawDisplayPage, kRenderScaleRow, -1);
    EXPECT_EQ(scale.Load(), 4.0 - 0.25 * press) << "press " << press;
  }
  Key(&DrawDisplayPage, kRenderScaleRow, -1);
  EXPECT_EQ(scale.Load(), 1.0);
  EXPECT_EQ(SettingsText("graphics.toml"), "qel_native_gpu_resolution_scale = 1.00\n");
}

TEST_F(SettingsPagesTest, MuteGreysTheVolumeRowsFromTheNextFrame) {
  auto& mute = FLAGS_qel_audio_mute_storage_();
  auto& volume = FLAGS_qel_volume_storage_();
  auto& background = FLAGS_qel_audio_background_mute_storage_();
  auto& speech = FLAGS_qel_volume_speech_storage_();
  mute.Store(false);
  background.Store(false);
  volume.Store(0.8);
  speech.Store(0.8);
  const std::vector<float> rows = RowTops({{"VOLUME", 3}, {"CHANNELS", 3}});

  // Mute switched on: the rows below it keep their look in that frame, dim from the next.
  Key(&DrawAudioPage, kMuteRow, 0);
  ASSERT_TRUE(mute.Load());
  EXPECT_GT(TextAlphaInRow(rows[kSpeechRow]), kDimmed);
  Frame(&DrawAudioPage);
  for (int row : {kVolumeRow, kBackgroundRow, kSpeechRow, kSpeechRow + 1, kSpeechRow + 2})
    EXPECT_LT(TextAlphaInRow(rows[static_cast<size_t>(row)]), kDimmed) << "row " << row;

  // Greyed rows take no key.
  Key(&DrawAudioPage, kVolumeRow, -1);
  Key(&DrawAudioPage, kBackgroundRow, 0);
  Key(&DrawAudioPage, kSpeechRow, 1);
  EXPECT_EQ(volume.Load(), 0.8);
  EXPECT_FALSE(background.Load());
  EXPECT_EQ(speech.Load(), 0.8);

  // Mute switched off: still grey in that frame, active from the next (Sound effects, a row
  // that never had the focus, so its colours carry no highlight).
  Key(&DrawAudioPage, kMuteRow, 0);
  ASSERT_FALSE(mute.Load());
  EXPECT_LT(TextAlphaInRow(rows[kSpeechRow + 1]), kDimmed);
  Frame(&DrawAudioPage);
  EXPECT_GT(TextAlphaInRow(rows[kSpeechRow + 1]), kDimmed);
  Key(&DrawAudioPage, kSpeechRow, 1);
  EXPECT_NEAR(speech.Load(), 0.85, 1e-12);
  EXPECT_EQ(SettingsText("audio.toml"), "qel_audio_mute = false\nqel_volume_speech = 0.85\n");
}

TEST_F(SettingsPagesTest, YResetsGraphicsAndWritesWhatDifferedButDoesNothingOnDisplayOrGameplay) {
  FLAGS_qel_anisotropy_storage_().Store(8);
  FLAGS_qel_sharpen_storage_().Store(0.5);
  FLAGS_qel_brightness_storage_().Store(1.0);
  FLAGS_qel_contrast_storage_().Store(1.0);
  FLAGS_qel_saturation_storage_().Store(1.0);
  FLAGS_qel_antialiasing_storage_().Store(2);
  FLAGS_qel_ambient_occlusion_storage_().Store(0);
  FLAGS_qel_depth_of_field_storage_().Store(false);
  FLAGS_qel_motion_blur_storage_().Store(1.0);
  FLAGS_qel_fov_storage_().Store(90.0);
  state_.reset_to_standard = true;
  Frame(&DrawGraphicsPage);
  EXPECT_TRUE(state_.page_offers_reset);
  EXPECT_EQ(FLAGS_qel_anisotropy_storage_().Load(), 0);
  EXPECT_EQ(FLAGS_qel_sharpen_storage_().Load(), 0.0);
  EXPECT_EQ(FLAGS_qel_antialiasing_storage_().Load(), 1);
  EXPECT_TRUE(FLAGS_qel_depth_of_field_storage_().Load());
  EXPECT_EQ(FLAGS_qel_fov_storage_().Load(), 70.0);
  EXPECT_EQ(SettingsText("graphics.toml"),
            "qel_anisotropy = 0\nqel_sharpen = 0.00\nqel_antialiasing = 1\n"
            "qel_depth_of_field = true\nqel_fov = 70.00\n");

  std::filesystem::remove(Settings("graphics.toml"));
  FLAGS_qel_fps_target_storage_().Store(144);
  FLAGS_qel_subtitles_storage_().Store(false);
  for (Page page : {&DrawDisplayPage, &DrawGameplayPage}) {
    state_.reset_to_standard = true;
    Frame(page);
    EXPECT_FALSE(state_.page_offers_reset) << "no STANDARD hint";
  }
  EXPECT_EQ(FLAGS_qel_fps_target_storage_().Load(), 144);
  EXPECT_FALSE(FLAGS_qel_subtitles_storage_().Load());
  EXPECT_FALSE(std::filesystem::exists(Settings("graphics.toml")));
  EXPECT_FALSE(std::filesystem::exists(Settings("audio.toml")));
}

TEST_F(SettingsPagesTest, TheSubtitleSizeIsTheNearestOfThreeWithTiesToTheSmaller) {
  for (auto [scale, index] :
       {std::pair{0.9, 0}, {1.15, 1}, {1.16, 2}, {0.5, 0}, {1.0, 1}, {2.0, 2}})
    EXPECT_EQ(qel::debug::SubtitleSizeIndex(scale), index) << scale;
  FLAGS_qel_subtitles_storage_().Store(true);
  FLAGS_qel_subtitles_scale_storage_().Store(0.9);  // Small: Right gives Medium
  Key(&DrawGameplayPage, kSubtitleSizeRow, 1);
  EXPECT_EQ(FLAGS_qel_subtitles_scale_storage_().Load(), 1.0);
  FLAGS_qel_subtitles_scale_storage_().Store(1.16);  // Large: Right wraps to Small
  Key(&DrawGameplayPage, kSubtitleSizeRow, 1);
  EXPECT_EQ(FLAGS_qel_subtitles_scale_storage_().Load(), 0.8);
  // Without subtitles the row is grey and keeps its value.
  FLAGS_qel_subtitles_storage_().Store(false);
  Key(&DrawGameplayPage, kSubtitleSizeRow, 1);
  EXPECT_EQ(FLAGS_qel_subtitles_scale_storage_().Load(), 0.8);
}

TEST_F(SettingsPagesTest, TheFpsLimitIsGreyWhileLockedAndActiveInTheFrameItIsUnlocked) {
  FLAGS_qel_fps_unlock_storage_().Store(false);
  FLAGS_qel_fps_target_storage_().Store(60);
  const std::vector<float> rows =
      RowTops({{"RENDER RESOLUTION", 1}, {"DISPLAY", 1}, {"FRAME RATE", 4}});
  // The limit row has not had the focus yet, so its colours carry no highlight.
  Frame(&DrawDisplayPage);
  EXPECT_LT(TextAlphaInRow(rows[kLimitRow]), kDimmed);
  Key(&DrawDisplayPage, kUnlockRow, 0);
  EXPECT_TRUE(FLAGS_qel_fps_unlock_storage_().Load());
  EXPECT_GT(TextAlphaInRow(rows[kLimitRow]), kDimmed) << "in the same frame";
  Key(&DrawDisplayPage, kLimitRow, 1);
  EXPECT_EQ(FLAGS_qel_fps_target_storage_().Load(), 80);
  EXPECT_EQ(SettingsText("graphics.toml"), "qel_fps_unlock = true\nqel_fps_target = 80\n");
  // Locked again: the limit takes no key.
  Key(&DrawDisplayPage, kUnlockRow, 0);
  Key(&DrawDisplayPage, kLimitRow, 1);
  EXPECT_EQ(FLAGS_qel_fps_target_storage_().Load(), 80);
}

TEST_F(SettingsPagesTest, GameplayWritesTheMappingFileBeforeTheAudioFile) {
  FLAGS_qel_subtitles_storage_().Store(false);
  FLAGS_qel_keyboard_prompts_storage_().Store(false);
  const float prompts = RowTops(
      {{"SUBTITLES", 3}, {"ACHIEVEMENT NOTICES", 2}, {"CONTROLS AND CUTSCENES", 2}})[kPromptsRow];
  // One frame changes a row of each file: the key on Subtitles, a click on Keyboard prompts.
  // With the settings mutex held both writes fail, and their warnings tell their order.
  ImGuiIO& io = ImGui::GetIO();
  io.MousePos = ImVec2(700.0f, prompts + 27.0f);
  Frame(&DrawGameplayPage);
  io.MouseDown[0] = true;
  Frame(&DrawGameplayPage);
  io.MouseDown[0] = false;
  {
    std::atomic<bool> held{false}, release{false};
    std::thread holder([&] {
      HANDLE mutex = CreateMutexW(nullptr, FALSE, L"Local\\TARNGameSettings");
      WaitForSingleObject(mutex, INFINITE);
      held = true;
      while (!release)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      ReleaseMutex(mutex);
      CloseHandle(mutex);
    });
    while (!held)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    Key(&DrawGameplayPage, kSubtitlesRow, 0);
    release = true;
    holder.join();
  }
  EXPECT_TRUE(FLAGS_qel_subtitles_storage_().Load());
  EXPECT_TRUE(FLAGS_qel_keyboard_prompts_storage_().Load());
  const auto warnings = log_.Matching("could not be saved");
  ASSERT_EQ(warnings.size(), 2u);
  EXPECT_NE(warnings[0].text.find("mapping.toml"), std::string::npos);
  EXPECT_NE(warnings[1].text.find("audio.toml"), std::string::npos);
  // An unchanged frame leaves them waiting; the menu's close writes both.
  Frame(&DrawGameplayPage);
  EXPECT_FALSE(std::filesystem::exists(Settings("mapping.toml")));
  qel::debug::RetryUnsavedMenuSettings();
  EXPECT_EQ(SettingsText("mapping.toml"), "qel_keyboard_prompts = true\n");
  EXPECT_EQ(SettingsText("audio.toml"), "qel_subtitles = true\n");
}

TEST_F(SettingsPagesTest, TheCoopPageShowsTheSessionAndNamesThePlayersKey) {
  FLAGS_qel_players_key_storage_().Store("");
  EXPECT_EQ(qel::debug::PlayersButtonLabel(), "Players window");
  FLAGS_qel_players_key_storage_().Store("F8");
  EXPECT_EQ(qel::debug::PlayersButtonLabel(), "Players window  (F8)");

  title::fixtures::GuestEnv env;
  ASSERT_TRUE(env.ok());
  title::fixtures::Ue3World world(env);
  title::fixtures::GamePlayers players(env, world);
  ASSERT_TRUE(players.ok());
  const uint8_t* base = env.base();
  auto page = [](qel::debug::MenuState& state, ImVec2 min, ImVec2 max) {
    qel::debug::DrawCoopPage(state, min, max, Base());
  };
  Base() = base;
  // The status line's colour: green for a partner, muted otherwise.
  auto coloured = [](ImU32 rgb) {
    const ImDrawData* data = ImGui::GetDrawData();
    for (int i = 0; data && i < data->CmdListsCount; ++i) {
      for (const ImDrawVert& v : data->CmdLists[i]->VtxBuffer) {
        if ((v.col & 0x00FFFFFFu) == (rgb & 0x00FFFFFFu))
          return true;
      }
    }
    return false;
  };
  const ImU32 green = IM_COL32(0x78, 0xC8, 0x8C, 0xFF);
  const ImU32 muted = IM_COL32(0xA8, 0x8C, 0x86, 0xFF);

  Frame(page);
  EXPECT_EQ(qel::debug::SessionPlayerCount(base), 0u);
  EXPECT_STREQ(qel::debug::CoopStatusText(0), "not in an online game");
  EXPECT_TRUE(coloured(muted));
  EXPECT_FALSE(coloured(green));

  players.StartNetworkGame(2, 0, 1);
  Frame(page);
  EXPECT_EQ(qel::debug::SessionPlayerCount(base), 2u);
  EXPECT_STREQ(qel::debug::CoopStatusText(2), "online co-op, the partner is connected");
  EXPECT_TRUE(coloured(green));

  players.SetSessionCount(1);
  Frame(page);
  EXPECT_EQ(qel::debug::SessionPlayerCount(base), 1u);
  EXPECT_STREQ(qel::debug::CoopStatusText(1), "lobby: you host the game and wait for the partner");
  EXPECT_TRUE(coloured(muted));
  EXPECT_FALSE(coloured(green));
  players.EndNetworkGame();
  Base() = nullptr;
}

}  // namespace
