// The game objects' fields that the autopilot's driving, actions and fight read (big-endian guest
// memory; references are guest addresses, tested for life before use), the reads themselves
// (never a fault: an unreadable field reads 0), the angle rules and the walk of a world's pawns.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>

#include "guest/guest_probe.h"
#include "guest/ue3_objects.h"

namespace qel::autopilot {

// Actors and pawns.
inline constexpr uint32_t kPawnFlags = 0x70u;  // byte; kPawnNoFight keeps a pawn out of fights
inline constexpr uint8_t kPawnNoFight = 0x40u;
inline constexpr uint32_t kActorWorldInfo = 0x98u;
inline constexpr uint32_t kActorRenderTime = 0xACu;  // float, game seconds
inline constexpr uint32_t kActorLocation = 0xF0u;    // x, y, z floats
inline constexpr uint32_t kPawnControllerRef = 0x21Cu;
inline constexpr uint32_t kPawnNext = 0x220u;
inline constexpr uint32_t kPawnHealth = 0x304u;
// Controllers.
inline constexpr uint32_t kControllerYaw = 0x100u;  // signed rotation units
inline constexpr uint32_t kControllerPawnRef = 0x210u;
inline constexpr uint32_t kControllerReplication = 0x214u;
inline constexpr uint32_t kReplicationTeam = 0x24Cu;
inline constexpr uint32_t kTeamIndex = 0x224u;
inline constexpr uint32_t kBotWord = 0x2C8u;
inline constexpr uint32_t kControllerCamera = 0x36Cu;
inline constexpr uint32_t kControllerViewRotation = 0x98Cu;
inline constexpr uint32_t kViewRotationPitch = 0x121Cu;  // floats, rotation units
inline constexpr uint32_t kViewRotationYaw = 0x1220u;
inline constexpr uint32_t kCrosshairFirst = 0xDF8u;
inline constexpr uint32_t kCrosshairSecond = 0xE00u;
// World info.
inline constexpr uint32_t kWorldGameTime = 0x2DCu;
inline constexpr uint32_t kWorldFirstPawn = 0x3A0u;
// Camera.
inline constexpr uint32_t kCameraLocation = 0x280u;
inline constexpr uint32_t kCameraPitch = 0x28Cu;
inline constexpr uint32_t kCameraYaw = 0x290u;
inline constexpr uint32_t kCameraFieldOfView = 0x298u;
inline constexpr float kZoomedFieldOfView = 55.0f;  // below it the player aims through the weapon

inline constexpr int kMaxPawnWalk = 256;
inline constexpr double kPi = 3.14159265358979323846;
inline constexpr double kRadiansPerUnit = 2.0 * kPi / 65536.0;
inline constexpr double kUnitsPerRadian = 10430.378;
inline constexpr double kDegreesPerRadian = 57.29578;

namespace field {

inline uint32_t Word(const uint8_t* base, uint32_t address) {
  return probe::ReadWordIfReadable(base, address);
}
inline int32_t Int(const uint8_t* base, uint32_t address) {
  return static_cast<int32_t>(Word(base, address));
}
inline float Float(const uint8_t* base, uint32_t address) {
  return std::bit_cast<float>(Word(base, address));
}
uint8_t Byte(const uint8_t* base, uint32_t address);
// Adds to a float field when its bytes can be written.
void AddFloat(uint8_t* base, uint32_t address, float delta);

}  // namespace field

struct Place {
  float x = 0.0f;
  float y = 0.0f;
  float z = 0.0f;
};

inline Place ActorPlace(const uint8_t* base, uint32_t actor) {
  return {field::Float(base, actor + kActorLocation),
          field::Float(base, actor + kActorLocation + 4),
          field::Float(base, actor + kActorLocation + 8)};
}

inline bool Live(const uint8_t* base, uint32_t object) {
  return object != 0 && ue3::IsLiveGuestObject(base, object);
}

// An angle difference reduced into [-pi, pi].
inline double AngleError(double difference) {
  return std::remainder(difference, 2.0 * kPi);
}

// The team index of a controller (-1 when a link is missing).
int32_t TeamIndex(const uint8_t* base, uint32_t controller);

// Walks the world's pawn list from its first pawn along the next links, at most 256 pawns,
// stopping at a null link or a pawn that is not live; visit returns false to stop early.
template <typename Visit>
void WalkPawns(const uint8_t* base, uint32_t world_info, Visit&& visit) {
  if (!Live(base, world_info))
    return;
  uint32_t pawn = field::Word(base, world_info + kWorldFirstPawn);
  for (int i = 0; i < kMaxPawnWalk && Live(base, pawn); ++i) {
    if (!visit(pawn))
      return;
    pawn = field::Word(base, pawn + kPawnNext);
  }
}

}  // namespace qel::autopilot
