// The unlock notice and the achievements page as the game shows them: queued unlocks hand the
// notice to the overlay host's second slot, the renderer's frame ends draw it on the overlay
// frame, the achievement's icon is uploaded through the overlay drawer and drawn in the badge,
// and the slot is given back when the queue is empty. The notice runs on a clock of the test's
// own, so 6.2 s of banner take no time. The frames are rasterised on the CPU and probed; with
// QEL_OVERLAY_PICTURES set to a folder the pictures stay there for a person to look at.
#include <gtest/gtest.h>
#include <rex/kernel_state.h>
#include <rex/runtime.h>
#include <rex/ui/imgui_compat.h>
#include <rex/ui/window.h>
#include <rex/ui/windowed_app_context.h>
#include <standin/win32_sound.h>
#include <tarnrecomp_pch.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "gpu/renderer/overlay_drawer.h"
#include "media/achievement_chime.h"
#include "media/achievement_notice_seam.h"
#include "media/achievements.h"
#include "media/audio_settings.h"
#include "support/overlay_raster.h"
#include "support/temp_dir.h"
#include "ui/overlay_host.h"
#include "ui/port_windows.h"
#include "ui/ui_kit.h"

namespace {

constexpr uint32_t kGameColour = 0x304050;
constexpr uint32_t kIconColour = 0x3A5CD8;  // a blue that nothing else of the notice draws
constexpr uint32_t kGlow = 0x8BC328;
constexpr uint32_t kAmber = 0xF2A33A;

double now = 0.0;
double NoticeNow() {
  return now;
}

bool Near(uint32_t a, uint32_t b, int tolerance) {
  for (int shift = 0; shift < 24; shift += 8) {
    const int d = static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF);
    if (d > tolerance || d < -tolerance)
      return false;
  }
  return true;
}

template <typename F>
bool AnyPixel(const qel::test::Picture& picture, float x0, float y0, float x1, float y1, F&& test) {
  for (auto y = static_cast<uint32_t>(y0); y < static_cast<uint32_t>(y1); ++y) {
    for (auto x = static_cast<uint32_t>(x0); x < static_cast<uint32_t>(x1); ++x) {
      if (test(picture.Rgb(x, y)))
        return true;
    }
  }
  return false;
}

// The texts' widths in the overlay layer's own fonts, measured inside its frame.
struct Widths {
  float title = 0.0f, name = 0.0f, points = 0.0f;
};

struct Drawn {
  qel::test::Picture overlay{1920, 1080, kGameColour};
  qel::test::Picture windows{1920, 1080, kGameColour};
  size_t overlay_draws = 0;
  // The textures the overlay frame's draws use.
  std::vector<std::shared_ptr<const qel::gpu::overlay::Texture>> overlay_textures;
};

class AchievementOverlayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("REX_VIDEO_DRIVER", "offscreen", 1);
    runtime_ = std::make_unique<rex::Runtime>();
    ASSERT_TRUE(runtime_->SetupGuest(PPCImageConfig));
    context_ = std::make_unique<rex::ui::SDLWindowedAppContext>();
    ASSERT_TRUE(context_->Initialize());
    window_ = rex::ui::Window::Create(*context_, "game", 1920, 1080);
    ASSERT_NE(window_, nullptr);
    ASSERT_TRUE(window_->Open());
    qel::perf::Attach(window_.get(), nullptr);
    qel::ach::seam::SetNoticeClock(&NoticeNow);
    now = 0.0;
    FLAGS_qel_achievement_notices_storage_().Store(true);
    FLAGS_qel_achievement_sound_storage_().Store(0.5);
    FLAGS_qel_volume_storage_().Store(1.0);
    FLAGS_qel_audio_mute_storage_().Store(false);
    win32_standin::TakeSoundCalls();

    // The icon: a PNG of one colour, as the export writes a package achievement's picture.
    qel::test::Picture icon(64, 64, kIconColour);
    icon_path_ = (temp_.path() / "icon.png").string();
    ASSERT_TRUE(qel::test::WritePng(icon, icon_path_));
    if (const char* keep = std::getenv("QEL_OVERLAY_PICTURES"))
      folder_ = keep;
    else
      folder_ = temp_.path();
  }
  void TearDown() override {
    qel::ach::seam::SetNoticeClock(nullptr);
    FLAGS_qel_achievement_sound_storage_().Store(0.4);
  }

  // One frame end of the renderer at the notice clock's time, then the UI thread's turn.
  void FrameEnd(double at) {
    now = at;
    qel::perf::OnFrame();
    context_->ExecutePendingFunctionsFromUIThread();
  }

  // The overlay frames as the renderer's frame end draws them.
  static Drawn Draw() {
    Drawn drawn;
    int slot = 0;
    qel::gpu::overlay::DrawFrames(
        [&](const qel::gpu::overlay::Frame& frame, const qel::gpu::overlay::TextureMap& textures) {
          qel::test::RasteriseFrame(frame, textures, slot == 0 ? &drawn.overlay : &drawn.windows);
          if (slot == 0) {
            drawn.overlay_draws = frame.draws.size();
            for (const auto& draw : frame.draws) {
              auto found = textures.find(draw.texture_id);
              if (found != textures.end())
                drawn.overlay_textures.push_back(found->second);
            }
          }
          ++slot;
        });
    EXPECT_EQ(slot, 2);
    return drawn;
  }

  void Keep(const qel::test::Picture& picture, const std::string& name) {
    EXPECT_TRUE(qel::test::WritePng(picture, (folder_ / name).string()));
  }

  // Measures the notice's texts in the overlay layer's fonts through the other overlay slot.
  Widths Measure(const char* name, const char* points) {
    static Widths widths;
    static std::string measured_name, measured_points;
    measured_name = name;
    measured_points = points;
    qel::perf::SetInviteOverlay([] {
      widths.title = qel::ui::TrackedTextSize(1, "ACHIEVEMENT UNLOCKED").x;
      widths.name = qel::ui::TextSize(2, measured_name.c_str()).x;
      widths.points = qel::ui::TextSize(2, measured_points.c_str()).x;
      return false;
    });
    FrameEnd(now);
    return widths;
  }

  rex::system::AchievementInfo Achievement(uint32_t id, const char* name, bool with_icon) const {
    rex::system::AchievementInfo a;
    a.id = id;
    a.name = name;
    a.description = "What to do for it.";
    a.gamerscore = 15;
    a.flags = 8;
    if (with_icon)
      a.icon_path = icon_path_;
    return a;
  }

  std::unique_ptr<rex::Runtime> runtime_;
  std::unique_ptr<rex::ui::SDLWindowedAppContext> context_;
  std::unique_ptr<rex::ui::Window> window_;
  qel::test::TempDir temp_;
  std::string icon_path_;
  std::filesystem::path folder_;
};

