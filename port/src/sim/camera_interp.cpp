/*
 * Rewrites the camera that the game has just computed, so that it moves smoothly between
 * simulation steps, follows the predicted turn and suits the render's shape. The hook on the view
 * computation notes the player, location address and caller in a per-thread context; the hook on
 * the camera update, which runs inside it, lets the game finish and then calls CameraUpdate. That
 * samples the untouched camera into a record, blends the last two samples, adds the predicted turn
 * and finally widens the field of view. Sampling must come before writing, or the blended camera
 * would feed back into the records.
 */
#include "sim/camera_interp.h"

#include <tarnrecomp_pch.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "base/module_log.h"
#include "guest/guest_call.h"
#include "guest/guest_memory.h"
#include "guest/guest_probe.h"
#include "guest/ue3_objects.h"
#include "sim/aspect_ratio.h"
#include "sim/game_session.h"
#include "sim/guest_words.h"
#include "sim/interp_seam.h"
#include "sim/interp_steps.h"
#include "sim/mid_hooks.h"
#include "sim/sim_neighbours.h"

QEL_CVAR_SHARED(bool, qel_interp_camera, true, "Gameplay",
                "With qel_decouple: draw the camera between simulation steps (smooth at any frame "
                "rate, one step behind)");
QEL_CVAR_SHARED(bool, qel_predict_camera_orbit, true, "Input",
                "With qel_predict_camera: turn the camera location around the character with the "
                "predicted turn (as the third-person camera orbits it)");
QEL_CVAR_SHARED(int32_t, qel_interp_debug, 0, "Debug",
                "Log this many interpolated views (step, alpha, yaw in and out) to interp.log");

