// Test seam of the presence service: its clocks, its transport, its random source and the guest
// session test in place of the system's, the service started without a socket or loop thread,
// and single passes of the loop.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "coop/presence_state.h"

namespace qel::invite::seam {

struct Environment {
  int64_t (*steady_now)() = nullptr;    // nanoseconds
  int64_t (*calendar_now)() = nullptr;  // seconds since 1970
  // Takes every datagram in place of the socket; with it the service sends without a socket.
  void (*send)(PeerEnd to, const std::string& datagram) = nullptr;
  uint32_t (*random_word)() = nullptr;
  bool (*in_game_session)() = nullptr;
};

// Before anything of the service runs.
void SetEnvironment(const Environment& environment);

// The service counts as started; no socket is bound and no loop thread runs.
void MarkStarted();

// One pass of the presence loop; with a socket it waits up to the milliseconds for a datagram.
void RunPresencePass(int receive_wait_ms);

// A datagram as if it had come off the socket from the end.
void ReceiveDatagram(PeerEnd from, std::string_view bytes);

// The service's threads that run: the loop's own and its lobby query, the host watches, the
// name searches, the players refresh.
size_t LoopThreads();
size_t HostWatchThreads();
size_t NameSearchThreads();
size_t RefreshThreads();

}  // namespace qel::invite::seam
