// Where the game keeps its network players: the network game's player list, as the input modules
// read it. The engine's local players are the reflection module's (guest/ue3_objects.h).
#pragma once

#include <cstdint>

namespace qel::input {

// The network game (the online session) and its list of players.
inline constexpr uint32_t kNetworkGame = 0x837BD7E0u;
inline constexpr uint32_t kNetworkPlayerList = 0x1710u;

}  // namespace qel::input
