/*
 * Carries mouse turns through the lockstep input of a network game. SendAimCodes adds the mouse's
 * movement to a remainder, rounds it to a code per axis and feeds the codes to the game as axis
 * input. When a record comes back, ReplayAimCodes lifts the codes out, hides them from the game's
 * own replay and stores them by controller; ApplyReplayedCodes then turns the holder in the same
 * lockstep frame. Until that happens the turn is counted as owed, either in the remainder or in
 * the queue of sent codes. The shared state has no lock and belongs to the game thread.
 */
#include "input/aim_codes.h"

#include <tarnrecomp_pch.h>
#include <windows.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <map>
#include <vector>

#include "guest/guest_call.h"
#include "guest/guest_memory.h"
#include "guest/guest_probe.h"
#include "guest/ue3_objects.h"
#include "input/action_keys.h"
#include "input/camera_prediction.h"
#include "input/engine_keys.h"
#include "input/mouse_aim.h"
#include "input/mouse_look.h"
#include "input/steady_time.h"
#include "sim/world_tick.h"

namespace qel::mouseaim {

namespace {

constexpr uint32_t kLockstepFrame = 0x60u;
constexpr uint32_t kOwnerReceiver = 0x34u;
constexpr uint32_t kReceiverAxisSlot = 0x18u;
constexpr uint32_t kControllerIdChoice = 0x82C6F930u;
constexpr size_t kMaxQueued = 128;
constexpr int64_t kQueueAgeNs = 1500000001;
constexpr double kCodeScale = 127.0;

// One finished frame's codes, already taken out of the remainders but not yet seen in a replay.
struct SentAimCodes {
  int32_t frame = 0;
  int32_t yaw = 0;
  int32_t pitch = 0;
  int64_t time = 0;
};

struct ReplayedAimCodes {
  int32_t record_frame = 0;
  // The lockstep frame in which the replay ran, as opposed to record_frame, which the record
  // itself carries. Codes are applied only while this is the current frame.
  int32_t stored_at = 0;
  int32_t yaw = 0;
  int32_t pitch = 0;
};

// Game thread only.
struct State {
  // Still includes the codes sent for the current frame; they are subtracted when the frame ends
  // or when they are applied, whichever is first.
  double yaw_remainder = 0.0;
  double pitch_remainder = 0.0;
  int32_t last_yaw = 0;
  int32_t last_pitch = 0;
  int32_t last_frame = -1;
  // Tells the next frame change that the codes were already subtracted, so they are neither
  // subtracted twice nor queued.
  bool applied_in_frame = false;
  bool have_applied = false;
  int32_t last_applied = 0;
  int64_t last_send = 0;
  std::deque<SentAimCodes> sent;
  std::map<uint32_t, ReplayedAimCodes> replayed;
};

State state;

const AimCodeTable& Table() {
  static const AimCodeTable table = BuildAimCodeTable();
  return table;
}

int32_t CurrentLockstepFrame(const uint8_t* base) {
  uint32_t lockstep = probe::ReadWordIfReadable(base, kLockstepObject);
  return lockstep ? static_cast<int32_t>(probe::ReadWordIfReadable(base, lockstep + kLockstepFrame))
                  : 0;
}

}  // namespace

// The current frame's codes are still inside the remainders and not yet in the queue, so nothing
// is counted twice.
void PendingCodeTurn(double* yaw, double* pitch) {
  *yaw = state.yaw_remainder;
  *pitch = state.pitch_remainder;
  for (const SentAimCodes& s : state.sent) {
    *yaw += AimCodeToValue(s.yaw);
    *pitch += AimCodeToValue(s.pitch);
  }
}

// Codes up to 32 are exact turns; above that each step grows by 5%: 33 gives 34, 55 gives 98 and
// 127 about 3297. The max keeps the table strictly rising, so no two codes mean the same turn.
AimCodeTable BuildAimCodeTable() {
  AimCodeTable t{};
  for (int c = 1; c <= 32; ++c)
    t[c] = c;
  for (int c = 33; c < 128; ++c)
    t[c] = std::max(static_cast<int32_t>(std::lround(32.0 * std::pow(1.05, c - 32))), t[c - 1] + 1);
  return t;
}

double AimCodeToValue(int32_t code) {
  int32_t c = std::clamp(code, -127, 127);
  double magnitude = Table()[static_cast<size_t>(c < 0 ? -c : c)];
  return c < 0 ? -magnitude : magnitude;
}

// Picks the nearest table entry, the smaller code on a tie. A turn of 100 gives code 55, worth 98,
// and the caller keeps the other 2; 0.5 gives 0 and waits for more movement. Anything beyond the
// table becomes 127.
int32_t AimValueToCode(double value) {
  if (value == 0.0 || std::isnan(value))
    return 0;
  double magnitude = std::fabs(value);
  const AimCodeTable& t = Table();
  int32_t best = 0;
  double best_distance = magnitude;
  for (int32_t c = 1; c < 128; ++c) {
    double distance = std::fabs(t[static_cast<size_t>(c)] - magnitude);
    if (distance < best_distance) {
      best = c;
      best_distance = distance;
    }
  }
  return value < 0.0 ? -best : best;
}

void SendAimAxis(PPCContext& ctx, uint8_t* base, uint32_t receiver, uint32_t owner,
                 uint32_t axis_name, int32_t code) {
  // The extra quarter keeps the value off the whole number: code 55 is sent as 55.25 / 127, so
  // scaling back by 127 gives 55 whether truncated or rounded, despite the loss of precision in
  // the float.
  double amount = code >= 0 ? (code + 0.25) / kCodeScale : (code - 0.25) / kCodeScale;
  double saved_f1 = ctx.f1.f64;
  double saved_f2 = ctx.f2.f64;
  ctx.f1.f64 = static_cast<float>(amount);
  ctx.f2.f64 = 1.0 / 60.0;
  guest::CallGuest(ctx, base, kAxisInputFunction,
                   {receiver, owner, guest::RegisterFromS32(KeyboardUserIndex()),
                    guest::Read64(base, axis_name)});
  // The context is the caller's, so its floating-point registers are put back after the guest
  // call.
  ctx.f1.f64 = saved_f1;
  ctx.f2.f64 = saved_f2;
}

void PushSentCodes(int32_t frame, int32_t yaw, int32_t pitch) {
  // Skips frames that owe nothing: no frame yet, no turn, or a frame at or before the newest
  // applied one, whose entry would only inflate the owed turn.
  if (frame == -1 || (yaw == 0 && pitch == 0) ||
      (state.have_applied && frame - state.last_applied <= 0))
    return;
  int64_t now = input::SteadyNanoseconds();
  state.sent.push_back({frame, yaw, pitch, now});
  // Drops codes whose replay never arrives, by number and by age over 1.5 s; otherwise they would
  // count as owed forever.
  while (!state.sent.empty() &&
         (state.sent.size() > kMaxQueued || now - state.sent.front().time >= kQueueAgeNs))
    state.sent.pop_front();
}

void SendAimCodes(PPCContext& ctx, uint8_t* base, uint32_t owner) {
  if (!FLAGS_qel_mouse_aim_storage_().Load() || !actionkeys::NetworkGameRunning(base) ||
      GetCurrentThreadId() != GameThreadId())
    return;
  probe::GuestProbeScope probe;
  uint32_t receiver = probe::ReadWordIfReadable(base, owner + kOwnerReceiver);
  uint32_t table = probe::ReadWordIfReadable(base, receiver);
  // The receiver's method slot must hold the expected function before it is called directly; an
  // object of another kind is left alone.
  if (!receiver || !table ||
      probe::ReadWordIfReadable(base, table + kReceiverAxisSlot) != kAxisInputFunction)
    return;

  int32_t frame = CurrentLockstepFrame(base);
  // The last frame's codes are final now. They move from the remainder to the queue, leaving only
  // the rounding rest, unless the replay has already settled them.
  if (frame != state.last_frame) {
    if (state.applied_in_frame) {
      state.applied_in_frame = false;
    } else {
      PushSentCodes(state.last_frame, state.last_yaw, state.last_pitch);
      state.yaw_remainder -= AimCodeToValue(state.last_yaw);
      state.pitch_remainder -= AimCodeToValue(state.last_pitch);
    }
    state.last_yaw = 0;
    state.last_pitch = 0;
    state.last_frame = frame;
  }

  uint32_t controller = LastKeyboardController();
  // Discards the unsent turn, so movement from before a menu or a lost controller does not turn
  // the view later. Codes already queued stay, as their records are still on the way.
  if (!controller || !AimActiveRecently()) {
    state.yaw_remainder = 0.0;
    state.pitch_remainder = 0.0;
    state.last_yaw = 0;
    state.last_pitch = 0;
    state.applied_in_frame = false;
    return;
  }
  float dx = 0.0f, dy = 0.0f;
  TakeMouseDelta(&dx, &dy);
  int64_t now = input::SteadyNanoseconds();
  double dt = static_cast<double>(now - state.last_send) / 1e9;
  state.last_send = now;
  double k = MouseCountToRotation(base, controller);
  double turn = k * dx;
  uint32_t holder = probe::ReadWordIfReadable(base, controller + kControllerHolder);
  if (holder) {
    double pending_yaw = 0.0, pending_pitch = 0.0;
    // Read before this call's movement is added, so the easing sees only what was owed until now.
    PendingCodeTurn(&pending_yaw, &pending_pitch);
    turn = DashWindowEase(base, controller, holder, turn, dt, pending_yaw);
  }
  state.yaw_remainder += turn;
  if (dy != 0.0f)
    state.pitch_remainder += k * (FLAGS_qel_mouse_invert_y_storage_().Load() ? dy : -dy);
  // Coded from the whole remainder, not this call's share: with 3 sent and 2 more arriving in the
  // same frame, the second call sends 5.
  int32_t yaw_code = AimValueToCode(state.yaw_remainder);
  int32_t pitch_code = AimValueToCode(state.pitch_remainder);
  // last_yaw is cleared at each new frame, so a zero goes out only to replace a nonzero code sent
  // earlier in the same frame.
  if (yaw_code != 0 || state.last_yaw != 0)
    SendAimAxis(ctx, base, receiver, owner, kYawAxisName, yaw_code);
  if (pitch_code != 0 || state.last_pitch != 0)
    SendAimAxis(ctx, base, receiver, owner, kPitchAxisName, pitch_code);
  state.last_yaw = yaw_code;
  state.last_pitch = pitch_code;
  if (yaw_code != 0 || pitch_code != 0)
    WriteAimLog("send frame=%u yaw=%d pitch=%d (codes; left %.1f %.1f) ctrl=%08X",
                static_cast<uint32_t>(frame), yaw_code, pitch_code,
                state.yaw_remainder - AimCodeToValue(yaw_code),
                state.pitch_remainder - AimCodeToValue(pitch_code), controller);
}

void ReplayAimCodes(PPCContext& ctx, uint8_t* base) {
  uint32_t record = ctx.r3.u32;
  if (!record || !actionkeys::NetworkGameRunning(base)) {
    __imp__sub_82C6FF88(ctx, base);
    return;
  }
  pacing::AddInputFrameTime(static_cast<int32_t>(guest::Read32(base, record + kRecordFrame)),
                            static_cast<int32_t>(guest::Read32(base, record + kRecordFrameTime)));
  uint32_t lockstep = probe::ReadWordIfReadable(base, kLockstepObject);
  uint32_t id_field = kRecordControllerId;
  if (lockstep) {
    // The game itself is asked which of the record's two controller ids applies; without a
    // lockstep object the first is used.
    guest::CallResult choice =
        guest::CallGuest(ctx, base, kControllerIdChoice, {lockstep, 0, 0, 0, 0});
    if (choice.called && choice.r3 != 0)
      id_field = kRecordControllerIdAlt;
  }
  uint32_t controller_id = guest::Read32(base, record + id_field);
  int32_t record_frame = static_cast<int32_t>(guest::Read32(base, record + kRecordFrame));
  int32_t current = CurrentLockstepFrame(base);

  struct Hidden {
    uint32_t address;
    uint32_t value;
  };
  std::vector<Hidden> hidden;
  // Eight entries of 8 bytes from 0x100 end exactly at the count field at 0x140, so a larger count
  // must not be followed.
  uint32_t count = std::min(guest::Read32(base, record + kRecordAxisCount), 8u);
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t entry = record + kRecordAxes + 8 * i;
    uint32_t type = guest::Read32(base, entry);
    if (type != kYawCodeType && type != kPitchCodeType)
      continue;
    // The raw word is kept for the restore, while the turn uses the clamped code.
    uint32_t stored = guest::Read32(base, entry + 4);
    int32_t code = std::clamp(static_cast<int32_t>(stored), -127, 127);
    uint32_t controller = ue3::LocalPlayerController(base, controller_id);
    if (controller) {
      ReplayedAimCodes& codes = state.replayed[controller];
      // The first code of a frame clears both axes; the second then fills in its own without
      // erasing the other.
      if (codes.stored_at != current) {
        codes = {record_frame, current, 0, 0};
      }
      (type == kYawCodeType ? codes.yaw : codes.pitch) = code;
      WriteAimLog("replay frame=%u ctrl_id=%u ctrl=%08X %s=%d", static_cast<uint32_t>(record_frame),
                  controller_id, controller, type == kYawCodeType ? "yaw" : "pitch", code);
    }
    // Zeroed even when no controller was found, so the game's replay never handles the code as an
    // ordinary axis value.
    guest::Write32(base, entry + 4, 0);
    hidden.push_back({entry + 4, stored});
  }

