// The achievements page: the groups and the texts of its rows, the progress bar, the
// scrollbar's glide after End and across a rebuild, and a rectangle too small to hold the list.
#include <gtest/gtest.h>
#include <rex/kernel_state.h>
#include <rex/runtime.h>
#include <rex/ui/imgui_compat.h>
#include <tarnrecomp_pch.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "media/achievements.h"

namespace {

constexpr ImU32 kAmber = 0xFF3AA3F2u;
constexpr ImU32 kThumb = 0xCC3AA3F2u;  // amber at 0.8

class PageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    context_ = ImGui::CreateContext();
    ImGui::GetIO().IniFilename = nullptr;
#if IMGUI_VERSION_NUM < 18700
    // The named keys at their own index, as the runtime's drawers keep them.
    for (int k = 0; k < ImGuiKey_COUNT; ++k)
      ImGui::GetIO().KeyMap[k] = k;
#endif
    ImGui::GetIO().Fonts->AddFontDefault();
    unsigned char* pixels = nullptr;
    int width = 0, height = 0;
    ImGui::GetIO().Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
    ASSERT_TRUE(runtime_.SetupGuest(PPCImageConfig));
    std::vector<rex::system::AchievementInfo> list;
    for (int id = 8; id <= 67; ++id) {
      rex::system::AchievementInfo a;
      a.id = static_cast<uint32_t>(id);
      a.name = "Name " + std::to_string(id);
      a.description = "Description";
      a.gamerscore = 10;
      a.flags = id % 5 == 0 ? 0 : 8;
      list.push_back(a);
    }
    manager()->ReplaceAchievements(list);
  }
  void TearDown() override {
    ImGui::DestroyContext(context_);
  }
  rex::system::AchievementManager* manager() {
    return runtime_.kernel_state()->achievement_manager();
  }

  // One frame of the page in (100, 100)-(900, max_y), the mouse over it; returns the window's
  // draw list vertices.
  std::vector<ImDrawVert> Frame(bool rebuild, float max_y = 900.0f,
                                const std::function<void()>& input = {}) {
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = ImVec2(1920.0f, 1080.0f);
    io.DeltaTime = 1.0f / 60.0f;
    io.MousePos = ImVec2(500.0f, 500.0f);
    if (input)
      input();
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(1920, 1080));
    ImGui::Begin("page", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground);
    ImDrawList* list = ImGui::GetWindowDrawList();
    const int before = list->VtxBuffer.Size;
    qel::ach::DrawList(ImVec2(100, 100), ImVec2(900, max_y), rebuild, 1.0f);
    std::vector<ImDrawVert> drawn(list->VtxBuffer.begin() + before, list->VtxBuffer.end());
    ImGui::End();
    ImGui::EndFrame();
    return drawn;
  }
  static float ThumbTop(const std::vector<ImDrawVert>& vertices) {
    float top = 1e9f;
    for (const ImDrawVert& v : vertices) {
      if (v.col == kThumb && v.pos.x >= 895.0f)
        top = std::min(top, v.pos.y);
    }
    return top;
  }
  // Amber vertices in the progress band (y from 154 to 166 at scale 1).
  static int ProgressVertices(const std::vector<ImDrawVert>& vertices) {
    return static_cast<int>(std::count_if(vertices.begin(), vertices.end(), [](const auto& v) {
      return v.col == kAmber && v.pos.y >= 153.0f && v.pos.y <= 167.0f;
    }));
  }

  ImGuiContext* context_ = nullptr;
  rex::Runtime runtime_;
};

// Where a text was drawn: the index of the first vertex of its visible glyphs' quads, in order
// (every font slot is ImGui's default font here), or -1.
int DrawnAt(const std::vector<ImDrawVert>& vertices, const char* text) {
  ImFont* font = ImGui::GetIO().Fonts->Fonts[0];
  std::vector<ImVec2> corners;
  for (const char* c = text; *c; ++c) {
    if (*c == ' ')
      continue;
    const auto* glyph = font->FindGlyph(static_cast<ImWchar>(*c));
    corners.push_back(ImVec2(glyph->U0, glyph->V0));
  }
  for (size_t start = 0; start + 4 * corners.size() <= vertices.size(); ++start) {
    size_t k = 0;
    while (k < corners.size() && vertices[start + 4 * k].uv.x == corners[k].x &&
           vertices[start + 4 * k].uv.y == corners[k].y)
      ++k;
    if (k == corners.size())
      return static_cast<int>(start);
  }
  return -1;
}

