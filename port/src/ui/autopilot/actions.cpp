/*
 * Works through the installed route's actions on the shared driver state, with next_action as the
 * position in the list. During a walk the approach may first replace the target and speed already
 * chosen, then the dispatch starts the pending action once the player stands at its place. A press
 * lives on as times in the state that later frames read, while longer kinds are handed to their
 * own start functions. Here next_action moves forward when an action is passed by, started or
 * skipped, and it is not moved back.
 */
#include "ui/autopilot/actions.h"

#include <cmath>
#include <cstdlib>

#include "ui/autopilot/autopilot_log.h"
#include "ui/autopilot/driver_state.h"
#include "ui/autopilot/fight.h"
#include "ui/autopilot/long_actions.h"
#include "ui/autopilot/use_action.h"
#include "ui/autopilot/virtual_pad.h"
#include "ui/menu/console.h"

namespace qel::autopilot {

namespace {

constexpr int64_t kPressNs = 150 * kMillisecond;

}  // namespace

ActionKind KindOf(const RouteAction& action) {
  if (action.exact)
    return ActionKind::kExact;
  if (action.clear_radius > 0.0f)
    return ActionKind::kClear;
  if (!action.console_text.empty())
    return ActionKind::kConsole;
  if (action.boost)
    return ActionKind::kBoost;
  if (!action.use_name.empty())
    return ActionKind::kUse;
  if (action.shots < 1)
    return ActionKind::kPress;
  return ActionKind::kShoot;
}

// The caller fills target and speed beforehand, because every early return leaves them as they
// were.
void ActionApproach(float x, float y, float& target_x, float& target_y, float& speed) {
  const DriverState& s = Driver();
  if (s.next_action >= s.actions.size())
    return;
  const RouteAction& a = s.actions[s.next_action];
  const ActionKind kind = KindOf(a);
  if (kind != ActionKind::kShoot && kind != ActionKind::kBoost && kind != ActionKind::kExact &&
      kind != ActionKind::kUse)
    return;
  const float d = std::hypot(a.x - x, a.y - y);
  // The segment test keeps a route that loops back on itself from pulling the player to a later
  // place: on segment 5 an action of segment 7 is approached, one of segment 8 is not.
  if (d >= 200.0f || s.segment + 2 < a.segment)
    return;
  target_x = a.x;
  target_y = a.y;
  speed = d < 60.0f ? 0.5f : 1.0f;
}

void ActionDispatch(uint8_t* base, int64_t now, const Place& player, uint32_t controller,
                    uint32_t pawn) {
  (void)controller;
  (void)pawn;
  DriverState& s = Driver();
  // An action of segment 4 is still kept on segment 7 and dropped on segment 8. The 3 is added
  // rather than subtracted from s.segment, which is unsigned and would wrap at the route's start.
  while (s.next_action < s.actions.size() && s.actions[s.next_action].segment + 3 < s.segment) {
    Log("action %zu: passed by\n", s.next_action);
    ++s.next_action;
  }
  if (s.next_action >= s.actions.size())
    return;
  const size_t index = s.next_action;
  const RouteAction& a = s.actions[index];
  if (now < s.wait_until || now < s.press_until || s.segment + 2 < a.segment)
    return;
  // Both tests are written as negated successes, so a NaN distance or height counts as not there.
  // A radius of 0 is never reached.
  if (!(a.radius > std::hypot(a.x - player.x, a.y - player.y)) ||
      !(std::fabs(a.z - player.z) < 300.0f))
    return;
  switch (KindOf(a)) {
    case ActionKind::kExact:
      Log("action %zu at (%.0f %.0f %.0f): got there\n", index, a.x, a.y, a.z);
      break;
    case ActionKind::kClear:
      Log("action %zu at (%.0f %.0f %.0f): clear %.0f\n", index, a.x, a.y, a.z, a.clear_radius);
      StartClear(a, now);
      break;
    case ActionKind::kConsole:
      Log("action %zu at (%.0f %.0f %.0f): console %s\n", index, a.x, a.y, a.z,
          a.console_text.c_str());
      console::Queue(a.console_text);
      break;
    case ActionKind::kBoost:
      StartBoost(index, a, player.z, now);
      break;
    case ActionKind::kUse:
      if (!StartUse(base, index, a, player, now))
        return;  // no event yet: the use waits and stays the next action
      break;
    case ActionKind::kPress:
      s.press_until = now + kPressNs;
      s.pressed = a.button;
      // A alone brings a 4 s wait with centred sticks; the place stored below lets the driving end
      // it early once the player is over 300 units away.
      if (a.button == input::pad::kA)
        s.wait_until = now + 4 * kSecond;
      s.wait_x = player.x;
      s.wait_y = player.y;
      Log("action %zu at (%.0f %.0f %.0f): %s\n", index, a.x, a.y, a.z, ButtonName(a.button));
      break;
    case ActionKind::kShoot:
      StartShoot(index, a, now);
      break;
  }
  ++s.next_action;
}

bool FiredUseSkip(const uint8_t* base) {
  DriverState& s = Driver();
  if (s.next_action >= s.actions.size())
    return false;
  const RouteAction& a = s.actions[s.next_action];
  if (KindOf(a) != ActionKind::kUse)
    return false;
  // A use that cannot start holds up the list, so the stuck handling comes here to release it.
  const uint32_t event = FindUseEvent(base, a.use_name, a.event_name);
  if (event && field::Int(base, event + kEventTriggerCount) == 0)
    return false;
  Log("action %zu: use %s %s went off already\n", s.next_action, a.use_name.c_str(),
      a.event_name.c_str());
  ++s.next_action;
  return true;
}

void IdlePress(int64_t now) {
  DriverState& s = Driver();
  if (now >= s.next_idle_press && now >= s.wait_until) {
    s.next_idle_press = now + 12 * kSecond;
    s.press_until = now + kPressNs;
    s.pressed = input::pad::kA;
  }
  // Runs on frames without a new press too, which centres the sticks and carries a running press
  // to its end.
  DriveSticks(now, 0.0f, 0.0f, 0.0f, s.pressed, s.press_until);
}

bool VehicleNear(const uint8_t* base, uint32_t pawn, float x, float y) {
  const uint32_t vehicle = ue3::FindGuestClass(base, "Vehicle");
  if (!vehicle)
    return false;
  bool near = false;
  WalkPawns(base, field::Word(base, pawn + kActorWorldInfo), [&](uint32_t other) {
    if (!ue3::GuestObjectIsA(base, other, vehicle))
      return true;
    const Place p = ActorPlace(base, other);
    // Each vehicle overwrites the result, so the callback answers false at the first hit; going on
    // could turn it back to false.
    near = std::hypot(p.x - x, p.y - y) < 150.0f;
    return !near;
  });
  return near;
}

}  // namespace qel::autopilot
