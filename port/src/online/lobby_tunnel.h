// The lobby tunnel: each connection that the game makes to a tunnel entrance is carried to the
// Ferrowind lobby inside one HTTP connection upgraded to "qel-tunnel", after which the service's
// bytes pass unchanged both ways. The lobby's own half, the listener that takes those upgrades
// and the lobby's queries, is here too; nothing in the program's start-up opens it.
#pragma once

#include <winsock2.h>

#include <cstdint>
#include <stop_token>
#include <string>

#include "online/sockets.h"

namespace qel::zq {

// A listener of a tunnel entrance on the address (network order) and port, backlog 16; empty,
// without a line, when it cannot be made, bound or put to listening.
UniqueSocket BindTunnelPort(uint32_t address, uint16_t port);

// Starts the accept thread of a bound entrance for the service "kovl", "vantry" or "messenger".
void StartTunnelAccept(UniqueSocket listener, const std::string& service);

// Both: an entrance on the lobby endpoint's bind address. True when it listens.
bool OpenTunnelPort(uint16_t port, const std::string& service);

// The upgrade request for one game connection; the key line only with a key.
std::string TunnelRequest(const std::string& service, const std::string& host,
                          uint32_t local_address, const std::string& key);

// Carries one accepted game connection through the lobby until either end closes or a stop is
// asked (also while it waits for the lobby); the lobby has kLobbyQueryDeadline to answer the
// upgrade.
void RunTunnel(UniqueSocket game, const std::string& service, std::stop_token stop = {});

// Copies from one socket to the other until a receive or send fails or a stop is asked, then
// shuts both down.
void PumpBytes(SOCKET from, SOCKET to, std::stop_token stop = {});

// The lobby's half: a listener on 127.0.0.1 at the port (backlog 64) whose connections
// HandleLobbyRequest answers, each on a thread of its own.
bool StartTunnelServer(uint16_t port);

// Stops and joins the entrances' and the bridge's threads and the connections they carry, which
// close their sockets; entrances and the bridge can be started again afterwards.
void StopTunnels();

}  // namespace qel::zq
