/*
 * Runs the autopilot's frame as a chain of early exits over one DriverState that the other
 * autopilot code shares through Driver(). Tick first takes in the outcome of a route file, then
 * drives or records. A driven frame goes to the first case that applies: no player or a movie, no
 * control, a fight, a clear, shots, a boost, a use, and last the walk. Timers are absolute
 * nanoseconds compared with the frame's one time, so a press or wait begun in one frame is carried
 * on by later ones. Branches that stand still on purpose renew last_progress, or the walk would
 * take the pause for being stuck.
 */
#include "ui/autopilot/driver.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <utility>

#include "base/steady_clock.h"
#include "guest/guest_memory.h"
#include "input/mouse_aim.h"
#include "media/cutscene_skip.h"
#include "ui/autopilot/actions.h"
#include "ui/autopilot/autopilot_log.h"
#include "ui/autopilot/autopilot_settings.h"
#include "ui/autopilot/driver_seam.h"
#include "ui/autopilot/driver_state.h"
#include "ui/autopilot/fight.h"
#include "ui/autopilot/guest_fields.h"
#include "ui/autopilot/long_actions.h"
#include "ui/autopilot/player.h"
#include "ui/autopilot/recorder.h"
#include "ui/autopilot/route_file.h"
#include "ui/autopilot/steer.h"
#include "ui/autopilot/use_action.h"
#include "ui/autopilot/virtual_pad.h"

