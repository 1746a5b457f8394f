/*
 * Carries out one use action: finds the level event for an originator and an event name, walks the
 * player up to the originator, faces it and presses until the event shows an effect. StartUse
 * picks the event and records the starting values in use; Use then works on them frame by frame,
 * so it must follow a StartUse that returned true. The driver state's use_event holds the event in
 * progress and goes back to 0 on each way out of Use: done, moved far off, or given up after 120
 * seconds.
 */
#include "ui/autopilot/use_action.h"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "media/cutscene_skip.h"
#include "ui/autopilot/autopilot_log.h"
#include "ui/autopilot/driver.h"
#include "ui/autopilot/driver_seam.h"
#include "ui/autopilot/driver_state.h"
#include "ui/autopilot/virtual_pad.h"

namespace qel::autopilot {

namespace {

constexpr uint32_t kEnabledBit = 0x80000000u;

struct UseState {
  input::PadButtonMask button = input::pad::kA;
  int32_t start_count = 0;
  std::vector<uint32_t> alternatives;  // 0 where none was found
  // False at the start, so an event found disabled is not mistaken for one that has just switched
  // off.
  bool was_enabled = false;
  int64_t start = 0;
  float start_z = 0.0f;
  float best = 0.0f;
  int64_t last_improvement = 0;
  int64_t side_step_until = 0;
  int32_t side_steps = 0;
  int64_t next_press = 0;
};

UseState use;
float side_sign = 1.0f;  // carried from one use to the next

bool Enabled(const uint8_t* base, uint32_t event) {
  return (field::Word(base, event + kEventFlags) & kEnabledBit) != 0;
}

int32_t TriggerCount(const uint8_t* base, uint32_t event) {
  return field::Int(base, event + kEventTriggerCount);
}

}  // namespace

// Goes through the object table in order. The first enabled match wins; with none enabled the last
// disabled match is returned, and 0 with no match. The originator is compared by its path, the
// event by its name alone.
uint32_t FindUseEvent(const uint8_t* base, std::string_view use_name, std::string_view event_name) {
  const uint32_t event_class = ue3::FindGuestClass(base, "QELSeqEvent_CSAUsed");
  const uint32_t count = ue3::GuestObjectCount(base);
  if (!event_class || count == 0)
    return 0;
  uint32_t last = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t event = ue3::GuestObjectAt(base, i);
    if (!event || !ue3::GuestObjectIsA(base, event, event_class))
      continue;
    const uint32_t originator = field::Word(base, event + kEventOriginator);
    const uint32_t holder = field::Word(base, event + kEventNameHolder);
    if (!originator || !holder)
      continue;
    if (ue3::GuestObjectPath(base, originator) != use_name)
      continue;
    if (ue3::GuestObjectName(base, field::Word(base, holder + kNameHolderIndex)) != event_name)
      continue;
    if (Enabled(base, event))
      return event;
    last = event;
  }
  return last;
}

// Without an event it sets a one-second wait at the player's place and returns false, leaving
// use_event untouched.
bool StartUse(const uint8_t* base, size_t index, const RouteAction& action, const Place& player,
              int64_t now) {
  DriverState& s = Driver();
  const uint32_t event = FindUseEvent(base, action.use_name, action.event_name);
  use.button = action.button ? action.button : input::pad::kA;
  if (!event) {
    s.wait_x = player.x;
    s.wait_y = player.y;
    s.wait_until = now + kSecond;
    Log("use: no event %s %s yet\n", action.use_name.c_str(), action.event_name.c_str());
    return false;
  }
  Log("action %zu at (%.0f %.0f %.0f): use %s %s\n", index, action.x, action.y, action.z,
      action.use_name.c_str(), action.event_name.c_str());
  s.use_event = event;
  use.start_count = TriggerCount(base, event);
  use.alternatives.clear();
  for (const std::string& name : action.alternatives)
    use.alternatives.push_back(FindUseEvent(base, name, action.event_name));
  use.was_enabled = false;
  use.side_step_until = now;
  use.last_improvement = now;
  use.next_press = now;
  use.start = now;
  use.best = std::numeric_limits<float>::infinity();
  use.start_z = player.z;
  use.side_steps = 0;
  return true;
}

