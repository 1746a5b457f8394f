// The matchmaking service that the game reaches on TCP 18485: login with the login service's key,
// the game table (create, update, remove, list, describe) and the join flow in which the host
// admits or refuses each joiner.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "online/sockets.h"

namespace qel::zq {

// The accept loop of the matchmaking listener.
void AcceptVantry(UniqueSocket listener);

// The game key handed out in every created game and every entry; "MU7VORD" by default.
void SetMatchmakingGameKey(std::string key);

// How long a joiner waits for the host's answer before its ticket is dropped, in seconds.
inline constexpr int64_t kPendingJoinSeconds = 120;

// The XNADDR text with the address written at bytes 0, 4 and 16; unchanged unless it decodes
// to 36 bytes and the address is not 0.
std::string RewriteXnaddr(std::string_view text, uint32_t address);

// Standard base64 with "=" padding.
std::string Base64Encode(std::string_view bytes);

}  // namespace qel::zq
