// The world tick (guest 0x82C9C510, the game's per-frame lockstep function with the address of
// the frame's delta in r4) made frame-rate independent: the decoupled stepping decides there
// between a step and a draw-only frame, and afterwards the delta is the step length, the
// measured frame time (single player) or the average of the frame times the lockstep input
// records of this tick report (online co-op), at most 0.1 s. With qel_frame_time_log,
// "frame_time.log" compares measured and game time once a second. Game thread.
#pragma once

#include <cstdint>

#include "base/shared_settings.h"

QEL_CVAR_SHARED_DECLARE(bool, qel_frame_time_fix);
QEL_CVAR_SHARED_DECLARE(bool, qel_coop_frame_time_fix);
QEL_CVAR_SHARED_DECLARE(bool, qel_frame_time_log);

namespace qel::pacing {

inline constexpr uint32_t kWorldTickFunction = 0x82C9C510u;
// Where the game keeps the frame's delta (a big-endian double in seconds).
inline constexpr uint32_t kFrameDelta = 0x837182F8u;
inline constexpr double kMaxFrameDelta = 0.1;

// A lockstep input record the game reads (its player and frame time in ms); counted only while
// the world tick's game function runs.
void AddInputFrameTime(int32_t player, int32_t frame_time_ms);

// One frame's entry of "frame_time.log".
void LogFrameTime(double measured, double game, bool fixed, int32_t records);

}  // namespace qel::pacing
