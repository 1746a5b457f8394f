/*
 * Resolves the player step by step from guest memory: whether the game is networked decides which
 * controller to use, and the controller leads to the pawn and its location. Null inputs are tested
 * before an offset is added, so a missing link does not become a read at a small address.
 */
#include "ui/autopilot/player.h"

#include "guest/guest_memory.h"
#include "guest/guest_probe.h"
#include "guest/ue3_objects.h"
#include "input/engine_players.h"
#include "input/mouse_aim.h"

namespace qel::autopilot {

namespace {

// The online session record's player count.
constexpr uint32_t kSessionPlayerCount = 4u;

}  // namespace

bool NetworkGame(const uint8_t* base) {
  if (!base)
    return false;
  const uint32_t game = probe::ReadWordIfReadable(base, input::kNetworkGame);
  const uint32_t session =
      game ? probe::ReadWordIfReadable(base, game + input::kNetworkPlayerList) : 0;
  if (!session)
    return false;
  uint32_t count = 0;
  // The count is compared as signed, so 0xFFFFFFFF is -1 and does not pass as a network game.
  return probe::TryReadWord(base, session + kSessionPlayerCount, count) &&
         static_cast<int32_t>(count) >= 2;
}

uint32_t PlayerController(const uint8_t* base) {
  if (!base)
    return 0;
  if (NetworkGame(base))
    return mouseaim::KeyboardPlayerController(base);
  return ue3::LocalPlayerController(base, ue3::kFirstLocalPlayer);
}

uint32_t ControllerPawn(const uint8_t* base, uint32_t controller) {
  return controller ? probe::ReadWordIfReadable(base, controller + kControllerPawn) : 0;
}

bool CutsceneFlag(const uint8_t* base, uint32_t controller) {
  return controller && (probe::ReadWordIfReadable(base, controller + kControllerCutsceneWord) &
                        kControllerCutsceneBit) != 0;
}

bool PawnLocation(const uint8_t* base, uint32_t pawn, float& x, float& y, float& z) {
  x = y = z = 0.0f;
  // Tests all 12 bytes at once, so the caller gets either three read coordinates or three zeros,
  // not a mixture.
  if (!pawn || !probe::IsGuestRangeReadable(base, pawn + kPawnLocation, 12))
    return false;
  x = guest::ReadFloat(base, pawn + kPawnLocation);
  y = guest::ReadFloat(base, pawn + kPawnLocation + 4);
  z = guest::ReadFloat(base, pawn + kPawnLocation + 8);
  return true;
}

}  // namespace qel::autopilot
