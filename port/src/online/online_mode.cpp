/*
 * Applies the chosen online mode, undoes it on stop, and holds the lobby endpoint that other
 * threads read. StartOnlineServices goes either to StartFerrowind, which binds three local
 * entrances, starts the relay and points the game at those entrances, or to StartLan, which points
 * the game at a partner or starts the services in this process. Both steer the game through the
 * runtime setting "net_title_server_ip". The Ferrowind start fills the shared state in a fixed
 * order and raises the enabled flag last; LobbyEnabled and CurrentLobbyEndpoint read that state,
 * and StopOnlineServices lowers the flag again.
 */
#include "online/online_mode.h"

#include <rex/cvar.h>
#include <winsock2.h>
#include <ws2tcpip.h>

#include <atomic>
#include <cctype>
#include <mutex>

#include "online/lan_servers.h"
#include "online/lobby_tunnel.h"
#include "online/local_addresses.h"
#include "online/mask_locker.h"
#include "online/online_mode_seam.h"
#include "online/relay_link.h"
#include "online/sockets.h"
#include "online/zq_log.h"

namespace {

// One of the three modes; any other text is said and ignored.
bool ParseNetMode(std::string_view text, std::string& out) {
  // The match is exact, so "LAN" in capitals is reported and out keeps its earlier value.
  if (text == "ferrowind" || text == "lan" || text == "steam")
    out = std::string(text);
  else
    qel::cvars::ReportValue("qel_net_mode", text, "is not ferrowind, lan or steam", out);
  return true;
}

}  // namespace

QEL_CVAR_STRING_PARSED(
    qel_net_mode, "ferrowind", ParseNetMode, "Online",
    "Online play: ferrowind (the Ferrowind server, qel_ferrowind_server: anyone on the "
    "internet, no VPN or open ports), lan (LAN / VPN: qel_coop_server, qel_coop_host) "
    "or steam (as lan, and Steam friends and lobbies through Steam's relays while "
    "Steam runs: steam_net).");
QEL_CVAR_STRING(qel_ferrowind_server, "lobby.ferrowind.tarnrecomp.net", "Online",
                "The Ferrowind server (qel_net_mode = ferrowind): the lobby over HTTP (port 80), "
                "the game traffic over UDP qel_ferrowind_port.");
QEL_CVAR(uint32_t, qel_ferrowind_port, 18500, "Online",
         "The Ferrowind server's UDP port: NAT punching between the players and the relay.");
QEL_CVAR_STRING(qel_ferrowind_key, "", "Online",
                "This player's key on the Ferrowind server (32 hex digits, kept by the launcher): "
                "the player name claimed with it is this player's. Empty: a new key each run, no "
                "own name.");
QEL_CVAR(bool, qel_coop_server, false, "Online",
         "LAN co-op host (qel_net_mode = lan): run the ZQ lobby server (TCP 18131, 18485, 13505) "
         "in this game. The partner connects with qel_coop_host = this computer's IP "
         "(VPN/LAN/public).");
QEL_CVAR_SHARED_STRING(qel_coop_host, "", "Online",
                       "LAN co-op partner (qel_net_mode = lan): IP address of the player who runs "
                       "qel_coop_server.");

