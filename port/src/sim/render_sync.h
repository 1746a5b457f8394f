// Render sync in online co-op: before every lockstep step every pawn of the world and its weapon,
// with their primitive components, count as drawn at the world time, and every skeletal mesh
// among them animates fully at level of detail 0, so that a character on screen on one machine
// and off screen on the other simulates the same on both. After the step the changes of the level
// of detail are counted into a line of "render_sync.log" once a second.
#pragma once

#include <rex/ppc_context.h>

#include <cstdint>

#include "base/shared_settings.h"

QEL_CVAR_SHARED_DECLARE(bool, qel_coop_force_rendered);

namespace qel::rendersync {

inline constexpr uint32_t kMaxPawns = 1024;
inline constexpr uint32_t kMaxComponents = 256;
// The game's per-component field that the override keeps at 0 for the forced components.
inline constexpr uint32_t kComponentField = 0x484;

// Game thread, last of the actions before the lockstep step.
void ForceCharactersRendered(uint8_t* base);
// Game thread, right after the lockstep step.
void LogRenderSync(uint8_t* base);
// The lookups, made once on the first use; true when the pass can run.
bool ResolveOffsets(const uint8_t* base);

// The calling thread's level-of-detail map's size (tests).
size_t LodMapSize();

}  // namespace qel::rendersync
