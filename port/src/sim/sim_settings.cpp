/*
 * Decides once per world tick which pair of decoupling and simulation rate applies on this
 * machine. Outside online co-op the own settings take effect at once. In co-op ChooseSimSettings
 * keeps two records between ticks: a pending one, worked out again on each tick from the machine's
 * role, and the effective one, which takes over the pending one only when the lockstep frame
 * counter falls.
 */
#include "sim/sim_settings.h"

#include <algorithm>
#include <cstdarg>

#include "base/module_log.h"
#include "coop/session_messages.h"
#include "sim/coop_debug.h"
#include "sim/decouple_settings.h"
#include "sim/frame_rate_settings.h"
#include "sim/game_session.h"

namespace qel::decouple {

namespace {

constexpr uint32_t kNoFrame = 0xFFFFFFFFu;
constexpr SimSettings kReset{false, 60};

struct State {
  SimSettings next_level = kReset;
  SimSettings effective = kReset;
  uint32_t level_frame = kNoFrame;
  bool in_coop = false;
};

State state;  // game thread only
logs::ModuleLog log{"decouple.log", logs::TimePrefix::kMilliseconds};

int32_t LimitHz(int32_t hz) {
  return std::clamp(hz, kMinSimHz, kMaxSimHz);
}

SimSettings OwnSettings() {
  SimSettings own;
  // Decoupling counts as wanted only while the frame rate unlock is on too.
  own.decouple = FLAGS_qel_decouple_storage_().Load() && FLAGS_qel_fps_unlock_storage_().Load();
  own.hz = LimitHz(FLAGS_qel_sim_hz_storage_().Load());
  return own;
}

// The record this machine takes at the next level start, and why.
SimSettings NextLevelByRole(const SimSettings& own, const char** reason) {
  if (invite::IsHosting()) {
    if (own.decouple && !invite::PartnerTookSimSettings(own)) {
      *reason = "the partner has not taken it yet";
      return {false, own.hz};
    }
    *reason = "hosting";
    return own;
  }
  SimSettings host = kReset;
  if (invite::HostSimSettings(host)) {
    *reason = "the host's";
    // The received rate is limited here as well, so one out of range becomes the nearest bound.
    return {host.decouple, LimitHz(host.hz)};
  }
  *reason = "nothing from the host";
  return {false, own.hz};
}

}  // namespace

SimSettings ChooseSimSettings(const uint8_t* base) {
  const SimSettings own = OwnSettings();
  const bool coop = session::OnlineCoopTest(base);
  SimSettings candidate = own;
  if (!coop) {
    // Clears the co-op state, so that the next network game starts with decoupling off again.
    state.next_level = kReset;
    state.level_frame = kNoFrame;
    state.in_coop = false;
    invite::PublishSimSettings(own, own);
  } else {
    const char* reason = "";
    const SimSettings next = NextLevelByRole(own, &reason);
    if (!SameSettings(next, state.next_level)) {
      DecoupleLog("network game: next level with decouple %d, sim %d Hz (own: %d, %d Hz, %s)",
                  next.decouple ? 1 : 0, next.hz, own.decouple ? 1 : 0, own.hz, reason);
      state.next_level = next;
    }
    const uint32_t frame = coopdebug::LockstepFrame(base);
    candidate = state.effective;
    // The first co-op tick is not taken for a level start: the rate in effect stays and only
    // decoupling goes off.
    if (!state.in_coop) {
      candidate.decouple = false;
    } else if (frame != kNoFrame && frame < state.level_frame) {
      // A counter going from 5400 to 3 ends up here, and so does the first readable one after
      // kNoFrame, which is larger than any other value.
      DecoupleLog("level start (lockstep frame %u after %u)", frame, state.level_frame);
      candidate = state.next_level;
    }
    state.level_frame = frame;
    state.in_coop = true;
    // Publishes the pending record, not the effective one, which may still differ until the next
    // level.
    invite::PublishSimSettings(own, state.next_level);
  }
  if (!SameSettings(candidate, state.effective)) {
    DecoupleLog("settings: decouple %d, sim %d Hz (own: %d, %d Hz%s)", candidate.decouple ? 1 : 0,
                candidate.hz, own.decouple ? 1 : 0, own.hz, coop ? ", network game" : "");
    if (candidate.decouple && !FLAGS_qel_fps_unlock_storage_().Load()) {
      DecoupleLog(
          "  warning: qel_fps_unlock is off here - at the game's 30 FPS the simulation cannot "
          "keep up");
    }
  }
  state.effective = candidate;
  return candidate;
}

SimSettings EffectiveSimSettings() {
  return state.effective;
}

void DecoupleLog(const char* format, ...) {
  va_list args;
  va_start(args, format);
  logs::WriteV(log, format, args);
  va_end(args);
}

}  // namespace qel::decouple
