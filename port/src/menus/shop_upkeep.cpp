/*
 * Keeps the weapon shop usable with a mouse and, in split screen, finds out which player it
 * belongs to. ShopBlock is the per-poll centre: it reads the shop's mode from the movie, decides
 * what the wheel drives (weapon list, part list or zoom), and turns queued wheel steps and drags
 * into movie calls or stick values. NotePartCategory supplies the pointer state that ShopBlock
 * uses for the parts wheel. The shared record also caches the guest class and property offsets for
 * the owner search, and lasts until ResetShop.
 */
#include "menus/shop_upkeep.h"

#include <windows.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "base/core_log.h"
#include "guest/guest_probe.h"
#include "guest/movie_bridge.h"
#include "guest/ue3_objects.h"
#include "menus/control_lists.h"
#include "menus/menu_mouse_settings.h"
#include "menus/menus_seam.h"
#include "menus/movie_write.h"
#include "menus/weapon_shop.h"

namespace qel::menumouse {

namespace {

// Offsets from the holder to the player array's address and its count.
constexpr uint32_t kPlayerArray = 0x334;
constexpr uint32_t kPlayerCount = 0x338;
// Offsets inside one player record, to its index and its controller.
constexpr uint32_t kPlayerIndex = 0x60;
constexpr uint32_t kPlayerController = 0x40;
// Bounds the walk if the guest's count is garbage; a negative count gives no pass at all.
constexpr int32_t kMaxPlayers = 4;
constexpr uint16_t kWheelLeft = 0x4;
constexpr uint16_t kWheelRight = 0x8;
constexpr char kSpotIndex[] = "_root.screen.mWeaponsScrollListSpotIndex";

// Offsets of -1 mean not found. over_category starts as true, which keeps the parts wheel off
// until the pointer is known to be elsewhere.
struct ShopState {
  uint32_t controller_class = 0;
  int32_t manager_offset = -1;
  int32_t movie_offset = -1;
  bool over_category = true;
  int32_t zoom_direction = 1;
  uint32_t zoom_deadline = 0;
  bool zoom_active = false;
  bool parts_wheel = false;
};

ShopState shop;

// The length check must come first: for a shorter name the subtraction would wrap around and
// substr would throw.
bool IsShop(const std::string& name) {
  const std::string_view suffix = kShopSuffix;
  return name.size() >= suffix.size() &&
         std::string_view(name).substr(name.size() - suffix.size()) == suffix;
}

// A missing mode reads as 0, which ShopBlock treats as the weapons list.
int32_t ShopMode(PPCContext& ctx, uint8_t* base, uint32_t movie) {
  return TruncateMovieNumber(ShopNumber(ctx, base, movie, "_root.screen.mCurrentMode", 0.0), 0);
}

// The owner for one shop record, or -1.
int32_t OwnerOf(const uint8_t* base, uint32_t shop_object) {
  // The lookup repeats on each call until the class exists, then the results are kept. The offsets
  // are not searched again once the class is found.
  if (!shop.controller_class) {
    shop.controller_class = ue3::FindGuestClass(base, "QELPlayerController");
    shop.manager_offset =
        ue3::FindPropertyOffset(base, "QELPlayerController", "WeaponCustomizationManager");
    shop.movie_offset =
        ue3::FindPropertyOffset(base, "VMRWeaponCustomizationManager", "CustomizationMovie");
  }
  if (!shop.controller_class || shop.manager_offset < 0 || shop.movie_offset < 0)
    return -1;
  const uint32_t holder = probe::ReadWordIfReadable(base, kShopHolderWord);
  if (!holder)
    return -1;
  const uint32_t array = probe::ReadWordIfReadable(base, holder + kPlayerArray);
  uint32_t count_word = 0;
  if (!array || !probe::TryReadWord(base, holder + kPlayerCount, count_word))
    return -1;
  const int32_t count = std::min(static_cast<int32_t>(count_word), kMaxPlayers);
  int32_t match = -1;
  int32_t last_with_movie = -1;
  int32_t with_movie = 0;
  for (int32_t i = 0; i < count; ++i) {
    const uint32_t player = probe::ReadWordIfReadable(base, array + 4 * i);
    if (!player)
      continue;
    uint32_t index = 0;
    // Only the first two players can own the shop.
    if (!probe::TryReadWord(base, player + kPlayerIndex, index) || index > 1)
      continue;
    const uint32_t controller = probe::ReadWordIfReadable(base, player + kPlayerController);
    // The pointer may be left over from an object that is gone, so it must be live and of the
    // right class before the offsets are applied to it.
    if (!controller || !ue3::IsLiveGuestObject(base, controller) ||
        !ue3::GuestObjectIsA(base, controller, shop.controller_class))
      continue;
    const uint32_t manager =
        probe::ReadWordIfReadable(base, controller + static_cast<uint32_t>(shop.manager_offset));
    uint32_t movie = 0;
    if (manager && ue3::IsLiveGuestObject(base, manager))
      movie = probe::ReadWordIfReadable(base, manager + static_cast<uint32_t>(shop.movie_offset));
    if (!movie)
      continue;
    ++with_movie;
    last_with_movie = static_cast<int32_t>(index);
    if (movie == shop_object)
      match = static_cast<int32_t>(index);
  }
  if (match >= 0)
    return match;
  // Without an exact match, a sole player with a customization movie is taken as the owner. With
  // two such players the choice would be a guess, so the answer is -1.
  return with_movie == 1 ? last_with_movie : -1;
}

}  // namespace

// Outside a split-screen shop the owner is published as -1. Otherwise it is searched anew on each
// call, and logged only when it changes to a real player.
void UpdateShopOwner(const uint8_t* base, const std::vector<MenuMovie>& movies,
                     bool shop_in_split) {
  if (!shop_in_split) {
    PublishShopOwner(-1);
    return;
  }
  int32_t owner = -1;
  for (const MenuMovie& movie : movies) {
    if (movie.on_top == 1 && IsShop(movie.name))
      owner = OwnerOf(base, movie.object);
  }
  const int32_t previous = ShopOwner();
  PublishShopOwner(owner);
  if (owner != previous && owner >= 0)
    QEL_INFO("split_join: the shop is player {}'s", owner + 1);
}

// The presence of a timeout variable is what counts, not its value: the function belonging to it
// is then called directly.
void ShopTimeouts(PPCContext& ctx, uint8_t* base, const std::vector<MenuMovie>& movies) {
  for (const MenuMovie& movie : movies) {
    if (!IsShop(movie.name))
      continue;
    if (HasScreenVariable(ctx, base, movie.movie, "mWeaponTypeTimeout"))
      CallMovieMethod(ctx, base, movie.movie, "_root.screen.highlightWeapon");
    if (HasScreenVariable(ctx, base, movie.movie, "mCategorySwapTimeout"))
      CallMovieMethod(ctx, base, movie.movie, "_root.screen.OnEndTimeout");
  }
}

// Scrolls the list by one through the movie's own key handler. Returns false when nothing
// scrolled, with the spot put back if it had been moved.
bool ScrollWeapons(PPCContext& ctx, uint8_t* base, uint32_t movie, int32_t direction) {
  if (GetMovieVariable(ctx, base, movie, "_root.screen.mWeaponsScrollList").type == kGfxNone ||
      !ShopCall(ctx, base, movie, "_root.screen.mWeaponsScrollList.canScroll", {{direction, {}}}))
    return false;
  const GfxValue shown =
      GetMovieVariable(ctx, base, movie, "_global.G01_WeaponCustomization.kNumWeaponsDisplayed");
  const int32_t last = shown.type == kGfxNumber ? TruncateMovieNumber(shown.number - 1, 6) : 6;
  const int32_t old = TruncateMovieNumber(ShopNumber(ctx, base, movie, kSpotIndex, 0.0), 0);
  // The spot goes to the edge first, because a key press in the middle would move the selection
  // instead of the list. 38 and 40 are Flash's key codes for up and down.
  WriteMovieVariable(ctx, base, movie, kSpotIndex, direction < 0 ? 0.0 : static_cast<double>(last));
  CallMovieMethod(ctx, base, movie, "_root.screen.localKeyDownHandler",
                  {{direction < 0 ? 38 : 40, {}}, {0, {}}});
  const bool scrolling =
      ShopFlag(ctx, base, movie, "_root.screen.mWeaponsScrollListWasScrolling") ||
      ShopCall(ctx, base, movie, "_root.screen.mWeaponsScrollList.isScrolling");
  if (!scrolling) {
    WriteMovieVariable(ctx, base, movie, kSpotIndex, static_cast<double>(old));
    return false;
  }
  // The selection follows its weapon as the rows shift: scrolling down takes spot 3 to 2. At the
  // edge it stays, so spot 0 remains 0.
  const int64_t moved = std::min<int64_t>(std::max<int64_t>(int64_t{old} - direction, 0), last);
  WriteMovieVariable(ctx, base, movie, kSpotIndex, static_cast<double>(moved));
  return true;
}

// A click on the weapon's picture presses the right thumb button, unless the free camera is
// already on or the shop is busy.
void ShopFreeCameraClick(PPCContext& ctx, uint8_t* base, uint32_t movie, int32_t x, int32_t y) {
  const std::string target = "_root.screen.mScreen.WeaponRenderTarget";
  if (!ShopFlag(ctx, base, movie, target + "._visible") ||
      !ClipHitTest(ctx, base, movie, target, x, y))
    return;
  // These lists can lie over the picture. Their whole bounding boxes count, so a click in a gap
  // between entries does not start the camera.
  for (const char* widget :
       {"_root.screen.mScreen.mcWeaponScrollList", "_root.screen.mScreen.mcPartCategorySelection",
        "_root.screen.mScreen.mcPartScrollList"}) {
    const std::string clip = widget;
    if (ShopFlag(ctx, base, movie, clip + "._visible") &&
        ShopCall(ctx, base, movie, clip + ".hitTest", {{x, {}}, {y, {}}, {0, {}}}))
      return;
  }
  if (ShopFlag(ctx, base, movie, "_root.screen.mInFreeCamMode") || ShopBusy(ctx, base, movie))
    return;
  PressMask(kPadRightThumb);
}

// Records whether the pointer is over a part category. Outside the plain parts view it records
// true, so an old false cannot switch the parts wheel on later.
void NotePartCategory(PPCContext& ctx, uint8_t* base, uint32_t movie, int32_t x, int32_t y) {
  const GfxValue mode = GetMovieVariable(ctx, base, movie, "_root.screen.mCurrentMode");
  if (mode.type == kGfxNumber && mode.number == 1 &&
      !ShopFlag(ctx, base, movie, "_root.screen.mInFreeCamMode") &&
      !ShopFlag(ctx, base, movie, "_root.screen.mContextualHelpVisible")) {
    shop.over_category = ControlAt(ctx, base, movie, kShopCategoryGroup, x, y) >= 0;
    return;
  }
  shop.over_category = true;
}

// Movement from 0.01 up maps to between about a fifth and the whole of the stick's range, so slow
// drags still register: 0.5 gives 0.6 x 32767, cut to 19660.
int16_t DragStick(double v) {
  const double clamped = std::clamp(v, -1.0, 1.0);
  const double magnitude = std::fabs(clamped);
  // Written as a negated comparison so that NaN gives 0 too.
  if (!(magnitude >= 0.01))
    return 0;
  const double value = (clamped < 0 ? -1.0 : 1.0) * (magnitude * 0.8 + 0.2) * 32767.0;
  return static_cast<int16_t>(value);
}

// Also discards waiting wheel steps, so turns made in the shop do not act after it closes. The
// cached class and offsets stay.
void ClearShop() {
  shop.zoom_deadline = 0;
  shop.zoom_active = false;
  shop.parts_wheel = false;
  SetWheelTargets(false, false);
  ClearWheelSteps();
  SetWheelTaps(0, 0);
}

// Runs the wheel and drag handling for the top movie; a different movie on top clears it. The free
// camera's input goes out through the buttons argument.
void ShopBlock(PPCContext& ctx, uint8_t* base, const MenuMovie* top, const ShopCursor& cursor,
               PollButtons& buttons) {
  if (!top || !IsShop(top->name)) {
    ClearShop();
    return;
  }
  const uint32_t movie = top->movie;
  const bool help = ShopFlag(ctx, base, movie, "_root.screen.mContextualHelpVisible");
  const bool free = ShopFlag(ctx, base, movie, "_root.screen.mInFreeCamMode");
  const int32_t mode = ShopMode(ctx, base, movie);
  shop.parts_wheel = mode == 1 && !help && !free && !shop.over_category;
  const bool weapons = mode == 0 && !help && !free;
  SetWheelTargets(weapons, free);
  SetWheelTaps(shop.parts_wheel ? kWheelLeft : 0, shop.parts_wheel ? kWheelRight : 0);

  // The weapons wheel: one list step per poll, each once the last one has ended.
  const int32_t steps = WheelSteps(false);
  if (!weapons) {
    SetWheelSteps(false, 0);
  } else if (steps != 0 && !ShopBusy(ctx, base, movie)) {
    // A success uses up one step, so -3 becomes -2. A failure means the list cannot go on, and the
    // remaining steps are dropped.
    if (ScrollWeapons(ctx, base, movie, steps < 0 ? -1 : 1))
      SetWheelSteps(false, steps < 0 ? steps + 1 : steps - 1);
    else
      SetWheelSteps(false, 0);
  }

  if (!free) {
    SetWheelSteps(true, 0);
    shop.zoom_deadline = 0;
    shop.zoom_active = false;
    return;
  }
  const uint32_t now = GetTickCount();
  const int32_t zoom = WheelSteps(true);
  // The signed difference holds across the wrap of GetTickCount: deadline 0x10 seen at 0xFFFFFFF0
  // is still 32 ms away. A new step waits until the previous one has run out.
  if (static_cast<int32_t>(shop.zoom_deadline - now) <= 0 && zoom != 0) {
    shop.zoom_direction = zoom > 0 ? -1 : 1;
    SetWheelSteps(true, zoom > 0 ? zoom - 1 : zoom + 1);
    shop.zoom_deadline = now + kZoomMs;
  }
  // Checked again after a step may have started, so the stick is held from this same poll and
  // stays held between queued steps.
  shop.zoom_active = static_cast<int32_t>(shop.zoom_deadline - now) > 0;
  if (shop.zoom_active) {
    buttons.zoom = true;
    buttons.left_y = static_cast<int16_t>(shop.zoom_direction * 32767);
  }
  // The button must also have been down in the previous poll, so the press itself does not jerk
  // the camera.
  if (cursor.left && cursor.last_left) {
    double x = 0.0;
    double y = 0.0;
    if (cursor.has_step) {
      // A movement of 24 movie units in one poll is full deflection: 0.01 of a width of 1280 is
      // 12.8 units, or about 0.53. The vertical sign is reversed.
      x = cursor.du * top->width / 24.0;
      y = cursor.dv * top->height / -24.0;
    }
    // Set even without movement, so a held but still mouse gives a centred stick.
    buttons.right_stick = true;
    buttons.right_x = DragStick(x);
    buttons.right_y = DragStick(y);
  }
}

namespace seam {

// Drops the cached class and offsets too, so the next owner search looks them up again.
void ResetShop() {
  shop = ShopState{};
}

}  // namespace seam

}  // namespace qel::menumouse
