// Test seam of the relay client: its clock and the wait of each pass in place of the system's,
// the client started on the caller's thread without a relay thread, and single passes.
#pragma once

#include <winsock2.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "coop/relay_client.h"

namespace qel::relay::seam {

struct Environment {
  int64_t (*steady_now)() = nullptr;  // nanoseconds
  // In place of WSAPoll over the pass's sockets (the time-out is the pass's 20 ms).
  int (*poll)(WSAPOLLFD* sockets, ULONG count, INT timeout_ms) = nullptr;
  // In place of the pause after a failed wait.
  void (*pause_ms)(int milliseconds) = nullptr;
  // The game's port on the peers' virtual addresses in place of 1000 (0: 1000); a port of 1024
  // or more can be bound without the system's rights.
  uint16_t game_port = 0;
};

// Before anything of the relay runs.
void SetEnvironment(const Environment& environment);

// StartRelay and the relay thread's start-up on the caller's thread, with no thread started;
// false when the start-up ended (no server address, no socket) or the relay had started.
bool StartWithoutThread(const std::string& host, uint16_t port, const std::string& key);

// The context the passes run on.
RelayContext& Context();

// One pass of the loop over the context.
void RunPass();

// The relay threads that run (one at most).
size_t RelayThreads();

}  // namespace qel::relay::seam
