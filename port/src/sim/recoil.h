// Fixed-rate recoil: the game keeps two recoil triples per player controller (+3184, decaying at
// 50000 units a second, and +3208, decaying at the rate at +3076) and works them once per frame,
// so that their decay depends on the frame rate. The look-update override steps both at
// qel_recoil_hz (30 in online co-op) before the game's look update, hands the game the stepped
// triples' average over the frame, and puts the stepped end state back after it. Game thread
// only; the record map takes no lock.
#pragma once

#include <cstdint>

#include "base/shared_settings.h"

QEL_CVAR_SHARED_DECLARE(int32_t, qel_recoil_hz);

namespace qel::recoil {

inline constexpr uint32_t kSecondRate = 3076;
inline constexpr uint32_t kFirstTriple = 3184;
inline constexpr uint32_t kSecondTriple = 3208;
inline constexpr float kFirstRate = 50000.0f;
inline constexpr int kMaxPasses = 64;

struct OffsetState {
  float last[3] = {};  // the triple last written into the game
  float timer = 0.0f;  // seconds left until the next step
  float out[3] = {};   // the end state of the current frame, written after the look update
  bool pending = false;
};

// At the start of the look update of controller (f1 the frame time in seconds).
void StepRecoil(uint8_t* base, uint32_t controller, double frame_time);
// At its end, after the game's look update ran.
void ApplyRecoil(uint8_t* base, uint32_t controller);

// Steps the triple at address over dt seconds at one step per period, each step shortening it
// by rate x period; writes the frame's time-weighted average into the game.
void StepOffsets(uint8_t* base, uint32_t address, OffsetState& state, float rate, float dt,
                 float period);

// The steps a second this frame: 30 while the session holds more than one player, else the
// setting.
int32_t StepRate(const uint8_t* base);

}  // namespace qel::recoil
