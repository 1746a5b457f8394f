// The services this game runs itself when it hosts a LAN co-op game: the listeners of the login
// (TCP 18131), matchmaking (TCP 18485) and messenger (TCP 13505) services and the LAN discovery
// responder (UDP 18490), which answers every 16-byte query "QELD", version 1, type 1 with the same
// bytes as type 2.
#pragma once

#include <cstdint>

namespace qel::zq {

struct LanServerConfig {
  uint32_t bindAddress = 0;  // network order; 0 is every address
  uint16_t loginPort = 18131;
  uint16_t matchmakingPort = 18485;
  uint16_t messengerPort = 13505;
  uint16_t discoveryPort = 18490;
};

// The ports bound (a configured 0 takes a free port); 0 for a service that is not running.
struct LanServerPorts {
  uint16_t login = 0;
  uint16_t matchmaking = 0;
  uint16_t messenger = 0;
  uint16_t discovery = 0;
};

// Logs this computer's addresses, opens the listeners and starts their accept threads, then the
// discovery responder when every listener runs. True when every listener runs.
bool StartLanLobbyServer(bool echo);
bool StartLanServers(const LanServerConfig& config, bool echo, LanServerPorts* bound);

// Stops and joins the accept threads and the discovery responder, which close their sockets, then
// the connections they accepted; the services can be started again afterwards.
void StopLanServers();

}  // namespace qel::zq
