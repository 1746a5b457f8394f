// The autopilot driver's one state record: the installed route and the states of the driving, the
// route actions, the long actions and the fight that more than one of their files reads or
// writes. Game thread only (the driving flag, which the pad poll reads, is the virtual pad's).
// Times are the tick's frame time (steady-clock nanoseconds), 0 at start.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "input/pad_state.h"
#include "ui/autopilot/route.h"

namespace qel::autopilot {

inline constexpr int64_t kMillisecond = 1'000'000;
inline constexpr int64_t kSecond = 1'000'000'000;

struct DriverState {
  // The route as installed.
  std::vector<RoutePoint> route;
  std::vector<RouteAction> actions;
  size_t segment = 0;      // the route segment the player is on
  size_t next_action = 0;  // the first action neither started nor passed by
  float lookahead = 100.0f;
  bool follow = false;  // after the co-op partner instead of a route

  // Clear and hold, and the fight's target and kills.
  float clear_radius = 0.0f;
  bool hold = false;
  int64_t clear_start = 0;
  int64_t last_in_radius = 0;
  int64_t next_hold_log = 0;
  int32_t killed = 0;
  uint32_t fight_target = 0;
  int64_t fight_pause = 0;

  // The long actions.
  int32_t shots_left = 0;
  bool boost = false;
  bool lift = false;  // the partner stands on the player's hands
  uint32_t use_event = 0;

  // Presses and waits.
  int64_t press_until = 0;
  input::PadButtonMask pressed = 0;
  int64_t wait_until = 0;
  float wait_x = 0.0f;
  float wait_y = 0.0f;
  int64_t next_idle_press = 0;

  // The driving.
  uint32_t world_info_seen = 0;
  float height = 0.0f;  // the pawn's z of this walking frame
  int64_t last_in_control = 0;
  int64_t hold_a_until = 0;
  int64_t next_skip = 0;
  int64_t log_clock = 0;  // the periodic log lines' shared clock
  int64_t last_progress = 0;
  float ref_x = 0.0f;  // where the player stood at the last progress
  float ref_y = 0.0f;
  int64_t last_move = 0;
  int64_t last_stuck = 0;
  int32_t stuck_count = 0;
  int64_t back_off_until = 0;
  float back_off_side = 1.0f;
  int64_t short_lookahead_until = 0;
  int64_t next_stand_still_a = 0;
};

DriverState& Driver();

// The frame counts as progress for the stuck detection: the reference position becomes (x, y).
void CountProgress(DriverState& s, int64_t now, float x, float y);

// A periodic log line is due: the shared clock has come, and now waits interval from now on.
bool PeriodicLogDue(DriverState& s, int64_t now, int64_t interval);

}  // namespace qel::autopilot
