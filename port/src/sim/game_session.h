// The game's online session as the simulation modules test it: the session object (the word at
// guest 0x837BD7E0), its player structure (the word at +0x1710) and that structure's player
// count (+4). Reads only guest memory that the probe finds readable.
#pragma once

#include <cstdint>

namespace qel::session {

inline constexpr uint32_t kSessionObject = 0x837BD7E0u;
inline constexpr uint32_t kPlayerStructure = 0x1710;
inline constexpr uint32_t kPlayerCount = 4;

// The session's player count; 0 without a session object or player structure (or when either
// cannot be read).
uint32_t PlayerCount(const uint8_t* base);

// A game session: a session object and a player structure with a nonzero count.
inline bool GameSessionExists(const uint8_t* base) {
  return PlayerCount(base) != 0;
}

// Online co-op: a session of at least two players.
inline bool OnlineCoopTest(const uint8_t* base) {
  return PlayerCount(base) >= 2;
}

}  // namespace qel::session
