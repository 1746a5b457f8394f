// The unlock notice on ImGui time: one notice after another, each 6.2 s from its first frame
// with one chime, nothing drawn in the frame an entry expires, the banner's width, and the test
// notice's walk over the achievements shown while locked.
#include <gtest/gtest.h>
#include <rex/kernel_state.h>
#include <rex/runtime.h>
#include <rex/ui/imgui_compat.h>
#include <standin/win32_sound.h>
#include <tarnrecomp_pch.h>

#include <algorithm>
#include <string>
#include <vector>

#include "media/achievement_chime.h"
#include "media/achievements.h"
#include "media/audio_settings.h"
#include "ui/ui_kit.h"

namespace {

class NoticeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    context_ = ImGui::CreateContext();
    ImGui::GetIO().IniFilename = nullptr;
    ImGui::GetIO().Fonts->AddFontDefault();
    unsigned char* pixels = nullptr;
    int width = 0, height = 0;
    ImGui::GetIO().Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
    FLAGS_qel_achievement_notices_storage_().Store(true);
    FLAGS_qel_achievement_sound_storage_().Store(0.4);
    FLAGS_qel_audio_mute_storage_().Store(false);
    FLAGS_qel_volume_storage_().Store(1.0);
    Drain();
    win32_standin::TakeSoundCalls();
  }
  void TearDown() override {
    Drain();
    ImGui::DestroyContext(context_);
  }

  struct Drawn {
    bool more = false;
    int vertices = 0;
    float left = 0, right = 0;  // the horizontal extent of what was drawn
  };
  // One 1920 x 1080 frame dt seconds after the last, with the notice's draw.
  Drawn Frame(double dt) {
    ImGui::GetIO().DisplaySize = ImVec2(display_width_, 1080.0f);
    ImGui::GetIO().DeltaTime = static_cast<float>(dt);
    ImGui::NewFrame();
    Drawn drawn;
    drawn.more = qel::ach::DrawUnlockNotice();
    ImDrawList* list = ImGui::GetForegroundDrawList();
    drawn.vertices = list->VtxBuffer.Size;
    drawn.left = 1e9f;
    drawn.right = -1e9f;
    for (const ImDrawVert& v : list->VtxBuffer) {
      drawn.left = std::min(drawn.left, v.pos.x);
      drawn.right = std::max(drawn.right, v.pos.x);
    }
    ImGui::EndFrame();
    return drawn;
  }
  // Shows whatever is queued until the queue is empty.
  void Drain() {
    for (int i = 0; i < 10000 && qel::ach::DrawUnlockNotice();) {
      ImGui::GetIO().DisplaySize = ImVec2(1920.0f, 1080.0f);
      ImGui::GetIO().DeltaTime = 1.0f;
      ImGui::NewFrame();
      ++i;
      ImGui::EndFrame();
    }
  }
  static rex::system::AchievementInfo Achievement(uint32_t id, std::string name,
                                                  uint32_t flags = 8) {
    rex::system::AchievementInfo a;
    a.id = id;
    a.name = std::move(name);
    a.gamerscore = 20;
    a.flags = flags;
    return a;
  }
  // The banner's drawn width at f seconds into a notice of that name.
  float WidthAt(const std::string& name, double f) {
    qel::ach::QueueUnlockNotice(Achievement(1, name));
    Frame(0.01);  // the first frame
    const Drawn at = Frame(f);
    Drain();
    return at.right - at.left;
  }

  ImGuiContext* context_ = nullptr;
  float display_width_ = 1920.0f;
};

