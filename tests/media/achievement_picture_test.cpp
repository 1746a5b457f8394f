// Pictures of the unlock banner at 0.5, 1.5 and 5.9 s and of the achievements page: the ImGui
// frames are turned into overlay frames and rasterised on the CPU as the renderer draws them,
// then probed at the badge's outlines and the progress segments. With QEL_OVERLAY_PICTURES set
// to a folder, the pictures stay there for a person to look at.
#include <gtest/gtest.h>
#include <rex/kernel_state.h>
#include <rex/runtime.h>
#include <rex/ui/imgui_compat.h>
#include <tarnrecomp_pch.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "gpu/renderer/overlay_drawer.h"
#include "media/achievement_chime.h"
#include "media/achievements.h"
#include "support/overlay_raster.h"
#include "support/temp_dir.h"
#include "ui/ui_kit.h"

namespace {

constexpr uint32_t kGameColour = 0x304050;
constexpr uint64_t kFontTexture = 1;

bool Near(uint32_t a, uint32_t b, int tolerance) {
  for (int shift = 0; shift < 24; shift += 8) {
    const int d = static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF);
    if (d > tolerance || d < -tolerance)
      return false;
  }
  return true;
}

class AchievementPictureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    context_ = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.Fonts->AddFontDefault();
    unsigned char* pixels = nullptr;
    int width = 0, height = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
    io.Fonts->SetTexID(reinterpret_cast<ImTextureID>(kFontTexture));
    auto font = std::make_shared<qel::gpu::overlay::Texture>();
    font->width = static_cast<uint32_t>(width);
    font->height = static_cast<uint32_t>(height);
    font->pixels.assign(pixels, pixels + size_t{4} * width * height);
    textures_[kFontTexture] = font;
    FLAGS_qel_achievement_notices_storage_().Store(true);
    FLAGS_qel_achievement_sound_storage_().Store(0.0);
    if (const char* keep = std::getenv("QEL_OVERLAY_PICTURES"))
      folder_ = keep;
    else
      folder_ = temp_.path();
  }
  void TearDown() override {
    FLAGS_qel_achievement_sound_storage_().Store(0.4);
    ImGui::DestroyContext(context_);
  }

  // One frame dt seconds after the last; draw runs inside a full-screen window. The frame's
  // picture over the game's colour.
  qel::test::Picture Frame(double dt, const std::function<void()>& draw) {
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = ImVec2(1920.0f, 1080.0f);
    io.DeltaTime = static_cast<float>(dt);
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(1920, 1080));
    ImGui::Begin("screen", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground);
    draw();
    ImGui::End();
    ImGui::Render();
    qel::gpu::overlay::Frame frame;
    frame.coordinate_width = 1920.0f;
    frame.coordinate_height = 1080.0f;
    const ImDrawData* data = ImGui::GetDrawData();
    for (int l = 0; l < data->CmdListsCount; ++l) {
      const ImDrawList* list = data->CmdLists[l];
      const auto vertex_base = static_cast<int32_t>(frame.vertices.size());
      const auto index_base = static_cast<uint32_t>(frame.indices.size());
      for (const ImDrawVert& v : list->VtxBuffer) {
        qel::gpu::overlay::Vertex out{v.pos.x, v.pos.y, v.uv.x, v.uv.y, {}};
        for (int c = 0; c < 4; ++c)
          out.color[c] = static_cast<uint8_t>(v.col >> (8 * c));
        frame.vertices.push_back(out);
      }
      frame.indices.insert(frame.indices.end(), list->IdxBuffer.begin(), list->IdxBuffer.end());
      for (const ImDrawCmd& cmd : list->CmdBuffer) {
        qel::gpu::overlay::DrawCommand draw_command;
        draw_command.firstIndex = index_base + cmd.IdxOffset;
        draw_command.index_count = cmd.ElemCount;
        draw_command.base_vertex = vertex_base + static_cast<int32_t>(cmd.VtxOffset);
        draw_command.texture_id = reinterpret_cast<uint64_t>(cmd.TextureId);
        draw_command.scissor[0] = cmd.ClipRect.x;
        draw_command.scissor[1] = cmd.ClipRect.y;
        draw_command.scissor[2] = cmd.ClipRect.z;
        draw_command.scissor[3] = cmd.ClipRect.w;
        frame.draws.push_back(draw_command);
      }
    }
    qel::test::Picture picture(1920, 1080, kGameColour);
    qel::test::RasteriseFrame(frame, textures_, &picture);
    return picture;
  }
  // Lets every queued notice run out; false when some still draws after many.
  bool RunOutNotices() {
    bool more = true;
    for (int i = 0; i < 20 && more; ++i)
      Frame(7.0, [&] { more = qel::ach::DrawUnlockNotice(); });
    return !more;
  }
  void Keep(const qel::test::Picture& picture, const std::string& name) {
    EXPECT_TRUE(qel::test::WritePng(picture, (folder_ / name).string()));
  }

  ImGuiContext* context_ = nullptr;
  qel::gpu::overlay::TextureMap textures_;
  qel::test::TempDir temp_;
  std::filesystem::path folder_;
};

