// The presence loop: the one thread of the presence service. Each pass expires players and
// invitations, repeats join requests and invitations, probes the partner's round trip, sends the
// announce rounds and the session's state updates, asks for this player's own game, keeps the
// recent partners, and hands at most one received datagram to the handler.
#pragma once

#include <cstdint>
#include <vector>

namespace qel::invite {

// Never returns; started once by StartPresence on a detached thread.
void PresenceThread();

// The directed broadcasts of the up, non-loopback adapters (on-link prefixes 1..30), each once,
// in the order the system lists them.
std::vector<uint32_t> DirectedBroadcasts();

}  // namespace qel::invite
