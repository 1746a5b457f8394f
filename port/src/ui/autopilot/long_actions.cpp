/*
 * Runs two actions as small state machines that are started once and then stepped each frame with
 * the frame time. The Start functions fill a local record with the target and the deadlines, and
 * the step functions read the guest's state, advance the record and write the pad. Whether an
 * action is still running is told by DriverState: the boost flag, or shots_left above 0. A step
 * ends its own action by clearing these, on success or on timeout.
 */
#include "ui/autopilot/long_actions.h"

#include <cmath>
#include <limits>

#include "ui/autopilot/autopilot_log.h"
#include "ui/autopilot/driver.h"
#include "ui/autopilot/driver_state.h"
#include "ui/autopilot/guest_fields.h"
#include "ui/autopilot/virtual_pad.h"

namespace qel::autopilot {

namespace {

struct BoostState {
  float target_x = 0.0f;
  float target_y = 0.0f;
  float start_z = 0.0f;
  int64_t start = 0;
  int64_t next_press = 0;
};

// last_aim_off is the last frame on which the aim was not exact or not zoomed, so its age is how
// long the aim has been steady.
struct ShootState {
  float target_x = 0.0f;
  float target_y = 0.0f;
  float target_z = 0.0f;
  bool firing = false;
  int64_t fire_release = 0;
  int64_t next_shot = 0;
  int64_t last_zoomed = 0;
  int64_t last_aim_off = 0;
  int64_t lt_release_until = 0;
  int64_t start = 0;
};

BoostState boost;
ShootState shoot;

void EndBoost() {
  DriverState& s = Driver();
  s.lift = false;
  s.boost = false;
}

}  // namespace

void StartBoost(size_t index, const RouteAction& action, float z, int64_t now) {
  Log("action %zu at (%.0f %.0f %.0f): boost towards (%.0f %.0f)\n", index, action.x, action.y,
      action.z, action.target_x, action.target_y);
  Driver().boost = true;
  boost.target_x = action.target_x;
  boost.target_y = action.target_y;
  boost.start_z = z;
  // Due at once, so the first press comes as soon as the player faces the target.
  boost.next_press = now;
  boost.start = now;
}

void Boost(uint8_t* base, uint32_t controller, uint32_t pawn, float x, float y, float z,
           int64_t now) {
  DriverState& s = Driver();
  // The partner: the first other living pawn of the player's team in the pawn list.
  const int32_t team = TeamIndex(base, controller);
  float partner_distance = std::numeric_limits<float>::infinity();
  WalkPawns(base, field::Word(base, pawn + kActorWorldInfo), [&](uint32_t other) {
    if (other == pawn)
      return true;
    const uint32_t other_controller = field::Word(base, other + kPawnControllerRef);
    if (!Live(base, other_controller) || TeamIndex(base, other_controller) != team ||
        field::Int(base, other + kPawnHealth) <= 0)
      return true;
    const Place q = ActorPlace(base, other);
    partner_distance = std::hypot(q.x - x, q.y - y);
    // The lift is recognised by position: the partner less than 30 units away horizontally and
    // more than 15 above the player. Once set, it stays until the boost ends.
    if (partner_distance < 30.0f && !s.lift && q.z > z + 15.0f) {
      Log("boost: the partner is on the hands, up\n");
      s.lift = true;
    }
    // Stops the walk at the first match, so later teammates are not considered.
    return false;
  });

  // There are two ways to succeed: the player has risen more than 30 units above the starting
  // height (from 100 to 131, say), or the partner was on the hands and has since moved away. With
  // no partner found the distance is infinite, which ends a lift but means nothing before one.
  if (z > boost.start_z + 30.0f || (s.lift && partner_distance > 30.0f)) {
    Log("boost: done\n");
    EndBoost();
    s.press_until = now;  // the press ends with the boost, as after a use
    s.wait_x = x;
    s.wait_y = y;
    s.wait_until = now + 4 * kSecond;
    ReleasePad();
    return;
  }
  if (s.lift) {
    // Pushes straight forward while the partner is up, with no turning and no button.
    SetPad(0.0f, 1.0f, 0.0f, 0.0f, 0, 0, 0);
    return;
  }
  if (now - boost.start > 90 * kSecond) {
    Log("boost: gave up\n");
    EndBoost();
    s.press_until = now;  // the boost's press ends with it, as when done
    return;
  }
  const double error =
      AngleError(std::atan2(boost.target_y - y, boost.target_x - x) - ViewYaw(base, controller));
  float turn = 0.0f;
  // Within 0.5 rad (about 29 degrees) the view is good enough: turning stops and A is pressed for
  // 150 ms every 2 seconds. Outside it the view turns and no new press starts.
  if (std::fabs(error) < 0.5) {
    if (now >= boost.next_press) {
      boost.next_press = now + 2 * kSecond;
      s.press_until = now + 150 * kMillisecond;
      Log("boost: A\n");
    }
  } else {
    turn = TurnView(base, controller, error, 0.0).x;
  }
  SetPad(0.0f, 0.0f, turn, 0.0f, now < s.press_until ? static_cast<uint16_t>(input::pad::kA) : 0, 0,
         0);
}

void StartShoot(size_t index, const RouteAction& action, int64_t now) {
  Driver().shots_left = action.shots;
  shoot.target_x = action.target_x;
  shoot.target_y = action.target_y;
  shoot.target_z = action.target_z;
  shoot.firing = false;
  shoot.lt_release_until = now;
  shoot.last_zoomed = now;
  shoot.next_shot = now;
  shoot.last_aim_off = now;
  shoot.start = now;
  Log("action %zu at (%.0f %.0f %.0f): shoot (%.0f %.0f %.0f) x%d\n", index, action.x, action.y,
      action.z, action.target_x, action.target_y, action.target_z, action.shots);
}

void Shoot(uint8_t* base, uint32_t controller, int64_t now) {
  DriverState& s = Driver();
  const uint32_t camera = field::Word(base, controller + kControllerCamera);
  // The 30 seconds cover the whole action, not each shot.
  if (!Live(base, camera) || now - shoot.start > 30 * kSecond) {
    Log("shoot: gave up, %d shots left\n", s.shots_left);
    s.shots_left = 0;
    return;
  }
  const Place eye = {field::Float(base, camera + kCameraLocation),
                     field::Float(base, camera + kCameraLocation + 4),
                     field::Float(base, camera + kCameraLocation + 8)};
  const double dx = shoot.target_x - eye.x;
  const double dy = shoot.target_y - eye.y;
  const double dz = shoot.target_z - eye.z;
  const double yaw_error =
      AngleError(std::atan2(dy, dx) - field::Float(base, camera + kCameraYaw) * kRadiansPerUnit);
  const double pitch_error =
      AngleError(std::atan2(dz, std::hypot(dx, dy)) -
                 field::Float(base, camera + kCameraPitch) * kRadiansPerUnit);

  if (field::Float(base, camera + kCameraFieldOfView) < kZoomedFieldOfView) {
    shoot.last_zoomed = now;
    // Written as a negation so that an error that is not a number also counts as off. The limit of
    // 0.005 rad is about 0.3 degrees, or 5 units at a distance of 1000.
    if (!(std::fabs(yaw_error) < 0.005 && std::fabs(pitch_error) < 0.005))
      shoot.last_aim_off = now;
  } else {
    // After 1.5 seconds without the zoom the trigger is released for 300 ms and pulled again; the
    // stamp set ahead keeps the next attempt from being cut short.
    if (now - shoot.last_zoomed > 1500 * kMillisecond) {
      shoot.last_zoomed = now + 300 * kMillisecond;
      shoot.lt_release_until = now + 300 * kMillisecond;
      Log("aim: no precision aim, LT again\n");
    }
    shoot.last_aim_off = now;
  }

  // A shot is counted when the trigger is released, after 150 ms. The next waits at least 350 ms
  // more, so pulls are 500 ms or more apart, and each also needs 300 ms of steady, zoomed aim.
  if (shoot.firing && now >= shoot.fire_release) {
    shoot.firing = false;
    shoot.next_shot = now + 350 * kMillisecond;
    if (--s.shots_left <= 0) {
      s.shots_left = 0;
      Log("shoot: done\n");
      ReleasePad();
      return;
    }
  } else if (!shoot.firing && now >= shoot.next_shot &&
             now - shoot.last_aim_off >= 300 * kMillisecond) {
    shoot.firing = true;
    shoot.fire_release = now + 150 * kMillisecond;
    Log("shoot: fire at (%.0f %.0f %.0f), %d left\n", shoot.target_x, shoot.target_y,
        shoot.target_z, s.shots_left);
  }

  if (PeriodicLogDue(s, now, 500 * kMillisecond))
    Log("aim: camera (%.0f %.0f %.0f) yaw error %.1f pitch error %.1f deg\n", eye.x, eye.y, eye.z,
        yaw_error * kDegreesPerRadian, pitch_error * kDegreesPerRadian);

  const StickTurn turn = TurnView(base, controller, yaw_error, pitch_error);
  SetPad(0.0f, 0.0f, turn.x, turn.y, 0, now >= shoot.lt_release_until ? 255 : 0,
         shoot.firing ? 255 : 0);
}

namespace seam {

// Clears the local records; the flags that mark an action as running belong to DriverState.
void ResetLongActions() {
  boost = BoostState{};
  shoot = ShootState{};
}

}  // namespace seam

}  // namespace qel::autopilot
