// Where the autopilot finds the player in guest memory: the network-game test, the player's
// controller (the keyboard player's in a network game, else the first local player's) and the
// controller and pawn fields that the driving and the recorder read. Reads only, never a fault.
#pragma once

#include <cstdint>

namespace qel::autopilot {

// Controller fields.
inline constexpr uint32_t kControllerPawn = 0x210u;
inline constexpr uint32_t kControllerCutsceneWord = 0x220u;
inline constexpr uint32_t kControllerCutsceneBit = 0x80u;
// Pawn fields: location x, y, z (floats) and the world info.
inline constexpr uint32_t kPawnLocation = 0xF0u;
inline constexpr uint32_t kPawnWorldInfo = 0x98u;

// Two or more players in the online session.
bool NetworkGame(const uint8_t* base);

// The controller the autopilot plays (not tested for life); 0 when a link is missing.
uint32_t PlayerController(const uint8_t* base);

// The controller's pawn word (0 when unreadable) and cutscene flag.
uint32_t ControllerPawn(const uint8_t* base, uint32_t controller);
bool CutsceneFlag(const uint8_t* base, uint32_t controller);

// A pawn's location; false (and zeros) when unreadable.
bool PawnLocation(const uint8_t* base, uint32_t pawn, float& x, float& y, float& z);

}  // namespace qel::autopilot