// Two unlocks: the first with its icon, the second without one. Each is shown from its own first
// frame with its own chime; the badge holds the icon, then the chevron; the frame in which an
// entry ends draws nothing, and the slot and the overlay frame are given back after the last.
TEST_F(AchievementOverlayTest, QueuedUnlocksPassThroughTheSecondSlotToTheFrameEnds) {
  const Widths widths = Measure("The First Step", "15G");
  ASSERT_GT(widths.title, 0.0f);
  const float h = 72.0f, top = 972.0f - h;
  const float full = h + std::max(widths.title, widths.name + widths.points + 10.0f) + 34.0f;
  const float target = std::max(380.0f, full);

  qel::ach::QueueUnlockNotice(Achievement(21, "The First Step", true));
  qel::ach::QueueUnlockNotice(Achievement(22, "The First Step", false));
  FrameEnd(0.0);  // the first notice's first frame
  auto sounds = win32_standin::TakeSoundCalls();
  ASSERT_FALSE(sounds.empty());
  EXPECT_FALSE(sounds.back().stop);
  EXPECT_EQ(sounds.back().image.size(), 176444u);

  struct Stage {
    double at;  // seconds into the notice
    float opening;
    const char* file;
  };
  const float opening_at_half = 1.0f - 0.8f * 0.8f * 0.8f;  // EaseOutCubic(0.2)
  const Stage stages[] = {{0.5, opening_at_half, "achievement_overlay_0_5.png"},
                          {1.5, 1.0f, "achievement_overlay_1_5.png"},
                          {5.9, 0.0f, "achievement_overlay_5_9.png"}};
  auto badge_centre_x = [&](float opening) {
    return 960.0f - (h + opening * (target - h)) / 2.0f + h / 2.0f;
  };
  const float cy = top + h / 2.0f;
  for (const Stage& stage : stages) {
    SCOPED_TRACE(stage.file);
    FrameEnd(stage.at);
    const Drawn drawn = Draw();
    Keep(drawn.overlay, stage.file);
    ASSERT_GT(drawn.overlay_draws, 0u);
    const float cx = badge_centre_x(stage.opening);
    // The glow outline, 3 wide just inside the badge's edge, and the green rim at half strength
    // beside it on one side or the other (as the pixels fall).
    const auto x = static_cast<uint32_t>(cx - 30.5f), y = static_cast<uint32_t>(cy);
    EXPECT_TRUE(Near(drawn.overlay.Rgb(x, y), kGlow, 12)) << std::hex << drawn.overlay.Rgb(x, y);
    bool rim = false;
    const auto right = static_cast<uint32_t>(cx + 30.5f);
    for (uint32_t rx : {x - 4, x - 3, x - 2, x - 1, right + 1, right + 2, right + 3, right + 4}) {
      const uint32_t rgb = drawn.overlay.Rgb(rx, y);
      rim = rim || (((rgb >> 8) & 0xFF) > 0x80 && !Near(rgb, kGlow, 12));
    }
    EXPECT_TRUE(rim);
    // The icon fills the badge below its gloss, uploaded through the overlay drawer: a 64x64
    // texture of its colour among the frame's textures; no chevron is drawn.
    EXPECT_TRUE(Near(drawn.overlay.Rgb(static_cast<uint32_t>(cx), y + 8), kIconColour, 3))
        << std::hex << drawn.overlay.Rgb(static_cast<uint32_t>(cx), y + 8);
    const bool icon_uploaded = std::any_of(
        drawn.overlay_textures.begin(), drawn.overlay_textures.end(), [](const auto& texture) {
          return texture->width == 64 && texture->height == 64 && texture->pixels[0] == 0x3A &&
                 texture->pixels[1] == 0x5C && texture->pixels[2] == 0xD8;
        });
    EXPECT_TRUE(icon_uploaded);
    EXPECT_FALSE(AnyPixel(drawn.overlay, cx - 20, cy - 2, cx + 20, cy + 20,
                          [](uint32_t rgb) { return Near(rgb, 0xFFFFFF, 40); }));
    EXPECT_EQ(drawn.overlay.Rgb(200, 200), kGameColour);
  }
  EXPECT_TRUE(win32_standin::TakeSoundCalls().empty());  // one chime per notice

  // 6.2 s after its start the first entry goes; that frame draws nothing.
  FrameEnd(6.2);
  Drawn drawn = Draw();
  EXPECT_EQ(
      drawn.overlay.Rgb(static_cast<uint32_t>(badge_centre_x(0.0f)), static_cast<uint32_t>(cy)),
      kGameColour);
  EXPECT_FALSE(AnyPixel(drawn.overlay, 600, 850, 1320, 1040,
                        [](uint32_t rgb) { return rgb != kGameColour; }));
  EXPECT_TRUE(win32_standin::TakeSoundCalls().empty());

  // The second entry starts at its own first frame, with its chime, and shows the chevron.
  FrameEnd(7.0);
  sounds = win32_standin::TakeSoundCalls();
  ASSERT_FALSE(sounds.empty());
  EXPECT_FALSE(sounds.back().stop);
  FrameEnd(7.5);
  drawn = Draw();
  Keep(drawn.overlay, "achievement_overlay_chevron.png");
  const float cx = badge_centre_x(opening_at_half);
  EXPECT_TRUE(Near(drawn.overlay.Rgb(static_cast<uint32_t>(cx - 30.5f), static_cast<uint32_t>(cy)),
                   kGlow, 12));
  EXPECT_TRUE(AnyPixel(drawn.overlay, cx - 20, cy - 2, cx + 20, cy + 20,
                       [](uint32_t rgb) { return Near(rgb, 0xFFFFFF, 40); }));
  EXPECT_FALSE(AnyPixel(drawn.overlay, cx - 27, cy - 27, cx + 27, cy + 27,
                        [](uint32_t rgb) { return Near(rgb, kIconColour, 24); }));

  // Its end empties the queue: the slot is released, and at the next frame end the overlay layer
  // goes and its frame is cleared.
  FrameEnd(13.2);
  FrameEnd(13.3);
  drawn = Draw();
  EXPECT_EQ(drawn.overlay_draws, 0u);
  EXPECT_FALSE(qel::perf::OnFrame());  // nothing left that needs the overlay layer
}

