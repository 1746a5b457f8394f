/*
 * Reads and writes guest state for the lockstep tools where pointers may be stale: a failed range
 * test or a missing link gives false or 0 instead of a fault. Inside a writable scope, a
 * per-thread list remembers the regions already found, so later tests can skip the probe.
 */
#include "sim/lockstep_words.h"

#include <utility>
#include <vector>

#include "guest/guest_call.h"
#include "guest/ue3_objects.h"
#include "sim/coop_debug.h"

namespace qel::lockstep {

namespace {

constexpr size_t kMaxWritableRanges = 16;

struct WritableRanges {
  int depth = 0;
  std::vector<std::pair<uintptr_t, uintptr_t>> ranges;
};
thread_local WritableRanges writable;

}  // namespace

bool IsGuestRangeWritable(uint8_t* base, uint32_t address, uint32_t length) {
  // Rejects a range that would run past 32 bits: with length 4 the last address accepted is
  // 0xFFFFFFFB.
  if (address == 0 || address > 0xFFFFFFFFu - length)
    return false;
  const auto start = reinterpret_cast<uintptr_t>(guest::HostAddress(base, address));
  const uintptr_t end = start + length;
  if (writable.depth > 0) {
    for (auto it = writable.ranges.rbegin(); it != writable.ranges.rend(); ++it) {
      if (it->first <= start && it->second >= end)
        return true;
    }
  }
  const uint64_t bytes = probe::WritableBytes(reinterpret_cast<const void*>(start));
  if (bytes == 0)
    return false;
  if (writable.depth > 0) {
    // A full list is emptied whole; the 17th region starts it afresh, which costs only repeated
    // probes.
    if (writable.ranges.size() >= kMaxWritableRanges)
      writable.ranges.clear();
    // Kept from the tested address upward, so a lower address in the same region is probed again.
    writable.ranges.emplace_back(start, start + bytes);
  }
  return bytes >= length;
}

void BeginWritableScope() {
  // Scopes nest: only the outermost one starts and ends with an empty list.
  if (writable.depth++ == 0)
    writable.ranges.clear();
}

void EndWritableScope() {
  if (writable.depth > 0 && --writable.depth == 0)
    writable.ranges.clear();
}

uint32_t LockstepFrame(const uint8_t* base) {
  return coopdebug::LockstepFrame(base);
}

uint32_t LocalController(const uint8_t* base) {
  return ue3::LocalPlayerController(base, ue3::kFirstLocalPlayer);
}

uint32_t RandStateAddress(const uint8_t* base, uint32_t r13) {
  if (!r13)
    return 0;
  const uint32_t block = ReadWord(base, r13);
  // A block of 0xFFFFFFFC would wrap to address 0, which callers take as "none".
  if (!block || block + 4 == 0)
    return 0;
  if (!probe::IsGuestRangeReadable(base, block + 4, 4))
    return 0;
  return block + 4;
}

bool MoveActor(PPCContext& ctx, uint8_t* base, uint32_t pawn, const float target[3], uint32_t r7,
               uint32_t r8) {
  const uint32_t world = ReadWord(base, kMoveWorld);
  const uint32_t at = guest::ScratchAddress(ctx, kMoveTargetBelowTop);
  for (uint32_t i = 0; i < 3; ++i)
    guest::WriteFloat(base, at + 4 * i, target[i]);
  const guest::CallResult result =
      guest::CallGuest(ctx, base, kActorMove, {world, pawn, at, 0, r7, r8});
  return result.called && result.r3 != 0;
}

}  // namespace qel::lockstep
