// The game's wait on a render command fence (guest 0x828297A0), replaced by one that waits in
// slices of one millisecond and looks at the fence after each, so a lost wake-up of the fence's
// waitable object costs at most a millisecond instead of freezing the game. Setting
// qel_fence_wait_timeout.
//
// Fence record (address in r3, target value in r4): +0 the fence value (the wait is over when it
// is at most the target), +4 the waitable object W; W's first word is its function table, whose
// entry at +0x14 is W's wait routine (r3 = W, r4 = time-out in ms; r3 zero when not signalled).
#pragma once

#include <cstdint>

#include "base/shared_settings.h"

QEL_CVAR_SHARED_DECLARE(bool, qel_fence_wait_timeout);

namespace qel::waits {

inline constexpr uint32_t kGuestFenceWait = 0x828297A0u;
// While this guest word is zero the game prepares each fence wait with a call the override
// leaves to the translated routine.
inline constexpr uint32_t kGuestDirectFenceWaitFlag = 0x83719834u;

// Lost wake-ups caught since start.
uint32_t LostFenceWakeups();

}  // namespace qel::waits
