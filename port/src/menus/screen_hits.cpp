/*
 * Turns a pointer position on the appearance, character and save screens into a MenuHit, and makes
 * such a hit the movie's current selection. The hit functions read the movie's variables and test
 * its clips; the apply functions write the selection back, so that a pad press acts on the item
 * under the pointer. The two halves meet in the hit's code, which also tells apart the kinds of
 * item on one screen: from 100 up it means a custom entry, settings row or save option. Positions
 * are not tested again on applying, so a hit should be applied while the screen still shows what
 * was tested.
 */
#include "menus/screen_hits.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "guest/movie_bridge.h"
#include "input/pad_state.h"
#include "menus/menu_clicks.h"
#include "menus/movie_write.h"

namespace qel::menumouse {

namespace {

constexpr char kRowsShown[] = "_global.F12_Appearance.kNumPresetScrollListRows";
constexpr char kPresetsGroup[] = "_root.screen.mPresetsHighlightGroup";
constexpr char kCustomsGroup[] = "_root.screen.mCustomsHighlightGroup";
constexpr char kSideList[] = "_root.screen.mListSelectionHighlightGroup";
constexpr char kArrows[] = "_root.screen.mScreen.mcPresetMaskScrollList";
constexpr char kPortraits[] = "_root.screen.mCharacterHighlightGroup";

// A missing variable, or one of another type, reads as false: the number 1 does not count as true.
bool Flag(PPCContext& ctx, uint8_t* base, uint32_t movie, const std::string& path) {
  const GfxValue value = GetMovieVariable(ctx, base, movie, path);
  return value.type == kGfxBool && value.flag;
}

bool CallFlag(PPCContext& ctx, uint8_t* base, uint32_t movie, const std::string& path,
              const std::vector<MovieArg>& args = {}) {
  const GfxValue value = CallMovieMethod(ctx, base, movie, path, args);
  return value.type == kGfxBool && value.flag;
}

double Number(PPCContext& ctx, uint8_t* base, uint32_t movie, const std::string& path,
              double fallback) {
  return GetMovieNumber(ctx, base, movie, path, fallback);
}

// A value that is not a number counts as the first character, the same as 0.
bool SecondCharacter(PPCContext& ctx, uint8_t* base, uint32_t movie) {
  const GfxValue current =
      GetMovieVariable(ctx, base, movie, "_root.screen.mCurrentCharacterSelection");
  return current.type == kGfxNumber && current.number != 0;
}

// Group and index keep their defaults, since an arrow is not an entry of a highlight group.
MenuHit Target(int32_t code, uint32_t press) {
  MenuHit hit;
  hit.code = code;
  hit.press = press;
  return hit;
}

}  // namespace

// Tries the arrows, then the shown part of the preset grid, then the custom entries; the first
// match wins.
MenuHit PresetsHit(PPCContext& ctx, uint8_t* base, uint32_t movie, int32_t x, int32_t y) {
  if (CallFlag(ctx, base, movie, "_root.screen.mScrollList.isScrolling"))
    return {};
  const std::string arrows = kArrows;
  for (const auto& [clip, code, press] :
       {std::tuple{arrows + ".mcArrowDown", kHitPresetsDown, input::pad::kDpadDown},
        std::tuple{arrows + ".mcArrowUp", kHitPresetsUp, input::pad::kDpadUp}}) {
    if (Flag(ctx, base, movie, clip + "._visible") && ClipHitTest(ctx, base, movie, clip, x, y))
      return Target(code, press);
  }
  const GfxValue shown = GetMovieVariable(ctx, base, movie, kRowsShown);
  // The cap bounds the work of one call to 8 x 5 = 40 clip tests, whatever number the movie gives.
  const int32_t rows =
      shown.type == kGfxNumber ? std::min(TruncateMovieNumber(shown.number, 0), kMaxPresetRows) : 3;
  // The selected row less its place in the window gives the top row shown: row 4 at place 1 means
  // that row 3 is on top.
  const int32_t first = TruncateMovieNumber(
      Number(ctx, base, movie, "_root.screen.mCurrentPresetRow", 0.0) -
          Number(ctx, base, movie, "_root.screen.mCurrentPresetScrollListRow", 0.0),
      0);
  const int32_t total =
      TruncateMovieNumber(Number(ctx, base, movie, "_root.screen.mNumPresets", 0.0), 0);
  MenuHit hit;
  hit.press = kPadA;
  for (int32_t j = 0; j < rows; ++j) {
    // Spots count from 1 in the movie. The clip that shows a spot need not have the same number,
    // so the movie is asked for it each time.
    const GfxValue row = CallMovieMethod(
        ctx, base, movie, "_root.screen.mScrollList.getClipIndexForSpotIndex", {{j + 1, {}}});
    if (row.type != kGfxNumber)
      continue;
    const int64_t r = TruncateMovieNumber(row.number, 0);
    for (int32_t c = 0; c < kPresetColumns; ++c) {
      const int64_t p = (int64_t{first} + j) * kPresetColumns + c;
      // The last row can be partly filled: with 12 presets, row 2 has only the columns 0 and 1.
      if (p >= total)
        continue;
      // The preset number p follows the list, the control number follows the clip. With first 3, j
      // 2, c 1 and clip row 0, p is 26 while the control tested is 1.
      const int64_t control = r * kPresetColumns + c;
      if (control < 0 || control > INT32_MAX)
        continue;
      if (ClipHitTest(ctx, base, movie,
                      ControlPath(kPresetsGroup, static_cast<int32_t>(control)) + ".mView.mClip", x,
                      y)) {
        hit.code = static_cast<int32_t>(p);
        hit.spot = first + j;
        hit.spot_row = j;
        hit.column = c;
        return hit;
      }
    }
  }
  hit.group = kCustomsGroup;
  hit.index = ControlAt(ctx, base, movie, kCustomsGroup, x, y);
  hit.code = hit.index >= 0 ? hit.index + kHitCustom : kHitNothing;
  return hit;
}

// Selects the hit item, switching between presets and custom entries first when needed. An arrow
// under a pointer that merely hovers changes nothing.
uint32_t PresetsApplyHit(PPCContext& ctx, uint8_t* base, uint32_t movie, MenuHit& hit, bool click) {
  const bool arrow = hit.code == kHitPresetsDown || hit.code == kHitPresetsUp;
  if (arrow && !click)
    return 0;
  // The arrow codes 200 and 201 also lie above kHitCustom, so they must be excluded here to count
  // as presets.
  const int32_t target = hit.code >= kHitCustom && !arrow ? 2 : 1;
  const int32_t current =
      TruncateMovieNumber(Number(ctx, base, movie, "_root.screen.mCurrentMode", 0.0), 0);
  if (current != target) {
    // Mode 0 has no side list entry to unselect; otherwise the old one would stay marked beside
    // the new one.
    if (current != 0) {
      const int32_t entry = TruncateMovieNumber(
          Number(ctx, base, movie, "_root.screen.mCurrentListSelection", 0.0), 0);
      CallMovieMethod(ctx, base, movie, ControlPath(kSideList, entry) + ".setSelected", {{0, {}}});
    }
    // The mode goes back to 0 before the trigger, so the side list entry is triggered as if chosen
    // from the list itself.
    SetScreenNumber(ctx, base, movie, "mCurrentMode", 0);
    SetScreenNumber(ctx, base, movie, "mCurrentListSelection", target - 1);
    HighlightControl(ctx, base, movie, kSideList, target - 1);
    CallMovieMethod(ctx, base, movie, ControlPath(kSideList, target - 1) + ".trigger");
  }
  if (arrow) {
    const double row = Number(ctx, base, movie, "_root.screen.mCurrentPresetRow", 0.0);
    const double scroll = Number(ctx, base, movie, "_root.screen.mCurrentPresetScrollListRow", 0.0);
    // Moves the selection to the window's edge without scrolling, so that the D-pad press of the
    // hit goes past it. With row 5 at place 1 and 3 rows shown, down gives row 6 at place 2, up
    // gives row 4 at place 0.
    const double edge =
        hit.code == kHitPresetsUp ? 0.0 : Number(ctx, base, movie, kRowsShown, 3.0) - 1.0;
    SetScreenNumber(ctx, base, movie, "mCurrentPresetRow", row - scroll + edge);
    SetScreenNumber(ctx, base, movie, "mCurrentPresetScrollListRow", edge);
  } else if (target == 1) {
    SetScreenNumber(ctx, base, movie, "mCurrentPresetRow", hit.spot);
    SetScreenNumber(ctx, base, movie, "mCurrentPresetScrollListRow", hit.spot_row);
    SetScreenNumber(ctx, base, movie, "mCurrentPresetColumn", hit.column);
  } else {
    SetScreenNumber(ctx, base, movie, "mCurrentCustomColumn", hit.index);
  }
  CallMovieMethod(ctx, base, movie, "_root.screen.RefreshDisplay");
  return 0;
}

// Yields a portrait while a character is being selected, or a row of the current character's
// settings list; in other states there is no hit.
MenuHit CharacterHit(PPCContext& ctx, uint8_t* base, uint32_t movie, int32_t x, int32_t y) {
  if (Flag(ctx, base, movie, "_root.screen.mInputsDisabled"))
    return {};
  const double state = Number(ctx, base, movie, "_root.screen.mMenuState", -1.0);
  const double select = Number(ctx, base, movie, "_root.screen.CHARACTER_SELECT", -1.0);
  const bool second = SecondCharacter(ctx, base, movie);
  MenuHit hit;
  if (state != select) {
    if (state != Number(ctx, base, movie, "_root.screen.PLAYER_SETTINGS", -1.0))
      return {};
    // A player who is ready has settled the settings, so the rows no longer react.
    if (Flag(ctx, base, movie,
             second ? "_root.screen.bOsganPlayerReady" : "_root.screen.bVarekPlayerReady"))
      return {};
    hit.group = second ? "_root.screen.mOsganSettingsHighlightGroup"
                       : "_root.screen.mVarekSettingsHighlightGroup";
    hit.index = ControlAt(ctx, base, movie, hit.group, x, y);
    hit.code = hit.index >= 0 ? hit.index + kHitSettingsRow : kHitNothing;
    hit.press = input::pad::kDpadRight;
    return hit;
  }
  hit.group = kPortraits;
  for (int32_t i = 0; i < 2 && hit.index < 0; ++i) {
    const std::string clip = ControlPath(kPortraits, i) + ".mView.mClip";
    const int32_t top = TruncateMovieNumber(Number(ctx, base, movie, clip + "._y", 0.0), 0);
    // The limit is 80 below the clip's top: with top 200, y 280 still counts and 281 does not.
    // There is no upper limit.
    if (int64_t{y} > int64_t{top} + kPortraitReach)
      continue;
    // The test uses the clip's own top instead of the pointer's y, so here only x decides; the
    // final 0 asks for the bounding box, not the drawn shape.
    if (CallFlag(ctx, base, movie, clip + ".hitTest", {{x, {}}, {top, {}}, {0, {}}}))
      hit.index = i;
  }
  hit.code = hit.index;
  // Set when the portrait is the one not selected now. That one needs D-pad left to switch, the
  // selected one needs A to confirm.
  hit.repeat = hit.index >= 0 && (second ? hit.index == 0 : hit.index == 1);
  hit.press = hit.repeat ? input::pad::kDpadLeft : kPadA;
  return hit;
}

// For a portrait nothing is written: the other character is reached by returning D-pad left, and
// the selected one needs nothing. A settings row is highlighted and stored under its character's
// variable.
uint32_t CharacterApplyHit(PPCContext& ctx, uint8_t* base, uint32_t movie, MenuHit& hit) {
  const bool second = SecondCharacter(ctx, base, movie);
  if (hit.code <= 99) {
    const bool other = second ? hit.code == 0 : hit.code == 1;
    return other ? input::pad::kDpadLeft : 0;
  }
  HighlightControl(ctx, base, movie, hit.group, hit.index);
  SetScreenNumber(ctx, base, movie, second ? "mCurrentOsganSelection" : "mCurrentVarekSelection",
                  hit.index);
  return 0;
}

// State 0 shows the slots and any other value the options. Options are shifted by 100, so option 2
// becomes code 102 and cannot be confused with slot 2.
MenuHit SaveHit(PPCContext& ctx, uint8_t* base, uint32_t movie, int32_t x, int32_t y) {
  if (Flag(ctx, base, movie, "_root.screen.mInputsDisabled"))
    return {};
  const GfxValue state = GetMovieVariable(ctx, base, movie, "_root.screen.mState");
  const bool slots = state.type == kGfxNumber && state.number == 0;
  MenuHit hit;
  hit.group = slots ? "_root.screen.mSlotsHighlightGroup" : "_root.screen.mOptionsHighlightGroup";
  hit.index = ControlAt(ctx, base, movie, hit.group, x, y);
  hit.code = slots || hit.index < 0 ? hit.index : hit.index + kHitSaveOption;
  hit.press = kPadA;
  return hit;
}

uint32_t SaveApplyHit(PPCContext& ctx, uint8_t* base, uint32_t movie, MenuHit& hit) {
  HighlightControl(ctx, base, movie, hit.group, hit.index);
  SetScreenNumber(ctx, base, movie, "mCurrentSelection", hit.index);
  // Slots alone have a movie to update; the code is used because an option's index would look the
  // same as a slot's.
  if (hit.code <= 99)
    CallMovieMethod(ctx, base, movie, "_root.screen.UpdateSaveSlotMovie", {{hit.index, {}}});
  return 0;
}

}  // namespace qel::menumouse
