// The presence loop: the one thread of the presence service. Each pass expires players and
// invitations, repeats join requests and invitations, probes the partner's round trip, sends the
// announce rounds and the session's state updates, asks for this player's own game, keeps the
// recent partners, and hands what the socket holds to the handler, fairly across ends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qel::invite {

// Datagrams one pass takes from the socket at most, and of those at most this many per end.
inline constexpr size_t kMostDatagramsPerPass = 1024;
inline constexpr size_t kMostPerEndPerPass = 16;

// Never returns; started once by StartPresence on a detached thread.
void PresenceThread();

// The directed broadcasts of the up, non-loopback adapters (on-link prefixes 1..30), each once,
// in the order the system lists them.
std::vector<uint32_t> DirectedBroadcasts();

}  // namespace qel::invite
