// The game state that the lockstep tools of online co-op share: the lockstep frame, the local
// player's controller, a guest thread's rand state word, the game's actor move, and the reads and
// writes of words in objects that may be stale (a write lands only where the probe finds the
// memory writable).
#pragma once

#include <rex/ppc_context.h>

#include <cstdint>

#include "guest/guest_memory.h"
#include "guest/guest_probe.h"

namespace qel::lockstep {

// The world argument of the actor move (also the test of a running level) and the move itself.
inline constexpr uint32_t kMoveWorld = 0x837BCE50u;
inline constexpr uint32_t kActorMove = 0x829F8AF0u;
// Where the three destination floats of an actor move lie below the call's scratch top.
inline constexpr uint32_t kMoveTargetBelowTop = 0x300;
inline constexpr uint32_t kNoFrame = 0xFFFFFFFFu;

// The lockstep object's current frame; 0 without a lockstep object.
uint32_t LockstepFrame(const uint8_t* base);

// The first local player's controller as stored; 0 when any link is missing.
uint32_t LocalController(const uint8_t* base);

// The guest address of the rand state word of the thread whose r13 is given: the word at +4 of
// the block the word at r13 names; 0 when r13, that word or the address is 0 (or unreadable).
uint32_t RandStateAddress(const uint8_t* base, uint32_t r13);

// A value that a guest pointer may take: a multiple of 4 in 0x40000000..0x8FFFFFFF.
inline bool IsPlausiblePointer(uint32_t value) {
  return (value & 3) == 0 && value >= 0x40000000u && value <= 0x8FFFFFFFu;
}

// Whether the guest range can be written. Inside a WritableScope the regions found are kept for
// the scope's further tests (one pass over many objects asks the system once per region).
bool IsGuestRangeWritable(uint8_t* base, uint32_t address, uint32_t length);
void BeginWritableScope();
void EndWritableScope();
class WritableScope {
 public:
  WritableScope() { BeginWritableScope(); }
  ~WritableScope() { EndWritableScope(); }
  WritableScope(const WritableScope&) = delete;
  WritableScope& operator=(const WritableScope&) = delete;
};

inline uint32_t ReadWord(const uint8_t* base, uint32_t address) {
  return probe::ReadWordIfReadable(base, address);
}
inline uint8_t ReadByte(const uint8_t* base, uint32_t address) {
  if (address == 0 || !probe::IsGuestRangeReadable(base, address, 1))
    return 0;
  return guest::Read8(base, address);
}
inline bool WriteWord(uint8_t* base, uint32_t address, uint32_t value) {
  if (!IsGuestRangeWritable(base, address, 4))
    return false;
  guest::Write32(base, address, value);
  return true;
}
inline bool WriteByte(uint8_t* base, uint32_t address, uint8_t value) {
  if (!IsGuestRangeWritable(base, address, 1))
    return false;
  guest::Write8(base, address, value);
  return true;
}

// One call of the game's actor move: the pawn to the three floats, with the last two arguments
// (r7, r8) given; true when the game moved it (a nonzero r3).
bool MoveActor(PPCContext& ctx, uint8_t* base, uint32_t pawn, const float target[3], uint32_t r7,
               uint32_t r8 = 0);

}  // namespace qel::lockstep
