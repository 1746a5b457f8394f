// The matchmaking service that the game reaches on TCP 18485: login with the login service's key,
// the game table (create, update, remove, list, describe) and the join flow in which the host
// admits or refuses each joiner.
#pragma once

#include <cstdint>
#include <stop_token>
#include <string>
#include <string_view>

#include "online/sockets.h"

namespace qel::zq {

// The accept loop of the matchmaking listener.
void AcceptVantry(UniqueSocket listener, std::stop_token stop);

// One connection that the lobby's tunnel carries, served on the calling thread until it ends or
// a stop is asked; its peer is the client's address, its local address the client's loopback one.
void RunTunnelledVantry(UniqueSocket socket, uint32_t client_address, uint32_t local_address,
                        std::string player_key, std::stop_token stop = {});

// A game hosted on this matchmaking service, as the presence service and the lobby see it.
struct HostedGame {
  uint32_t gameId = 0;
  int64_t sessionId = 0;    // "XB360SESS" as a decimal number, 0 when missing
  std::string hostAddress;  // the host's XNADDR, 36 bytes when valid
  uint64_t hostXuid = 0;
  bool isPrivate = false;
  int32_t players = 0;
  int32_t maxPlayers = 2;        // "MAX-PLAYERS"
  std::string map;               // "B-U-Map"
  std::string friendly;          // "B-U-Friendly"
  uint32_t hostPeerAddress = 0;  // the hosting connection's peer, network order; 0 when unknown
};

// The first game, in ascending id, that the open connection of this user name hosts and has
// entered (its host XNADDR is known). True when the record is complete: a session id and a
// 36-byte host address. Takes the store's lock: never call it with the lock held.
bool FindHostedGame(const std::string& user_name, HostedGame& out);

// What one connection may keep in the game table: its newest games (a CGAM beyond them is
// refused) and the bytes of one game's attributes, keys and values, which keeps every GDAT far
// below the framing's limit. A CGAM above it is refused, a UGAM is applied up to it; each with a
// log line.
inline constexpr size_t kMaxGamesPerConnection = 4;
inline constexpr size_t kMaxGameAttributeBytes = 64u << 10;

// How long a joiner waits for the host's answer before its ticket is dropped, in seconds.
inline constexpr int64_t kPendingJoinSeconds = 120;

// The XNADDR text with the address written at bytes 0, 4 and 16; unchanged unless it decodes
// to 36 bytes and the address is not 0.
std::string RewriteXnaddr(std::string_view text, uint32_t address);

// Standard base64 with "=" padding.
std::string Base64Encode(std::string_view bytes);

}  // namespace qel::zq
