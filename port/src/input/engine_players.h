// Where the game keeps its players: the engine's local-player list and the network game's player
// list, as the input modules read them. One description of these fields for every module.
#pragma once

#include <cstdint>

namespace qel::input {

// The game's engine object and its list of local players.
inline constexpr uint32_t kEngine = 0x837B7DF4u;
inline constexpr uint32_t kEngineLocalPlayers = 0x334u;      // pointer to the array of players
inline constexpr uint32_t kEngineLocalPlayerCount = 0x338u;  // entries in that array
// A local player's controller id and its player controller.
inline constexpr uint32_t kLocalPlayerControllerId = 0x60u;
inline constexpr uint32_t kLocalPlayerController = 0x40u;

// The network game (the online session) and its list of players.
inline constexpr uint32_t kNetworkGame = 0x837BD7E0u;
inline constexpr uint32_t kNetworkPlayerList = 0x1710u;

}  // namespace qel::input
