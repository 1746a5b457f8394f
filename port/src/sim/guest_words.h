// Reads of game state that may be missing or stale: a word or byte of guest memory where the
// guest probe finds it readable, 0 where it does not.
#pragma once

#include <cstdint>

#include "guest/guest_memory.h"
#include "guest/guest_probe.h"

namespace qel::sim {

inline uint32_t ReadWord(const uint8_t* base, uint32_t address) {
  if (!probe::IsGuestRangeReadable(base, address, 4))
    return 0;
  return guest::Read32(base, address);
}

// A word the game's threads may be writing while this thread reads it (see guest::ReadShared32).
inline uint32_t ReadSharedWord(const uint8_t* base, uint32_t address) {
  if (!probe::IsGuestRangeReadable(base, address, 4))
    return 0;
  return guest::ReadShared32(base, address);
}

inline uint8_t ReadByte(const uint8_t* base, uint32_t address) {
  if (!probe::IsGuestRangeReadable(base, address, 1))
    return 0;
  return guest::Read8(base, address);
}

}  // namespace qel::sim
