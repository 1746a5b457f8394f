/*
 * Moves one co-op player's character beside the other's on an agreed lockstep frame.
 * RequestTeleport only raises a flag; RunTeleports, on the game thread, turns it into an entry
 * some frames ahead, queues it here and sends it to the partner. The same function later takes due
 * entries out of the queue and has RunOne carry them out. The lead gives the message time to
 * arrive, so that both machines can make the same move on the same frame. The queue and the last
 * log line share one mutex.
 */
#include "sim/teleport.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <vector>

#include "base/module_log.h"
#include "coop/session_messages.h"
#include "guest/guest_memory.h"
#include "guest/ue3_objects.h"
#include "sim/game_session.h"
#include "sim/lockstep_senders.h"
#include "sim/lockstep_words.h"

namespace qel::teleport {

namespace {

struct Character {
  uint32_t pawn = 0;
  std::string name;
};

struct Spot {
  float dx, dy;
  uint32_t last_argument;
};
// Tried in this order: 120 units to each of four sides, then the target's own position with a last
// argument of 1.
constexpr Spot kSpots[] = {
    {120.0f, 0.0f, 0}, {-120.0f, 0.0f, 0}, {0.0f, 120.0f, 0}, {0.0f, -120.0f, 0}, {0.0f, 0.0f, 1},
};

std::atomic<bool> request{false};
std::mutex mutex;
std::vector<TeleportRequest> queue;  // guarded by mutex
std::string last_line;               // guarded by mutex
// -2 means not looked up yet. The result is kept after the first lookup, and a negative one stops
// the move.
int32_t location_offset = -2;        // game thread
logs::ModuleLog log{"teleport.log", logs::TimePrefix::kNone};

// This machine's character first, then the other players' characters.
std::vector<Character> PlayerCharacters(const uint8_t* base) {
  std::vector<Character> list;
  const uint32_t controller_class = ue3::FindGuestClass(base, "PlayerController");
  const uint32_t local = lockstep::LocalController(base);
  if (!controller_class || !ue3::IsLiveGuestObject(base, local))
    return list;
  // Adds the controller's character and returns false if it has no live one. Without a local
  // character the list stays empty, so its first entry is always the local one.
  const auto add = [&](uint32_t controller) {
    const uint32_t pawn = lockstep::ReadWord(base, controller + kControllerPawn);
    if (!ue3::IsLiveGuestObject(base, pawn))
      return false;
    list.push_back({pawn, ue3::GuestObjectPath(base, pawn)});
    return true;
  };
  if (!add(local))
    return list;
  const uint32_t group = lockstep::ReadWord(base, local + kGroupingWord);
  const uint32_t count = ue3::GuestObjectCount(base);
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t object = ue3::GuestObjectAt(base, i);
    if (!object || object == local || lockstep::ReadWord(base, object + kGroupingWord) != group ||
        !ue3::GuestObjectIsA(base, object, controller_class))
      continue;
    add(object);
  }
  return list;
}

// The result points into the list, so the list must outlive it; null when no name matches.
const Character* Last(const std::vector<Character>& list, const std::string& name) {
  const Character* found = nullptr;
  for (const Character& c : list) {
    if (c.name == name)
      found = &c;
  }
  return found;
}

void RunOne(PPCContext& ctx, uint8_t* base, uint32_t now, const TeleportRequest& entry) {
  // RunTeleports sets frame 0 on an entry whose frame has passed. Moving now would happen on
  // another frame than on the partner's machine.
  if (entry.frame == 0) {
    TeleportLog(
        "frame %u: the partner's teleport (%s to %s) came after its frame - not done, the game "
        "desyncs",
        now, entry.move.c_str(), entry.to.c_str());
    return;
  }
  if (location_offset == -2)
    location_offset = ue3::FindPropertyOffset(base, "Actor", "Location");
  const std::vector<Character> list = PlayerCharacters(base);
  const Character* target = Last(list, entry.to);
  const Character* mover = Last(list, entry.move);
  if (!target || !mover || target->pawn == mover->pawn ||
      lockstep::ReadWord(base, lockstep::kMoveWorld) == 0 || location_offset < 0) {
    TeleportLog("frame %u: %s / %s not found, nothing moved", entry.frame, entry.to.c_str(),
                entry.move.c_str());
    return;
  }
  const uint32_t at = target->pawn + static_cast<uint32_t>(location_offset);
  if (!probe::IsGuestRangeReadable(base, at, 12)) {
    TeleportLog("frame %u: %s / %s not found, nothing moved", entry.frame, entry.to.c_str(),
                entry.move.c_str());
    return;
  }
  const float x = guest::ReadFloat(base, at);
  const float y = guest::ReadFloat(base, at + 4);
  const float z = guest::ReadFloat(base, at + 8);
  // The first spot that MoveActor accepts ends the loop. For a target at 1000, 500, 80 the tries
  // begin with 1120, 500, 80 and then 880, 500, 80.
  for (int spot = 0; spot < static_cast<int>(std::size(kSpots)); ++spot) {
    const float destination[3] = {x + kSpots[spot].dx, y + kSpots[spot].dy, z};
    if (lockstep::MoveActor(ctx, base, mover->pawn, destination, kSpots[spot].last_argument)) {
      TeleportLog("frame %u: %s moved to %s (spot %d: %.0f %.0f %.0f)", entry.frame,
                  entry.move.c_str(), entry.to.c_str(), spot, destination[0], destination[1],
                  destination[2]);
      return;
    }
  }
  TeleportLog("frame %u: %s could not be moved to %s", entry.frame, entry.move.c_str(),
              entry.to.c_str());
}

}  // namespace

}  // namespace qel::teleport

