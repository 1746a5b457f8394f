// The debug console's checkpoint machinery: travel through the game's own travel function, the
// checkpoint command (which first backs out of the front-end sub-menus with presses of B), the
// start checkpoint loaded as soon as the title screen is up, the list of the travels the game
// made, and the co-op start checkpoint: in online co-op the first checkpoint travel of the run
// is sent to the checkpoint the setting names, on each of the two machines.
//
// The game's travel function (guest 0x824A79E0) is replaced by OnTravel, which records every
// travel and may rewrite the first co-op one; it runs on whichever guest thread travels.
#pragma once

#include <rex/ppc_context.h>

#include <cstdint>
#include <string>
#include <vector>

#include "base/shared_settings.h"

QEL_CVAR_SHARED_DECLARE(std::string, qel_start_checkpoint);
QEL_CVAR_SHARED_DECLARE(std::string, qel_coop_start_checkpoint);

namespace qel::console {

enum class StartState : int32_t {
  WaitTitle = 0,
  StartPressed = 1,
  CheckpointOrdered = 2,
  Finished = 3,
};

// The travel list keeps the newest 16 URLs.
inline constexpr size_t kTravelEventLimit = 16;

// Game thread: travels to the URL through the game's travel function; true when it was called
// (false without a travel target or for a URL of more than 400 characters).
bool Travel(PPCContext& ctx, uint8_t* base, const std::string& url);
// Game thread: travels to the campaign checkpoint; as Travel.
bool LoadCheckpoint(PPCContext& ctx, uint8_t* base, const std::string& id);
// Game thread: a front-end menu other than the main menu and the title screen is on top.
bool InFrontEndSubmenu();
// Any thread: a checkpoint load made its travel call less than 30 s ago.
bool CheckpointLoadRecent();
// Any thread: the newest travels that reached the game's travel function, oldest first.
std::vector<std::string> TravelEvents();
// The override of the game's travel function (any guest thread).
void OnTravel(PPCContext& ctx, uint8_t* base);

// The console step's parts, game thread: the start-checkpoint step, then the pending-checkpoint
// step, first in every console step that passes the co-op gate; the checkpoint command of the
// grammar (it adds its history entry itself).
void StartCheckpointStep(PPCContext& ctx, uint8_t* base);
void PendingCheckpointStep(PPCContext& ctx, uint8_t* base);
void CheckpointCommand(PPCContext& ctx, uint8_t* base, const std::string& line,
                       const std::string& id);

}  // namespace qel::console
