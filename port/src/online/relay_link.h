// The Ferrowind relay client that the online mode starts and whose player key the tunnel sends.
// The relay belongs to the co-op subsystem, which hands its three entry points over with
// SetRelayLink; while it has not, the relay does not start, its sign-in gives 0 and it has no
// player key.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace qel::zq {

struct RelayLink {
  // Server host text, UDP port, player key text; returns at once.
  std::function<void(const std::string&, uint16_t, const std::string&)> start;
  // Waits up to the milliseconds for the sign-in; this player's virtual IPv4 (network order) or 0.
  std::function<uint32_t(uint32_t)> waitSignIn;
  // The player key as 32 lower-case hexadecimal digits; empty before the relay started.
  std::function<std::string()> playerKeyHex;
};

void SetRelayLink(RelayLink link);

void StartRelay(const std::string& host, uint16_t port, const std::string& key);
uint32_t WaitRelaySignIn(uint32_t timeout_ms);
std::string RelayPlayerKeyHex();

}  // namespace qel::zq