// The achievements page in a port window, as the port menu shows it: the progress segments in
// amber and the unlocked row's icon from the overlay drawer, on the port-window frame.
TEST_F(AchievementOverlayTest, ThePageInAPortWindowShowsItsSegmentsAndIcons) {
  auto* manager = runtime_->kernel_state()->achievement_manager();
  std::vector<rex::system::AchievementInfo> list;
  for (uint32_t id : {21u, 22u, 23u, 29u, 30u, 38u, 8u}) {
    rex::system::AchievementInfo a = Achievement(id, "Achievement", id == 21);
    a.name += " " + std::to_string(id);
    a.flags = id == 8 ? 0 : 8;
    list.push_back(a);
  }
  manager->ReplaceAchievements(list);
  for (uint32_t id : {21u, 22u, 29u, 30u})
    manager->Unlock(id, 133000000000000000ull);
  static bool rebuild = true;
  qel::menu::OpenWindow(
      "achievements",
      [] {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
        ImGui::Begin("##achievements_page", nullptr,
                     ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground |
                         ImGuiWindowFlags_NoSavedSettings);
        qel::ach::DrawList(ImVec2(200, 100), ImVec2(1400, 1000), rebuild, 1.0f);
        rebuild = false;
        ImGui::End();
        return true;
      },
      true);
  for (int frame = 0; frame < 3; ++frame)
    FrameEnd(frame / 60.0);
  const Drawn drawn = Draw();
  Keep(drawn.windows, "achievement_overlay_page.png");
  // 4 of 7 unlocked: 18.3 of the 32 segments amber, the last ones faint.
  const float segment = (1400.0f - 16.0f - 216.0f) / 32.0f;
  EXPECT_EQ(drawn.windows.Rgb(218, 160), kAmber);
  EXPECT_EQ(drawn.windows.Rgb(static_cast<uint32_t>(216.0f + 17.0f * segment + 3.0f), 160), kAmber);
  EXPECT_NE(drawn.windows.Rgb(static_cast<uint32_t>(216.0f + 30.0f * segment + 3.0f), 160), kAmber);
  // The unlocked achievement 21 shows its icon; the page is on the port-window frame only.
  EXPECT_TRUE(AnyPixel(drawn.windows, 200, 100, 1400, 1000,
                       [](uint32_t rgb) { return Near(rgb, kIconColour, 3); }));
  EXPECT_EQ(drawn.overlay.Rgb(218, 160), kGameColour);
}

}  // namespace