TEST_F(NoticeTest, ThreeUnlocksShowOneAfterAnotherEachWithItsChime) {
  for (uint32_t id : {1u, 2u, 3u})
    qel::ach::QueueUnlockNotice(Achievement(id, "Name " + std::to_string(id)));
  for (int notice = 0; notice < 3; ++notice) {
    SCOPED_TRACE(notice);
    // The first frame starts the entry's clock (and draws at opacity 0).
    EXPECT_TRUE(Frame(1.0 / 60.0).more);
    const auto calls = win32_standin::TakeSoundCalls();
    EXPECT_EQ(std::count_if(calls.begin(), calls.end(), [](const auto& c) { return !c.stop; }), 1);
    // 6.19 s into the entry it still draws; at 6.2 s it goes and that frame draws nothing.
    EXPECT_GT(Frame(0.5).vertices, 0);
    Drawn late = Frame(5.69);
    EXPECT_TRUE(late.more);
    EXPECT_GT(late.vertices, 0);
    Drawn gone = Frame(0.011);
    EXPECT_EQ(gone.vertices, 0);
    EXPECT_EQ(gone.more, notice < 2);
    EXPECT_TRUE(win32_standin::TakeSoundCalls().empty());
  }
  EXPECT_FALSE(Frame(0.1).more);
}

TEST_F(NoticeTest, OffShowsAndPlaysNothing) {
  FLAGS_qel_achievement_notices_storage_().Store(false);
  qel::ach::QueueUnlockNotice(Achievement(1, "Quiet"));
  const Drawn drawn = Frame(0.1);
  EXPECT_FALSE(drawn.more);
  EXPECT_EQ(drawn.vertices, 0);
  EXPECT_TRUE(win32_standin::TakeSoundCalls().empty());
}

TEST_F(NoticeTest, TheBannerOpensFromItsHeightAndLongNamesAreCut) {
  // s is 1 at 1080: H = 72, and the shadow grows it by 12 on each side.
  Frame(0.01);  // the kit measures in the fonts of a frame
  const float title = qel::ui::TrackedTextSize(1, "ACHIEVEMENT UNLOCKED").x;
  const float name = qel::ui::TextSize(2, "Short").x, points = qel::ui::TextSize(2, "20G").x;
  const float target = std::max(380.0f, 72.0f + std::max(title, name + points + 10.0f) + 34.0f);
  // W = H + opening x (target - H), the opening EaseOutCubic((f - 0.4) x 2).
  EXPECT_NEAR(WidthAt("Short", 0.42), 72.0f + 0.115264f * (target - 72.0f) + 24.0f, 3.0f);
  EXPECT_NEAR(WidthAt("Short", 2.0), target + 24.0f, 3.0f);
  // A very long name opens to 0.7 of the viewport.
  EXPECT_NEAR(WidthAt(std::string(150, 'W'), 2.0), 0.7f * 1920.0f + 24.0f, 3.0f);
  // On a wide screen: a 200-byte name is shown as its first 159 bytes.
  display_width_ = 6000.0f;
  const std::string dots200(200, '.'), dots159(159, '.'), dots158(158, '.');
  const float cut = WidthAt(dots200, 2.0);
  EXPECT_EQ(cut, WidthAt(dots159, 2.0));
  EXPECT_GT(cut, WidthAt(dots158, 2.0));
}

TEST_F(NoticeTest, TestNoticeWalksTheAchievementsShownWhileLocked) {
  rex::Runtime runtime;
  ASSERT_TRUE(runtime.SetupGuest(PPCImageConfig));
  auto* manager = runtime.kernel_state()->achievement_manager();
  // The names tell the notices apart by the banner's width.
  const std::string wide(60, 'W');
  manager->ReplaceAchievements(
      {Achievement(1, "A"), Achievement(2, wide + "secret", 0), Achievement(3, wide)});
  std::vector<bool> wide_banner;
  for (int i = 0; i < 3; ++i) {
    qel::ach::TestNotice();
    Frame(0.01);
    const Drawn drawn = Frame(2.0);
    wide_banner.push_back(drawn.right - drawn.left > 500.0f);
    Drain();
  }
  EXPECT_EQ(wide_banner, (std::vector<bool>{false, true, false}));
  // Nothing when every achievement is secret.
  manager->ReplaceAchievements({Achievement(2, "Secret", 0)});
  qel::ach::TestNotice();
  EXPECT_FALSE(Frame(0.01).more);
}

}  // namespace
