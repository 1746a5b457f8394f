// The game's sleep routine (guest 0x82CFC748, f1 seconds). At the frame limiter's two call sites
// it sleeps on a per-thread high-resolution waitable timer until qel_limiter_spin_us before the
// frame's time and leaves only that remainder to the limiter's spinning loop; while the world
// tick waits for the co-op partner it lets the decoupled stepping draw a frame instead; otherwise
// it runs the game's own sleep.
#pragma once

#include <cstdint>

#include "base/shared_settings.h"

QEL_CVAR_SHARED_DECLARE(bool, qel_limiter_sleep);
QEL_CVAR_SHARED_DECLARE(int32_t, qel_limiter_spin_us);

namespace qel::pacing {

inline constexpr uint32_t kSleepFunction = 0x82CFC748u;
// The limiter's single sleep for most of the wait, and the sleep inside its loop.
inline constexpr uint32_t kLimiterSleepReturn = 0x8276ECC8u;
inline constexpr uint32_t kLimiterLoopSleepReturn = 0x8276ED00u;
// The game clock's doubles: when the previous frame began, and now as the limiter last read it.
inline constexpr uint32_t kFrameBeganTime = 0x837915B8u;
inline constexpr uint32_t kLimiterNowTime = 0x837619B8u;
inline constexpr double kMaxTimerSleep = 0.1;

// Sleeps on this thread's high-resolution timer for the 100-ns units given (negative: relative);
// false when the thread has no timer or arming it failed.
bool SleepOnThreadTimer(int64_t due);

}  // namespace qel::pacing
