// The weapon shop's upkeep on every poll: which local player owns the shop in split-screen, the
// screen's two pending delays answered at once, the wheel turned into scrolling of the weapons
// list (through the screen's own key handler), into D-pad taps in parts mode and into the left
// stick in free-camera mode, the free camera entered by a click on the weapon, and the right
// stick driven by dragging in that mode. Pad-poll thread only; the owner is the one value other
// threads read (an atomic, menu_movies.h).
#pragma once

#include <rex/ppc_context.h>

#include <cstdint>
#include <vector>

#include "menus/menu_clicks.h"
#include "menus/menu_movies.h"

namespace qel::menumouse {

inline constexpr uint32_t kShopHolderWord = 0x837B7DF4u;
inline constexpr uint32_t kZoomMs = 90;
inline constexpr uint32_t kPadRightThumb = 0x80;

// Step 4: the owner while the shop is up in split-screen (else -1).
void UpdateShopOwner(const uint8_t* base, const std::vector<MenuMovie>& movies, bool shop_in_split);
// Step 12: the delays of every shop movie, while the keyboard player does not play.
void ShopTimeouts(PPCContext& ctx, uint8_t* base, const std::vector<MenuMovie>& movies);
// -1 scrolls the weapons list up, +1 down; true when it started scrolling.
bool ScrollWeapons(PPCContext& ctx, uint8_t* base, uint32_t movie, int32_t direction);
// A left click that found no target, the shop on top.
void ShopFreeCameraClick(PPCContext& ctx, uint8_t* base, uint32_t movie, int32_t x, int32_t y);
// After each hit test with the shop on top.
void NotePartCategory(PPCContext& ctx, uint8_t* base, uint32_t movie, int32_t x, int32_t y);

// The cursor of this poll as the shop's camera drag reads it.
struct ShopCursor {
  bool left = false;       // the left button is down now
  bool last_left = false;  // and was in the previous poll
  bool has_step = false;   // the step since the previous poll is known
  double du = 0.0;         // that step, in shares of the picture
  double dv = 0.0;
};

// Every poll in menu mode before the pad state is written: the mode flags, the wheel, the zoom
// and the drag; top is the top movie (null: none). The stick values go into the poll's buttons.
void ShopBlock(PPCContext& ctx, uint8_t* base, const MenuMovie* top, const ShopCursor& cursor,
               PollButtons& buttons);
// Outside menu mode or the shop: every flag, counter and the zoom back to rest.
void ClearShop();
// The stick value for a drag of v (clamped to -1..1).
int16_t DragStick(double v);

}  // namespace qel::menumouse