TEST_F(AchievementPictureTest, BannerAtItsThreeStages) {
  rex::system::AchievementInfo achievement;
  achievement.id = 21;
  achievement.name = "The First Step";
  achievement.gamerscore = 15;
  achievement.flags = 8;
  qel::ach::QueueUnlockNotice(achievement);
  auto notice = [] { qel::ach::DrawUnlockNotice(); };
  Frame(0.01, notice);  // the notice's first frame
  // At scale 1 the banner is 72 high with its bottom at 972; the badge sits at its left end.
  const float h = 72.0f, top = 972.0f - h;
  const float title = qel::ui::TrackedTextSize(1, "ACHIEVEMENT UNLOCKED").x;
  const float name = qel::ui::TextSize(2, "The First Step").x;
  const float points = qel::ui::TextSize(2, "15G").x;
  const float full = h + std::max(title, name + points + 10.0f) + 34.0f;
  const float target = std::max(380.0f, full);
  struct Stage {
    double at;
    float opening;
    const char* file;
  };
  const float opening_at_half = 1.0f - 0.8f * 0.8f * 0.8f;  // EaseOutCubic(0.2)
  const Stage stages[] = {{0.5, opening_at_half, "achievement_banner_0_5.png"},
                          {1.5, 1.0f, "achievement_banner_1_5.png"},
                          {5.9, 0.0f, "achievement_banner_5_9.png"}};
  double now = 0.0;
  for (const Stage& stage : stages) {
    SCOPED_TRACE(stage.file);
    const qel::test::Picture picture = Frame(stage.at - now, notice);
    now = stage.at;
    Keep(picture, stage.file);
    const float width = h + stage.opening * (target - h);
    const float cx = 960.0f - width / 2.0f + h / 2.0f, cy = top + h / 2.0f;
    // The glow outline at r - 1.5 (3 wide) inside, and the green rim at r at half strength
    // just outside it on one side or the other (as the pixels fall): green light that is not the
    // glow's colour.
    const auto x = static_cast<uint32_t>(cx - 30.5f), y = static_cast<uint32_t>(cy);
    EXPECT_TRUE(Near(picture.Rgb(x, y), 0x8BC328, 12)) << std::hex << picture.Rgb(x, y);
    bool rim = false;
    const auto right = static_cast<uint32_t>(cx + 30.5f);
    for (uint32_t rx : {x - 4, x - 3, x - 2, x - 1, right + 1, right + 2, right + 3, right + 4}) {
      const uint32_t rgb = picture.Rgb(rx, y);
      rim = rim || (((rgb >> 8) & 0xFF) > 0x80 && !Near(rgb, 0x8BC328, 12));
    }
    EXPECT_TRUE(rim);
    // Nothing far from the banner.
    EXPECT_EQ(picture.Rgb(200, 200), kGameColour);
  }
}

