// What the port menu draws around its pages: the darkened, ink-splattered background, the tilted
// "Recomp Settings" stamp, the section column, the header band and page panel, the help card or
// the narrow help text, and the footer hints. UI thread, on the menu window's draw list.
#pragma once

#include <rex/ui/imgui_compat.h>

#include <cstdint>
#include <span>

#include "ui/menu/menu_state.h"

namespace qel::debug {

inline constexpr int kSectionCount = 8;
inline constexpr int kDebugPageCount = 5;
inline constexpr int kCoopSection = 5;
inline constexpr int kAchievementsSection = 6;
inline constexpr int kDebugSection = 7;

const char* SectionLabel(int section);
const char* DebugPageLabel(int page);

// The layout of one frame over the main viewport.
struct MenuLayout {
  float s = 1.0f;
  float x0 = 0.0f, y0 = 0.0f, w = 0.0f, h = 0.0f;
  float title_left = 0.0f;    // L
  float title_top = 0.0f;     // T
  float column_width = 0.0f;  // W
  float content_left = 0.0f;  // X1
  float right_margin = 0.0f;  // X2
  float hairline = 0.0f;      // H
  float content_top = 0.0f;
  float footer = 0.0f;  // F
  float content_bottom = 0.0f;
  float section_row_height = 0.0f;  // R
};
MenuLayout LayoutOf(ImVec2 position, ImVec2 size, float scale);

void DrawBackground(ImDrawList* list, const MenuLayout& layout, float alpha);
void DrawStamp(ImDrawList* list, const MenuLayout& layout, float alpha);

// The group headers and section rows; the section clicked while interactive, or -1.
struct ColumnBadges {
  int active_cheats = 0;
  int achievements_unlocked = 0;
  int achievements_total = 0;
  bool invite_waiting = false;
};
int DrawSectionColumn(ImDrawList* list, const MenuState& state, const MenuLayout& layout,
                      float alpha, double now, bool interactive, const ColumnBadges& badges);
// The page title, hairline, session status and page panel.
void DrawHeaderBand(ImDrawList* list, const MenuState& state, const MenuLayout& layout, float alpha,
                    bool online_coop);

// The help card at the right of the page area (card_right is the right margin).
void DrawHelpCard(ImDrawList* list, const MenuState& state, const MenuLayout& layout,
                  float page_top, float slide, float alpha);
// The card's height for a title, help and note (the layout's scale).
float HelpCardHeight(const char* title, const char* help, const char* note, float card_width);
void DrawNarrowHelp(ImDrawList* list, const MenuLayout& layout, const char* help, float page_bottom,
                    float alpha);

struct FooterHint {
  const char* pad = nullptr;
  const char* second_pad = nullptr;
  const char* key = nullptr;
  const char* label = nullptr;
  int action = 0;  // 0 back, 1 next section, 2 reset to standard, 3 activate
};
// Drawn from the right margin leftwards; the action of the hint clicked while interactive, or -1.
int DrawFooterHints(ImDrawList* list, const MenuLayout& layout, std::span<const FooterHint> hints,
                    bool pad_form, bool interactive, float alpha);

uint32_t Fnv1a(const char* text);

}  // namespace qel::debug
