// What the driving's tests replace or reset: the steady clock of the frame time, and a fresh
// driver state (no route, every time 0). Only tests include this.
#pragma once

#include <cstdint>

namespace qel::autopilot::seam {

// The system's steady clock by default; null restores it.
void SetClockSource(int64_t (*nanoseconds)());
// The driver's state, and with it the long actions', the fight's and the use's, as at start.
void ResetDriver();
void ResetLongActions();
void ResetFight();
void ResetUse();

}  // namespace qel::autopilot::seam