TEST_F(AchievementPictureTest, TheSweepOfLightStaysInsideTheBannersRoundedEnds) {
  ASSERT_TRUE(RunOutNotices()) << "the notices earlier tests left";
  rex::system::AchievementInfo achievement;
  achievement.id = 22;
  achievement.name = "Round the Bend";
  achievement.gamerscore = 20;
  achievement.flags = 8;
  qel::ach::QueueUnlockNotice(achievement);
  auto notice = [] { qel::ach::DrawUnlockNotice(); };
  Frame(0.01, notice);  // the notice's first frame, at 0 s
  const float h = 72.0f, top = 972.0f - h;
  const float title = qel::ui::TrackedTextSize(1, "ACHIEVEMENT UNLOCKED").x;
  const float name = qel::ui::TextSize(2, "Round the Bend").x;
  const float points = qel::ui::TextSize(2, "20G").x;
  const float width = std::max(380.0f, h + std::max(title, name + points + 10.0f) + 34.0f);
  const float left = 960.0f - width / 2.0f, right = 960.0f + width / 2.0f;
  // The pixels of the banner's end squares that lie clearly outside its rounded ends, leaving out
  // the badge's pulsing glow around the left end's centre.
  struct Spot {
    uint32_t x, y;
  };
  std::vector<Spot> outside;
  const float cy = top + h / 2.0f;
  for (const float cx : {left + h / 2.0f, right - h / 2.0f}) {
    for (float y = top; y < top + h; y += 1.0f) {
      for (float x = cx - h / 2.0f; x < cx + h / 2.0f; x += 1.0f) {
        const bool end_side = cx < 960.0f ? x + 0.5f < cx : x + 0.5f > cx;
        const float dx = x + 0.5f - cx, dy = y + 0.5f - cy;
        const float distance = std::sqrt(dx * dx + dy * dy);
        const bool glow = cx < 960.0f && distance < 44.0f;
        if (end_side && distance > h / 2.0f + 1.0f && !glow)
          outside.push_back({static_cast<uint32_t>(x), static_cast<uint32_t>(y)});
      }
    }
  }
  ASSERT_GT(outside.size(), 200u);
  auto read = [&](const qel::test::Picture& picture) {
    std::vector<uint32_t> pixels;
    for (const Spot& spot : outside)
      pixels.push_back(picture.Rgb(spot.x, spot.y));
    return pixels;
  };
  // Every frame of the sweep (0.95 to 1.75 s), then the open banner after it, unchanged since.
  Frame(0.94, notice);
  std::vector<std::vector<uint32_t>> sweep;
  std::vector<uint32_t> band_row;  // a line over the banner above its texts, mid-sweep
  const auto band_y = static_cast<uint32_t>(top + 6.0f);
  for (int frame = 0; frame < 50; ++frame) {
    const qel::test::Picture picture = Frame(1.0 / 60.0, notice);
    if (frame == 8) {
      Keep(picture, "achievement_banner_sweep.png");
      for (auto x = static_cast<uint32_t>(left + h); x < static_cast<uint32_t>(right - h); ++x)
        band_row.push_back(picture.Rgb(x, band_y));
    }
    sweep.push_back(read(picture));
  }
  const qel::test::Picture open = Frame(1.9 - 0.95 - 50.0 / 60.0, notice);
  const std::vector<uint32_t> after = read(open);
  // The band itself is there, inside the banner.
  size_t band = 0;
  for (size_t i = 0; i < band_row.size(); ++i)
    band +=
        band_row[i] != open.Rgb(static_cast<uint32_t>(left + h) + static_cast<uint32_t>(i), band_y)
            ? 1
            : 0;
  EXPECT_GT(band, 20u);
  for (size_t frame = 0; frame < sweep.size(); ++frame) {
    size_t lit = 0;
    for (size_t i = 0; i < after.size(); ++i)
      lit += sweep[frame][i] != after[i] ? 1 : 0;
    EXPECT_EQ(lit, 0u) << "frame " << frame << " of the sweep lights pixels past the rounded ends";
  }
  EXPECT_TRUE(RunOutNotices());
}

TEST_F(AchievementPictureTest, PageWithItsProgressSegments) {
  rex::Runtime runtime;
  ASSERT_TRUE(runtime.SetupGuest(PPCImageConfig));
  auto* manager = runtime.kernel_state()->achievement_manager();
  std::vector<rex::system::AchievementInfo> list;
  for (int id : {21, 22, 23, 29, 30, 38, 8}) {
    rex::system::AchievementInfo a;
    a.id = static_cast<uint32_t>(id);
    a.name = "Achievement " + std::to_string(id);
    a.description = "What to do for it.";
    a.gamerscore = 10;
    a.flags = id == 8 ? 0 : 8;
    list.push_back(a);
  }
  manager->ReplaceAchievements(list);
  for (int id : {21, 22, 29, 30})
    manager->Unlock(static_cast<uint32_t>(id), 133000000000000000ull);
  const qel::test::Picture picture = Frame(
      1.0 / 60.0, [] { qel::ach::DrawList(ImVec2(200, 100), ImVec2(1400, 1000), true, 1.0f); });
  Keep(picture, "achievements_page.png");
  // 4 of 7 unlocked: 18.3 of the 32 segments amber; the last ones faint.
  const float segment = (1400.0f - 16.0f - 216.0f) / 32.0f;
  EXPECT_EQ(picture.Rgb(218, 160), 0xF2A33Au);
  EXPECT_EQ(picture.Rgb(static_cast<uint32_t>(216.0f + 17.0f * segment + 3.0f), 160), 0xF2A33Au);
  EXPECT_NE(picture.Rgb(static_cast<uint32_t>(216.0f + 30.0f * segment + 3.0f), 160), 0xF2A33Au);
}

}  // namespace
