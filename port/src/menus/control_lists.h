// The game's highlight groups: ActionScript objects with an array mControls of controls, each
// with a stage clip mView.mClip and the methods isEnabled, isVisible, setState, getState and
// trigger; a group steps its own selection with highlightNextControl/highlightPreviousControl.
// Here: the hit record every screen's hit test fills, the control under the cursor, lighting a
// control up, stepping a selection, screen variables, and ApplyHit, through which a new hover
// target or a click reaches the top screen. Pad-poll thread only; every call into the movie is a
// guest call on the poll's context.
#pragma once

#include <rex/ppc_context.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "menus/menu_movies.h"

namespace qel::menumouse {

// Hit codes shared by the screens' hit tests.
inline constexpr int32_t kHitNoItems = -2;
inline constexpr int32_t kHitNothing = -1;
inline constexpr int32_t kHitHelpBar = 300;
inline constexpr int32_t kHitExitItem = 2000;
inline constexpr int32_t kHitPortPage = 2100;
// What an options list without the port's entries answers for the row under the cursor.
inline constexpr int32_t kNoPortRows = -1000;
inline constexpr int32_t kMaxControls = 64;

inline constexpr char kScreenGroup[] = "_root.screen.mHighlightGroup";
inline constexpr char kScreenSelection[] = "_root.screen.mCurrentSelection";

struct MenuHit {
  int32_t code = kHitNothing;
  uint32_t press = 0;  // the PadButtonMask a left click presses
  std::string group;
  int32_t index = -1;
  int32_t spot = -1;
  int32_t spot_row = -1;
  int32_t column = -1;
  bool repeat = false;
};

std::string ControlPath(std::string_view group, int32_t index);
bool ClipHitTest(PPCContext& ctx, uint8_t* base, uint32_t movie, std::string_view clip, int32_t x,
                 int32_t y);
int32_t ControlAt(PPCContext& ctx, uint8_t* base, uint32_t movie, std::string_view group, int32_t x,
                  int32_t y);
MenuHit GenericHit(PPCContext& ctx, uint8_t* base, uint32_t movie, int32_t x, int32_t y);
void HighlightControl(PPCContext& ctx, uint8_t* base, uint32_t movie, std::string_view group,
                      int32_t index);
bool StepSelection(PPCContext& ctx, uint8_t* base, uint32_t movie, std::string_view group,
                   std::string_view selection_path, int32_t target);
bool HasScreenVariable(PPCContext& ctx, uint8_t* base, uint32_t movie, std::string_view name);
void SetScreenNumber(PPCContext& ctx, uint8_t* base, uint32_t movie, std::string_view name,
                     double value);
// The mask to press at once (0: nothing). click: the call comes from a left click.
uint32_t ApplyHit(PPCContext& ctx, uint8_t* base, const MenuMovie& top, MenuHit& hit, bool click);

}  // namespace qel::menumouse
