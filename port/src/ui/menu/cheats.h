// The test cheats of single-player runs: god mode for the player, god mode for the AI partners as
// well, and infinite ammunition. The port menu's cheats page, the settings files and the command
// line switch them; once a game frame, on the game thread, Tick applies them to the game's objects
// in guest memory while the game's online session holds at most one player. The game speed is
// the menu head's (ui/menu/menu_toggle.h).
#pragma once

#include <rex/ppc_context.h>

#include <cstdint>

#include "base/shared_settings.h"

QEL_CVAR_SHARED_DECLARE(bool, qel_god_mode);
QEL_CVAR_SHARED_DECLARE(bool, qel_god_partner);
QEL_CVAR_SHARED_DECLARE(bool, qel_infinite_ammo);

namespace qel::cheats {

// Game thread, once a game frame, after the console's step and before the autopilot's: refills
// the current weapon's ammunition, then sets or clears the god-mode bit of the first local
// player's controller (and sets it on the AI partners' controllers). The registers are not read.
void Tick(PPCContext& ctx, uint8_t* base);

// Sets the god-mode bit (the bool at offset, mask) on the controller of every pawn of class
// QELPartner in the level's pawn list, reached through the player controller's pawn; at most 256
// pawns are looked at. Bits are only ever set here. Called by Tick.
void ProtectPartners(uint8_t* base, uint32_t controller, int32_t offset, uint32_t mask);

}  // namespace qel::cheats
