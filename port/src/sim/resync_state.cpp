/*
 * Holds the single resync state and the small services around it: message kind names, the log with
 * its last line, the test request and the reset for a new level. KeepGameGoing spends a limited
 * allowance that each correction refills by setting keep_going to 0. Fields shared between threads
 * are touched under the mutex, the game thread's own fields without it.
 */
#include "sim/resync_state.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "base/module_log.h"
#include "guest/guest_memory.h"
#include "sim/coop_debug.h"
#include "sim/game_session.h"
#include "sim/guest_words.h"
#include "sim/lockstep_senders.h"
#include "sim/resync_shared.h"

QEL_CVAR_SHARED(bool, qel_coop_resync, true, "Online",
                "Online co-op: a desync is corrected from the host's state instead of ending the "
                "game");

namespace qel::resync {

namespace {

struct KindName {
  ResyncKind kind;
  const char* text;
};
// One table serves both directions of the translation, so a new kind needs just one entry here.
constexpr KindName kKinds[] = {
    {ResyncKind::kDigest, "RSD"},     {ResyncKind::kSchedule, "RSS"},
    {ResyncKind::kLate, "RSN"},       {ResyncKind::kStatePacket, "RSB"},
    {ResyncKind::kAskPackets, "RSA"}, {ResyncKind::kExcluded, "RSX"},
};

ResyncState state;
logs::ModuleLog log{"resync.log", logs::TimePrefix::kNone};

}  // namespace

}  // namespace qel::resync

qel::logs::ModuleLog& qel::lockstep::ResyncLogFile() {
  return qel::resync::log;
}

namespace qel::resync {

ResyncState& SharedResyncState() {
  return state;
}

std::optional<ResyncKind> ResyncKindFromText(std::string_view type) {
  if (type.size() != 3)
    return std::nullopt;
  for (const KindName& k : kKinds) {
    if (type == k.text)
      return k.kind;
  }
  return std::nullopt;
}

const char* ResyncKindText(ResyncKind kind) {
  for (const KindName& k : kKinds) {
    if (k.kind == kind)
      return k.text;
  }
  return "";
}

void KeepGameGoing(uint8_t* base) {
  if (!FLAGS_qel_coop_resync_storage_().Load() || !session::OnlineCoopTest(base))
    return;
  const uint32_t lockstep = sim::ReadWord(base, coopdebug::kLockstepObject);
  if (!lockstep || !probe::IsGuestRangeReadable(base, lockstep + kDifferingFrames, 4))
    return;
  const uint32_t differing = guest::Read32(base, lockstep + kDifferingFrames);
  // A count of 499 is left alone and 500 is cleared. Once four clears are used up, the count is
  // left to the game until a correction or a reset sets keep_going to 0.
  if (differing < kKeepGoingAt || state.keep_going >= kMaxKeepGoing)
    return;
  guest::Write32(base, lockstep + kDifferingFrames, 0);
  ++state.keep_going;
  ResyncLog("frame %u: %u differing frames, the game kept going (%u of %u)",
            coopdebug::LockstepFrame(base), differing, state.keep_going, kMaxKeepGoing);
}

void SetTestDesync(int32_t kind) {
  state.test_kind.store(kind);
}

std::string LastResyncLine() {
  std::lock_guard lock(state.mutex);
  return state.last_line;
}

void ResyncLog(const char* format, ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  const int size = std::vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  if (size < 0)
    text[0] = '\0';
  // The line is written before the lock is taken, and since the mutex is not recursive, callers
  // must not hold it either.
  logs::Write(log, "%s", text);
  std::lock_guard lock(state.mutex);
  state.last_line = text;
}

void ResetResyncState() {
  state.own_digests.clear();
  state.last_digest_frame = 0;
  state.keep_going = 0;
  state.next_allowed_correction = 0;
  // The fields above belong to the game thread and need no lock; those below are shared with other
  // threads.
  std::lock_guard lock(state.mutex);
  state.partner_digests.clear();
  state.excluded.clear();
  state.correction_frame = 0;
  state.late = false;
  state.sent_frame = 0;
  // Frame 0 disowns the gathered packets without clearing them: they count only while this number
  // matches the frame being waited for.
  state.gathering_frame = 0;
}

}  // namespace qel::resync
