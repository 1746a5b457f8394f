/*
 * Holds one enemy at a time as the target and turns its position into stick and trigger values.
 * Fight rescans when due, drops a target that is dead, undamaged for too long or lost, and
 * otherwise hands the frame to Aim. ClearStep takes frames that Fight declined and steers by the
 * nearest enemy the last scan recorded, which need not be the target. The timing sits in the fight
 * record here, while the target, the kills and the clear radius sit in DriverState. Fight has to
 * run before ClearStep within a frame, because the end of a clear depends on how fresh that scan
 * is.
 */
#include "ui/autopilot/fight.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "ui/autopilot/autopilot_log.h"
#include "ui/autopilot/autopilot_settings.h"
#include "ui/autopilot/driver.h"
#include "ui/autopilot/driver_seam.h"
#include "ui/autopilot/driver_state.h"
#include "ui/autopilot/guest_fields.h"
#include "ui/autopilot/virtual_pad.h"

namespace qel::autopilot {

namespace {

constexpr float kCloseRange = 400.0f;  // engaged unseen, and kept when unseen
// Added to the target's z to get the aim point, and also the offset that sets how large an aiming
// error still counts as on target.
constexpr float kAimHeight = 25.0f;

// last_health_change, last_seen, blocked and precise_aim are stamps whose age is tested; the until
// and next fields are deadlines compared with now. A new target restarts the stamps, so no timeout
// carries over from the one before.
struct FightState {
  std::string target_name;
  int32_t last_health = 0;
  int64_t last_health_change = 0;
  int64_t last_seen = 0;
  int32_t bursts = 0;
  int64_t fire_until = 0;
  int64_t next_burst = 0;
  // The last frame that was not "aimed, yet the target is not under the crosshair"; its age tells
  // how long something has stood in the way.
  int64_t blocked = 0;
  // The last frame on which the view was zoomed or still turning; it is set into the future while
  // the aim trigger is being released.
  int64_t precise_aim = 0;
  int64_t lt_release_until = 0;
  int64_t next_scan = 0;
  // The closest enemy of the last scan, whether or not it is visible or left alone; 0 when there
  // was none.
  uint32_t nearest = 0;
  std::vector<std::pair<uint32_t, int64_t>> left_alone;  // pawn, until
};

FightState fight;

// Does not look at the expiry time: Scan erases expired entries before it asks.
bool LeftAlone(uint32_t pawn) {
  return std::any_of(fight.left_alone.begin(), fight.left_alone.end(),
                     [pawn](const auto& entry) { return entry.first == pawn; });
}

// Bars the pawn from being picked for 10 seconds and drops the current target. The pawn can still
// become fight.nearest, so a clear may go on chasing it meanwhile.
void LeaveAlone(DriverState& s, uint32_t pawn, int64_t now) {
  fight.left_alone.emplace_back(pawn, now + 10 * kSecond);
  s.fight_pause = now + 6 * kSecond;
  s.fight_target = 0;
}

void Scan(const uint8_t* base, uint32_t controller, uint32_t pawn, float x, float y, int64_t now) {
  DriverState& s = Driver();
  fight.next_scan = now + 250 * kMillisecond;
  std::erase_if(fight.left_alone, [now](const auto& entry) { return entry.second <= now; });
  const uint32_t world_info = field::Word(base, pawn + kActorWorldInfo);
  fight.nearest = 0;
  if (!Live(base, world_info))
    return;
  const int32_t team = TeamIndex(base, controller);
  const float game_time = field::Float(base, world_info + kWorldGameTime);
  const uint32_t bot_class = ue3::FindGuestClass(base, "QELBot");
  const uint32_t civilian_class = ue3::FindGuestClass(base, "QELAICivilianController");
  const uint32_t vehicle_class = ue3::FindGuestClass(base, "Vehicle");
  // A clear can widen the engagement range but not shrink it: with a setting of 1000, a radius of
  // 1500 gives 1500 and a radius of 500 still gives 1000.
  const float range = std::max(
      s.clear_radius, static_cast<float>(FLAGS_qel_autopilot_fight_radius_storage_().Load()));
  if (!bot_class)
    return;
  const bool clearing = s.clear_radius > 0.0f;
  float nearest_d = std::numeric_limits<float>::infinity();
  float best_d = std::numeric_limits<float>::infinity();
  uint32_t best = 0;
  WalkPawns(base, world_info, [&](uint32_t other) {
    const uint32_t c = field::Word(base, other + kPawnControllerRef);
    if (c == 0 || other == pawn || !ue3::GuestObjectIsA(base, c, bot_class))
      return true;
    // A civilian or vehicle class that was not found just skips its test, whereas a missing bot
    // class has already ended the scan with nearest at 0.
    if (civilian_class && ue3::GuestObjectIsA(base, c, civilian_class))
      return true;
    const int32_t other_team = TeamIndex(base, c);
    if (other_team < 0 || other_team == team)
      return true;
    if (vehicle_class && ue3::GuestObjectIsA(base, other, vehicle_class))
      return true;
    if (field::Int(base, other + kPawnHealth) <= 0 ||
        (field::Byte(base, other + kPawnFlags) & kPawnNoFight))
      return true;
    const Place p = ActorPlace(base, other);
    const float d = std::hypot(p.x - x, p.y - y);
    if (d < nearest_d) {
      nearest_d = d;
      fight.nearest = other;
    }
    // Rendered less than 0.3 game seconds ago counts as visible: at game time 50.0 a render time
    // of 49.8 passes and 49.6 does not.
    const bool visible = game_time - field::Float(base, other + kActorRenderTime) < 0.3f;
    if (other == s.fight_target && visible)
      fight.last_seen = now;
    // Stricter than the nearest test above. Outside a clear the controller's kBotWord must be
    // non-zero; at 300 units an unseen enemy qualifies, at 600 it must be visible and within
    // range.
    if (!LeftAlone(other) && (clearing || field::Word(base, c + kBotWord) != 0) && d < best_d &&
        (d < kCloseRange || (visible && d < range))) {
      best_d = d;
      best = other;
    }
    return true;
  });
  // A target already held is kept even when a nearer enemy turns up; a change needs Fight or Aim
  // to drop it first.
  if (s.fight_target == 0 && best != 0) {
    s.fight_target = best;
    fight.last_health = field::Int(base, best + kPawnHealth);
    fight.target_name = ue3::GuestObjectPath(base, best);
    fight.blocked = now;
    fight.lt_release_until = now;
    fight.precise_aim = now;
    fight.last_seen = now;
    fight.last_health_change = now;
    fight.bursts = 0;
    Log("fight: target %s, %d health, %.0f units away\n", fight.target_name.c_str(),
        fight.last_health, best_d);
  }
}

// Turning and firing at the target; false without a live camera.
bool Aim(uint8_t* base, uint32_t controller, int64_t now) {
  DriverState& s = Driver();
  const uint32_t camera = field::Word(base, controller + kControllerCamera);
  if (!Live(base, camera))
    return false;
  const uint32_t target = s.fight_target;
  const Place t = ActorPlace(base, target);
  const double dx = t.x - field::Float(base, camera + kCameraLocation);
  const double dy = t.y - field::Float(base, camera + kCameraLocation + 4);
  const double dz = t.z + kAimHeight - field::Float(base, camera + kCameraLocation + 8);
  const double d = std::max(1.0, std::hypot(dx, dy));
  const double yaw_error =
      AngleError(std::atan2(dy, dx) - field::Float(base, camera + kCameraYaw) * kRadiansPerUnit);
  const double pitch_error =
      AngleError(std::atan2(dz, d) - field::Float(base, camera + kCameraPitch) * kRadiansPerUnit);
  const bool zoomed = field::Float(base, camera + kCameraFieldOfView) < kZoomedFieldOfView;

  // Facing the target for 1.5 seconds without the zoom means the trigger did not take, so it is
  // let go for 300 ms and pulled again. The stamp moves 300 ms ahead so that the next 1.5 seconds
  // count from the new pull.
  if (std::fabs(yaw_error) < 0.25 && !zoomed && now - fight.precise_aim > 1500 * kMillisecond) {
    fight.precise_aim = now + 300 * kMillisecond;
    fight.lt_release_until = now + 300 * kMillisecond;
  }
  if (std::fabs(yaw_error) >= 0.25 || zoomed)
    fight.precise_aim = now;

  // The allowed error shrinks with distance: about 0.062 rad (3.6 degrees) at 400 units and 0.025
  // rad (1.4 degrees) at 1000.
  const double tolerance = std::atan2(kAimHeight, d);
  const bool under = zoomed && (field::Word(base, controller + kCrosshairFirst) == target ||
                                field::Word(base, controller + kCrosshairSecond) == target);
  if (zoomed && std::fabs(yaw_error) < tolerance && std::fabs(pitch_error) < tolerance && !under) {
    if (now - fight.blocked > 1500 * kMillisecond) {
      const uint32_t blocker = field::Word(base, controller + kCrosshairSecond);
      const std::string name =
          Live(base, blocker) ? ue3::GuestObjectPath(base, blocker) : std::string("nothing");
      Log("fight: %s is behind %s, left alone for now\n", fight.target_name.c_str(), name.c_str());
      LeaveAlone(s, target, now);
      fight.fire_until = now;
      ReleasePad();
      return true;
    }
  } else {
    fight.blocked = now;
  }

  // Fires for 300 ms out of each 450 ms, which leaves a 150 ms gap between bursts while the target
  // stays under the crosshair.
  if (under && now >= fight.next_burst) {
    fight.fire_until = now + 300 * kMillisecond;
    fight.next_burst = now + 450 * kMillisecond;
    ++fight.bursts;
  }
  // Losing the crosshair cuts the burst at once, but next_burst stands, so regaining it does not
  // start a new burst early.
  if (!under && now < fight.fire_until)
    fight.fire_until = now;

  if (PeriodicLogDue(s, now, 500 * kMillisecond))
    Log("fight: %s %d health, %.0f away, yaw error %.1f pitch error %.1f deg%s%s\n",
        fight.target_name.c_str(), fight.last_health, d, yaw_error * kDegreesPerRadian,
        pitch_error * kDegreesPerRadian, zoomed ? ", aiming" : "",
        under ? ", under the crosshair" : "");

  const StickTurn turn = TurnView(base, controller, yaw_error, pitch_error);
  const bool aim_trigger = now >= fight.lt_release_until && std::fabs(yaw_error) < 0.25;
  SetPad(0.0f, 0.0f, turn.x, turn.y, 0, aim_trigger ? 255 : 0, now < fight.fire_until ? 255 : 0);
  return true;
}

void EndClear(bool gave_up) {
  DriverState& s = Driver();
  if (gave_up)
    Log("clear: gave up, %d killed\n", s.killed);
  else
    Log("clear: done, %d killed\n", s.killed);
  s.clear_radius = 0.0f;
  ReleasePad();
}

void Chase(const uint8_t* base, uint32_t controller, uint32_t enemy, float x, float y,
           int64_t now) {
  DriverState& s = Driver();
  const double yaw = ViewYaw(base, controller);
  const Place e = ActorPlace(base, enemy);
  const double dx = e.x - x;
  const double dy = e.y - y;
  const double length = std::max(1.0, std::hypot(dx, dy));
  const double ux = dx / length;
  const double uy = dy / length;
  // The unit direction is rotated into the view's frame. With yaw 0 and the enemy along +y,
  // forward is 0 and right is 1; the angle of 1.57 times 1.5 is clamped to a full turn of 1. Below
  // 2/3 rad the turn is proportional, so 0.2 rad gives 0.3.
  const float forward = static_cast<float>(ux * std::cos(yaw) + uy * std::sin(yaw));
  const float right = static_cast<float>(uy * std::cos(yaw) - ux * std::sin(yaw));
  const float turn = static_cast<float>(std::clamp(std::atan2(right, forward) * 1.5, -1.0, 1.0));
  if (PeriodicLogDue(s, now, 2 * kSecond))
    Log("clear: going after %s, %.0f away\n", ue3::GuestObjectPath(base, enemy).c_str(), length);
  if (s.hold)
    SetPad(0.0f, 0.0f, turn, 0.0f, 0, 0, 0);
  else
    SetPad(right, forward, turn, 0.0f, 0, 0, 0);
}

}  // namespace

bool Fight(uint8_t* base, uint32_t controller, uint32_t pawn, float x, float y, int64_t now) {
  DriverState& s = Driver();
  if (now >= fight.next_scan)
    Scan(base, controller, pawn, x, y, now);
  const uint32_t target = s.fight_target;
  if (!target)
    return false;
  // A target that is no longer live reads as health 0 and so counts as a kill too.
  const int32_t health = Live(base, target) ? field::Int(base, target + kPawnHealth) : 0;
  if (health <= 0) {
    ++s.killed;
    Log("fight: killed %s (%d so far)\n", fight.target_name.c_str(), s.killed);
    s.fight_target = 0;
    // Makes the scan due again, which also tells ClearStep on this frame that nearest may be the
    // pawn just killed.
    fight.next_scan = now;
    return false;
  }
  if (now - fight.last_health_change > 8 * kSecond) {
    Log("fight: %s takes no damage after %d bursts, left alone for now\n",
        fight.target_name.c_str(), fight.bursts);
    LeaveAlone(s, target, now);
    return false;
  }
  const Place t = ActorPlace(base, target);
  // Both conditions are needed, so an unseen target within 400 units is kept. No ban is set here:
  // the next scan may pick the same pawn again.
  if (now - fight.last_seen > 2 * kSecond && std::hypot(t.x - x, t.y - y) > kCloseRange) {
    Log("fight: lost sight of %s\n", fight.target_name.c_str());
    s.fight_target = 0;
    return false;
  }
  if (health != fight.last_health) {
    fight.last_health = health;
    fight.last_health_change = now;
  }
  return Aim(base, controller, now);
}

void StartClear(const RouteAction& action, int64_t now) {
  DriverState& s = Driver();
  s.clear_radius = action.clear_radius;
  s.hold = action.hold;
  s.clear_start = now;
  // Starting from now gives a hold its full 6 seconds of waiting even if no enemy is near at
  // first.
  s.last_in_radius = now;
}

void ClearStep(uint8_t* base, uint32_t controller, float x, float y, int64_t now) {
  DriverState& s = Driver();
  // Standing still or circling during a clear must not look like being stuck to the driving.
  CountProgress(s, now, x, y);
  const uint32_t enemy = fight.nearest;
  bool near = false;
  if (Live(base, enemy) && field::Int(base, enemy + kPawnHealth) > 0) {
    const Place e = ActorPlace(base, enemy);
    near = std::hypot(e.x - x, e.y - y) < s.clear_radius;
  }
  if (near)
    s.last_in_radius = now;
  // The last scan's nearest enemy has just been killed: the next frame's scan tells whether
  // others are left; the clear does not end on the stale answer.
  if (!near && enemy != 0 && fight.next_scan <= now) {
    ReleasePad();
    return;
  }
  if (!s.hold) {
    if (!near)
      EndClear(false);
    else if (now - s.clear_start > 300 * kSecond)
      EndClear(true);
    else
      Chase(base, controller, enemy, x, y, now);
    return;
  }
  // A hold outlasts short gaps between enemies and ends after 6 seconds with none in the radius,
  // or after 120 seconds in total; it counts as given up if one is still near.
  if (now - s.last_in_radius > 6 * kSecond || now - s.clear_start > 120 * kSecond) {
    EndClear(near);
    return;
  }
  if (near)
    Chase(base, controller, enemy, x, y, now);
  else
    ReleasePad();
}

namespace seam {

void ResetFight() {
  fight = FightState{};
}

}  // namespace seam

}  // namespace qel::autopilot