namespace qel::interp {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kDegrees = 180.0 / kPi;
// Tangent of 35 degrees, half of the 70 degree setting at which Widen leaves a 16:9 view as it is.
constexpr double kTan35 = 0.7002075382097097;
// A full turn is 65536 rotation units.
constexpr double kUnitsToRadians = 2.0 * kPi / 65536.0;
// A larger move or turn between two samples is treated as a cut and not blended.
constexpr float kJumpDistance = 1500.0f;
constexpr float kJumpTurn = 10922.667f;  // a sixth of a turn
// Predict swings the camera only when its distance from the pawn lies between these two.
constexpr float kOrbitNear = 1.0f;
constexpr float kOrbitFar = 1500.0f;

// Describes the view computation now running on this thread; the hook on sub_82BC9230 fills and
// restores it.
thread_local ViewContext view;
CameraRecord records[kCameraRecords];
std::atomic<float> camera_fov{70.0f};
// Result of a property lookup, kept between calls; -1 means not found yet, and ScopeTest then
// tries again.
int32_t weapon_offset = -1;
uint32_t weapon_class = 0;
// Log lines left to write; -1 means the option has not been read yet.
int32_t log_lines = -1;
logs::ModuleLog interp_log{"interp.log", logs::TimePrefix::kNone};

struct RenderShape {
  uint32_t width;
  uint32_t height;
  bool wider;  // than 16:9
  bool exact;  // 16:9
};

RenderShape Render() {
  RenderShape r;
  r.width = aspect::RenderWidth();
  r.height = aspect::RenderHeight();
  // Cross products compare the shape without rounding: 1280x720 gives 11520 on both sides,
  // 1280x544 gives 11520 against 8704 and is wider, 1152x720 gives 10368 against 11520.
  const uint64_t across = 9ull * r.width, down = 16ull * r.height;
  r.wider = across > down;
  r.exact = across == down;
  return r;
}

void ReadVector(const uint8_t* base, uint32_t address, float v[3]) {
  for (uint32_t i = 0; i < 3; ++i)
    v[i] = guest::ReadFloat(base, address + 4 * i);
}

void WriteVector(uint8_t* base, uint32_t address, const float v[3]) {
  for (uint32_t i = 0; i < 3; ++i)
    guest::WriteFloat(base, address + 4 * i, v[i]);
}

double Tan(double degrees) {
  return std::tan(degrees / kDegrees);
}

// The on-foot widening of fov; publishes the result and hands it to the game in f1.
void Widen(PPCContext& ctx, const uint8_t* base, uint32_t controller, double fov) {
  const uint32_t flags = controller ? sim::ReadWord(base, controller + kControllerFlags) : 0;
  // An angle outside this range, or a controller with the flag set, keeps the game's value, which
  // is still published below.
  if (fov > 1.0 && fov < 170.0 && (flags & kKeepsFieldOfView) == 0) {
    const double q = std::clamp(FLAGS_qel_fov_storage_().Load(), 50.0, 120.0);
    const RenderShape r = Render();
    // k grows the horizontal angle on renders wider than 16:9 and is held at 1 for narrower ones.
    // At 1280x544 it is 11520 / 8704 = 1.32.
    const double k = r.height ? std::max(1.0, 9.0 * r.width / (16.0 * r.height)) : 1.0;
    // The factor applies to the tangent of the half angle, so zoomed views keep their proportion
    // to the normal one. With the setting at 90 on 16:9, a game angle of 70 becomes 90; with 70 at
    // 1280x544 it becomes about 85.6. At 70 on 16:9 or narrower the step is skipped and the value
    // stays exact.
    if (!(q == 70.0 && k <= 1.0))
      fov = std::min(170.0, 2.0 * kDegrees * std::atan(k * Tan(q / 2) / kTan35 * Tan(fov / 2)));
  }
  camera_fov.store(static_cast<float>(fov), std::memory_order_relaxed);
  ctx.f1.f64 = fov;
}

bool ScopeTest(PPCContext& ctx, uint8_t* base, uint32_t controller, double fov) {
  // The cheap angle test comes first, so an ordinary view ends here without a lookup or a call
  // into the game.
  if (!(fov > 1.0 && fov < 40.0) || !controller)
    return false;
  const uint32_t pawn = sim::ReadWord(base, controller + kControllerPawn);
  if (!pawn)
    return false;
  if (weapon_offset < 0)
    weapon_offset = ue3::FindPropertyOffset(base, "Pawn", "Weapon");
  if (weapon_offset < 0)
    return false;
  const uint32_t weapon = sim::ReadWord(base, pawn + static_cast<uint32_t>(weapon_offset));
  if (!weapon)
    return false;
  if (!weapon_class)
    weapon_class = ue3::FindGuestClass(base, "QELWeapon");
  // The class is checked first because the game's function is handed this object as its weapon.
  if (!weapon_class || !ue3::GuestObjectIsA(base, weapon, weapon_class))
    return false;
  const guest::CallResult result =
      guest::CallGuest(ctx, base, kScopeTestFunction, {weapon, 0, 0, 0, 0});
  return result.called && result.r3 != 0;
}

// The flag that skips the game's own aspect branch, and in online co-op's scope case the values
// written for a scoped view on a render of another shape than 16:9.
uint8_t AspectOverride(PPCContext& ctx, uint8_t* base, uint32_t frame, bool scoped, double f29,
                       double f31, double& fov) {
  // Only a scoped view from this one call site can set the override.
  const bool a = view.caller == kScopedViewCaller && scoped;
  const RenderShape r = Render();
  const uint32_t player = view.local_player;
  // The special case wants a view over the whole screen, origin 0,0 and size 1,1 as fractions. The
  // 16-byte range check covers these four floats before they are read.
  if (a && session::OnlineCoopTest(base) && !r.exact && player &&
      probe::IsGuestRangeReadable(base, player + kViewOriginX, 16) &&
      guest::ReadFloat(base, player + kViewOriginX) == 0.0f &&
      guest::ReadFloat(base, player + kViewOriginY) == 0.0f &&
      guest::ReadFloat(base, player + kViewSizeX) == 1.0f &&
      guest::ReadFloat(base, player + kViewSizeY) == 1.0f && f31 > 0.0) {
    // A wider render skips the game's branch in either case; a narrower one does so only when f29
    // allows the replacement values to be written.
    const uint8_t flag = r.wider || f29 > 0.0;
    if (f29 > 0.0) {
      guest::Write32(base, frame + kFrameWidth, r.width);
      guest::Write32(base, frame + kFrameHeight, r.height);
      ctx.f24.f64 = static_cast<float>(f31 / f29);
      // Unlike in Widen the shape factor may fall below 1: a 30 degree scope becomes about 39 at
      // 1280x544, while 1152x720 scales the tangent by 0.9. f1 is set here because CameraUpdate
      // does not call Widen for scoped views.
      fov = 2.0 * kDegrees * std::atan(9.0 * r.width / (16.0 * r.height) * Tan(fov / 2));
      ctx.f1.f64 = fov;
    }
    return flag;
  }
  return a && r.wider;
}

CameraSample TakeSample(const uint8_t* base, uint32_t frame, uint32_t controller, double fov,
                        bool scoped) {
  CameraSample s;
  // Location and rotation are read from the places that Interpolate and Predict later overwrite,
  // so a sample is valid only if taken before them.
  ReadVector(base, view.location, s.location);
  ReadVector(base, frame + kFramePitch, s.rotation);
  s.fov = static_cast<float>(fov);
  s.valid = 1;
  s.scoped = scoped;
  s.pawn = controller ? sim::ReadWord(base, controller + kControllerPawn) : 0;
  if (s.pawn && probe::IsGuestRangeReadable(base, s.pawn + kPawnLocation, 12))
    ReadVector(base, s.pawn + kPawnLocation, s.pawn_location);
  return s;
}

void JumpTest(CameraRecord& r) {
  const CameraSample& a = r.previous;
  const CameraSample& b = r.current;
  const float dx = b.location[0] - a.location[0];
  const float dy = b.location[1] - a.location[1];
  const float dz = b.location[2] - a.location[2];
  float turn = 0.0f;
  // The largest turn of the three axes counts, each taken the short way round, so passing the
  // 65536 wrap is not mistaken for a jump.
  for (int i = 0; i < 3; ++i)
    turn = std::max(turn, std::fabs(WrapRotation(b.rotation[i], a.rotation[i])));
  r.cut = std::sqrt(dx * dx + dy * dy + dz * dz) > kJumpDistance || turn > kJumpTurn;
}

bool SameCamera(const CameraSample& a, const CameraSample& b) {
  // The pawn's location is not compared: a pawn can move while the camera stands still.
  return std::memcmp(a.location, b.location, sizeof(a.location)) == 0 &&
         std::memcmp(a.rotation, b.rotation, sizeof(a.rotation)) == 0 && a.fov == b.fov &&
         a.pawn == b.pawn && a.scoped == b.scoped;
}

void Record(const uint8_t* base, CameraRecord& r, uint32_t frame, uint32_t controller, double fov,
            bool scoped, uint32_t v) {
  bool take;
  // One sample is taken per step, at the first draw that sees step v. Later draws of that step
  // reuse it, unless the record was reset or the scope went on or off. A gap, such as step 12
  // after step 10, is noted as skipped.
  if (r.last_tick != v) {
    r.tick_skipped = r.last_tick + 1 != v;
    r.last_tick = v;
    take = true;
  } else {
    take = r.reset || (r.current.valid && r.current.scoped != scoped);
  }
  if (!take)
    return;
  r.reset = 0;
  const CameraSample s = TakeSample(base, frame, controller, fov, scoped);
  // A camera that has not changed keeps its earlier sample_tick, so a blend spanning several steps
  // can run on. The limit of 3 fits the longest span of 4: a sample from step 10 may repeat at 11,
  // 12 and 13 before the next one at 14.
  if (r.current.valid && SameCamera(r.current, s) && !r.tick_skipped && v - r.sample_tick <= 3) {
    r.current = s;
    if (!r.cut && r.previous.valid && v == r.sample_tick)
      JumpTest(r);
    return;
  }
  if (r.current.valid && !r.tick_skipped && r.current.scoped == scoped) {
    const float hi = std::max(r.current.fov, s.fov), lo = std::min(r.current.fov, s.fov);
    // A change of pawn is a cut, and so is a scoped zoom change of more than a quarter: from 20 to
    // 30 degrees cuts, from 20 to 24 does not.
    r.cut = s.pawn != r.current.pawn || (scoped && hi > 1.25f * lo);
  } else {
    r.cut = 1;
  }
  const uint32_t d = v - r.sample_tick;
  // Steps between the two samples, used as a divisor by Interpolate. Distances of 0 or above 4
  // become 1.
  r.span = d >= 1 && d <= 4 ? d : 1;
  // The samples must be shifted before JumpTest, which compares previous with current. It
  // overwrites cut, so it runs only when no cut was found above.
  r.previous = r.current;
  r.current = s;
  r.sample_tick = v;
  if (!r.cut && r.previous.valid)
    JumpTest(r);
}

// Writes the camera between the two samples; false (nothing written) when the view is cut.
bool Interpolate(uint8_t* base, const CameraRecord& r, uint32_t frame, bool scoped, float& t,
                 double& fov) {
  if (r.cut || !r.previous.valid)
    return false;
  // With samples from steps 10 and 12 the span is 2: half-way through step 12 t is 0.25, half-way
  // through step 13 it is 0.75. It stops at 1, so the camera never runs past the newest sample.
  t = std::min(1.0f,
               (static_cast<float>(r.last_tick - r.sample_tick) + static_cast<float>(Alpha())) /
                   static_cast<float>(r.span));
  const CameraSample& a = r.previous;
  const CameraSample& b = r.current;
  float location[3], rotation[3];
  for (int i = 0; i < 3; ++i) {
    location[i] = a.location[i] + (b.location[i] - a.location[i]) * t;
    // The wrapped difference takes the short way: from 65000 to 500 at t = 0.5 gives 65518, not a
    // swing back through the whole turn.
    rotation[i] = a.rotation[i] + t * WrapRotation(b.rotation[i], a.rotation[i]);
  }
  WriteVector(base, view.location, location);
  WriteVector(base, frame + kFramePitch, rotation);
  // A scoped view or a change above 40 degrees keeps the new angle at once.
  if (!scoped && std::fabs(b.fov - a.fov) <= 40.0f)
    fov = a.fov + t * (b.fov - a.fov);
  return true;
}

// The engine's axes of a rotation (rotation units).
void Axes(float pitch, float yaw, float roll, float x[3], float y[3], float z[3]) {
  // The three axes are perpendicular unit vectors, which lets Predict use dot products to move
  // into them and back. Rotation 0 gives the coordinate axes themselves; a yaw of 16384, a quarter
  // turn, gives x = (0, 1, 0) and y = (-1, 0, 0).
  const double p = pitch * kUnitsToRadians, w = yaw * kUnitsToRadians, q = roll * kUnitsToRadians;
  const auto sp = static_cast<float>(std::sin(p)), cp = static_cast<float>(std::cos(p));
  const auto sy = static_cast<float>(std::sin(w)), cy = static_cast<float>(std::cos(w));
  const auto sr = static_cast<float>(std::sin(q)), cr = static_cast<float>(std::cos(q));
  x[0] = cp * cy;
  x[1] = cp * sy;
  x[2] = sp;
  y[0] = sr * sp * cy - cr * sy;
  y[1] = sr * sp * sy + cr * cy;
  y[2] = -sr * cp;
  z[0] = -(cr * sp * cy + sr * sy);
  z[1] = cy * sr - cr * sp * sy;
  z[2] = cr * cp;
}

float Dot(const float a[3], const float b[3]) {
  return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

// Turns the camera with the predicted turn and swings its location around the pawn; the
// distance of the orbit, or -1 when it did not move the camera.
float Predict(uint8_t* base, const CameraRecord& r, uint32_t frame, uint32_t controller, double fov,
              bool interpolated, float t, uint32_t v, float& d_pitch, float& d_yaw) {
  d_pitch = d_yaw = 0.0f;
  const auto predicted_turn = sim::Neighbours().predicted_turn;
  if (!predicted_turn || !predicted_turn(base, controller, v, static_cast<float>(Alpha()),
                                         interpolated, &d_pitch, &d_yaw)) {
    // Cleared again so that a refused prediction leaves no partial turn for the log.
    d_pitch = d_yaw = 0.0f;
    return -1.0f;
  }
  // -1 marks a camera that was not blended, so that the pawn's live location stays the centre
  // below.
  if (!interpolated)
    t = -1.0f;
  float old_rotation[3];
  ReadVector(base, frame + kFramePitch, old_rotation);
  float rotation[3] = {old_rotation[0] + d_pitch, old_rotation[1] + d_yaw, old_rotation[2]};
  // The turn is written before the orbit checks, so the view still turns when one of them returns
  // -1.
  WriteVector(base, frame + kFramePitch, rotation);

  const uint32_t pawn = controller ? sim::ReadWord(base, controller + kControllerPawn) : 0;
  if (!FLAGS_qel_predict_camera_orbit_storage_().Load() || !pawn ||
      !probe::IsGuestRangeReadable(base, pawn + kPawnLocation, 12))
    return -1.0f;
  // The swing fades out as the view zooms in: none at 25 degrees or less, half at 35, all from 45
  // up. The angle here is the one before Widen.
  const float weight = std::clamp((static_cast<float>(fov) - 25.0f) / 20.0f, 0.0f, 1.0f);
  if (!(weight > 0.0f))
    return -1.0f;
  float centre[3];
  ReadVector(base, pawn + kPawnLocation, centre);
  // A blended camera belongs to a moment between two samples, so the pawn it circles has to be
  // taken at the same t. This needs the same pawn in both samples and on the controller now.
  if (t >= 0.0f && r.previous.valid && r.current.valid && r.previous.pawn == pawn &&
      r.current.pawn == pawn) {
    for (int i = 0; i < 3; ++i)
      centre[i] = r.previous.pawn_location[i] +
                  t * (r.current.pawn_location[i] - r.previous.pawn_location[i]);
  }
  float location[3], d[3];
  ReadVector(base, view.location, location);
  for (int i = 0; i < 3; ++i)
    d[i] = location[i] - centre[i];
  const float length = std::sqrt(Dot(d, d));
  if (!(length > kOrbitNear && length < kOrbitFar))
    return -1.0f;
  float xo[3], yo[3], zo[3], xn[3], yn[3], zn[3];
  Axes(old_rotation[0], old_rotation[1], old_rotation[2], xo, yo, zo);
  Axes(rotation[0], rotation[1], rotation[2], xn, yn, zn);
  // The offset from the pawn is expressed in the old axes and rebuilt in the new ones, so it keeps
  // its place relative to the view. With a quarter turn of yaw, an offset of (-200, 0, 0) becomes
  // (0, -200, 0).
  const float local[3] = {Dot(d, xo), Dot(d, yo), Dot(d, zo)};
  for (int i = 0; i < 3; ++i) {
    const float rotated = local[0] * xn[i] + local[1] * yn[i] + local[2] * zn[i];
    location[i] += weight * (rotated - d[i]);
  }
  WriteVector(base, view.location, location);
  return length;
}

void LogView(uint32_t v, bool scoped, double fov, bool interpolated, float yaw_in, float yaw_out,
             float d_yaw, float d_pitch, float orbit) {
  // The option is read once, at the first view; a later change counts only after ResetCamera.
  if (log_lines < 0)
    log_lines = std::max(0, FLAGS_qel_interp_debug_storage_().Load());
  if (log_lines <= 0)
    return;
  FILE* file = logs::LogFile(interp_log);
  if (!file)
    return;
  std::fprintf(file,
               "%.3f step %u view %08X extra %d scope %d fov %.3f alpha %.3f yaw %.1f -> %.1f%s "
               "predict yaw %.1f pitch %.1f orbit %.0f\n",
               interp::NowMs(), v, view.caller, InDrawOnlyFrame(), scoped ? 1 : 0, fov,
               interpolated ? Alpha() : -1.0, yaw_in, yaw_out, interpolated ? "" : " cut", d_yaw,
               d_pitch, orbit);
  --log_lines;
  // Also true when the count reaches 0, so the last lines are flushed too.
  if (log_lines % 256 == 0)
    std::fflush(file);
}

void CameraUpdate(PPCContext& ctx, uint8_t* base, uint32_t controller, uint32_t frame) {
  double fov = ctx.f1.f64;
  // Without a view context there is no location to sample or write, so only the angle is treated.
  if (!view.local_player || !view.location) {
    Widen(ctx, base, controller, fov);
    return;
  }
  // Read before ScopeTest, which can run game code on this same register context.
  const double f29 = ctx.f29.f64, f31 = ctx.f31.f64;
  const bool extra = InExtraDraw() != 0;
  const bool scoped = ScopeTest(ctx, base, controller, fov);
  view.aspect_override = AspectOverride(ctx, base, frame, scoped, f29, f31, fov);
  // An extra draw is neither sampled nor blended. It empties the record, so the next ordinary draw
  // takes a new sample, even within the same step, and starts with a cut.
  if (extra) {
    CameraRecord* r = FindCameraRecord(view.local_player);
    r->previous.valid = 0;
    r->current.valid = 0;
    r->reset = 1;
    if (scoped)
      camera_fov.store(static_cast<float>(fov), std::memory_order_relaxed);
    else
      Widen(ctx, base, controller, fov);
    return;
  }
  const float yaw_in = guest::ReadFloat(base, frame + kFrameYaw);
  float t = 1.0f;
  bool interpolated = false;
  bool predict = false;
  CameraRecord* r = nullptr;
  uint32_t v = 0;
  if (FLAGS_qel_interp_camera_storage_().Load() && IsStepping()) {
    v = RealTickCount();
    r = FindCameraRecord(view.local_player);
    // Record must see the game's own camera, so it precedes Interpolate. Prediction then adds its
    // turn to the blended rotation, and is left out for scoped views.
    Record(base, *r, frame, controller, fov, scoped, v);
    interpolated = Interpolate(base, *r, frame, scoped, t, fov);
    predict = true;
  }
  if (predict) {
    const float yaw_out = guest::ReadFloat(base, frame + kFrameYaw);
    float d_pitch = 0.0f, d_yaw = 0.0f, orbit = -1.0f;
    if (!scoped)
      orbit = Predict(base, *r, frame, controller, fov, interpolated, t, v, d_pitch, d_yaw);
    LogView(v, scoped, fov, interpolated, yaw_in, yaw_out, d_yaw, d_pitch, orbit);
  }
  // A scoped view publishes its angle without widening; f1 keeps what the game or AspectOverride
  // put there.
  if (scoped)
    camera_fov.store(static_cast<float>(fov), std::memory_order_relaxed);
  else
    Widen(ctx, base, controller, fov);
}

}  // namespace

ViewContext& CurrentView() {
  return view;
}

float WrapRotation(float current, float previous) {
  // For example 500 after 65000 differs by -64500, which becomes 1036. The result stays within
  // half a turn either way.
  float d = std::fmod(current - previous, 65536.0f);
  if (d > 32768.0f)
    d -= 65536.0f;
  else if (d < -32768.0f)
    d += 65536.0f;
  return d;
}

CameraRecord* FindCameraRecord(uint32_t local_player) {
  // Records are kept per player and per call site, so two kinds of view of one player do not mix
  // their samples. A local_player of 0 marks a free slot. When the table is full the first record
  // is emptied and reused, so the result is never null.
  for (CameraRecord& r : records) {
    if (r.local_player == local_player && r.caller == view.caller)
      return &r;
  }
  for (CameraRecord& r : records) {
    if (r.local_player == 0) {
      r.local_player = local_player;
      r.caller = view.caller;
      return &r;
    }
  }
  records[0] = CameraRecord{};
  records[0].local_player = local_player;
  records[0].caller = view.caller;
  return &records[0];
}

const CameraRecord* CameraRecords() {
  return records;
}

float CameraFov() {
  return camera_fov.load(std::memory_order_relaxed);
}

void SkipAspectBranchHook(uint64_t& r27) {
  // AspectOverride decides this earlier in the same view computation; any other value leaves the
  // game's branch alone.
  if (view.aspect_override == 1)
    r27 = 0;
}

namespace seam {

void ResetCamera() {
  for (CameraRecord& r : records)
    r = CameraRecord{};
  // The cached offset, class and log count go back to their unread values too, so each is looked
  // up again on next use.
  camera_fov.store(70.0f, std::memory_order_relaxed);
  weapon_offset = -1;
  weapon_class = 0;
  log_lines = -1;
}

}  // namespace seam

}  // namespace qel::interp

