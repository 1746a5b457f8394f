// The port menu window "Recomp Settings": the section column, the chosen section's page, the help
// for the focused row and the footer hints, with its open and close animations and its keyboard,
// pad and mouse navigation. UI thread, inside the port window "debug".
#pragma once

#include <cstdint>

#include "ui/menu/menu_state.h"

namespace qel::debug {

// One frame of the menu; false once the closing animation has run its course (nothing drawn).
bool DrawMenu();

// The players of the game's online session, read from guest memory (0 without it or a session).
uint32_t SessionPlayerCount(const uint8_t* base);
// Whether the online co-op session holds more than one player (false without guest memory).
bool OnlineCoop(const uint8_t* base);
// The cheats that are on, for the DEBUG badge.
int ActiveCheats();
// A settings-like page: one of the five settings sections, or DEBUG's diagnostics or cheats.
bool SettingsLikePage(const MenuState& state);
// The end of a page's frame: the rows drawn become the row count, the focus stays on a row, and
// the one-frame inputs are cleared.
void FinishPageFrame(MenuState& state);

}  // namespace qel::debug
