// The port menu's CO-OP page (section 5): the online session's state and player count as the
// game's memory holds them, and the button that closes the menu and opens the players window.
// UI thread, inside the menu window.
#pragma once

#include <rex/ui/imgui_compat.h>

#include <cstdint>
#include <string>

#include "ui/menu/menu_state.h"

namespace qel::debug {

void DrawCoopPage(MenuState& state, ImVec2 min, ImVec2 max, const uint8_t* base);

// The status line for a session of that many players.
const char* CoopStatusText(uint32_t players);
// "Players window", followed by the players key in brackets when one is set.
std::string PlayersButtonLabel();

}  // namespace qel::debug
