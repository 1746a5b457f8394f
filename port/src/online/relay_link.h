// The calls that the online services make into the co-op subsystem's Ferrowind relay client,
// which lies above them: the online mode starts the relay and waits for its sign-in, and the
// tunnel sends its player key. Each entry is named after the relay's function it reaches and is
// filled once by the app at module set-up; an empty entry means the relay is not part of the
// program, and the caller does without it (the neutral result given with each entry).
#pragma once

#include <cstdint>
#include <string>

namespace qel::zq {

struct RelayLink {
  // Server host text, UDP port, player key text; returns at once (nothing happens).
  void (*start_relay)(const std::string& host, uint16_t port, const std::string& key) = nullptr;
  // Waits up to the milliseconds for the sign-in; this player's virtual IPv4 in network order
  // (0: not signed in).
  uint32_t (*wait_relay_sign_in)(uint32_t timeout_ms) = nullptr;
  // The player key as 32 lower-case hexadecimal digits (empty: the relay has not started).
  std::string (*player_key_hex)() = nullptr;
};

// Set while no online service runs (at module set-up, or by a test before the online mode
// starts): the tunnel threads read the entries without a lock.
void SetRelayLink(const RelayLink& link);

void StartRelay(const std::string& host, uint16_t port, const std::string& key);
uint32_t WaitRelaySignIn(uint32_t timeout_ms);
std::string RelayPlayerKeyHex();

}  // namespace qel::zq