namespace qel::zq {
namespace {

constexpr uint32_t kRelaySignInMs = 1500;
// In characters: a key of 8 is hidden in the log, one of 7 is not.
constexpr size_t kShortestHiddenKey = 8;

// Written only by StartOnlineServices: the texts before the address, the address before the
// enabled flag, so a reader that sees the flag sees everything.
struct EndpointState {
  std::mutex mutex;
  LobbyEndpoint endpoint;
  std::atomic<uint32_t> address{0};
  std::atomic<bool> enabled{false};
  TunnelPorts ports;
  // Zeroed explicitly, because TunnelPorts defaults to the game's own ports and BoundTunnelPorts
  // must report 0 while nothing is bound.
  TunnelPorts bound{0, 0, 0};
};

// Never destroyed: tunnel and query threads read it until the process ends.
EndpointState& State() {
  static EndpointState& state = *new EndpointState;
  return state;
}

void SetRuntimeSetting(const char* name, const std::string& value) {
  rex::cvar::SetFlagByName(name, value);
}

void StartFerrowind() {
  std::string host;
  uint16_t http_port = 80;
  SplitServerText(FLAGS_qel_ferrowind_server_storage_(), host, http_port);
  uint32_t address = ResolveIpv4(host);
  // Leaves before a port is taken or a setting is changed, so the enabled flag stays down and the
  // game's server address stays as it was.
  if (address == 0) {
    ZqServerLog("Ferrowind server %s does not resolve: no online play", host.c_str());
    return;
  }
  uint32_t bind = ChooseBindAddress(rex::cvar::GetFlagByName("net_bind_ip"));
  SetRuntimeSetting("net_bind_ip", DottedIpv4(bind));

  // All three entrances are bound before anything starts. A port held here is normally held by
  // another copy of the game on this computer; going on would hand this copy's game to that
  // copy's tunnel, under that player's key.
  TunnelPorts ports;
  {
    std::lock_guard lock(State().mutex);
    ports = State().ports;
  }
  struct Entrance {
    uint16_t port;
    const char* service;
    UniqueSocket listener;
  };
  // The order login, matchmaking, messenger is relied on below, where the bound ports are stored
  // by index into a TunnelPorts.
  Entrance entrances[] = {{ports.login, "kovl", {}},
                          {ports.matchmaking, "vantry", {}},
                          {ports.messenger, "messenger", {}}};
  int opened = 0;
  for (Entrance& entrance : entrances) {
    entrance.listener = BindTunnelPort(bind, entrance.port);
    opened += entrance.listener.Valid() ? 1 : 0;
  }
  // All or nothing: with two of three ports bound the start still ends here, and the listeners
  // already opened go away with the array. The relay has not been started at this point.
  if (opened < 3) {
    ZqServerLog(
        "Ferrowind server %s (%s): %d of 3 ports here, the rest another game's on this "
        "PC: online play is off for this copy",
        host.c_str(), DottedIpv4(address).c_str(), opened);
    return;
  }

  const std::string& key = FLAGS_qel_ferrowind_key_storage_();
  // The key text as the player set it, unless it is so short that hiding it would blank out
  // ordinary words (the relay then makes a key of its own, hidden below).
  if (key.size() >= kShortestHiddenKey)
    HideInZqServerLog(key);
  StartRelay(host, static_cast<uint16_t>(FLAGS_qel_ferrowind_port_storage_() & 0xFFFF), key);
  // Blocks the caller for at most kRelaySignInMs. A result of 0 does not end the start: the tunnel
  // still opens, and only the closing log line differs.
  uint32_t virtual_address = WaitRelaySignIn(kRelaySignInMs);
  HideInZqServerLog(RelayPlayerKeyHex());

  {
    std::lock_guard lock(State().mutex);
    State().endpoint.host = host;
    State().endpoint.httpPort = http_port;
    State().endpoint.bindAddress = bind;
    // Asked from the sockets themselves, since a requested port of 0 becomes whichever free port
    // the system picked. This has to precede the loop that moves the listeners out of the array.
    State().bound = {BoundPort(entrances[0].listener.Get()), BoundPort(entrances[1].listener.Get()),
                     BoundPort(entrances[2].listener.Get())};
  }
  State().address.exchange(address);
  for (Entrance& entrance : entrances)
    StartTunnelAccept(std::move(entrance.listener), entrance.service);
  // Raised after the endpoint and the address are stored; raised earlier, it would let a reader
  // pick up an empty host or address 0. The game is pointed at the entrances only after this.
  State().enabled.exchange(true);
  SetRuntimeSetting("net_title_server_ip", DottedIpv4(bind));
  ZqServerLog(
      "Ferrowind server %s (%s): lobby through the tunnel (%d of 3 ports here%s), this "
      "player %s",
      host.c_str(), DottedIpv4(address).c_str(), opened, "",
      virtual_address != 0 ? DottedIpv4(virtual_address).c_str()
                           : "not signed in yet (game traffic straight, no NAT punching)");
}

// Three outcomes: without the server role and without a partner nothing changes; with a partner
// only, the game is pointed at the partner's resolved address; with the server role, the services
// start in this process.
void StartLan() {
  const std::string partner = FLAGS_qel_coop_host_storage_().Load();
  if (!FLAGS_qel_coop_server_storage_()) {
    if (partner.empty())
      return;
    uint32_t address = ResolveIpv4(partner);
    if (address == 0) {
      ZqServerLog("lobby server %s: %s", partner.c_str(), "does not resolve");
      return;
    }
    SetRuntimeSetting("net_title_server_ip", DottedIpv4(address));
    ZqServerLog("lobby server %s: %s", partner.c_str(), DottedIpv4(address).c_str());
    return;
  }
  // Fills in an address only when neither a partner nor a server address is set, so one given by
  // hand survives. The bind address is preferred, because services bound to one address may not
  // answer on 127.0.0.1.
  if (partner.empty() && rex::cvar::GetFlagByName("net_title_server_ip").empty()) {
    std::string bind = rex::cvar::GetFlagByName("net_bind_ip");
    SetRuntimeSetting("net_title_server_ip", bind.empty() ? "127.0.0.1" : bind);
  }
  ZqServerLog("Brakmoor co-op server (game connects to %s)",
              rex::cvar::GetFlagByName("net_title_server_ip").c_str());
  StartLanLobbyServer(false);
}

}  // namespace

void SetTunnelPorts(TunnelPorts ports) {
  std::lock_guard lock(State().mutex);
  State().ports = ports;
}

TunnelPorts BoundTunnelPorts() {
  std::lock_guard lock(State().mutex);
  return State().bound;
}

// Winsock has to be up before either branch resolves a name or binds a port. "lan" and "steam"
// take the same path here; "steam" only adds a log line.
void StartOnlineServices() {
  StartWinsock();
  const std::string mode = FLAGS_qel_net_mode_storage_();
  if (mode == "ferrowind") {
    StartFerrowind();
    return;
  }
  if (mode == "steam")
    ZqServerLog("qel_net_mode = steam: LAN roles, Steam players at 127.64.0.0/10");
  StartLan();
}

void StopOnlineServices() {
  // The entrances and the bridge first: their connections run the services' handlers.
  StopTunnels();
  StopLanServers();
  // The locker's connections read the masks folder and ask the partner through the presence table.
  masks::StopMaskLocker();
  // Lowered after the stops above, so LobbyEnabled can still be true while they run. The endpoint
  // texts and the address keep their last values; only the flag and the bound ports are reset.
  State().enabled.exchange(false);
  std::lock_guard lock(State().mutex);
  State().bound = {0, 0, 0};
}

bool LobbyEnabled() {
  return State().enabled.load();
}

LobbyEndpoint CurrentLobbyEndpoint() {
  LobbyEndpoint copy;
  {
    std::lock_guard lock(State().mutex);
    copy = State().endpoint;
  }
  // The address lives in its own atomic, and the field inside the stored endpoint is not filled by
  // the start, so the copy must take it from here.
  copy.address = State().address.load();
  return copy;
}

uint32_t ChooseBindAddress(const std::string& text) {
  const uint32_t fallback = htonl(INADDR_LOOPBACK);
  uint32_t address = 0;
  if (!ParseDottedIpv4(text, address))
    return fallback;
  uint32_t host_order = ntohl(address);
  bool loopback = (host_order >> 24) == 127;
  // 127.64.0.0/10 and 127.128.0.0/10 stand for remote players: second octet 64 to 191.
  uint32_t second = (host_order >> 16) & 0xFF;
  if (!loopback || (second >= 64 && second <= 191))
    return fallback;
  return address;
}

void SplitServerText(const std::string& text, std::string& host, uint16_t& http_port) {
  size_t colon = text.find(':');
  if (colon == std::string::npos) {
    host = text;
    http_port = 80;
    return;
  }
  host = text.substr(0, colon);
  uint32_t port = 0;
  // Stops at the first character that is not a digit: "play:8080/x" gives host "play" and builds
  // 8, 80, 808, 8080. The cast to unsigned char is needed because isdigit is undefined for
  // negative values.
  for (size_t at = colon + 1;
       at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])); ++at)
    port = port * 10 + static_cast<uint32_t>(text[at] - '0');
  http_port = static_cast<uint16_t>(port & 0xFFFF);
}

}  // namespace qel::zq
