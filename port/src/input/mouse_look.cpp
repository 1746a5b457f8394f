/*
 * Turns mouse counts into yaw and pitch on the character's own aim fields, lets the game's look
 * update run over them, then reads the outcome back for the camera prediction. In local play the
 * counts go through the view scale and the sprint easing into the fields. In a network game the
 * accumulator is left alone here and replayed codes are applied instead. The yaw held back by the
 * easing and the property offsets sit in one state object without a lock. The fields must be
 * written before the game's function runs and read again after it.
 */
#include "input/mouse_look.h"

#include <tarnrecomp_pch.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>

#include "guest/guest_memory.h"
#include "guest/guest_probe.h"
#include "guest/ue3_objects.h"
#include "input/action_keys.h"
#include "input/aim_codes.h"
#include "input/camera_prediction.h"
#include "input/mouse_aim.h"
#include "sim/decouple.h"
#include "sim/recoil.h"

namespace qel::mouseaim {

namespace {

constexpr float kUnitsPerDegreeF = 182.04445f;
// At sensitivity 1 and the 70-degree view a count is 0.022 * 182.04, about 4 rotation units.
constexpr double kDegreesPerCount = 0.022;
// Pi / 360: takes a full view angle in degrees straight to its half angle in radians.
constexpr double kHalfDegreeRadians = 0.008726646259971648;
constexpr double kTan35 = 0.7002075382097097;  // the game's 70-degree view
// Rotation units allowed past either edge of the sprint window, about 0.7 degrees.
constexpr double kDashSlack = 128.0;
// Time constant of the easing: a 1/60 s step applies 1 - exp(-0.0167 / 0.06), about 24% of what is
// due.
constexpr double kDashEaseSeconds = 0.06;
constexpr double kMaxEaseStep = 0.25;

struct BoolProperty {
  int32_t offset = -1;
  uint32_t mask = 0;
};

struct State {
  // Yaw in rotation units that the easing held back. Later calls pay it out, so it belongs in
  // every sum of turn still owed.
  double dash_carry = 0.0;
  // Relaxed order is enough for both atomics: each value stands alone and no other data is
  // published through it.
  std::atomic<uint32_t> game_thread{0};
  std::atomic<uint32_t> keyboard_controller{0};

