// The lockstep world-tick hook: the override of the game's lockstep step (guest 0x82A01888, run
// once per simulation step by the engine tick) runs the port's actions tied to a lockstep frame
// in their order (teleports, desync correction, forced rendering), the game's step inside a
// 1280x720 viewport, and the render-sync bookkeeping. Two debug logs compare two machines line by
// line: "checksum.log", the parts of the game's lockstep checksum 1 per step (with
// qel_coop_checksum_log), and "rand.log", every number taken from the game thread's shared rand
// state with its callers (with qel_coop_rand_log).
#pragma once

#include <rex/ppc_context.h>

#include <cstdint>

#include "base/shared_settings.h"

QEL_CVAR_SHARED_DECLARE(bool, qel_coop_checksum_log);
QEL_CVAR_SHARED_DECLARE(bool, qel_coop_rand_log);

namespace qel::lockstep {

inline constexpr uint32_t kChecksum1 = 0x32;
inline constexpr uint32_t kChecksumWords = 0xF0;
// The return address of the game's checksum loop's call of 0x823F8A50.
inline constexpr uint32_t kChecksumLoopReturn = 0x82A023E4u;

// After the game's rand() ran: one "R" line of rand.log when the shared state moved.
void LogRand(PPCContext& ctx, uint8_t* base, uint32_t before);

// True on the thread that last entered the lockstep step.
bool IsLockstepThread();

}  // namespace qel::lockstep
