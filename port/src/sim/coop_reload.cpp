/*
 * Watches the game's checkpoint reload through two overrides. The one on the pending check notes
 * each new request and the moment the late-partner pause holds it back; the one on the reload
 * itself pumps the network first when the setting and the online co-op test allow it. The static
 * request state belongs to the game thread and serves only to keep the log from repeating itself.
 */
#include "sim/coop_reload.h"

#include <tarnrecomp_pch.h>

#include <cstdarg>

#include "base/module_log.h"
#include "guest/guest_call.h"
#include "sim/coop_debug.h"
#include "sim/game_session.h"
#include "sim/lockstep_senders.h"
#include "sim/lockstep_words.h"

QEL_CVAR_SHARED(bool, qel_coop_reload_pump, true, "Online",
                "Online co-op: the network is pumped before the checkpoint reload after a death, "
                "so the partner reloads on the same frame (without it the game sometimes ended a "
                "minute after a death)");

namespace qel::reload {

namespace {

// Starts at all ones so that a first request for frame 0 still counts as new.
uint32_t last_request = 0xFFFFFFFFu;  // game thread
bool held_back_noted = false;         // game thread
logs::ModuleLog log{"coop_reload.log", logs::TimePrefix::kNone};

int32_t Signed(uint32_t value) {
  return static_cast<int32_t>(value);
}

}  // namespace

}  // namespace qel::reload

// Gives code outside this namespace the same log object, so its lines land in the same file as
// ReloadLog's.
qel::logs::ModuleLog& qel::lockstep::ReloadLogFile() {
  return qel::reload::log;
}

namespace qel::reload {

void ReloadLog(const char* format, ...) {
  va_list args;
  va_start(args, format);
  logs::WriteV(log, format, args);
  va_end(args);
}

}  // namespace qel::reload

using qel::lockstep::ReadWord;
using qel::reload::held_back_noted;
using qel::reload::last_request;
using qel::reload::ReloadLog;
using qel::reload::Signed;

// The game's check of a pending checkpoint reload.
extern "C" void sub_82DDDF70(PPCContext& ctx, uint8_t* base) {
  const uint32_t request = ctx.r3.u32;
  const uint32_t lockstep = ReadWord(base, qel::coopdebug::kLockstepObject);
  if (!lockstep || ReadWord(base, request + qel::reload::kRequestPending) == 0) {
    __imp__sub_82DDDF70(ctx, base);
    return;
  }
  // Both words are read before the game's check runs, so the test after it uses the state the
  // check started from.
  const uint32_t frame = ReadWord(base, request + qel::reload::kRequestedFrame);
  const uint32_t pause = ReadWord(base, lockstep + qel::reload::kLatePartnerPause);
  // The check can run many times for one request; the frame number tells requests apart, and a new
  // one rearms the held-back note.
  if (frame != last_request) {
    last_request = frame;
    held_back_noted = false;
    ReloadLog("reload asked for frame %d (now %d, network %d)", Signed(frame),
              Signed(qel::lockstep::LockstepFrame(base)),
              qel::session::OnlineCoopTest(base) ? 1 : 0);
  }
  __imp__sub_82DDDF70(ctx, base);
  // After the call r3 is the check's result. With a request for frame 1200, the note is written
  // when the lockstep frame is 1200, the pause word was nonzero and the result is 0;
  // held_back_noted then silences later checks of that request.
  if (pause != 0 && ctx.r3.u32 == 0 && frame == qel::lockstep::LockstepFrame(base) &&
      !held_back_noted) {
    held_back_noted = true;
    ReloadLog(
        "frame %d: the reload is held back by the late-partner pause - the race (the partner's "
        "barrier will end the game in 60 s)",
        Signed(frame));
  }
}

// The game's checkpoint reload.
extern "C" void sub_82DDDDB0(PPCContext& ctx, uint8_t* base) {
  if (FLAGS_qel_coop_reload_pump_storage_().Load() && qel::session::OnlineCoopTest(base)) {
    const uint32_t session = ReadWord(base, qel::session::kSessionObject);
    // Has to come before the game's reload below, so that the reload acts on what the pump brought
    // in.
    qel::guest::CallGuest(ctx, base, qel::reload::kNetworkPump, {session, 0, 0, 0, 0});
    ReloadLog("frame %d: reload, the network pumped first",
              Signed(qel::lockstep::LockstepFrame(base)));
  } else {
    ReloadLog("frame %d: reload", Signed(qel::lockstep::LockstepFrame(base)));
  }
  __imp__sub_82DDDDB0(ctx, base);
}
