/*
 * Follows two guest pointers, session object and then player structure, to the count; a null link
 * ends the walk with 0.
 */
#include "sim/game_session.h"

#include "sim/guest_words.h"

namespace qel::session {

uint32_t PlayerCount(const uint8_t* base) {
  if (!base)
    return 0;
  const uint32_t session = sim::ReadWord(base, kSessionObject);
  const uint32_t players = session ? sim::ReadWord(base, session + kPlayerStructure) : 0;
  return players ? sim::ReadWord(base, players + kPlayerCount) : 0;
}

}  // namespace qel::session
