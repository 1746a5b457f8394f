// Engine key events and weapon keys: the override of the game's input routine, which runs the
// routine (the pad poll included), applies the direct weapon choice of the separate keys, finds
// the engine names of the separate keys and the key-table entries of the weapon keys, sends the
// separate keys' engine key events in local play, and hands over to the aim-code sender. In a
// network game a weapon choice travels as a key press in the lockstep input; the replay takes
// those entries out of the record and switches the player's weapon itself.
#pragma once

#include <rex/ppc_context.h>

#include <array>
#include <cstdint>

namespace qel::actionkeys {

inline constexpr uint32_t kInputRoutine = 0x82CFCD78u;
inline constexpr uint32_t kSwitchWeaponFunction = 0x82453AD8u;
inline constexpr uint32_t kKeyTable = 0x83723310u;
inline constexpr uint32_t kKeyTableEntries = 136;
inline constexpr uint32_t kRecordKeys = 72;
inline constexpr uint32_t kRecordKeyCount = 252;
inline constexpr uint32_t kRecordKeyBytes = 184;  // the 15 entries and their count
inline constexpr uint32_t kMaxRecordKeys = 15;

// Key events of the engine.
enum KeyEvent : uint32_t { kPressed = 0, kReleased = 1, kRepeat = 2 };

struct TakenWeaponKeys {
  bool taken = false;
  int32_t slot = -1;
  std::array<uint8_t, kRecordKeyBytes> saved{};
};

// The override of guest 0x82CFCD78 (r3 the input owner); it holds the GFx input lock throughout.
void WeaponKeysHook(PPCContext& ctx, uint8_t* base);
void TakeWeaponKeys(uint8_t* base, uint32_t record, TakenWeaponKeys* taken);
void ReplayWeaponKeys(PPCContext& ctx, uint8_t* base, uint32_t record, uint32_t controller_id,
                      const TakenWeaponKeys& taken);
// The live QELPlayerController of the local player with that controller id, or 0.
uint32_t FindLocalPlayerController(const uint8_t* base, uint32_t controller_id);

}  // namespace qel::actionkeys
