/*
 * Lets a drawn frame show mouse turning that the simulation has not applied yet. On the game
 * thread, the results of AnalyseLookUpdate, CameraOffset and ForeignViewTarget feed
 * UpdatePredictionState, which judges with the lasting Tracker whether the camera can be trusted
 * to follow and publishes the verdict, pitch limits and owed turn in PredictionState.
 * PredictedTurn reads that state under the aim mutex, adds the mouse counts not yet taken, applies
 * the limits and scales the sum by an eased weight. The published state expires, so the look
 * update must keep running for the camera to receive anything.
 */
#include "input/camera_prediction.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "guest/guest_memory.h"
#include "guest/guest_probe.h"
#include "guest/ue3_objects.h"
#include "input/camera_prediction_seam.h"
#include "input/mouse_aim.h"
#include "input/mouse_look.h"
#include "input/pad_neighbours.h"
#include "input/steady_time.h"
#include "sim/decouple.h"

namespace qel::mouseaim {

namespace {

constexpr int64_t kStateLifeNs = 200000000;   // a published state older than this is stale
constexpr int64_t kTakeLifeNs = 250000000;    // the accumulator nobody took for this long is stale
constexpr float kDetachedOffset = 4096.0f;    // 22.5 degrees between the view and the aim
constexpr double kSignificant = 32.0;         // rotation units worth judging an update by
constexpr double kKeptShare = 0.25;           // the share of a turn the game must keep
constexpr int64_t kWeightRampNs = 80000000;   // the prediction eases in over 80 ms
constexpr int64_t kWeightJumpNs = 100000000;  // after a longer gap the weight moves at once
constexpr float kDashSlack = 128.0f;
constexpr float kPitchStepLimit = 8192.0f;

// Memory of the look update between calls, for one controller and holder pair. The learned limits
// are pitches at which the game was seen to stop a turn; they count only while their have flag is
// set and replace the limits the caller passes in.
struct Tracker {
  uint32_t controller = 0;
  uint32_t holder = 0;
  bool accepted = true;
  bool detached = false;
  int32_t detached_count = 0;
  bool aiming_seen = false;
  bool have_low = false, have_high = false;
  float learned_low = 0.0f, learned_high = 0.0f;
};

// Guarded by the aim mutex (mouse_aim.cpp).
struct PredictionState {
  uint32_t controller = 0;
  bool live = false;
  bool suppressed = false;
  bool dashing = false;
  float weight = 0.0f;
  // Time of the last weight change, from which PredictedTurn derives the next ease step. It is
  // separate from time below, which only tells how old the published state is.
  int64_t weight_time = 0;
  float debt_yaw = 0.0f, debt_pitch = 0.0f;
  float pitch_low = -9102.0f, pitch_high = 6498.0f;
  float sprint_low = -910.0f, sprint_high = 910.0f;
  int32_t pending_tick = -1;
  uint32_t pending_controller = 0;
  float pending_yaw = 0.0f, pending_pitch = 0.0f;
  int64_t time = 0;
};

struct State {
  // Game thread only.
  LookHistory history;
  Tracker tracker;
  bool view_group_looked_up = false;
  int32_t view_target = -1, owner = -1, instigator = -1;