// The view computation for one local player (r3 the local player, r5 the view location).
extern "C" void sub_82BC9230(PPCContext& ctx, uint8_t* base) {
  qel::interp::ViewContext& view = qel::interp::CurrentView();
  // The earlier context is put back at the end, so a nested view computation does not disturb the
  // outer one. The registers are read before the game's function can change them; lr names the
  // call site.
  const qel::interp::ViewContext saved = view;
  view.local_player = ctx.r3.u32;
  view.location = ctx.r5.u32;
  view.caller = static_cast<uint32_t>(ctx.lr);
  view.aspect_override = 0;
  __imp__sub_82BC9230(ctx, base);
  view = saved;
}

// The game's camera update: interpolated, predicted and widened for the view computation's call.
extern "C" void sub_82902FC0(PPCContext& ctx, uint8_t* base) {
  const uint32_t controller = ctx.r3.u32;
  const auto link = static_cast<uint32_t>(ctx.lr);
  // At entry r1 is still the caller's stack pointer, so the rotation is found among the caller's
  // locals. That layout holds only for the call site tested below.
  const uint32_t frame = ctx.r1.u32;
  __imp__sub_82902FC0(ctx, base);
  if (link != qel::interp::kCameraUpdateReturn)
    return;
  qel::probe::GuestProbeScope probe;
  qel::interp::CameraUpdate(ctx, base, controller, frame);
}

// For the call that returns to 0x82BD5774 (the view object in r31): no result in online co-op
// for a whole-screen view at the render size of another shape than 16:9.
extern "C" void sub_824D6E98(PPCContext& ctx, uint8_t* base) {
  // Both registers are read first, because the game's function runs before they are needed.
  const bool site = static_cast<uint32_t>(ctx.lr) == qel::interp::kViewAspectReturn;
  const uint32_t object = ctx.r31.u32;
  __imp__sub_824D6E98(ctx, base);
  if (!site || ctx.r3.u32 == 0 || !qel::session::OnlineCoopTest(base))
    return;
  const uint32_t w = qel::aspect::RenderWidth(), h = qel::aspect::RenderHeight();
  if (9ull * w == 16ull * h || !qel::probe::IsGuestRangeReadable(base, object + 48, 16))
    return;
  using qel::guest::ReadFloat;
  // These four floats are in pixels, origin and then size, so a split-screen view does not match
  // the render size.
  if (ReadFloat(base, object + 48) == 0.0f && ReadFloat(base, object + 52) == 0.0f &&
      ReadFloat(base, object + 56) == static_cast<float>(w) &&
      ReadFloat(base, object + 60) == static_cast<float>(h))
    ctx.r3.u64 = 0;
}