TEST_F(PageTest, GroupsInTableOrderAndTheTextsOfEachRowState) {
  auto info = [](uint32_t id, uint32_t flags, const char* locked) {
    rex::system::AchievementInfo a;
    a.id = id;
    a.name = "Name " + std::to_string(id);
    a.description = "Description " + std::to_string(id);
    a.locked_text = locked;
    a.gamerscore = 10;
    a.flags = flags;
    return a;
  };
  // Listed against the table's order: a COMBAT id first, then STORY ids, then one of no group.
  manager()->ReplaceAchievements({info(29, 8, ""), info(22, 0, "Hint 22"), info(21, 8, ""),
                                  info(23, 8, "Hint 23"), info(24, 8, ""), info(3, 8, "")});
  manager()->Unlock(21, 0);
  const std::vector<ImDrawVert> drawn = Frame(true);
  const int story = DrawnAt(drawn, "STORY"), combat = DrawnAt(drawn, "COMBAT");
  ASSERT_GE(story, 0);
  EXPECT_GT(combat, story);
  EXPECT_LT(DrawnAt(drawn, "VERSUS"), 0);
  // The one that no category lists comes last, in a group of its own.
  const int other = DrawnAt(drawn, "OTHER");
  EXPECT_GT(other, combat);
  EXPECT_GT(DrawnAt(drawn, "Name 3"), other);
  // Unlocked with no time: its texts and "Unlocked".
  EXPECT_GE(DrawnAt(drawn, "Name 21"), 0);
  EXPECT_GE(DrawnAt(drawn, "Description 21"), 0);
  EXPECT_GE(DrawnAt(drawn, "Unlocked"), 0);
  // A locked secret one shows the secret texts alone.
  EXPECT_GE(DrawnAt(drawn, "Secret achievement"), 0);
  EXPECT_GE(DrawnAt(drawn, "Details appear when unlocked."), 0);
  for (const char* hidden : {"Name 22", "Description 22", "Hint 22"})
    EXPECT_LT(DrawnAt(drawn, hidden), 0) << hidden;
  // Locked and shown: its locked text, or the description without one.
  EXPECT_GE(DrawnAt(drawn, "Hint 23"), 0);
  EXPECT_LT(DrawnAt(drawn, "Description 23"), 0);
  EXPECT_GE(DrawnAt(drawn, "Description 24"), 0);
  EXPECT_GE(DrawnAt(drawn, "Locked"), 0);
  EXPECT_GE(DrawnAt(drawn, "1/4"), 0);  // the STORY group's count
}

TEST_F(PageTest, AListThatNoCategoryKnowsIsShownNotCalledEmpty) {
  auto info = [](uint32_t id, const char* name) {
    rex::system::AchievementInfo a;
    a.id = id;
    a.name = name;
    a.description = "Run the loop";
    a.gamerscore = 10;
    a.flags = 8;
    return a;
  };
  // Two achievements of ids outside the table, one of them listed twice.
  manager()->ReplaceAchievements(
      {info(1, "First steps"), info(2, "Long run"), info(2, "Long run again")});
  const std::vector<ImDrawVert> drawn = Frame(true);
  EXPECT_LT(DrawnAt(drawn, "No achievements available yet."), 0);
  EXPECT_GE(DrawnAt(drawn, "0/2UNLOCKED"), 0);
  EXPECT_GE(DrawnAt(drawn, "OTHER"), 0);
  EXPECT_GE(DrawnAt(drawn, "0/2"), 0);
  EXPECT_GE(DrawnAt(drawn, "First steps"), 0);
  EXPECT_GE(DrawnAt(drawn, "Long run"), 0);
  EXPECT_LT(DrawnAt(drawn, "Long run again"), 0) << "the first of an id, as in every group";
  // An empty list still says so.
  manager()->ReplaceAchievements({});
  EXPECT_GE(DrawnAt(Frame(true), "No achievements available yet."), 0);
}

TEST_F(PageTest, ProgressBarFillsWithTheUnlocks) {
  EXPECT_EQ(ProgressVertices(Frame(true)), 0);
  for (int id = 8; id <= 67; ++id)
    manager()->Unlock(static_cast<uint32_t>(id), 0);
  const int full = ProgressVertices(Frame(false));
  EXPECT_GE(full, 32 * 4);  // every segment filled
}

TEST_F(PageTest, EndGlidesAtRate18AndARebuildKeepsThePlace) {
  const float top = ThumbTop(Frame(true));
  const float list_top = 100.0f + 84.0f + 18.0f;
  EXPECT_NEAR(top, list_top, 0.5f);
  // End sets the target to the bottom; the shown place moves 1 - e^(-18/60) of the way.
  std::vector<ImDrawVert> after_end =
      Frame(false, 900.0f, [] { rex::ui::AddKeyEvent(ImGui::GetIO(), ImGuiKey_End, true); });
  Frame(false, 900.0f, [] { rex::ui::AddKeyEvent(ImGui::GetIO(), ImGuiKey_End, false); });
  float travel = 0.0f;
  for (int i = 0; i < 600; ++i)
    travel = ThumbTop(Frame(false));
  const float bottom_travel = travel - list_top;
  ASSERT_GT(bottom_travel, 10.0f);
  const float first_step = ThumbTop(after_end) - list_top;
  EXPECT_NEAR(first_step / bottom_travel, 1.0f - std::exp(-18.0f / 60.0f), 0.01f);
  // A rebuild keeps the reader's place.
  EXPECT_NEAR(ThumbTop(Frame(true)), travel, 0.5f);
}

TEST_F(PageTest, ARectangleShorterThan102DrawsNothing) {
  EXPECT_TRUE(Frame(true, 100.0f + 101.0f).empty());
  EXPECT_FALSE(Frame(false, 100.0f + 103.0f).empty());
  EXPECT_TRUE(Frame(false, 50.0f).empty());
}

}  // namespace
