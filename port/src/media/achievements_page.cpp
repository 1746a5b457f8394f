// The achievements page of the port menu: the achievements by category with icons, points,
// texts and unlock dates, a summary with a 32-segment progress bar, and smooth scrolling.
#include <rex/kernel_state.h>
#include <rex/ui/imgui_compat.h>
#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

#include "media/achievements.h"
#include "ui/ui_kit.h"

namespace qel::ach {

namespace {

constexpr ImU32 kCream = 0xFFD6E2ECu;
constexpr ImU32 kAmber = 0xFF3AA3F2u;
constexpr ImU32 kGrey = 0xFF7E8B9Du;
constexpr ImU32 kWhite = 0xFFFFFFFFu;

// The group of the achievements that no category lists (ids of a title or a package that the
// table does not know), shown after the table's own groups rather than hidden.
constexpr int kOtherCategory = -1;

struct CategoryGroup {
  int category = 0;  // a row of kAchievementCategories, or kOtherCategory
  std::vector<rex::system::AchievementInfo> achievements;
};

struct PageCache {
  std::vector<CategoryGroup> groups;
  float shown_scroll = 0.0f;
  float target_scroll = 0.0f;
};

struct RowLayout {
  const char* title = "";
  const char* text = "";
  bool hidden = false;
  bool unlocked = false;
  float height = 0.0f;
  float title_height = 0.0f;
};

struct Page {
  std::unique_ptr<PageCache> cache;
  float pending_scroll = 0.0f;
};

Page& State() {
  static Page page;
  return page;
}

const char* Text(const char* english, const char* russian) {
  return RussianTexts() ? russian : english;
}

float WrappedHeight(int slot, const char* text, float width) {
  ImFont* font = qel::ui::Font(slot);
  return font->CalcTextSizeA(qel::ui::FontSize(slot), FLT_MAX, width, text).y;
}

void DrawWrapped(ImDrawList* list, int slot, ImVec2 at, ImU32 colour, const char* text,
                 float width) {
  list->AddText(qel::ui::Font(slot), qel::ui::FontSize(slot),
                ImVec2(std::floor(at.x), std::floor(at.y)), colour, text, nullptr, width);
}

void DrawRightAligned(ImDrawList* list, int slot, float right, float top, ImU32 colour,
                      const char* text) {
  const float width = qel::ui::TextSize(slot, text).x;
  qel::ui::DrawText(list, slot, ImVec2(right - width, top), colour, text);
}

// The local date of an unlock, or "Unlocked" when there is none or it cannot be converted.
void UnlockStatus(uint64_t time, char* out, size_t size) {
  FILETIME utc{static_cast<DWORD>(time), static_cast<DWORD>(time >> 32)};
  FILETIME local;
  SYSTEMTIME date;
  if (time != 0 && FileTimeToLocalFileTime(&utc, &local) && FileTimeToSystemTime(&local, &date)) {
    std::snprintf(out, size, "%02u.%02u.%04u", static_cast<unsigned>(date.wDay),
                  static_cast<unsigned>(date.wMonth), static_cast<unsigned>(date.wYear));
    return;
  }
  std::snprintf(out, size, "%s", Text("Unlocked", "Открыто"));
}

void Rebuild(Page& page) {
  const float kept = page.cache ? page.cache->target_scroll : 0.0f;
  auto cache = std::make_unique<PageCache>();
  const auto list = rex::system::kernel_state()->achievement_manager()->ListAchievements();
  for (int c = 0; c < kCategoryCount; ++c) {
    CategoryGroup group{c, {}};
    for (int32_t id : kAchievementCategories[c].ids) {
      if (id == 0)
        break;
      auto it = std::find_if(list.begin(), list.end(),
                             [id](const auto& a) { return a.id == static_cast<uint32_t>(id); });
      if (it != list.end())
        group.achievements.push_back(*it);
    }
    if (!group.achievements.empty())
      cache->groups.push_back(std::move(group));
  }
  CategoryGroup others{kOtherCategory, {}};
  for (const auto& achievement : list) {
    const bool listed = std::any_of(others.achievements.begin(), others.achievements.end(),
                                    [&](const auto& a) { return a.id == achievement.id; });
    if (CategoryOf(achievement.id) < 0 && !listed)
      others.achievements.push_back(achievement);
  }
  if (!others.achievements.empty())
    cache->groups.push_back(std::move(others));
  cache->shown_scroll = cache->target_scroll = kept;
  page.cache = std::move(cache);
}

}  // namespace

void Count(int& unlocked, int& total) {
  unlocked = 0;
  total = 0;
  rex::system::KernelState* kernel = rex::system::kernel_state();
  if (!kernel)
    return;
  rex::system::AchievementManager* manager = kernel->achievement_manager();
  const auto list = manager->ListAchievements();
  total = static_cast<int>(list.size());
  for (const auto& a : list)
    unlocked += manager->IsUnlocked(a.id) ? 1 : 0;
}

void ScrollList(float step) {
  State().pending_scroll += step;
}

void DrawList(ImVec2 min, ImVec2 max, bool rebuild, float a) {
  rex::system::KernelState* kernel = rex::system::kernel_state();
  if (!kernel)
    return;
  Page& page = State();
  if (rebuild || !page.cache)
    Rebuild(page);
  PageCache& cache = *page.cache;
  const float x0 = min.x, y0 = min.y, x1 = max.x, y1 = max.y;
  if (x0 >= x1 || y0 >= y1)
    return;
  const float s = qel::ui::Scale();
  const float list_top = y0 + 84.0f * s + 18.0f * s;
  const float visible = y1 - list_top;
  if (visible <= 0.0f)
    return;
  ImDrawList* list = ImGui::GetWindowDrawList();
  if (cache.groups.empty()) {
    qel::ui::DrawText(list, 2, ImVec2(x0 + 16.0f * s, y0 + 16.0f * s),
                      qel::ui::WithAlpha(kCream, a),
                      Text("No achievements available yet.", "Достижения пока недоступны."));
    return;
  }

  rex::system::AchievementManager* manager = kernel->achievement_manager();
  const float wrap = std::max(1.0f, (x1 - 15.0f * s) - x0 - 78.0f * s -
                                        std::min(0.27f * (x1 - x0), 136.0f * s) - 12.0f * s);
  const float heading = qel::ui::FontSize(7);
  std::vector<std::vector<RowLayout>> rows(cache.groups.size());
  uint32_t all_points = 0, unlocked_points = 0;
  int unlocked_rows = 0, all_rows = 0;
  float content = (12.0f * s + heading + 15.0f * s) * static_cast<float>(cache.groups.size());
  for (size_t g = 0; g < cache.groups.size(); ++g) {
    for (const auto& achievement : cache.groups[g].achievements) {
      RowLayout row;
      row.unlocked = manager->IsUnlocked(achievement.id);
      if (row.unlocked) {
        row.title = achievement.name.c_str();
        row.text = achievement.description.c_str();
      } else if (achievement.flags & rex::system::kAchievementShownLocked) {
        row.title = achievement.name.c_str();
        row.text = achievement.locked_text.empty() ? achievement.description.c_str()
                                                   : achievement.locked_text.c_str();
      } else {
        row.title = Text("Secret achievement", "Секретное достижение");
        row.text = Text("Details appear when unlocked.", "Описание появится после открытия.");
        row.hidden = true;
      }
      row.title_height = WrappedHeight(1, row.title, wrap);
      const float text_height = WrappedHeight(2, row.text, wrap);
      row.height = std::max(28.0f * s + row.title_height + text_height, 76.0f * s);
      all_points += achievement.gamerscore;
      if (row.unlocked) {
        unlocked_points += achievement.gamerscore;
        ++unlocked_rows;
      }
      ++all_rows;
      content += row.height + 5.0f * s;
      rows[g].push_back(row);
    }
  }

  qel::ui::DrawPanel(list, ImVec2(x0, y0), ImVec2(x1, y0 + 84.0f * s), a);
  char text[96];
  std::snprintf(text, sizeof(text), Text("%d/%d UNLOCKED", "ОТКРЫТО %d ИЗ %d"), unlocked_rows,
                all_rows);
  qel::ui::DrawSpacedText(list, 7, ImVec2(x0 + 16.0f * s, y0 + 16.0f * s),
                          qel::ui::WithAlpha(kCream, a), text, 0.07f);
  std::snprintf(text, sizeof(text), "%u / %u G", unlocked_points, all_points);
  DrawRightAligned(list, 7, x1 - 16.0f * s, y0 + 16.0f * s, qel::ui::WithAlpha(kAmber, a), text);
  const float span = (x1 - 16.0f * s) - (x0 + 16.0f * s);
  const float segment = span / 32.0f;
  const float fraction_all =
      all_rows > 0 ? 32.0f * static_cast<float>(unlocked_rows) / static_cast<float>(all_rows) : 0;
  for (int i = 0; i < 32; ++i) {
    const float sx = x0 + 16.0f * s + static_cast<float>(i) * segment;
    const float width = segment - 2.0f * s;
    list->AddRectFilled(ImVec2(sx, y0 + 54.0f * s), ImVec2(sx + width, y0 + 66.0f * s),
                        qel::ui::WithAlpha(kCream, 0.12f * a));
    const float fill = qel::ui::Saturate(fraction_all - static_cast<float>(i));
    if (fill > 0.0f)
      list->AddRectFilled(ImVec2(sx, y0 + 54.0f * s), ImVec2(sx + fill * width, y0 + 66.0f * s),
                          qel::ui::WithAlpha(kAmber, a));
  }

  cache.target_scroll += page.pending_scroll;
  page.pending_scroll = 0.0f;
  const float most = std::max(content - visible, 0.0f);
  if (ImGui::IsWindowHovered(ImGuiHoveredFlags_ChildWindows)) {
    if (ImGui::IsMouseHoveringRect(min, max))
      cache.target_scroll -= ImGui::GetIO().MouseWheel * 88.0f * s;
    if (ImGui::IsKeyPressed(ImGuiKey_DownArrow, true))
      cache.target_scroll += 81.0f * s;
    if (ImGui::IsKeyPressed(ImGuiKey_UpArrow, true))
      cache.target_scroll -= 81.0f * s;
    if (ImGui::IsKeyPressed(ImGuiKey_PageDown, true))
      cache.target_scroll += 0.9f * visible;
    if (ImGui::IsKeyPressed(ImGuiKey_PageUp, true))
      cache.target_scroll -= 0.9f * visible;
    if (ImGui::IsKeyPressed(ImGuiKey_Home, false))
      cache.target_scroll = 0.0f;
    if (ImGui::IsKeyPressed(ImGuiKey_End, false))
      cache.target_scroll = most;
  }
  cache.target_scroll = std::clamp(cache.target_scroll, 0.0f, most);
  cache.shown_scroll =
      qel::ui::Approach(std::min(cache.shown_scroll, most), cache.target_scroll, 18.0f);

  list->PushClipRect(ImVec2(x0, list_top), ImVec2(x1, y1), true);
  float y = list_top - cache.shown_scroll;
  for (size_t g = 0; g < cache.groups.size(); ++g) {
    const char* name = Text("OTHER", "ДРУГИЕ");
    if (cache.groups[g].category != kOtherCategory) {
      const AchievementCategory& category = kAchievementCategories[cache.groups[g].category];
      name = RussianTexts() ? category.russian : category.english;
    }
    qel::ui::DrawSpacedText(list, 7, ImVec2(x0 + 7.0f * s, y), qel::ui::WithAlpha(kAmber, a), name,
                            0.1f);
    int group_unlocked = 0;
    for (const RowLayout& row : rows[g])
      group_unlocked += row.unlocked ? 1 : 0;
    std::snprintf(text, sizeof(text), "%d/%d", group_unlocked, static_cast<int>(rows[g].size()));
    const float count_width = qel::ui::TextSize(7, text).x;
    DrawRightAligned(list, 7, x1 - 23.0f * s, y, qel::ui::WithAlpha(kGrey, a), text);
    const float line_start = x0 + 18.0f * s + qel::ui::SpacedTextSize(7, name, 0.1f).x;
    const float line_end = x1 - 23.0f * s - count_width - 10.0f * s;
    if (line_start < line_end)
      list->AddLine(ImVec2(line_start, y + 0.57f * heading), ImVec2(line_end, y + 0.57f * heading),
                    qel::ui::WithAlpha(kCream, 0.16f * a), 1.0f);
    y += 12.0f * s + heading;
    for (size_t r = 0; r < rows[g].size(); ++r) {
      const RowLayout& row = rows[g][r];
      const auto& achievement = cache.groups[g].achievements[r];
      const float h = row.height;
      if (y + h >= list_top && y <= y1) {
        const ImU32 accent = row.unlocked ? kAmber : kGrey;
        qel::ui::DrawPanel(list, ImVec2(x0, y), ImVec2(x1 - 15.0f * s, y + h), a);
        list->AddRectFilled(ImVec2(x0, y), ImVec2(x0 + 3.0f * s, y + h),
                            qel::ui::WithAlpha(accent, row.unlocked ? a : 0.35f * a));
        const ImVec2 icon_min(x0 + 14.0f * s, y + 12.0f * s);
        const ImVec2 icon_max(icon_min.x + 50.0f * s, icon_min.y + 50.0f * s);
        rex::ui::ImmediateTexture* icon = row.hidden ? nullptr : IconTexture(achievement);
        if (icon) {
          list->AddImage(reinterpret_cast<ImTextureID>(icon), icon_min, icon_max, ImVec2(0, 0),
                         ImVec2(1, 1), qel::ui::WithAlpha(kWhite, row.unlocked ? a : 0.42f * a));
        } else {
          list->AddRectFilled(icon_min, icon_max, qel::ui::WithAlpha(kCream, 0.07f * a));
          const ImVec2 mark = qel::ui::TextSize(1, "?");
          qel::ui::DrawText(list, 1,
                            ImVec2(icon_min.x + (50.0f * s - mark.x) / 2.0f,
                                   icon_min.y + (50.0f * s - mark.y) / 2.0f),
                            qel::ui::WithAlpha(accent, a), "?");
        }
        qel::ui::DrawCornerBrackets(list, icon_min, icon_max, 8.0f * s, s,
                                    qel::ui::WithAlpha(accent, 0.7f * a));
        DrawWrapped(list, 1, ImVec2(x0 + 78.0f * s, y + 12.0f * s), qel::ui::WithAlpha(kCream, a),
                    row.title, wrap);
        DrawWrapped(list, 2, ImVec2(x0 + 78.0f * s, y + 17.0f * s + row.title_height),
                    qel::ui::WithAlpha(kGrey, a), row.text, wrap);
        std::snprintf(text, sizeof(text), "%u G", achievement.gamerscore);
        DrawRightAligned(list, 7, x1 - 28.0f * s, y + 12.0f * s, qel::ui::WithAlpha(accent, a),
                         text);
        if (row.unlocked)
          UnlockStatus(manager->GetUnlockTime(achievement.id), text, sizeof(text));
        else
          std::snprintf(text, sizeof(text), "%s", Text("Locked", "Закрыто"));
        DrawRightAligned(list, 3, x1 - 28.0f * s, y + 42.0f * s, qel::ui::WithAlpha(kGrey, a),
                         text);
      }
      y += h + 5.0f * s;
    }
    y += 15.0f * s;
  }
  list->PopClipRect();
  if (content - visible > 0.0f) {
    list->AddRectFilled(ImVec2(x1 - 4.0f * s, list_top), ImVec2(x1, y1),
                        qel::ui::WithAlpha(kCream, 0.08f * a));
    const float k = std::min(std::max(visible * visible / content, 24.0f * s), visible);
    const float thumb = list_top + (visible - k) * cache.shown_scroll / (content - visible);
    list->AddRectFilled(ImVec2(x1 - 4.0f * s, thumb), ImVec2(x1, thumb + k),
                        qel::ui::WithAlpha(kAmber, 0.8f * a));
  }
}

}  // namespace qel::ach
