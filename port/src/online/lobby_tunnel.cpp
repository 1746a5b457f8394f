/*
 * Moves bytes between local sockets and the lobby, with an accept loop per listener and a thread
 * for each accepted connection, kept in one thread group. An entrance's connection sends an
 * upgrade request to the lobby, waits for a 101 answer and is then copied both ways, one direction
 * on its own thread and the other on a helper thread. The bridge's connections go to the lobby's
 * request handler instead. Sockets are handed from thread to thread by move, and StopTunnels ends
 * the whole group.
 */
#include "online/lobby_tunnel.h"

#include <chrono>

#include "base/owned_threads.h"
#include "online/lobby_client.h"
#include "online/lobby_requests.h"
#include "online/online_mode.h"
#include "online/relay_link.h"
#include "online/zq_log.h"

namespace qel::zq {
namespace {

constexpr int kEntranceBacklog = 16;
constexpr int kBridgeBacklog = 64;
constexpr int kPumpChunk = 16384;

// The entrances' and the bridge's accept loops, the game connections they carry and the lobby
// requests the bridge answers.
threads::Group tunnel_threads;

// Runs `body` with the socket on a thread of the group; false, with a line, when there is none
// (the socket is then closed).
template <typename Body>
bool StartTunnelThread(const char* what, UniqueSocket socket, Body body) {
  if (zq::StartWithSocket(tunnel_threads, what, std::move(socket), std::move(body)))
    return true;
  ZqServerLog("tunnel: no thread for %s", what);
  return false;
}

// `service` refers to the copy held by the entrance's thread. Each connection copies it again, as
// a connection can outlive this loop.
void AcceptTunnel(UniqueSocket listener, const std::string& service, std::stop_token stop) {
  while (WaitReadable(listener.Get(), stop)) {
    SOCKET accepted = accept(listener.Get(), nullptr, nullptr);
    if (accepted == INVALID_SOCKET)
      return;
    SetNoDelay(accepted);
    // The result is not needed: a failed start has closed this connection, and the loop goes on to
    // the next one.
    StartTunnelThread("a game connection", UniqueSocket(accepted),
                      [service](UniqueSocket game, std::stop_token game_stop) {
                        RunTunnel(std::move(game), service, game_stop);
                      });
  }
}

void AcceptLobbyRequests(UniqueSocket listener, std::stop_token stop) {
  while (WaitReadable(listener.Get(), stop)) {
    SOCKET accepted = accept(listener.Get(), nullptr, nullptr);
    if (accepted == INVALID_SOCKET)
      return;
    StartTunnelThread("a lobby request", UniqueSocket(accepted),
                      [](UniqueSocket socket, std::stop_token request_stop) {
                        HandleLobbyRequest(std::move(socket), request_stop);
                      });
  }
}

}  // namespace

UniqueSocket BindTunnelPort(uint32_t address, uint16_t port) {
  int error = 0;
  return OpenTcpListener(address, port, kEntranceBacklog, error);
}

void StartTunnelAccept(UniqueSocket listener, const std::string& service) {
  StartTunnelThread("an entrance", std::move(listener),
                    [service](UniqueSocket entrance, std::stop_token stop) {
                      AcceptTunnel(std::move(entrance), service, stop);
                    });
}

bool OpenTunnelPort(uint16_t port, const std::string& service) {
  UniqueSocket listener = BindTunnelPort(CurrentLobbyEndpoint().bindAddress, port);
  if (!listener.Valid())
    return false;
  StartTunnelAccept(std::move(listener), service);
  return true;
}

// The address is in network order. Service "vantry" begins the request with "GET /qel/vantry
// HTTP/1.1".
std::string TunnelRequest(const std::string& service, const std::string& host,
                          uint32_t local_address, const std::string& key) {
  std::string request = "GET /qel/" + service + " HTTP/1.1\r\nHost: " + host +
                        "\r\nUpgrade: qel-tunnel\r\nConnection: Upgrade\r\nX-QEL-Local: " +
                        DottedIpv4(local_address) + "\r\n";
  if (!key.empty())
    request += "X-QEL-Key: " + key + "\r\n";
  // This blank line ends the head, so it has to follow the optional key line.
  return request + "\r\n";
}

void RunTunnel(UniqueSocket game, const std::string& service, std::stop_token stop) {
  // Read once, so that the request and the log lines name the same lobby.
  LobbyEndpoint endpoint = CurrentLobbyEndpoint();
  std::string head, rest;
  UniqueSocket lobby = ConnectLobbyServer(
      TunnelRequest(service, endpoint.host, endpoint.bindAddress, RelayPlayerKeyHex()), head, rest,
      std::chrono::steady_clock::now() + kLobbyQueryDeadline, stop);
  if (!lobby.Valid() && stop.stop_requested()) {
    ZqServerLog("tunnel %s: stopped before %s answered", service.c_str(), endpoint.host.c_str());
    return;
  }
  if (!lobby.Valid() || head.find(" 101 ") == std::string::npos) {
    // Only the status line is logged, such as "HTTP/1.1 502 Bad Gateway"; without a line break the
    // whole head is taken.
    std::string answer = lobby.Valid() ? head.substr(0, head.find("\r\n")) : "nothing";
    ZqServerLog("tunnel %s: %s answered %s", service.c_str(), endpoint.host.c_str(),
                answer.c_str());
    return;
  }
  // Zero means no time limit in Winsock; an idle game connection must not be cut off.
  SetReceiveTimeout(lobby.Get(), 0);
  SetNoDelay(lobby.Get());
  ZqServerLog("tunnel %s open", service.c_str());
  // Bytes that arrived right behind the lobby's head were already received with it. They go out
  // before the copying starts, or the game would lose the start of the stream.
  if (!rest.empty())
    SendAll(game.Get(), rest);
  // The copy from the game to the lobby; it ends when this side's copy shuts both sockets down.
  threads::Group copier;
  // The copy thread borrows plain handles while this function keeps ownership. They stay valid
  // because the thread is stopped before the sockets are reset; closing first could let Windows
  // give the same handle to another connection.
  const SOCKET from_game = game.Get(), to_lobby = lobby.Get();
  if (!threads::Start(copier, "a tunnel copy", [from_game, to_lobby](std::stop_token copy_stop) {
        PumpBytes(from_game, to_lobby, copy_stop);
      })) {
    ZqServerLog("tunnel %s: no copy thread", service.c_str());
    return;
  }
  // Whichever direction ends first shuts both sockets down, which wakes the other one, so the
  // tunnel never stays half open.
  PumpBytes(lobby.Get(), game.Get(), stop);
  threads::Stop(copier);
  lobby.Reset();
  game.Reset();
  ZqServerLog("tunnel %s closed", service.c_str());
}

void PumpBytes(SOCKET from, SOCKET to, std::stop_token stop) {
  char chunk[kPumpChunk];
  while (WaitReadable(from, stop)) {
    int got = recv(from, chunk, static_cast<int>(sizeof(chunk)), 0);
    // Zero is an orderly close by the peer and a negative value an error; both end the copy.
    if (got <= 0)
      break;
    if (!SendAll(to, std::string_view(chunk, static_cast<size_t>(got))))
      break;
  }
  // Shut down but not closed: the handles belong to the caller, and the opposite copy may still be
  // using them.
  shutdown(from, SD_BOTH);
  shutdown(to, SD_BOTH);
}

bool StartTunnelServer(uint16_t port) {
  StartWinsock();
  int error = 0;
  // Bound to loopback, so connections come from this computer, where the web server runs.
  UniqueSocket listener = OpenTcpListener(htonl(INADDR_LOOPBACK), port, kBridgeBacklog, error);
  if (!listener.Valid()) {
    ZqServerLog("ERROR: cannot listen on 127.0.0.1:%u for the tunnel (error %d)",
                static_cast<unsigned>(port), error);
    return false;
  }
  ZqServerLog("tunnel bridge on 127.0.0.1:%u (nginx: /qel/)", static_cast<unsigned>(port));
  return StartTunnelThread("the tunnel bridge", std::move(listener), AcceptLobbyRequests);
}

void StopTunnels() {
  threads::Stop(tunnel_threads);
}

}  // namespace qel::zq
