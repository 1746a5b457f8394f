// The login service (KOVL) that the game reaches on TCP 18131: hello, login, associations,
// entitlements, stats and the file locker's address, answered from the login data and the
// service store. A connection reads and writes only the records of the user who logged in on it.
#pragma once

#include <ctime>
#include <stop_token>
#include <string>

#include <cstdint>
#include <string>

#include "online/sockets.h"

namespace qel::zq {

// The accept loop of the login listener.
void AcceptKovl(UniqueSocket listener, std::stop_token stop);

// One connection that the lobby's tunnel carries, served on the calling thread until it ends or
// a stop is asked; its peer is the client's address, its local address the client's loopback one.
void RunTunnelledKovl(UniqueSocket socket, uint32_t client_address, uint32_t local_address,
                      std::string player_key, std::stop_token stop = {});

// "%Y-%m-%dT%H:%MZ" of the services' UTC clock.
std::string UtcMinuteStamp();

// The Hello's server time: "%b-%d-%Y %H:%M:%S UTC" with English month names, in double quotes.
std::string HelloTimeText(std::time_t utc);

}  // namespace qel::zq
