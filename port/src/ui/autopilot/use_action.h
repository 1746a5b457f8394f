// The use action: walk up to an object, face it and press the action button until the game's
// sequence event for it (class QELSeqEvent_CSAUsed) fires. The event is found by the originator's
// object name and the event's name; the use is done when its trigger count or enabled bit
// changes, when the player is lifted or lowered, or when the level moves the player far away; it
// side-steps what stands in the way and gives the whole autopilot up after two minutes. Game
// thread only, inside the tick.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "ui/autopilot/guest_fields.h"
#include "ui/autopilot/route.h"

namespace qel::autopilot {

// QELSeqEvent_CSAUsed fields.
inline constexpr uint32_t kEventOriginator = 0xC8u;
inline constexpr uint32_t kEventTriggerCount = 0xE0u;
inline constexpr uint32_t kEventFlags = 0xECu;  // top bit: enabled
inline constexpr uint32_t kEventNameHolder = 0x134u;
inline constexpr uint32_t kNameHolderIndex = 0x3Cu;

// The event whose originator is named use_name and whose referenced object carries event_name:
// an enabled one at once, else the last disabled match; 0 when none.
uint32_t FindUseEvent(const uint8_t* base, std::string_view use_name, std::string_view event_name);

// The use's start when the action's place is reached; false when its event is not found yet (the
// bot waits a second and the action stays the next one).
bool StartUse(const uint8_t* base, size_t index, const RouteAction& action, const Place& player,
              int64_t now);

// One frame of the use.
void Use(uint8_t* base, uint32_t controller, float x, float y, float z, int64_t now);

}  // namespace qel::autopilot
