// The checkpoint browser, the body of the port menu's CHECKPOINTS page: the game's checkpoints by
// chapter with a filter, the recent loads, and a load that hands "checkpoint <id>" to the debug
// console's queue and starts the menu's closing. In online co-op it only warns: a load on one
// machine would put the two games out of step. UI thread, inside the menu window's frame.
#pragma once

#include <string>

#include "ui/menu/menu_state.h"

namespace qel::debug {

// Draws the browser into the current ImGui window; builds the list first when it is not loaded.
void CheckpointBrowser(MenuState& state, bool online_coop);

// Queues the checkpoint's load and puts the id first in the recent list (at most 6, no id twice).
void RequestCheckpointLoad(MenuState& state, const std::string& id);

}  // namespace qel::debug