  // Property caches; -1 is missing.
  bool pitch_group_known = false;
  BoolProperty precision;
  int32_t precision_min = -1, precision_max = -1, camera_settings = -1;
  int32_t suppression_min = -1, suppression_max = -1;
  BoolProperty dashing;
  bool dash_group_looked_up = false;
  int32_t dash_settings = -1, dash_min = -1, dash_max = -1;
};

State state;

// A float through the shared word read: false when its 4 bytes cannot be read.
bool ReadProbedFloat(const uint8_t* base, uint32_t address, float* out) {
  uint32_t word = 0;
  // On failure the output keeps its value, so callers preset the fallback they want.
  if (!probe::TryReadWord(base, address, word))
    return false;
  *out = std::bit_cast<float>(word);
  return true;
}

// The offset test comes first: a missing property reads as false and its -1 never becomes part of
// an address.
bool ReadBool(const uint8_t* base, uint32_t object, const BoolProperty& p) {
  return p.offset >= 0 &&
         (probe::ReadWordIfReadable(base, object + static_cast<uint32_t>(p.offset)) & p.mask) != 0;
}

// Repeats all six lookups until every one has succeeded. A partly filled group does no harm
// meanwhile, as ReadPitchLimits tests the offsets it uses.
void LookUpPitchGroup(const uint8_t* base) {
  if (state.pitch_group_known)
    return;
  ue3::FindBoolProperty(base, "QELCharacter", "bWasInPrecisionModeLastFrame",
                        &state.precision.offset, &state.precision.mask);
  state.precision_min = ue3::FindPropertyOffset(base, "QELCharacter", "Precision_Aiming_MinPitch");
  state.precision_max = ue3::FindPropertyOffset(base, "QELCharacter", "Precision_Aiming_MaxPitch");
  state.camera_settings = ue3::FindPropertyOffset(base, "QELCharacter", "CameraSettings");
  state.suppression_min =
      ue3::FindPropertyOffset(base, "QELCameraSettings", "Suppression_MinimumPitch");
  state.suppression_max =
      ue3::FindPropertyOffset(base, "QELCameraSettings", "Suppression_MaximumPitch");
  state.pitch_group_known = state.precision.offset >= 0 && state.precision_min >= 0 &&
                            state.precision_max >= 0 && state.camera_settings >= 0 &&
                            state.suppression_min >= 0 && state.suppression_max >= 0;
}

// Returns false both when the character is not sprinting and when the property has not been found;
// known tells the two apart. The lookup is retried on each call until it succeeds.
bool Dashing(const uint8_t* base, uint32_t controller, bool* known) {
  if (state.dashing.offset < 0)
    ue3::FindBoolProperty(base, "QELPlayerController", "bDashing", &state.dashing.offset,
                          &state.dashing.mask);
  *known = state.dashing.offset >= 0;
  return *known && ReadBool(base, controller, state.dashing);
}

// The local player's controller that keyboard and mouse drive in local play: user 0 is the
// first local player, users 1 to 3 the local player of that controller id.
uint32_t LocalKeyboardController(const uint8_t* base) {
  int k = KeyboardUserIndex();
  // An index outside 0..3 gives 0, which UpdateLook never matches to a controller.
  if (k < 0 || k > 3)
    return 0;
  return ue3::LocalPlayerController(
      base, k == 0 ? std::optional<uint32_t>(ue3::kFirstLocalPlayer) : static_cast<uint32_t>(k));
}

}  // namespace

// One mask tests both rules: 0x40001234 passes, 0x80001234 fails on the top two bits and
// 0x40001236 on the low two.
bool UsableCamera(uint32_t camera) {
  return (camera & 0xC0000003u) == 0x40000000u;
}

// The result lies in -32768..32768, the short way round: 40000 becomes -25536.
float WrappedRotation(float x) {
  return std::remainder(x, 65536.0f);
}

// The tangent ratio keeps a count's movement at the middle of the screen about equal at every view
// angle: 70 degrees gives 1, 35 degrees gives 0.315 / 0.700 = 0.45. An unreadable or implausible
// angle leaves the scale at 1.
double MouseCountToRotation(const uint8_t* base, uint32_t controller) {
  double scale = 1.0;
  uint32_t camera = probe::ReadWordIfReadable(base, controller + kControllerCamera);
  float fov = 0.0f;
  if (UsableCamera(camera) && ReadProbedFloat(base, camera + kCameraFieldOfView, &fov) &&
      fov > 1.0f && fov < 170.0f) {
    scale = std::tan(fov * kHalfDegreeRadians) / kTan35;
    // The zoom factor applies only to views narrower than the normal 70 degrees, on top of the
    // tangent ratio.
    if (fov < 70.0f)
      scale *= FLAGS_qel_mouse_zoom_sensitivity_storage_().Load();
  }
  return scale *
         (FLAGS_qel_mouse_sensitivity_storage_().Load() * kDegreesPerCount * kUnitsPerDegree);
}

void ReadDashWindow(const uint8_t* base, uint32_t holder, float* low, float* high) {
  *low = -910.0f;
  *high = 910.0f;
  if (!state.dash_group_looked_up) {
    state.dash_group_looked_up = true;
    state.dash_settings = ue3::FindPropertyOffset(base, "QELCharacter", "CameraSettings");
    state.dash_min =
        ue3::FindPropertyOffset(base, "QELCameraSettings", "Dashing_Camera_MinimumYaw");
    state.dash_max =
        ue3::FindPropertyOffset(base, "QELCameraSettings", "Dashing_Camera_MaximumYaw");
  }
  if (state.dash_settings < 0 || state.dash_min < 0 || state.dash_max < 0)
    return;
  uint32_t settings =
      probe::ReadWordIfReadable(base, holder + static_cast<uint32_t>(state.dash_settings));
  float min_deg = 0.0f, max_deg = 0.0f;
  if (!settings ||
      !ReadProbedFloat(base, settings + static_cast<uint32_t>(state.dash_min), &min_deg) ||
      !ReadProbedFloat(base, settings + static_cast<uint32_t>(state.dash_max), &max_deg))
    return;
  float max = max_deg * kUnitsPerDegreeF;
  float min = min_deg * kUnitsPerDegreeF;
  // Both ends must lie within a quarter turn and in the right order, otherwise the default of 5
  // degrees each way stands. A NaN fails the comparisons too.
  if (max < 16384.0f && min > -16384.0f && max > min) {
    *low = min;
    *high = max;
  }
}

// Limits the turn plus the carry to the room left in the window, applies a share that depends on
// dt and carries the rest. With a window of +-910, the view 1000 right of the run and a turn of
// 500, the room is 910 + 128 - 1000 = 38; at 1/60 s about 9.2 is applied and 28.8 carried.
double DashWindowEase(const uint8_t* base, uint32_t controller, uint32_t holder, double turn,
                      double dt, double pending) {
  bool known = false;
  // Without sprint or smoothing the carry is paid out whole and cleared, so no part of an earlier
  // turn is lost.
  if (!FLAGS_qel_mouse_dash_smooth_storage_().Load() || !Dashing(base, controller, &known)) {
    double result = turn + state.dash_carry;
    state.dash_carry = 0.0;
    return result;
  }
  float low = 0.0f, high = 0.0f;
  ReadDashWindow(base, holder, &low, &high);
  float yaw = 0.0f;
  ReadProbedFloat(base, holder + kHolderYaw, &yaw);
  auto run_yaw = static_cast<int32_t>(probe::ReadWordIfReadable(base, holder + kHolderRunYaw));
  // Wrapped because the two yaws may lie on either side of the full-turn seam: 65000 against 200
  // is -736, not 64800.
  double rel = WrappedRotation(static_cast<float>(pending) + yaw - static_cast<float>(run_yaw));
  // Taking 0 into both bounds means a view already outside the window is not pulled back, only
  // kept from going further. It also guarantees lo <= hi, which std::clamp requires.
  double lo = std::min(low - kDashSlack - rel, 0.0);
  double hi = std::max(high + kDashSlack - rel, 0.0);
  // What the clamp cuts off is dropped, not carried; otherwise pushing against the edge would
  // store up a turn for later.
  double target = std::clamp(turn + state.dash_carry, lo, hi);
  // A negative dt counts as 0, which applies nothing and carries the whole target; a long frame
  // counts as at most 0.25 s.
  double k = std::exp(-std::min(std::max(dt, 0.0), kMaxEaseStep) / kDashEaseSeconds);
  double result = (1.0 - k) * target;
  state.dash_carry = target - result;
  return result;
}

// The precision limits are read from the holder itself, the others from its settings object, and
// the aiming flag picks the pair.
void ReadPitchLimits(const uint8_t* base, uint32_t holder, float* low, float* high, bool* aiming) {
  LookUpPitchGroup(base);
  *aiming = ReadBool(base, holder, state.precision);
  uint32_t settings =
      state.camera_settings >= 0
          ? probe::ReadWordIfReadable(base, holder + static_cast<uint32_t>(state.camera_settings))
          : 0;
  float min = 0.0f, max = 0.0f;
  bool found = false;
  if (*aiming && state.precision_min >= 0 && state.precision_max >= 0) {
    found = ReadProbedFloat(base, holder + static_cast<uint32_t>(state.precision_min), &min) &&
            ReadProbedFloat(base, holder + static_cast<uint32_t>(state.precision_max), &max);
  } else if (!*aiming && settings && state.suppression_min >= 0 && state.suppression_max >= 0) {
    found = ReadProbedFloat(base, settings + static_cast<uint32_t>(state.suppression_min), &min) &&
            ReadProbedFloat(base, settings + static_cast<uint32_t>(state.suppression_max), &max);
  }
  min *= kUnitsPerDegreeF;
  max *= kUnitsPerDegreeF;
  // Limits must enclose 0 and span less than a full turn. The fallbacks are about 77 degrees both
  // ways while aiming, else 50 down and 35.7 up.
  if (!found || !(min < 0.0f && max > 0.0f && max - min < 65536.0f)) {
    min = *aiming ? -14017.0f : -9102.0f;
    max = *aiming ? 14017.0f : 6498.0f;
  }
  *low = min;
  *high = max;
}

// Two controller fields must agree before the pointer is followed. The 12 bytes checked are pitch,
// yaw and aim roll, which lets UpdateLook use plain reads and writes on them.
uint32_t ConsistentHolder(const uint8_t* base, uint32_t controller) {
  uint32_t holder = probe::ReadWordIfReadable(base, controller + kControllerHolder);
  if (!holder || probe::ReadWordIfReadable(base, controller + kControllerHolderCheck) != holder)
    return 0;
  // The aim fields are read and written through this address; a stale pointer must not fault.
  return probe::IsGuestRangeReadable(base, holder + kHolderPitch, 12) ? holder : 0;
}

uint32_t LastKeyboardController() {
  return state.keyboard_controller.load(std::memory_order_relaxed);
}

uint32_t GameThreadId() {
  return state.game_thread.load(std::memory_order_relaxed);
}

namespace {

// Each path calls the game's function exactly once. The controller and frame time are copied
// first, since that call may overwrite r3 and f1.
void UpdateLook(PPCContext& ctx, uint8_t* base) {
  state.game_thread.store(GetCurrentThreadId(), std::memory_order_relaxed);
  uint32_t controller = ctx.r3.u32;
  double frame_time = ctx.f1.f64;
  if (!controller) {
    __imp__sub_82467AC0(ctx, base);
    return;
  }
  probe::GuestProbeScope probe;
  bool network = actionkeys::NetworkGameRunning(base);
  uint32_t keyboard = network ? FindKeyboardPlayerController(base) : LocalKeyboardController(base);
  bool is_keyboard = keyboard != 0 && keyboard == controller;
  // Stamped even when native aiming is off, because LookActive must still tell play from menus
  // then.
  if (is_keyboard)
    NoteLookUpdate();
  uint32_t holder = ConsistentHolder(base, controller);
  bool active = is_keyboard && holder != 0 && FLAGS_qel_mouse_aim_storage_().Load();

  float pitch_min = -9102.0f, pitch_max = 6498.0f;
  float pitch0 = 0.0f, yaw0 = 0.0f;
  bool aiming = false;
  bool sprinting = false;
  if (active) {
    NoteAimActive();
    pitch0 = guest::ReadFloat(base, holder + kHolderPitch);
    yaw0 = guest::ReadFloat(base, holder + kHolderYaw);
    PushLookHistory(controller, pitch0, yaw0);
    ReadPitchLimits(base, holder, &pitch_min, &pitch_max, &aiming);
    bool known = false;
    sprinting = Dashing(base, controller, &known);
  }

  float mouse_x = 0.0f, mouse_y = 0.0f;
  // Replayed codes are applied for every controller, not only the keyboard player's, so this
  // branch does not depend on active.
  if (network) {
    if (active) {
      state.keyboard_controller.store(controller, std::memory_order_relaxed);
      SetPendingTurn(controller, 0.0f, 0.0f);
    }
    ApplyReplayedCodes(base, controller, holder, active, pitch_min, pitch_max);
  } else if (active) {
    TakeMouseDelta(&mouse_x, &mouse_y);
    double k = MouseCountToRotation(base, controller);
    // Pending is 0 here: a local turn goes into the yaw field at once, so none is on its way.
    double yaw_turn = DashWindowEase(base, controller, holder, k * mouse_x, frame_time, 0.0);
    // Clearing the pending turn keeps the drawn camera from showing the previous step again. A
    // remaining carry makes yaw_turn nonzero, so easing goes on after the mouse stops.
    if (yaw_turn == 0.0 && mouse_y == 0.0f) {
      SetPendingTurn(controller, 0.0f, 0.0f);
    } else {
      double pitch = k * (FLAGS_qel_mouse_invert_y_storage_().Load() ? mouse_y : -mouse_y);
      // One update can pitch by 45 degrees at most.
      auto pitch_step = static_cast<float>(std::clamp(pitch, -8192.0, 8192.0));
      guest::WriteFloat(base, holder + kHolderYaw, static_cast<float>(yaw0 + yaw_turn));
      guest::WriteFloat(base, holder + kHolderPitch, pitch0 + pitch_step);
      // The drawn camera shows the step inside the limits the game's own update will apply.
      float r = WrappedRotation(pitch0);
      // From 6400 with a maximum of 6498, a step of 300 shows as 98. Widening the limits by r
      // keeps a pitch already outside them from snapping back: it just moves no further out.
      float shown = std::clamp(r + pitch_step, std::min(r, pitch_min), std::max(r, pitch_max)) - r;
      SetPendingTurn(controller, static_cast<float>(yaw_turn), shown);
    }
  }
  if (!active) {
    __imp__sub_82467AC0(ctx, base);
    return;
  }

  LookUpdateInput look;
  look.controller = controller;
  look.dt = frame_time;
  look.pitch0 = pitch0;
  look.yaw0 = yaw0;
  // Three samples of the same fields: 0 before the mouse, W after the turn was written, A after
  // the game's update. Moving a read across the call would mix them up.
  look.pitchW = guest::ReadFloat(base, holder + kHolderPitch);
  look.yawW = guest::ReadFloat(base, holder + kHolderYaw);
  __imp__sub_82467AC0(ctx, base);
  look.pitchA = guest::ReadFloat(base, holder + kHolderPitch);
  look.yawA = guest::ReadFloat(base, holder + kHolderYaw);
  look.pitchMin = pitch_min;
  look.pitchMax = pitch_max;
  look.sprinting = sprinting;

  PredictionInput in;
  in.controller = controller;
  in.holder = holder;
  in.analysis = AnalyseLookUpdate(base, look);
  in.cameraFound = CameraOffset(base, controller, look.pitchA, look.yawA, &in.cameraOffset);
  in.foreign = ForeignViewTarget(base, controller, holder, &in.viewTarget);
  in.matinee = CinematicRecent();
  in.cinematic =
      (probe::ReadWordIfReadable(base, controller + kControllerFlags) & kControllerCinematic) != 0;
  in.sprinting = sprinting;
  in.aiming = aiming;
  ReadDashWindow(base, holder, &in.sprintLow, &in.sprintHigh);
  in.pitchMin = pitch_min;
  in.pitchMax = pitch_max;
  // The debt is turn that the holder does not show yet. PendingCodeTurn fills both values, so the
  // sprint carry is added after it; local play owes only the carry.
  if (network) {
    PendingCodeTurn(&in.debtYaw, &in.debtPitch);
    in.debtYaw += state.dash_carry;
  } else {
    in.debtYaw = state.dash_carry;
  }
  PredictionVerdict verdict;
  bool live = UpdatePredictionState(in, &verdict);

  const LookAnalysis& a = in.analysis;
  if (network) {
    AimRemainders lift = Remainders();
    WriteAimLog(
        "live %d accepted %d cam %d off %.0f view %08X bad %d dash %d lift %.1f/%.1f debt "
        "%.1f/%.1f expected %.1f/%.1f kept %.1f/%.1f limits %.0f..%.0f",
        live, verdict.accepted, !verdict.detached, in.cameraOffset, in.viewTarget, in.foreign,
        sprinting, lift.yaw, lift.pitch, in.debtYaw, in.debtPitch, a.expectedPitch, a.expectedYaw,
        a.keptPitch, a.keptYaw, pitch_min, pitch_max);
    return;
  }
  WriteAimLog(
      "step %u live %d accepted %d cam %d off %.0f view %08X bad %d dash %d debt %.1f/%.1f "
      "expected %.1f/%.1f kept %.1f/%.1f limits %.0f..%.0f aiming %d matinee %d cinematic %d",
      RealTickCount(), live, verdict.accepted, !verdict.detached, in.cameraOffset, in.viewTarget,
      in.foreign, sprinting, in.debtYaw, 0.0, a.expectedPitch, a.expectedYaw, a.keptPitch,
      a.keptYaw, pitch_min, pitch_max, aiming, in.matinee, in.cinematic);
  if (mouse_x != 0.0f || mouse_y != 0.0f)
    WriteAimLog(
        "ctrl=%08X holder=%08X dt=%.4f mouse=(%.1f,%.1f) rot (%.1f,%.1f) -> (%.1f,%.1f,%.1f)",
        controller, holder, frame_time, mouse_x, mouse_y, pitch0, yaw0,
        guest::ReadFloat(base, holder + kHolderPitch), guest::ReadFloat(base, holder + kHolderYaw),
        guest::ReadFloat(base, holder + kHolderAimRoll));
}

}  // namespace

// The controller is saved before UpdateLook because ApplyRecoil needs it after the guest call may
// have changed r3.
void UpdateLookingAction(PPCContext& ctx, uint8_t* base) {
  decouple::TraceExtraDrawCall("UpdateLookingAction", ctx, base);
  // The recoil is stepped at its fixed rate around every look update, whatever path it takes.
  const uint32_t controller = ctx.r3.u32;
  recoil::StepRecoil(base, controller, ctx.f1.f64);
  UpdateLook(ctx, base);
  recoil::ApplyRecoil(base, controller);
}

}  // namespace qel::mouseaim

// Guest calls to the look update arrive here. The game's own body is the __imp__ name; calling
// this name from UpdateLook would recurse without end.
extern "C" void sub_82467AC0(PPCContext& ctx, uint8_t* base) {
  qel::mouseaim::UpdateLookingAction(ctx, base);
}
