/*
 * Finds the menu control under the cursor and passes a hover or click on to the top screen, all by
 * reading variables and calling methods of the Flash movie by path. ControlAt turns a point into
 * an index within a group, and GenericHit wraps that index in a MenuHit. ApplyHit then hands the
 * hit to the shop or another special screen, or lights the control up itself. No state is kept
 * here between calls; the movie holds the selection.
 */
#include "menus/control_lists.h"

#include <algorithm>

#include "guest/movie_bridge.h"
#include "menus/exit_item.h"
#include "menus/menu_mouse_settings.h"
#include "menus/movie_write.h"
#include "menus/options_screen.h"
#include "menus/screen_hits.h"
#include "menus/weapon_shop.h"

namespace qel::menumouse {

namespace {

// A number does not count as true, so a call that answers 1 and not a boolean is treated as false.
bool IsTrue(const GfxValue& value) {
  return value.type == kGfxBool && value.flag;
}

bool EndsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

std::string Join(std::string_view a, std::string_view b) {
  std::string path(a);
  path += b;
  return path;
}

}  // namespace

// Index 3 of the screen's group gives "_root.screen.mHighlightGroup.mControls.3".
std::string ControlPath(std::string_view group, int32_t index) {
  return Join(group, ".mControls.") + std::to_string(index);
}

// The third argument is hitTest's shape flag: with 1 the point has to lie on the drawn shape, not
// just within the clip's bounding box.
bool ClipHitTest(PPCContext& ctx, uint8_t* base, uint32_t movie, std::string_view clip, int32_t x,
                 int32_t y) {
  return IsTrue(
      CallMovieMethod(ctx, base, movie, Join(clip, ".hitTest"), {{x, {}}, {y, {}}, {1, {}}}));
}

// Answers an index, kHitNoItems when the group has no control list, or kHitNothing when the point
// is on no usable control.
int32_t ControlAt(PPCContext& ctx, uint8_t* base, uint32_t movie, std::string_view group, int32_t x,
                  int32_t y) {
  const GfxValue length = GetMovieVariable(ctx, base, movie, Join(group, ".mControls.length"));
  if (length.type != kGfxNumber)
    return kHitNoItems;
  // The options list that carries the port's entries is hit-tested by the options pages.
  if (int32_t row = menusettings::RowAt(ctx, base, movie, std::string(group)); row != kNoPortRows)
    return row >= 0 && row <= 999 ? row : kHitNothing;
  // A NaN or huge length is clamped like any other.
  const double clamped = std::clamp(length.number, 0.0, double{kMaxControls});
  // NaN passes through std::clamp unchanged and differs from itself, so it becomes 0 before the
  // cast, which is undefined for NaN. A length of 200 gives 64.
  const int32_t count = clamped == clamped ? static_cast<int32_t>(clamped) : 0;
  int32_t candidate = kHitNothing;
  // Does not stop at the first match: where clips overlap, the highest index wins.
  for (int32_t i = 0; i < count; ++i) {
    if (ClipHitTest(ctx, base, movie, ControlPath(group, i) + ".mView.mClip", x, y))
      candidate = i;
  }
  if (candidate < 0)
    return kHitNothing;
  const std::string control = ControlPath(group, candidate);
  // Asked only of the winner, which saves two guest calls per control. A disabled or hidden
  // control on top thus yields nothing; the one beneath it is not tried.
  if (!IsTrue(CallMovieMethod(ctx, base, movie, control + ".isEnabled")) ||
      !IsTrue(CallMovieMethod(ctx, base, movie, control + ".isVisible")))
    return kHitNothing;
  return candidate;
}

MenuHit GenericHit(PPCContext& ctx, uint8_t* base, uint32_t movie, int32_t x, int32_t y) {
  MenuHit hit;
  hit.group = kScreenGroup;
  hit.code = hit.index = ControlAt(ctx, base, movie, hit.group, x, y);
  // Set even when nothing was hit, so code has to be looked at before press is used.
  hit.press = 0x1000;
  return hit;
}

void HighlightControl(PPCContext& ctx, uint8_t* base, uint32_t movie, std::string_view group,
                      int32_t index) {
  CallMovieMethod(ctx, base, movie, ControlPath(group, index) + ".setState",
                  {{0, "Highlighted"}, {1, {}}});
}

// Moves the selection through the group's own step method, one call per position: from 2 to 5 it
// calls highlightNextControl three times. True means steps were sent; the selection is not read
// back.
bool StepSelection(PPCContext& ctx, uint8_t* base, uint32_t movie, std::string_view group,
                   std::string_view selection_path, int32_t target) {
  const GfxValue selection = GetMovieVariable(ctx, base, movie, selection_path);
  int32_t current = -1;
  // The range is tested before the cast. NaN fails both comparisons and leaves -1, so no steps are
  // made.
  if (selection.type == kGfxNumber && selection.number >= 0 && selection.number < 1e9)
    current = static_cast<int32_t>(selection.number);
  if (current < 0 || current == target)
    return false;
  const std::string method =
      Join(group, target < current ? ".highlightPreviousControl" : ".highlightNextControl");
  // In 64 bits, because a large current value minus a very negative target does not fit in 32.
  const int64_t steps = target < current ? int64_t{current} - target : int64_t{target} - current;
  for (int64_t i = 0; i < steps; ++i)
    CallMovieMethod(ctx, base, movie, method);
  return true;
}

bool HasScreenVariable(PPCContext& ctx, uint8_t* base, uint32_t movie, std::string_view name) {
  // Relies on the order of the type values: those below kGfxBool count as no variable.
  return GetMovieVariable(ctx, base, movie, Join("_root.screen.", name)).type >= kGfxBool;
}

void SetScreenNumber(PPCContext& ctx, uint8_t* base, uint32_t movie, std::string_view name,
                     double value) {
  WriteMovieVariable(ctx, base, movie, Join("_root.screen.", name), value);
}

// The order of the tests matters. The shop takes its hits whatever their code, and the exit item's
// 2000 has to be tested before the help bar's range, which starts at 300 and would include it.
uint32_t ApplyHit(PPCContext& ctx, uint8_t* base, const MenuMovie& top, MenuHit& hit, bool click) {
  if (EndsWith(top.name, kShopSuffix))
    return ShopApplyHit(ctx, base, top.movie, hit, click);
  if (hit.code == kHitExitItem) {
    SetExitHighlight(ctx, base, top.movie, true);
    return 0;
  }
  if (hit.code >= kHitHelpBar)
    return 0;  // help-bar buttons press their own mask
  if (top.name == kAppearanceScreen)
    return PresetsApplyHit(ctx, base, top.movie, hit, click);
  if (top.name == kCharacterScreen)
    return CharacterApplyHit(ctx, base, top.movie, hit);
  if (top.name == kSaveScreen)
    return SaveApplyHit(ctx, base, top.movie, hit);
  // The exit item goes dark first, so that it and a control are not lit together.
  SetExitHighlight(ctx, base, top.movie, false);
  HighlightControl(ctx, base, top.movie, hit.group, hit.index);
  // Written only where the screen already has a numeric selection, so other screens do not gain a
  // new variable.
  if (GetMovieVariable(ctx, base, top.movie, kScreenSelection).type == kGfxNumber)
    SetScreenNumber(ctx, base, top.movie, "mCurrentSelection", hit.index);
  return 0;
}

}  // namespace qel::menumouse
