// The messenger service that the game reaches on TCP 13505: a minimal one that accepts the
// client's authentication, names the game's title, ignores pings and acknowledges everything
// else. It keeps no state.
#pragma once

#include <cstdint>
#include <stop_token>
#include <string>

#include "online/sockets.h"

namespace qel::zq {

// The accept loop of the messenger listener.
void AcceptMessenger(UniqueSocket listener, std::stop_token stop);

// One connection that the lobby's tunnel carries, served on the calling thread until it ends or
// a stop is asked; its peer is the client's address, its local address the client's loopback one.
void RunTunnelledMessenger(UniqueSocket socket, uint32_t client_address, uint32_t local_address,
                           std::string player_key, std::stop_token stop = {});

}  // namespace qel::zq
