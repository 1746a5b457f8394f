// The title line of a port page: on the front-end screens a red dot and a text field of the
// port's own in place of the game's hidden heading; in game the game's heading field itself.
#include <cmath>
#include <cstdio>
#include <numbers>

#include "menus/options_screen.h"
#include "text/game_language.h"

namespace qel::menusettings {

namespace {

using menumouse::CallMovieMethod;
using menumouse::GfxValue;
using menumouse::kGfxText;

// The dot is drawn at radius 70 and then scaled to 10.5 percent, about 7.35 units. The curve
// points are rounded to whole numbers, and the scaling shrinks that error of up to half a unit as
// well.
constexpr double kDotRadius = 70.0;
constexpr int32_t kDotColour = 0xE01010;

// Null while no page is open or the index is out of range, so callers have to check before they
// read a title.
const Page* OpenPageRecord() {
  const int32_t page = Open().page;
  return page >= 0 && page < kPageCount ? &Pages()[static_cast<size_t>(page)] : nullptr;
}

}  // namespace

void ShowTitles(PPCContext& ctx, uint8_t* base, uint32_t movie) {
  if (Screen().in_game) {
    SetInGameTitle(ctx, base, movie);
    return;
  }
  const Page* page = OpenPageRecord();
  const std::string panel = kLeftPanel;
  SetMovieVariable(ctx, base, movie, panel + ".moveable._visible", false);
  CallMovieMethod(ctx, base, movie, panel + ".createEmptyMovieClip",
                  {{0, "portTitleDot"}, {3200, {}}});
  const std::string dot = panel + ".portTitleDot";
  // The fill has to be begun before the outline and ended after it. The pen starts at (70, 0), the
  // point at angle 0 where the eighth curve also ends.
  CallMovieMethod(ctx, base, movie, dot + ".beginFill", {{kDotColour, {}}, {100, {}}});
  CallMovieMethod(ctx, base, movie, dot + ".moveTo", {{70, {}}, {0, {}}});
  const double quarter = std::numbers::pi / 4;
  // Each curve spans 45 degrees, and its control point lies where the tangents at both ends meet,
  // at radius 70 / cos(22.5 degrees), about 75.8. For k = 0 that gives the control point (70, 29)
  // and the end point (49, 49).
  const double control = kDotRadius / std::cos(std::numbers::pi / 8);
  for (int32_t k = 0; k < 8; ++k) {
    const double a0 = k * quarter;
    const double a1 = (k + 1) * quarter;
    const double m = (a0 + a1) / 2;
    CallMovieMethod(ctx, base, movie, dot + ".curveTo",
                    {{static_cast<int32_t>(std::lround(control * std::cos(m))), {}},
                     {static_cast<int32_t>(std::lround(control * std::sin(m))), {}},
                     {static_cast<int32_t>(std::lround(kDotRadius * std::cos(a1))), {}},
                     {static_cast<int32_t>(std::lround(kDotRadius * std::sin(a1))), {}}});
  }
  CallMovieMethod(ctx, base, movie, dot + ".endFill");
  SetMovieVariable(ctx, base, movie, dot + "._x", 26.2);
  SetMovieVariable(ctx, base, movie, dot + "._y", 43.0);
  SetMovieVariable(ctx, base, movie, dot + "._xscale", 10.5);
  SetMovieVariable(ctx, base, movie, dot + "._yscale", 10.5);

  std::string title;
  if (page) {
    // Unlike the in-game title, the Russian text goes in without the remapping that FontText does;
    // the field made below names its own font.
    const char* text = lang::IsRussian() ? page->title_ru : page->title;
    title = text ? text : "";
  }
  CallMovieMethodWithArgs(ctx, base, movie, panel + ".createTextField",
                          {{0, "portTitle"}, {3201, {}}, {44, {}}, {22, {}}, {700, {}}, {70, {}}});
  const std::string field = panel + ".portTitle";
  SetMovieVariable(ctx, base, movie, field + "._width", 700.0);
  SetMovieVariable(ctx, base, movie, field + "._height", 70.0);
  SetMovieVariable(ctx, base, movie, field + ".embedFonts", true);
  SetMovieVariable(ctx, base, movie, field + ".selectable", false);
  SetMovieVariable(ctx, base, movie, field + ".html", true);
  // The markup carries a single X whose only purpose is its formatting. The replaceText call below
  // swaps that character for the title, which takes over its font, size and colour and is not
  // itself parsed as HTML.
  char markup[256];
  std::snprintf(markup, sizeof(markup),
                "<p align=\"%s\"><font face=\"$UnitedSans\" size=\"%d\" color=\"#%06X\">X</font>"
                "</p>",
                "left", 38, 0xFFFFFFu);
  SetMovieVariable(ctx, base, movie, field + ".htmlText", std::string(markup));
  CallMovieMethodWithArgs(ctx, base, movie, field + ".replaceText",
                          {{0, {}}, {1, {}}, {0, title.empty() ? std::string(" ") : title}});
}

// Finds the heading by depth in two steps, first the clip inside the panel and then the text field
// inside that clip. DrawnPageStep repeats this on each poll in game, so when either lookup gives
// no path the call just ends and a later poll tries again.
void SetInGameTitle(PPCContext& ctx, uint8_t* base, uint32_t movie) {
  const GfxValue heading = CallMovieMethod(
      ctx, base, movie, std::string(kLeftPanel) + ".moveable.getInstanceAtDepth", {{-16381, {}}});
  if (heading.type != kGfxText)
    return;
  const GfxValue field =
      CallMovieMethod(ctx, base, movie, heading.text + ".getInstanceAtDepth", {{-16383, {}}});
  if (field.type != kGfxText)
    return;
  const GfxValue shown = menumouse::GetMovieVariable(ctx, base, movie, field.text + ".text");
  const Page* page = OpenPageRecord();
  if (!page)
    return;
  const std::string title = FontText(page->title, page->title_ru);
  // Writes only when the field shows another text, so repeated calls cost reads and no writes
  // while the title stands.
  if (shown.type == kGfxText && shown.text != title)
    SetMovieVariable(ctx, base, movie, field.text + ".text", title);
}

}  // namespace qel::menusettings
