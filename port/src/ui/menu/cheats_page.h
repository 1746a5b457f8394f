// The DEBUG section's CHEATS page of the port menu: god mode, partner god mode, infinite ammo and
// the game speed, written straight into their settings and lasting until the game is closed;
// greyed in online co-op. UI thread, inside the menu window.
#pragma once

#include <rex/ui/imgui_compat.h>

#include "ui/menu/menu_state.h"

namespace qel::debug {

// One frame of the page in the rectangle min..max; online is the menu's online co-op flag.
void DrawCheatsPage(ImVec2 min, ImVec2 max, MenuState& state, float opacity, bool interactive,
                    bool online);

}  // namespace qel::debug