namespace qel::autopilot {

namespace {

constexpr int64_t kPressNs = 150 * kMillisecond;
constexpr float kShortLookahead = 60.0f;
constexpr const char* kNotInControl = "the player is not in control (a menu, a pause)";

DriverState state;
// Null means the steady counter; a test's function put here moves all the timers at will.
int64_t (*clock_source)() = nullptr;

int64_t Now() {
  return clock_source ? clock_source() : steady::CounterNanoseconds();
}

void HoldA() {
  SetPad(0.0f, 0.0f, 0.0f, 0.0f, static_cast<uint16_t>(input::pad::kA), 0, 0);
}

void WaitingLine(int64_t now, bool no_pawn) {
  if (PeriodicLogDue(state, now, 2 * kSecond))
    Log("waiting: %s\n", no_pawn ? "no pawn" : kNotInControl);
}

// No player, a movie or a cutscene: the pad is let go (but for a held A), a movie is asked to
// skip once a second.
void AbsentFrame(int64_t now, bool movie, bool no_pawn) {
  ReleasePad();
  state.last_progress = now;
  // Comes after the release, which would otherwise drop the A that a prompt press began shortly
  // before the player vanished.
  if (now < state.hold_a_until)
    HoldA();
  if (movie) {
    if (FLAGS_qel_autopilot_skip_cutscenes_storage_().Load() && now >= state.next_skip) {
      state.next_skip = now + kSecond;
      Log("cutscene: skip\n");
      skip::RequestSkip();
    }
    return;
  }
  WaitingLine(now, no_pawn);
}

// A menu, a pause or a prompt: A every 3 s out of control.
void NotInControlFrame(int64_t now) {
  ReleasePad();
  state.last_progress = now;
  if (now >= state.last_in_control + 3 * kSecond) {
    // Doubles as the press timer: it is moved on although control is still missing, so the presses
    // come 3 s, 6 s and 9 s after control was lost.
    state.last_in_control = now;
    state.hold_a_until = now + kPressNs;
    Log("prompt: A\n");
  }
  if (now < state.hold_a_until)
    HoldA();
  WaitingLine(now, false);
}

// One attempt to free the player. Renewing last_progress gives it at least 2 s before the next,
// and for 4 s the walk aims at a nearer point, which cuts corners less.
void Stuck(uint8_t* base, int64_t now, const Place& p, uint32_t pawn, bool* frame_ends) {
  state.last_stuck = now;
  state.last_progress = now;
  state.short_lookahead_until = now + 4 * kSecond;
  if (FiredUseSkip(base)) {
    *frame_ends = true;
    return;
  }
  const int32_t c = state.stuck_count;
  const char* text;
  // The count picks the attempt: 0 left, 1 right, 2 A, 3 right, 4 left, 5 A. Beside a vehicle the
  // A turns are back-offs as well, so count 2 goes right.
  if (c % 3 == 2 && !VehicleNear(base, pawn, p.x, p.y)) {
    state.press_until = now + kPressNs;
    state.pressed = input::pad::kA;
    state.wait_until = now + 4 * kSecond;
    text = "A";
  } else {
    state.back_off_until = now + 700 * kMillisecond;
    if (c % 4 == 0) {
      state.back_off_side = -1.0f;
      text = "back off left";
    } else {
      state.back_off_side = 1.0f;
      text = "back off right";
    }
  }
  ++state.stuck_count;
  Log("stuck at (%.0f %.0f %.0f), segment %zu: %s (%d)\n", p.x, p.y, p.z, state.segment, text,
      state.stuck_count);
}

void Walk(uint8_t* base, int64_t now, uint32_t controller, uint32_t pawn, const Place& p) {
  float route_distance_sq = 0.0f;
  float to_end = 0.0f;
  float target_x = 0.0f;
  float target_y = 0.0f;
  state.height = p.z;
  if (state.follow) {
    const uint32_t partner = PartnerPawn(base, controller);
    if (!partner) {
      IdlePress(now);
      return;
    }
    const Place q = ActorPlace(base, partner);
    const float d = std::hypot(q.x - p.x, q.y - p.y);
    if (d < FLAGS_qel_autopilot_follow_distance_storage_().Load()) {
      // Being close enough is the goal of following, so the time spent here must not add up to a
      // stuck player.
      state.last_progress = now;
      IdlePress(now);
      return;
    }
    target_x = q.x;
    target_y = q.y;
    to_end = d;
  } else {
    if (state.route.empty()) {
      IdlePress(now);
      return;
    }
    float look = state.lookahead;
    if (now < state.short_lookahead_until)
      look = std::min(look, kShortLookahead);
    const SteerResult r = Steer(state.route, state.segment, state.height, p.x, p.y, look);
    route_distance_sq = r.route_distance_sq;
    to_end = r.to_piece_end;
    // The next piece is not walked to: the player idles until something in the game moves it on,
    // and the wait counts as progress.
    if (r.code == SteerCode::kPieceEnd) {
      state.last_progress = now;
      if (PeriodicLogDue(state, now, 2 * kSecond))
        Log("piece end at (%.0f %.0f %.0f), segment %zu: waiting to be moved on\n", p.x, p.y, p.z,
            state.segment);
      IdlePress(now);
      return;
    }
    if (r.code == SteerCode::kRouteEnd) {
      // With actions left at the route's end the player heads straight for the next one's place.
      // The arrival comes when none is left, and it keeps the driving flag, so later frames idle
      // on the empty route.
      if (state.next_action >= state.actions.size()) {
        Log("arrived at (%.0f %.0f %.0f)\n", p.x, p.y, p.z);
        Stop("arrived", false);
        return;
      }
      target_x = state.actions[state.next_action].x;
      target_y = state.actions[state.next_action].y;
    } else {
      target_x = r.target_x;
      target_y = r.target_y;
    }
  }

  float speed = 1.0f;
  ActionApproach(p.x, p.y, target_x, target_y, speed);

  // Steering: the target in the view's frame, and the right stick towards it.
  const double yaw = ViewYaw(base, controller);
  const double dx = target_x - p.x;
  const double dy = target_y - p.y;
  // The floor of 1 avoids a division by zero on the target itself; within one unit the push
  // shrinks with the distance.
  const double length = std::max(1.0, std::hypot(dx, dy));
  const double vx = dx / length;
  const double vy = dy / length;
  // Rotates the direction into the view's frame. At yaw 0 a target along +y gives forward 0 and
  // right 1, an error of 1.57 radians, which at a turn setting of 1.5 is clamped to a full right
  // stick.
  const float forward = static_cast<float>(vx * std::cos(yaw) + vy * std::sin(yaw));
  const float right = static_cast<float>(vy * std::cos(yaw) - vx * std::sin(yaw));
  const double err = std::atan2(right, forward);
  const double turn = FLAGS_qel_autopilot_turn_storage_().Load();
  const float right_x =
      std::fabs(err) < 0.05 ? 0.0f : static_cast<float>(std::clamp(err * turn, -1.0, 1.0));

  // Runs before the sticks are written, so a press started here goes out in the same frame; the
  // target above still belongs to the action that was pending before.
  ActionDispatch(base, now, p, controller, pawn);

  if (skip::CinematicRecent()) {
    const float from_ref = std::hypot(p.x - state.ref_x, p.y - state.ref_y);
    // Standing still during a matinee is expected, so stuck handling is held off, but for no more
    // than 90 s since the last real move. After 8 s without one, A is tried every 3 s.
    if (from_ref <= 40.0f && now - state.last_progress > 2 * kSecond &&
        now - state.last_move < 90 * kSecond) {
      state.last_progress = now;
      Log("cutscene: a matinee plays, waiting\n");
    }
    if (now - state.last_move > 8 * kSecond && now - state.last_move < 90 * kSecond &&
        now >= state.next_stand_still_a) {
      state.next_stand_still_a = now + 3 * kSecond;
      state.press_until = now + kPressNs;
      state.pressed = input::pad::kA;
      Log("cutscene: stands still, A for a choice\n");
    }
  }

  // Above about 20 degrees the player is still turning round, which may take time without covering
  // ground.
  if (std::fabs(err) > 0.35)
    state.last_progress = now;

  const float moved = std::hypot(p.x - state.ref_x, p.y - state.ref_y);
  // The distance is measured from the last reference point, not from the last frame, so slow
  // movement adds up. Full speed needs more than 40 units, half speed more than 10 (40 * 0.5 *
  // 0.5).
  if (moved > 40.0f * speed * speed) {
    state.last_move = now;
    // The 5 s keep the movement of a back-off itself from restarting the cycle of attempts at its
    // first step.
    if (now - state.last_stuck > 5 * kSecond)
      state.stuck_count = 0;
    CountProgress(state, now, p.x, p.y);
  } else if (now - state.last_progress > 2 * kSecond && now >= state.wait_until &&
             now >= state.back_off_until) {
    bool frame_ends = false;
    Stuck(base, now, p, pawn, &frame_ends);
    if (frame_ends)
      return;
  }

  // The back-off goes before a wait, and both go before normal steering; a pressed button is
  // passed on in all three.
  if (now < state.back_off_until) {
    CountProgress(state, now, p.x, p.y);
    DriveSticks(now, state.back_off_side * 0.7f, -0.7f, 0.0f, state.pressed, state.press_until);
  } else if (now < state.wait_until) {
    CountProgress(state, now, p.x, p.y);
    // A player carried over 300 units from where the wait began has been moved on, so the rest of
    // the wait is dropped.
    if (std::hypot(p.x - state.wait_x, p.y - state.wait_y) > 300.0f)
      state.wait_until = now;
    DriveSticks(now, 0.0f, 0.0f, 0.0f, state.pressed, state.press_until);
  } else {
    // Renewed on each freely steered frame, so a wait that starts later finds its starting place
    // here.
    state.wait_x = p.x;
    state.wait_y = p.y;
    const float s = speed * static_cast<float>(FLAGS_qel_autopilot_speed_storage_().Load());
    DriveSticks(now, s * right, s * forward, right_x, state.pressed, state.press_until);
  }

  if (PeriodicLogDue(state, now, 500 * kMillisecond)) {
    // A route of n points has n - 1 segments; the empty case is split off because the unsigned
    // size would wrap.
    const size_t segments = state.follow || state.route.empty() ? 0 : state.route.size() - 1;
    const double off = state.follow ? 0.0 : std::sqrt(static_cast<double>(route_distance_sq));
    Log("pos (%.0f %.0f %.0f) seg %zu/%zu off %.0f target (%.0f %.0f) yaw %.0f err %.0f deg, to "
        "end %.0f\n",
        p.x, p.y, p.z, state.segment, segments, off, target_x, target_y, yaw * kDegreesPerRadian,
        err * kDegreesPerRadian, to_end);
  }
}

void InControlFrame(uint8_t* base, int64_t now, uint32_t controller, uint32_t pawn) {
  state.last_in_control = now;
  const Place p = ActorPlace(base, pawn);
  const uint32_t world_info = field::Word(base, pawn + kActorWorldInfo);
  // A changed world info means the level was left, which ends the route. The stored 0 marks the
  // first frame after an install, when there is nothing to compare with.
  if (!state.route.empty() && state.world_info_seen != 0 && world_info != state.world_info_seen) {
    Log("arrived at (%.0f %.0f %.0f), a new level\n", p.x, p.y, p.z);
    Stop("arrived", false);
    return;
  }
  state.world_info_seen = world_info;

  const bool clearing = state.clear_radius > 0.0f;
  // A clear fights even with the setting off and ignores the pause between fights; a wait or a
  // lift holds back both.
  if ((FLAGS_qel_autopilot_fight_storage_().Load() || clearing) && now >= state.wait_until &&
      !state.lift && (now >= state.fight_pause || clearing)) {
    if (Fight(base, controller, pawn, p.x, p.y, now)) {
      if (state.hold && state.clear_radius > 0.0f && now >= state.next_hold_log) {
        state.next_hold_log = now + 5 * kSecond;
        Log("clear: holding, %d killed\n", state.killed);
      }
      CountProgress(state, now, p.x, p.y);
      return;
    }
  }
  // The order sets the priority: pending shots, a boost or a use do not run until the clear has
  // ended, and the walk starts no further action while one of them is running.
  if (state.clear_radius > 0.0f) {
    ClearStep(base, controller, p.x, p.y, now);
    return;
  }
  if (state.shots_left > 0) {
    CountProgress(state, now, p.x, p.y);
    Shoot(base, controller, now);
    return;
  }
  if (state.boost) {
    CountProgress(state, now, p.x, p.y);
    Boost(base, controller, pawn, p.x, p.y, p.z, now);
    return;
  }
  if (state.use_event) {
    CountProgress(state, now, p.x, p.y);
    Use(base, controller, p.x, p.y, p.z, now);
    return;
  }
  Walk(base, now, controller, pawn, p);
}

void DriveFrame(uint8_t* base, int64_t now) {
  const uint32_t controller = PlayerController(base);
  if (!Live(base, controller)) {
    AbsentFrame(now, skip::MoviePlaying(), true);
    return;
  }
  const uint32_t pawn = ControllerPawn(base, controller);
  if (skip::MoviePlaying()) {
    AbsentFrame(now, true, pawn == 0);
    return;
  }
  // A cutscene is passed on as a movie, so it is asked to skip too; a missing pawn alone gives the
  // waiting line.
  const bool cutscene = CutsceneFlag(base, controller);
  if (cutscene || pawn == 0) {
    AbsentFrame(now, cutscene, pawn == 0);
    return;
  }
  if (!mouseaim::LookActive()) {
    NotInControlFrame(now);
    return;
  }
  InControlFrame(base, now, controller, pawn);
}

}  // namespace

DriverState& Driver() {
  return state;
}

// Moves the reference point and the clock together. Code that sets last_progress alone keeps the
// old point, so distance goes on adding up from there.
void CountProgress(DriverState& s, int64_t now, float x, float y) {
  s.ref_x = x;
  s.ref_y = y;
  s.last_progress = now;
}

// All callers share one clock, and the last printed line's interval rules: after a 2 s waiting
// line the 500 ms position line is silent for 2 s as well.
bool PeriodicLogDue(DriverState& s, int64_t now, int64_t interval) {
  if (now < s.log_clock)
    return false;
  s.log_clock = now + interval;
  return true;
}

void Tick(PPCContext& ctx, uint8_t* base) {
  (void)ctx;
  const int64_t now = Now();
  probe::GuestProbeScope probe_scope;
  if (std::optional<RouteOutcome> outcome = RouteFileStep(now)) {
    // Stored here because Install does not take it; the walk reads this copy.
    state.lookahead = outcome->lookahead;
    if (outcome->kind == RouteOutcome::Kind::kStop) {
      Stop(outcome->stop_reason, true);
    } else {
      Install(std::move(outcome->points), std::move(outcome->actions), outcome->follow,
              outcome->clear_radius, now);
      // Passed as an argument, since a percent sign in the text would be read as a format.
      Log("%s", outcome->install_line.c_str());
    }
  }
  if (Driving())
    DriveFrame(base, now);
  else if (FLAGS_qel_autopilot_record_storage_().Load())
    RecordStep(now, base);
}

void Stop(std::string_view reason, bool end_driving) {
  // Has to come before the clearing below, which wipes the very state it tests.
  if (!state.route.empty() || state.follow || (end_driving && Driving()))
    Log("stop: %.*s\n", static_cast<int>(reason.size()), reason.data());
  state.route.clear();
  state.follow = false;
  state.clear_radius = 0.0f;
  state.fight_target = 0;
  ReleasePad();
  if (end_driving)
    SetDriving(false);
}

void Install(std::vector<RoutePoint> points, std::vector<RouteAction> actions, bool follow,
             float clear_radius, int64_t now) {
  state.route = std::move(points);
  state.actions = std::move(actions);
  state.next_action = 0;
  state.shots_left = 0;
  state.use_event = 0;
  // Forgets the level seen under the previous route, which would otherwise look like an arrival on
  // the first frame.
  state.world_info_seen = 0;
  state.lift = false;
  state.boost = false;
  state.clear_radius = clear_radius;
  state.hold = false;
  state.clear_start = now;
  state.last_in_radius = now;
  state.fight_target = 0;
  state.killed = 0;
  state.follow = follow;
  state.segment = 0;
  state.last_progress = now;
  state.stuck_count = 0;
  SetDriving(true);
}

double ViewYaw(const uint8_t* base, uint32_t controller) {
  const uint32_t camera = field::Word(base, controller + kControllerCamera);
  // The camera holds its yaw as a float and the controller as an integer, but in the same angle
  // unit, so one factor serves both.
  if (Live(base, camera))
    return field::Float(base, camera + kCameraYaw) * kRadiansPerUnit;
  return field::Int(base, controller + kControllerYaw) * kRadiansPerUnit;
}

uint32_t PartnerPawn(const uint8_t* base, uint32_t controller) {
  const uint32_t engine = field::Word(base, ue3::kEngine);
  if (!engine)
    return 0;
  const uint32_t players = field::Word(base, engine + ue3::kEngineLocalPlayers);
  const int32_t count = field::Int(base, engine + ue3::kEngineLocalPlayerCount);
  if (!players || count <= 0)
    return 0;
  // The count comes from guest memory and is capped before it is used as a loop bound. A player
  // without a pawn is passed over and the search goes on.
  for (int32_t i = 0; i < std::min(count, ue3::kMaxLocalPlayers); ++i) {
    const uint32_t local = field::Word(base, players + 4 * static_cast<uint32_t>(i));
    if (!local)
      continue;
    const uint32_t other = field::Word(base, local + ue3::kLocalPlayerController);
    if (other == 0 || other == controller || !Live(base, other))
      continue;
    if (const uint32_t pawn = field::Word(base, other + kControllerPawnRef))
      return pawn;
  }
  return 0;
}

StickTurn TurnView(uint8_t* base, uint32_t controller, double yaw_error, double pitch_error) {
  if (NetworkGame(base)) {
    const double g = FLAGS_qel_autopilot_turn_storage_().Load();
    // Catches zero, negative values and those so small that they round to 0 as a float: turning is
    // off.
    if (g <= 0x1p-150)
      return {};
    auto deflection = [g](double e) {
      if (std::fabs(e) <= 0.0025)
        return 0.0f;
      // The push starts at an eighth and grows to 1: an error of 0.1 at a setting of 1.5 gives
      // 0.15 * 0.875 + 0.125, about 0.256. Errors up to 0.0025 give none, so the view can come to
      // rest.
      const double size = std::max(16.0 / 127.0, std::min(std::fabs(e) * g, 1.0) * 0.875 + 0.125);
      return static_cast<float>(std::copysign(size, e));
    };
    return {deflection(yaw_error), deflection(pitch_error)};
  }
  if (const uint32_t view = field::Word(base, controller + kControllerViewRotation)) {
    // Adding a part of the error lets repeated calls close in on a fixed target: 1.0 leaves 0.4,
    // then 0.16.
    field::AddFloat(base, view + kViewRotationPitch,
                    static_cast<float>(pitch_error * 0.6 * kUnitsPerRadian));
    field::AddFloat(base, view + kViewRotationYaw,
                    static_cast<float>(yaw_error * 0.6 * kUnitsPerRadian));
  }
  return {};
}

namespace seam {

void SetClockSource(int64_t (*nanoseconds)()) {
  clock_source = nanoseconds;
}

void ResetDriver() {
  // Assigned in place, so references from Driver() stay valid. The clock source is kept, and the
  // long actions, the fight and the use have resets of their own.
  state = DriverState{};
  ResetLongActions();
  ResetFight();
  ResetUse();
}

}  // namespace seam

}  // namespace qel::autopilot