  actionkeys::TakenWeaponKeys taken;
  actionkeys::TakeWeaponKeys(base, record, &taken);
  __imp__sub_82C6FF88(ctx, base);
  // Restored after the replay, so whoever reads the record later finds the values it arrived with.
  for (const Hidden& h : hidden)
    guest::Write32(base, h.address, h.value);
  actionkeys::ReplayWeaponKeys(ctx, base, record, controller_id, taken);
}

void ApplyReplayedCodes(uint8_t* base, uint32_t controller, uint32_t holder, bool active,
                        float pitch_min, float pitch_max) {
  auto found = state.replayed.find(controller);
  if (found == state.replayed.end())
    return;
  ReplayedAimCodes codes = found->second;
  // Removed before any check, so codes are used at most once and stale ones do not linger.
  state.replayed.erase(found);
  int32_t current = CurrentLockstepFrame(base);
  if (!holder || codes.stored_at != current)
    return;
  if (active) {
    int32_t frame = codes.record_frame == -1 ? current : codes.record_frame;
    // Compared by signed difference and only moved forward, so an older record cannot reopen
    // frames already settled.
    if (!state.have_applied || frame - state.last_applied > 0) {
      state.have_applied = true;
      state.last_applied = frame;
    }
    // Also retires earlier frames that were passed over, since their turn is no longer expected.
    while (!state.sent.empty() && state.sent.front().frame - frame <= 0)
      state.sent.pop_front();
    // This frame has not ended for SendAimCodes, so its codes are in the remainder rather than the
    // queue and are subtracted here.
    if (frame == state.last_frame) {
      state.yaw_remainder -= AimCodeToValue(codes.yaw);
      state.pitch_remainder -= AimCodeToValue(codes.pitch);
      state.applied_in_frame = true;
    }
  }
  // Comes after the bookkeeping on purpose: a record with no turn still settles the frames up to
  // it.
  if (codes.yaw == 0 && codes.pitch == 0)
    return;
  auto pitch_turn = static_cast<float>(std::clamp(AimCodeToValue(codes.pitch), -8192.0, 8192.0));
  auto yaw_turn = static_cast<float>(AimCodeToValue(codes.yaw));
  const float old_pitch = guest::ReadFloat(base, holder + kHolderPitch);
  guest::WriteFloat(base, holder + kHolderYaw,
                    guest::ReadFloat(base, holder + kHolderYaw) + yaw_turn);
  guest::WriteFloat(base, holder + kHolderPitch, pitch_turn + old_pitch);
  if (active) {
    const float r = WrappedRotation(old_pitch);
    // The camera's share stops at the limits, but a pitch already outside them is not pulled back.
    // With a maximum of 120, a pitch of 100 turned by 50 shows 20; from 150 it shows 0, and a turn
    // of -10 shows in full.
    const float shown =
        std::clamp(r + pitch_turn, std::min(r, pitch_min), std::max(r, pitch_max)) - r;
    SetPendingTurn(controller, yaw_turn, shown);
  }
  WriteAimLog("apply frame=%u ctrl=%08X yaw=%d pitch=%d", static_cast<uint32_t>(codes.record_frame),
              controller, codes.yaw, codes.pitch);
}

AimRemainders Remainders() {
  return {state.yaw_remainder, state.pitch_remainder, state.sent.size()};
}

}  // namespace qel::mouseaim

extern "C" void sub_82C6FF88(PPCContext& ctx, uint8_t* base) {
  qel::mouseaim::ReplayAimCodes(ctx, base);
}