  PredictionState prediction;  // under the aim mutex
};

State state;
uint32_t (*tick_source)() = nullptr;  // a test's

// A float through the shared word read: 0 when its 4 bytes cannot be read.
float ReadProbedFloat(const uint8_t* base, uint32_t address) {
  return std::bit_cast<float>(probe::ReadWordIfReadable(base, address));
}

}  // namespace

uint32_t RealTickCount() {
  return tick_source ? tick_source() : decouple::RealTickCount();
}

bool CinematicRecent() {
  const auto recent = input::Neighbours().cinematic_recent;
  return recent && recent();
}

void PushLookHistory(uint32_t controller, float pitch, float yaw) {
  LookHistory& h = state.history;
  if (controller != h.controller || h.count == 0) {
    h.controller = controller;
    h.count = 1;
  } else {
    // The count stops at 6, the size of the arrays. The copies run backward because source and
    // target overlap: the five newest values move up one place, the oldest falls out and slot 0
    // becomes free.
    h.count = std::min(h.count + 1, 6u);
    std::copy_backward(h.pitch, h.pitch + 5, h.pitch + 6);
    std::copy_backward(h.yaw, h.yaw + 5, h.yaw + 6);
  }
  h.pitch[0] = pitch;
  h.yaw[0] = yaw;
}

LookHistory CurrentLookHistory() {
  return state.history;
}

// Splits one update into the port's own turn (u, v) and what the game left of it (w, a), then
// compares the latter with the turn expected from port and recoil together. All differences are
// wrapped, so crossing the rotation's wrap point does not look like a huge turn.
LookAnalysis AnalyseLookUpdate(const uint8_t* base, const LookUpdateInput& in) {
  LookAnalysis out;
  const double u = WrappedRotation(in.pitchW - in.pitch0);
  const double v = WrappedRotation(in.yawW - in.yaw0);
  const double w = WrappedRotation(in.pitchA - in.pitchW);
  const double a = WrappedRotation(in.yawA - in.yawW);
  const uint32_t c = in.controller;
  const double fp = in.dt * (ReadProbedFloat(base, c + kControllerRecoilPitch1) +
                             ReadProbedFloat(base, c + kControllerRecoilPitch2));
  const double fy = in.dt * (ReadProbedFloat(base, c + kControllerRecoilYaw1) +
                             ReadProbedFloat(base, c + kControllerRecoilYaw2));
  const double r = WrappedRotation(in.pitchW);
  // The pitch change expected after the limits. At r = 6000 with a maximum of 6498 and a wanted
  // change of 1000, e is 498. The bounds are widened to include r, so a pitch already beyond a
  // limit, say 6600, gives 0 for an upward turn and not a pull back.
  const double e =
      std::clamp(u + fp + r, std::min<double>(r, in.pitchMin), std::max<double>(r, in.pitchMax)) -
      r;
  const double y = fy + v;
  out.significant = std::fabs(e) >= kSignificant || std::fabs(y) >= kSignificant;
  // The game moved the right way but stopped more than one unit short, as with 300 kept of an
  // expected 500. That counts as an unknown, tighter limit and not as a refused turn, so pitch_ok
  // accepts it whatever the share.
  out.clamped =
      (w > 0 && e > kSignificant && w < e - 1) || (w < 0 && e < -kSignificant && w > e + 1);
  const bool pitch_ok =
      std::fabs(e) < kSignificant || (e > 0 ? w : -w) >= kKeptShare * std::fabs(e) || out.clamped;
  // Yaw must keep its direction and a quarter of its size: of an expected 400 at least 100 must
  // remain. While sprinting this test is skipped, and a yaw change under 32 units proves nothing
  // either way.
  out.accepted = pitch_ok && (in.sprinting || std::fabs(y) < kSignificant ||
                              (y > 0 ? a : -a) >= kKeptShare * std::fabs(y));
  // Takes the recoil out of the kept pitch. With u = 100, recoil -30 and 70 kept, the lift is 100.
  // The clamp keeps it between 0 and the port's own turn, so recoil cannot pass for player
  // movement.
  if (u > 0)
    out.lift = std::clamp(w - fp, 0.0, u);
  else if (u < 0)
    out.lift = std::clamp(w - fp, u, 0.0);
  out.expectedPitch = e;
  out.expectedYaw = y;
  out.keptPitch = w;
  out.keptYaw = a;
  out.pitchA = in.pitchA;
  return out;
}

// Comparing with the history as well as the newest result lets a camera that trails the aim by a
// few updates still count as following it. On failure the offset stays at -1.
bool CameraOffset(const uint8_t* base, uint32_t controller, float pitchA, float yawA, float* off) {
  *off = -1.0f;
  const uint32_t camera = probe::ReadWordIfReadable(base, controller + kControllerCamera);
  const LookHistory& h = state.history;
  if (!UsableCamera(camera) || h.count == 0)
    return false;
  const float view_pitch = ReadProbedFloat(base, camera + kCameraViewPitch);
  const float view_yaw = ReadProbedFloat(base, camera + kCameraViewYaw);
  auto distance = [&](float pitch, float yaw) {
    // The larger of the two axis differences, not their sum or the diagonal, is what
    // kDetachedOffset is later compared with.
    return std::max(std::fabs(WrappedRotation(view_yaw - yaw)),
                    std::fabs(WrappedRotation(view_pitch - pitch)));
  };
  float best = distance(pitchA, yawA);
  for (uint32_t i = 0; i < h.count; ++i)
    best = std::min(best, distance(h.pitch[i], h.yaw[i]));
  *off = best;
  return true;
}

bool ForeignViewTarget(const uint8_t* base, uint32_t controller, uint32_t holder,
                       uint32_t* view_target) {
  *view_target = 0;
  if (!state.view_group_looked_up) {
    // Set before the lookups, so they run once even if a property is not found. A missing
    // ViewTarget then makes the function answer false for good, while a missing Owner or
    // Instigator just reads as 0.
    state.view_group_looked_up = true;
    state.view_target = ue3::FindPropertyOffset(base, "Camera", "ViewTarget");
    state.owner = ue3::FindPropertyOffset(base, "Actor", "Owner");
    state.instigator = ue3::FindPropertyOffset(base, "Actor", "Instigator");
  }
  const uint32_t camera = probe::ReadWordIfReadable(base, controller + kControllerCamera);
  if (state.view_target < 0 || !UsableCamera(camera))
    return false;
  const uint32_t target =
      probe::ReadWordIfReadable(base, camera + static_cast<uint32_t>(state.view_target));
  *view_target = target;
  if (!target || target == holder || !ue3::IsLiveGuestObject(base, target))
    return false;
  const uint32_t owner = state.owner >= 0 ? probe::ReadWordIfReadable(
                                                base, target + static_cast<uint32_t>(state.owner))
                                          : 0;
  if (owner == holder || owner == controller)
    return false;
  const uint32_t instigator =
      state.instigator >= 0
          ? probe::ReadWordIfReadable(base, target + static_cast<uint32_t>(state.instigator))
          : 0;
  // An actor without an owner does not count as foreign, nor does one that the player or the
  // controller instigated. Only a live target with some other owner suppresses the prediction.
  return instigator != holder && instigator != controller && owner != 0;
}

// Works in two stages: the tracker is updated from this one update without the lock, since it
// belongs to the game thread, and then the outcome is published in one go under the aim mutex, so
// a drawn frame cannot see half of it.
bool UpdatePredictionState(const PredictionInput& in, PredictionVerdict* verdict) {
  Tracker& t = state.tracker;
  const bool changed = in.controller != t.controller || in.holder != t.holder;
  if (changed) {
    t.controller = in.controller;
    t.holder = in.holder;
    t.accepted = true;
    t.detached = false;
    t.detached_count = 0;
    t.aiming_seen = in.aiming;
    t.have_low = t.have_high = false;
  }
  // An update too small to judge leaves the last verdict standing, so a resting mouse neither
  // earns nor loses acceptance.
  if (in.analysis.significant)
    t.accepted = in.analysis.accepted;
  if (in.cameraFound) {
    if (in.cameraOffset > kDetachedOffset) {
      // Two far-off readings in a row are needed, so a single camera jump does not end the
      // prediction. One near reading clears both count and flag; an update without a usable camera
      // changes neither.
      if (++t.detached_count > 1)
        t.detached = true;
    } else {
      t.detached_count = 0;
      t.detached = false;
    }
  }
  // Limits learned with one aiming state are dropped when it changes, as they were observed under
  // the other.
  if (in.aiming != t.aiming_seen) {
    t.aiming_seen = in.aiming;
    t.have_low = t.have_high = false;
  }
  // A matinee alone does not stop the prediction, because the player may still steer during it. It
  // does so only when the game refused the turn or the camera left the aim.
  const bool suppressed = in.cinematic || in.foreign || (in.matinee && (!t.accepted || t.detached));
  if (!suppressed) {
    const float pitch = in.analysis.pitchA;
    if (in.analysis.clamped) {
      if (in.analysis.expectedPitch > 0) {
        t.have_high = true;
        t.learned_high = pitch;
      } else {
        t.have_low = true;
        t.learned_low = pitch;
      }
    } else if (t.have_high && in.analysis.lift > 0 && pitch > t.learned_high + 1) {
      // The player's own turn carried the pitch more than one unit past the learned stop, so that
      // stop no longer holds and the caller's limit applies again.
      t.have_high = false;
    } else if (t.have_low && in.analysis.lift < 0 && pitch < t.learned_low - 1) {
      t.have_low = false;
    }
  }
  float low = t.have_low ? t.learned_low : in.pitchMin;
  float high = t.have_high ? t.learned_high : in.pitchMax;
  // Learned limits must enclose 0 and span less than a full turn of 65536 units. Otherwise both
  // are forgotten and the caller's limits are used.
  if (!(low < 0 && high > 0 && high - low < 65536.0f)) {
    t.have_low = t.have_high = false;
    low = in.pitchMin;
    high = in.pitchMax;
  }
  const bool live = t.accepted && !t.detached && !suppressed;
  const int64_t now = input::SteadyNanoseconds();
  WithAimMutex([&](const MouseSums&) {
    PredictionState& p = state.prediction;
    // A new player or a prediction coming back to life starts the ease from zero, so the owed turn
    // does not appear in the view all at once.
    if (changed || (live && !p.live)) {
      p.weight = 0.0f;
      p.weight_time = now;
    }
    p.controller = in.controller;
    p.time = now;
    p.live = live;
    p.suppressed = suppressed;
    if (suppressed)
      p.weight = 0.0f;
    p.dashing = in.sprinting;
    p.sprint_low = in.sprintLow;
    p.sprint_high = in.sprintHigh;
    // While the prediction is not live the owed turn is published as 0, so the frames in which the
    // weight fades out do not go on showing it.
    p.debt_yaw = live ? static_cast<float>(in.debtYaw) : 0.0f;
    p.debt_pitch = live ? static_cast<float>(in.debtPitch) : 0.0f;
    p.pitch_low = low;
    p.pitch_high = high;
  });
  if (verdict) {
    verdict->accepted = t.accepted;
    verdict->detached = t.detached;
  }
  return live;
}

void SetPendingTurn(uint32_t controller, float yaw, float pitch) {
  // The turn is stamped with the step it was applied in. PredictedTurn compares this stamp with
  // its own tick, so a turn from an earlier step is ignored without having to be cleared.
  const auto tick = static_cast<int32_t>(RealTickCount());
  WithAimMutex([&](const MouseSums&) {
    PredictionState& p = state.prediction;
    p.pending_tick = tick;
    p.pending_controller = controller;
    p.pending_yaw = yaw;
    p.pending_pitch = pitch;
  });
}

bool PredictedTurn(const uint8_t* base, uint32_t controller, uint32_t tick, float alpha,
                   bool draw_only, float* pitch, float* yaw) {
  *pitch = 0.0f;
  *yaw = 0.0f;
  if (!FLAGS_qel_mouse_aim_storage_().Load() || !FLAGS_qel_predict_camera_storage_().Load() ||
      !controller)
    return false;
  probe::GuestProbeScope probe;
  const uint32_t holder = ConsistentHolder(base, controller);
  if (!holder ||
      (probe::ReadWordIfReadable(base, controller + kControllerFlags) & kControllerCinematic) != 0)
    return false;
  const int64_t now = input::SteadyNanoseconds();
  PredictionState p;
  float dx = 0.0f, dy = 0.0f;
  bool go = false;
  WithAimMutex([&](const MouseSums& sums) {
    PredictionState& shared = state.prediction;
    // The state and its ease are the keyboard player's. Another controller's camera (the
    // split-screen partner's, drawn in the same frame) gets nothing and leaves the ease alone:
    // were its call to drop the weight, the keyboard player's ease would restart every frame.
    if (shared.controller != controller)
      return;
    if (now - shared.time > kStateLifeNs) {
      // Restarting the ease from now, so that the first frame after a pause eases in again
      // instead of jumping to the full turn.
      shared.weight = 0.0f;
      shared.weight_time = now;
      return;
    }
    // The counts are used only if someone took from the accumulator in the last 250 ms. Otherwise
    // they may have piled up while nobody turned the player, and only the owed turn is shown.
    if (now - sums.last_take <= kTakeLifeNs) {
      dx = sums.dx;
      dy = sums.dy;
    }
    const float target = shared.live ? 1.0f : 0.0f;
    const int64_t elapsed = now - shared.weight_time;
    // A gap of 20 ms moves the weight by 0.25. A gap over 100 ms gives 1.25, more than the whole
    // range, so the weight reaches its target in one call.
    const float step = elapsed > kWeightJumpNs
                           ? 1.25f
                           : static_cast<float>(std::max<int64_t>(elapsed, 0)) / kWeightRampNs;
    if (shared.weight < target)
      shared.weight = std::min(shared.weight + step, target);
    else
      shared.weight = std::max(shared.weight - step, target);
    // Suppression cuts the weight at once, where a prediction that is merely not live fades out.
    if (shared.suppressed)
      shared.weight = 0.0f;
    shared.weight_time = now;
    // A copy is taken so that the guest reads and the arithmetic below run without the mutex.
    p = shared;
    go = shared.weight > 0.0f;
  });
  if (!go)
    return false;

  const double k = MouseCountToRotation(base, controller);
  double turn = k * dx;
  if (p.dashing) {
    const float holder_yaw = ReadProbedFloat(base, holder + kHolderYaw);
    const auto run_yaw =
        static_cast<int32_t>(probe::ReadWordIfReadable(base, holder + kHolderRunYaw));
    // Where the owed yaw already puts the player relative to the run direction. With an upper
    // limit of 910 and the slack of 128, a rel of 1000 leaves 38 units of new turn. A rel of 1100
    // leaves 0 and not -62, so the limit never turns the view back by itself.
    const double rel = WrappedRotation(p.debt_yaw + holder_yaw - static_cast<float>(run_yaw));
    const double lo = std::min(p.sprint_low - kDashSlack - rel, 0.0);
    const double hi = std::max(p.sprint_high + kDashSlack - rel, 0.0);
    turn = std::clamp(turn, lo, hi);
  }
  double turn_yaw = p.debt_yaw + turn;
  const double r = WrappedRotation(ReadProbedFloat(base, holder + kHolderPitch));
  const double target =
      r + (k * (FLAGS_qel_mouse_invert_y_storage_().Load() ? dy : -dy) + p.debt_pitch);
  double turn_pitch =
      std::clamp(target, std::min<double>(r, p.pitch_low), std::max<double>(r, p.pitch_high)) - r;
  // Between two steps the drawn view has reached only the alpha part of the turn applied in this
  // step. The rest is added here: at alpha 0.25, three quarters of the pending turn.
  if (draw_only && static_cast<int32_t>(tick) == p.pending_tick &&
      controller == p.pending_controller) {
    turn_yaw += (1.0 - alpha) * p.pending_yaw;
    turn_pitch += (1.0 - alpha) * p.pending_pitch;
  }
  const double w = p.weight;
  // Smooths the linear weight so that the ease starts and ends gently: 0.25 becomes about 0.16,
  // 0.5 stays 0.5 and 1 stays 1.
  const double q = (3.0 - 2.0 * w) * w * w;
  *yaw = static_cast<float>(q * turn_yaw);
  *pitch = static_cast<float>(std::clamp(q * turn_pitch, -8192.0, 8192.0));
  return *yaw != 0.0f || *pitch != 0.0f;
}

namespace seam {

void SetRealTickSource(uint32_t (*source)()) {
  tick_source = source;
}

}  // namespace seam

}  // namespace qel::mouseaim