void Use(uint8_t* base, uint32_t controller, float x, float y, float z, int64_t now) {
  DriverState& s = Driver();
  const uint32_t event = s.use_event;
  if (!Live(base, event) || now - use.start > 120 * kSecond) {
    Log("use: gave up\n");
    s.use_event = 0;
    Stop("use gave up", true);
    return;
  }

  const Place o = ActorPlace(base, field::Word(base, event + kEventOriginator));
  const double dx = o.x - x;
  const double dy = o.y - y;
  const float distance = static_cast<float>(std::hypot(dx, dy));
  // This ends the use without the four-second wait of the done branch below; if no action is left,
  // the driver stops as arrived.
  if (distance > 500.0f) {
    Log("use: done, the level moved the player on\n");
    s.use_event = 0;
    s.press_until = now;  // the use's press ends with it, as below
    if (s.next_action >= s.actions.size()) {
      Log("arrived at (%.0f %.0f %.0f), moved on by the level\n", x, y, z);
      Stop("arrived", false);
    }
    return;
  }

  const bool enabled = Enabled(base, event);
  const int32_t count = TriggerCount(base, event);
  bool alternative_fired = false;
  for (uint32_t alternative : use.alternatives) {
    if (Live(base, alternative) && TriggerCount(base, alternative) != 0)
      alternative_fired = true;
  }
  // One of four signs is enough: the trigger count changed; the event went from enabled to
  // disabled; it is disabled and either had fired before the start or an alternative has fired; or
  // the player's height changed by more than 25 units, say from 100 to 126.
  const bool done = count != use.start_count || (use.was_enabled && !enabled) ||
                    (!enabled && (use.start_count != 0 || alternative_fired)) ||
                    std::fabs(z - use.start_z) > 25.0f;
  use.was_enabled = enabled;
  if (done) {
    Log("use: done\n");
    s.use_event = 0;
    // The press ends with the use: the stand that follows would otherwise press the driving's
    // last button again, and a second press can undo what the first did.
    s.press_until = now;
    s.wait_until = now + 4 * kSecond;
    s.wait_x = x;
    s.wait_y = y;
    ReleasePad();
    return;
  }

  // Walking up to the originator, facing it and pressing.
  const double error = AngleError(std::atan2(dy, dx) - ViewYaw(base, controller));
  const bool cinematic = skip::CinematicRecent();
  // Close to the originator the angle swings with each small step, so within 25 units it is not
  // insisted on for the first five seconds.
  const bool facing =
      cinematic || (distance < 25.0f && now - use.start < 5 * kSecond) || std::fabs(error) < 0.5;
  const bool close = distance <= 15.0f || cinematic;
  // Only a gain of more than 3 units counts: from a best of 100, 98 leaves the stall timer running
  // and 96 restarts it.
  if (distance < use.best - 3.0f) {
    use.best = distance;
    use.last_improvement = now;
  }
  if (!close && now - use.last_improvement > 1500 * kMillisecond && now >= use.side_step_until) {
    use.side_step_until = now + 700 * kMillisecond;
    side_sign = -side_sign;
    ++use.side_steps;
    Log("use: in the way, %.0f units from it, side step\n", distance);
    // Restarting the timer leaves at least 0.8 seconds of normal approach between two side steps:
    // 1.5 seconds to the next, less the 0.7 this one lasts.
    use.last_improvement = now;
  }
  if (now < use.side_step_until) {
    SetPad(side_sign, -0.5f, 0.0f, 0.0f, 0, 0, 0);
    return;
  }
  float left_y = 0.0f;
  StickTurn turn;
  if (facing) {
    if (now >= use.next_press && (cinematic || distance < 45.0f || use.side_steps >= 4)) {
      use.next_press = now + 2 * kSecond;
      s.press_until = now + 150 * kMillisecond;
      Log("use: A, %.0f units from it\n", distance);
    }
    left_y = close ? 0.0f : (distance > 45.0f ? 1.0f : 0.4f);
  } else {
    turn = TurnView(base, controller, error, 0.0);
  }
  const input::PadButtonMask buttons = now < s.press_until ? use.button : 0;
  // The trigger masks lie above the low 16 bits, so they go out as full analog values instead of
  // button bits.
  SetPad(0.0f, left_y, turn.x, turn.y, static_cast<uint16_t>(buttons & input::pad::kButtonBits),
         (buttons & input::pad::kLeftTriggerFull) ? 255 : 0,
         (buttons & input::pad::kRightTriggerFull) ? 255 : 0);
}

namespace seam {

void ResetUse() {
  use = UseState{};
  side_sign = 1.0f;
}

}  // namespace seam

}  // namespace qel::autopilot
