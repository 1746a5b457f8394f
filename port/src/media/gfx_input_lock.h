// The GFx input mutex: the pad poll of a loading movie (the override of guest 0x82E3E928) runs
// under it, and so does the action keys' weapon-key routine, so that the game cannot close the
// GFx movies while one of them reads their input (a crash at the start of a load).
#pragma once

#include <mutex>

#include "base/shared_settings.h"

QEL_CVAR_SHARED_DECLARE(bool, qel_gfx_input_lock);

namespace qel::movies {

// With qel_gfx_input_lock on, the mutex locked for the caller (blocking until it is free) and
// unlocked when the result goes; with it off, a lock that owns nothing.
std::unique_lock<std::mutex> LockGfxInput();

}  // namespace qel::movies
