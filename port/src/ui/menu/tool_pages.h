// The last three pages of the port menu's DEBUG section, built from ImGui's own widgets in the
// menu's look: CHECKPOINTS (the checkpoint browser), NETWORK (the lockstep frame, the co-op tests,
// the co-op start checkpoint and the last travels) and CONSOLE (a line for the game's and the
// port's commands, with the console's history). UI thread, inside the menu window's frame; the
// game thread is reached only through the console's queue and the lockstep tools' request flags.
#pragma once

#include <rex/ui/imgui_compat.h>

#include <cstdint>

#include "ui/menu/menu_state.h"

namespace qel::debug {

void DrawCheckpointsPage(ImVec2 min, ImVec2 max, float opacity, MenuState& state, bool online_coop);
// base is the guest memory's (null without a runtime).
void DrawCoopTestsPage(ImVec2 min, ImVec2 max, float opacity, MenuState& state, const uint8_t* base,
                       bool online_coop);
void DrawConsolePage(ImVec2 min, ImVec2 max, float opacity, MenuState& state, bool online_coop);

}  // namespace qel::debug