qel::logs::ModuleLog& qel::lockstep::TeleportLogFile() {
  return qel::teleport::log;
}

namespace qel::teleport {

// Returns true when an earlier request was still waiting; the two then count as one.
bool RequestTeleport() {
  return request.exchange(true);
}

// An entry with the same frame and mover is ignored, whatever its target, so a repeated one does
// not move the character twice.
void QueueTeleport(uint32_t frame, const std::string& to, const std::string& move) {
  std::lock_guard lock(mutex);
  for (const TeleportRequest& queued : queue) {
    if (queued.frame == frame && queued.move == move)
      return;
  }
  queue.push_back({frame, to, move});
}

std::string LastTeleportLine() {
  std::lock_guard lock(mutex);
  return last_line;
}

size_t QueuedTeleports() {
  std::lock_guard lock(mutex);
  return queue.size();
}

// Text beyond 511 characters is cut. The mutex is taken here and is not recursive, so callers must
// not hold it.
void TeleportLog(const char* format, ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  const int size = std::vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  if (size < 0)
    text[0] = '\0';
  logs::Write(log, "%s", text);
  std::lock_guard lock(mutex);
  last_line = text;
}

void RunTeleports(PPCContext& ctx, uint8_t* base) {
  const uint32_t now = lockstep::LockstepFrame(base);
  const bool coop = session::OnlineCoopTest(base);
  // The flag is cleared whether or not a teleport follows, so a refused request does not fire
  // later.
  if (request.exchange(false)) {
    if (!coop) {
      TeleportLog("frame %u: no teleport - %zu player characters (online co-op only)", now,
                  size_t{0});
    } else {
      const std::vector<Character> list = PlayerCharacters(base);
      if (list.size() == 2) {
        // The local character is the target and the other player's is the one moved.
        const TeleportRequest teleport{now + kTeleportLead, list[0].name, list[1].name};
        TeleportLog("frame %u: asked for %s to %s on frame %u", now, teleport.move.c_str(),
                    teleport.to.c_str(), teleport.frame);
        QueueTeleport(teleport.frame, teleport.to, teleport.move);
        for (uint32_t i = 0; i < kTeleportSends; ++i)
          lockstep::SendTeleport(teleport.frame, teleport.to, teleport.move);
      } else {
        TeleportLog("frame %u: no teleport - %zu player characters (online co-op only)", now,
                    list.size());
      }
    }
  }
  std::vector<TeleportRequest> run;
  {
    std::lock_guard lock(mutex);
    std::vector<TeleportRequest> kept;
    for (TeleportRequest& entry : queue) {
      // The differences are unsigned, so a large one means the other direction. With now at 1000,
      // frame 1030 is 30 ahead and is kept; for 990 the first difference wraps to a huge value and
      // the second is 10, so the entry is late; 5000 is too far both ways and is dropped. Outside
      // co-op nothing is run or kept, which empties the queue.
      const uint32_t f = entry.frame;
      if (f - now > kTeleportWindow && now - f > kTeleportWindow)
        continue;  // more than 600 frames away either way
      if (f == now) {
        if (coop)
          run.push_back(std::move(entry));
      } else if (f - now <= kTeleportWindow) {
        if (coop)
          kept.push_back(std::move(entry));
      } else if (coop) {
        entry.frame = 0;
        run.push_back(std::move(entry));
      }
    }
    queue = std::move(kept);
  }
  // Run only after the lock is released, because RunOne logs and TeleportLog takes the same mutex.
  for (const TeleportRequest& entry : run)
    RunOne(ctx, base, now, entry);
}

}  // namespace qel::teleport
