// The online mode, applied once at start-up: in Ferrowind mode the game is pointed at three
// tunnel entrances on a loopback address, whose connections the lobby tunnel carries to the
// Ferrowind lobby server, and the relay client is started; in LAN mode (also "steam") this game
// either runs the services itself or is pointed at the partner who does. The six online settings
// and the lobby endpoint that the lobby client and the tunnel read live here.
#pragma once

#include <cstdint>
#include <string>

#include "base/cvars.h"
#include "base/shared_settings.h"

QEL_CVAR_DECLARE(std::string, qel_net_mode);
QEL_CVAR_DECLARE(std::string, qel_ferrowind_server);
QEL_CVAR_DECLARE(uint32_t, qel_ferrowind_port);
QEL_CVAR_DECLARE(std::string, qel_ferrowind_key);
QEL_CVAR_DECLARE(bool, qel_coop_server);
QEL_CVAR_SHARED_DECLARE(std::string, qel_coop_host);

namespace qel::zq {

// The Ferrowind lobby as the start-up stored it; fixed once the lobby is enabled.
struct LobbyEndpoint {
  std::string host;  // without a port; the Host header of every lobby request
  uint16_t httpPort = 80;
  uint32_t address = 0;      // network order; 0 until resolved
  uint32_t bindAddress = 0;  // network order; where the tunnel entrances listen
};

// Applies qel_net_mode. Once, on the UI thread, after the settings files are loaded; blocks for
// a name look-up and up to 1500 ms of the relay's sign-in.
void StartOnlineServices();

// Stops and joins every thread of the online services (the tunnel, the LAN services and their
// connections, the mask locker), which close their sockets; the services can be started again.
void StopOnlineServices();

// True once the Ferrowind branch has opened its tunnel entrances, until the services stop.
bool LobbyEnabled();

// A copy of the endpoint; complete whenever LobbyEnabled is true.
LobbyEndpoint CurrentLobbyEndpoint();

// The tunnel entrances' address for a "net_bind_ip" text (and the lobby's reading of a client's
// "X-QEL-Local"): a dotted address of 127.0.0.0/8 outside the players' virtual ranges
// 127.64.0.0/10 and 127.128.0.0/10, else 127.0.0.1.
uint32_t ChooseBindAddress(const std::string& text);

// "host[:port]" as the lobby's host and HTTP port: the port is the leading digits after the
// first ":" (0 when there are none), 80 without a ":".
void SplitServerText(const std::string& text, std::string& host, uint16_t& http_port);

}  // namespace qel::zq
