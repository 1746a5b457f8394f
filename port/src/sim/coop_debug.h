// What the port knows of the game's online co-op session: the online co-op flag (kept in the
// shared state, base/shared_state.h, for readers on other threads), the desync reports the game
// made since the flag last changed, and the co-op debug log "coop_debug.log" with the overrides
// that feed it (the game's debug print, invite handling, service events, desync report,
// lockstep barrier and sync point). Every override runs the game's own function; with
// qel_coop_debug off they only forward to it (the desync report still counts).
#pragma once

#include <cstdint>

#include "base/compiler.h"
#include "base/shared_settings.h"

QEL_CVAR_SHARED_DECLARE(bool, qel_coop_debug);

namespace qel::coopdebug {

// The lockstep object (the word at guest 0x837BD7CC) and its current frame (+0x60).
inline constexpr uint32_t kLockstepObject = 0x837BD7CCu;
inline constexpr uint32_t kLockstepFrame = 0x60;

// Evaluates the online co-op test; a change restarts the desync report count. Game thread, once
// a frame, first of the frame's calls.
void UpdateCoopActive(const uint8_t* base);
bool IsCoopActive();
uint32_t DesyncReportCount();

// One line of coop_debug.log ("[hh:mm:ss.mmm] " and the text) while qel_coop_debug is on.
void CoopDebugLog(const char* format, ...) QEL_PRINTF_FORMAT(1, 2);

// The current lockstep frame; 0 without a lockstep object.
uint32_t LockstepFrame(const uint8_t* base);

}  // namespace qel::coopdebug
