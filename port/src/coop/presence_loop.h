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

// Runs the loop on a thread of its own, once: StartPresence calls it when the socket is bound.
// Nothing once StopPresenceLoop ran, so a stop that comes before the start stays a stop.
void StartPresenceLoop();

// Ends the loop after its pass (at most the pass's receive wait, 250 ms) and waits for its thread
// and for the lobby query it started (which a stop ends within a fifth of a second). Before what
// they read goes (the runtime's memory, the settings); a second call does nothing.
void StopPresenceLoop();

// The directed broadcasts of the up, non-loopback adapters (on-link prefixes 1..30), each once,
// in the order the system lists them.
std::vector<uint32_t> DirectedBroadcasts();

}  // namespace qel::invite
