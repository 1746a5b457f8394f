/*
 * Hit tests the shop's screen by asking the movie itself, and turns clicks into pad presses or
 * direct changes of the movie's selection. ShopOwnTests tries the trigger buttons and then
 * ShopHit, which picks a widget by the current mode and fills in a code, group, index and press.
 * ShopApplyHit reads those fields back to act on the same widget, so the code ranges and the
 * meaning of index and spot must agree between the two.
 */
#include "menus/weapon_shop.h"

#include <algorithm>

#include "guest/movie_bridge.h"
#include "input/pad_state.h"
#include "menus/menu_clicks.h"
#include "menus/menu_mouse_settings.h"
#include "menus/movie_write.h"

namespace qel::menumouse {

namespace {

constexpr char kScreen[] = "_root.screen.";
constexpr char kStage[] = "_root.screen.mScreen";
constexpr char kHelpBar[] = "_root.screen.mScreen.helpbar";
constexpr char kWeaponsList[] = "_root.screen.mWeaponsScrollList";
constexpr char kPartsList[] = "_root.screen.mPartsScrollList";
constexpr char kSpotIndex[] = "_root.screen.mWeaponsScrollListSpotIndex";
constexpr char kWeaponsShown[] = "_global.G01_WeaponCustomization.kNumWeaponsDisplayed";

int32_t WeaponType(PPCContext& ctx, uint8_t* base, uint32_t movie) {
  return TruncateMovieNumber(ShopNumber(ctx, base, movie, "_root.screen.mWeaponTypeSelection", 0.0),
                             0);
}

double WeaponsShown(PPCContext& ctx, uint8_t* base, uint32_t movie) {
  return ShopNumber(ctx, base, movie, kWeaponsShown, 7.0);
}

// The fallback decides what an unreadable length means: ShopHit passes 0, so no spot is tested,
// while ShopApplyHit passes 1, so the down arrow selects spot 0.
double WeaponCount(PPCContext& ctx, uint8_t* base, uint32_t movie, int32_t type, double fallback) {
  return ShopNumber(ctx, base, movie,
                    "_root.screen.mAllWeapons." + std::to_string(type) + ".length", fallback);
}

// For targets that name no control: group and index keep their defaults.
MenuHit Arrow(int32_t code, uint32_t press) {
  MenuHit hit;
  hit.code = code;
  hit.press = press;
  return hit;
}

// Asks the list which clip stands at a spot, counted from 1. When the answer is not a number the
// result is false and control is not written.
bool ShownAt(PPCContext& ctx, uint8_t* base, uint32_t movie, const char* list, int32_t spot,
             int32_t* control) {
  const GfxValue index = CallMovieMethod(
      ctx, base, movie, std::string(list) + ".getClipIndexForSpotIndex", {{spot, {}}});
  if (index.type != kGfxNumber)
    return false;
  *control = TruncateMovieNumber(index.number, -1);
  return true;
}

}  // namespace

// Only a real bool counts; a number such as 1 reads as false.
bool ShopFlag(PPCContext& ctx, uint8_t* base, uint32_t movie, const std::string& path) {
  const GfxValue value = GetMovieVariable(ctx, base, movie, path);
  return value.type == kGfxBool && value.flag;
}

// An answer that is not a bool counts as false, so a method that returns nothing looks the same as
// one that refused.
bool ShopCall(PPCContext& ctx, uint8_t* base, uint32_t movie, const std::string& path,
              const std::vector<MovieArg>& args) {
  const GfxValue value = CallMovieMethod(ctx, base, movie, path, args);
  return value.type == kGfxBool && value.flag;
}

double ShopNumber(PPCContext& ctx, uint8_t* base, uint32_t movie, const std::string& path,
                  double fallback) {
  return GetMovieNumber(ctx, base, movie, path, fallback);
}

// The flags are read first and the first true ends the chain, so the movie's methods run only when
// no flag is set. ShopHit finds no widget while this holds.
bool ShopBusy(PPCContext& ctx, uint8_t* base, uint32_t movie) {
  return ShopFlag(ctx, base, movie, "_root.screen.mInFreeCamTransition") ||
         ShopFlag(ctx, base, movie, "_root.screen.mWeaponsScrollListWasScrolling") ||
         ShopFlag(ctx, base, movie, "_root.screen.mPartsScrollListWasScrolling") ||
         ShopCall(ctx, base, movie, std::string(kWeaponsList) + ".isScrolling") ||
         ShopCall(ctx, base, movie, std::string(kPartsList) + ".isScrolling");
}

bool ArrowHit(PPCContext& ctx, uint8_t* base, uint32_t movie, const std::string& name,
              const std::string& clip, int32_t x, int32_t y) {
  return ShopFlag(ctx, base, movie, clip + "._visible") &&
         ShopCall(ctx, base, movie, kScreen + name + ".isEnabled") &&
         ClipHitTest(ctx, base, movie, clip, x, y);
}

// The order of the tests is their priority: the help overlay takes a click anywhere, free camera
// or a moving list gives no target, and arrows come before the controls.
MenuHit ShopHit(PPCContext& ctx, uint8_t* base, uint32_t movie, int32_t x, int32_t y) {
  if (ShopFlag(ctx, base, movie, "_root.screen.mContextualHelpVisible"))
    return Arrow(kHitShopHelp, kPadB);
  if (ShopFlag(ctx, base, movie, "_root.screen.mInFreeCamMode") || ShopBusy(ctx, base, movie))
    return {};
  const GfxValue mode = GetMovieVariable(ctx, base, movie, "_root.screen.mCurrentMode");
  const std::string stage = kStage;
  // A mode that does not read as a number is treated as 0, the weapons mode.
  if (mode.type != kGfxNumber || mode.number == 0) {
    if (ArrowHit(ctx, base, movie, "mWeaponsScrollListUpArrow",
                 stage + ".mcWeaponScrollList.mUpArrow", x, y))
      return Arrow(kHitWeaponsUp, input::pad::kDpadUp);
    if (ArrowHit(ctx, base, movie, "mWeaponsScrollListDownArrow",
                 stage + ".mcWeaponScrollList.mDownArrow", x, y))
      return Arrow(kHitWeaponsDown, input::pad::kDpadDown);
    MenuHit hit;
    const int32_t type_index = ControlAt(ctx, base, movie, kShopWeaponTypeGroup, x, y);
    if (type_index >= 0) {
      hit.code = kHitWeaponType + type_index;
      hit.group = kShopWeaponTypeGroup;
      hit.index = type_index;
      return hit;
    }
    // Set before any weapon is found, so a miss still returns the group, with no code.
    hit.group = kShopWeaponGroup;
    if (GetMovieVariable(ctx, base, movie, kWeaponsList).type == kGfxNone)
      return hit;
    const double shown = WeaponsShown(ctx, base, movie);
    const double count = WeaponCount(ctx, base, movie, WeaponType(ctx, base, movie), 0.0);
    // The smallest limit wins: with 7 shown and 4 weapons of the type, spots 0 to 3 are tested.
    const double spots = std::min({shown, count, double{kMaxWeaponSpots}});
    for (int32_t s = 0; s < spots; ++s) {
      int32_t control = -1;
      if (!ShownAt(ctx, base, movie, kWeaponsList, s + 1, &control))
        continue;
      if (ClipHitTest(ctx, base, movie, ControlPath(kShopWeaponGroup, control) + ".mView.mClip", x,
                      y)) {
        // Code and spot count from 0, while index is the clip's own number: the third spot gives
        // code 502 and spot 2, whichever clip stands there.
        hit.code = kHitWeapon + s;
        hit.index = control;
        hit.spot = s;
        return hit;
      }
    }
    return hit;
  }
  if (ArrowHit(ctx, base, movie, "mPartsScrollListLeftArrow",
               stage + ".mcPartScrollList.mLeftArrow", x, y))
    return Arrow(kHitPartsLeft, input::pad::kDpadLeft);
  if (ArrowHit(ctx, base, movie, "mPartsScrollListRightArrow",
               stage + ".mcPartScrollList.mRightArrow", x, y))
    return Arrow(kHitPartsRight, input::pad::kDpadRight);
  MenuHit hit;
  const int32_t category = ControlAt(ctx, base, movie, kShopCategoryGroup, x, y);
  if (category >= 0) {
    hit.code = kHitPartCategory + category;
    hit.group = kShopCategoryGroup;
    hit.index = category;
    return hit;
  }
  hit.group = kShopPartGroup;
  for (int32_t spot = 1; spot <= 3; ++spot) {
    int32_t control = -1;
    if (!ShownAt(ctx, base, movie, kPartsList, spot, &control) ||
        !ClipHitTest(ctx, base, movie, ControlPath(kShopPartGroup, control) + ".mView.mClip", x, y))
      continue;
    // The middle spot takes A. The side spots scroll: spot - 2 is the direction, -1 or 1, and a
    // list that cannot scroll that way leaves the hit without a code.
    if (spot == 2) {
      hit.code = kHitPartSpot + 2;
      hit.press = kPadA;
    } else if (ShopCall(ctx, base, movie, std::string(kPartsList) + ".canScroll",
                        {{spot - 2, {}}})) {
      hit.code = kHitPartSpot + spot;
      hit.press = spot == 1 ? input::pad::kDpadLeft : input::pad::kDpadRight;
    }
    return hit;
  }
  return hit;
}

bool ShopOwnTests(PPCContext& ctx, uint8_t* base, uint32_t movie, int32_t x, int32_t y,
                  MenuHit& hit) {
  hit = MenuHit{};
  // Free camera ends the tests here, before the help overlay is looked at.
  if (ShopFlag(ctx, base, movie, "_root.screen.mInFreeCamMode"))
    return false;
  const std::string bar = kHelpBar;
  // The position in kShopHelpBarMasks is also the number in the clip's name and in the code: a
  // trigger at position 2 is helpbarbutton2 with code 302. Reordering the masks would therefore
  // press the wrong button.
  for (size_t i = 0; i < kShopHelpBarMasks.size(); ++i) {
    const uint32_t mask = kShopHelpBarMasks[i];
    if (mask != kLeftTriggerFull && mask != kRightTriggerFull)
      continue;
    const std::string button = bar + ".helpbarbutton" + std::to_string(i);
    if (ShopFlag(ctx, base, movie, bar + "._visible") &&
        ShopFlag(ctx, base, movie, button + "._visible") &&
        ClipHitTest(ctx, base, movie, button, x, y)) {
      hit.code = 300 + static_cast<int32_t>(i);
      hit.press = mask;
      return true;
    }
  }
  hit = ShopHit(ctx, base, movie, x, y);
  return hit.code >= 0;
}

// The result is 0 on every path; the press to make is what remains in hit.press. Hovering clears
// it and changes nothing in the movie.
uint32_t ShopApplyHit(PPCContext& ctx, uint8_t* base, uint32_t movie, MenuHit& hit, bool click) {
  if (!click) {
    hit.press = 0;
    return 0;
  }
  const int32_t code = hit.code;
  if (code >= kHitWeapon && code < kHitWeapon + 100) {
    hit.press = 0;
    const int32_t spot = TruncateMovieNumber(ShopNumber(ctx, base, movie, kSpotIndex, -1.0), -1);
    // A click on a weapon that is not both at the selected spot and highlighted just selects it.
    // The double click counts only once both hold.
    if (spot != hit.spot ||
        !ShopCall(ctx, base, movie, ControlPath(hit.group, hit.index) + ".getState",
                  {{0, std::string("Highlighted")}})) {
      WriteMovieVariable(ctx, base, movie, kSpotIndex, static_cast<double>(hit.spot));
      HighlightControl(ctx, base, movie, hit.group, hit.index);
      CallMovieMethod(ctx, base, movie, "_root.screen.playSound",
                      {{0, std::string("Play_WC_Toggle_MainPage")}});
    } else if (DoubleClick()) {
      const GfxValue config = GetMovieVariable(ctx, base, movie, "_root.screen.mInputConfig");
      hit.press = config.type == kGfxNumber && config.number == 4 ? input::pad::kY : kPadA;
    }
  } else if (code >= kHitPartSpot && code < kHitPartSpot + 100) {
    // The side spots keep their D-pad press on a single click; the middle one, which carries A,
    // needs a double click.
    if (hit.press == kPadA && !DoubleClick())
      hit.press = 0;
  } else if (code == kHitWeaponsUp || code == kHitWeaponsDown) {
    const double count = WeaponCount(ctx, base, movie, WeaponType(ctx, base, movie), 1.0);
    const double visible = std::min(count, WeaponsShown(ctx, base, movie));
    // Moves the selection to the edge of the list, so the D-pad press still in hit.press starts
    // from there: with 12 weapons and 7 shown, down writes 6 and up writes 0.
    WriteMovieVariable(ctx, base, movie, kSpotIndex, code == kHitWeaponsUp ? 0.0 : visible - 1);
  } else if (code >= kHitWeaponType && code < kHitWeaponType + 100) {
    if (StepSelection(ctx, base, movie, kShopWeaponTypeGroup, "_root.screen.mWeaponTypeSelection",
                      hit.index))
      CallMovieMethod(ctx, base, movie, "_root.screen.playSound",
                      {{0, std::string("Play_WC_Scroll_Weapon_Class")}});
  } else if (code >= kHitPartCategory && code < kHitPartCategory + 100) {
    const int32_t current = TruncateMovieNumber(
        ShopNumber(ctx, base, movie, "_root.screen.mPartCategorySelection", -1.0), -1);
    // An unreadable selection, or a click on the category already selected, does nothing.
    if (current >= 0 && current != hit.index) {
      // Has to run before the step, while the movie still stands on the old category.
      CallMovieMethod(ctx, base, movie, "_root.screen.RestoreEquippedPart");
      if (StepSelection(ctx, base, movie, kShopCategoryGroup, "_root.screen.mPartCategorySelection",
                        hit.index)) {
        // Read for the clicked index, and only after a step that succeeded, so a failed one stays
        // silent.
        const GfxValue id = GetMovieVariable(
            ctx, base, movie, "_root.screen.mPartCategoryIdentifiers." + std::to_string(hit.index),
            kGfxText);
        CallMovieMethod(ctx, base, movie, "_root.screen.PlayPartTypeToggleSound",
                        {{0, id.type == kGfxText ? id.text : std::string()}});
      }
    }
  }
  return 0;
}

}  // namespace qel::menumouse
