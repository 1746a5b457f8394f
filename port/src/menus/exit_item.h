// The main menu's exit item: a duplicate of the clip of the menu's last item one item step below
// it, labelled "EXIT" ("Выход" in Russian), kept in step with the item it was copied from and
// reachable with D-pad down from the last item and with the mouse; choosing it asks whether to
// quit. The same upkeep fits the background of every main-menu item to its text and drives the
// background's transparency from the item's highlight animation. Pad-poll thread only, while the
// menu mode is on and the main menu is the top movie.
#pragma once

#include <rex/ppc_context.h>

#include <cstdint>
#include <string>

#include "menus/menu_movies.h"

namespace qel::menumouse {

struct MenuHit;

inline constexpr char kExitCloneName[] = "resizableExit";
inline constexpr int32_t kExitCloneDepth = 3000;
inline constexpr uint32_t kExitCheckMs = 250;
inline constexpr int32_t kExitMaxAttempts = 8;
inline constexpr double kExitTextMargin = 40.0;

// The absolute path of the clip of control i of the main menu's group; empty when unknown.
std::string ControlClipPath(PPCContext& ctx, uint8_t* base, uint32_t movie, int32_t index);
// The background's alpha for a frame of the item's highlight animation.
double BackgroundAlpha(int32_t frame);

void AddExitItem(PPCContext& ctx, uint8_t* base, const MenuMovie& menu);
void UpdateExitItem(PPCContext& ctx, uint8_t* base, const MenuMovie& top);
// The pad buttons the poll is about to hand to the game, less those the exit item used.
uint16_t ExitItemPadKeys(PPCContext& ctx, uint8_t* base, const MenuMovie& top, uint16_t buttons);
// Every poll (step 11): the buttons of this poll, which the next poll compares against.
void NoteExitButtons(uint16_t buttons);
void SetExitHighlight(PPCContext& ctx, uint8_t* base, uint32_t movie, bool on);
bool ExitHighlighted();
// The mouse on the exit item of the top movie: code 2000, press A.
bool ExitHit(PPCContext& ctx, uint8_t* base, const MenuMovie& top, int32_t x, int32_t y,
             MenuHit& hit);

}  // namespace qel::menumouse
