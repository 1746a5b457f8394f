#include "online/lobby_tunnel.h"

#include <system_error>
#include <thread>
#include <type_traits>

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

// A detached thread; false, with a line, when the system gives none (the arguments it owned are
// then released, which closes their sockets).
template <typename... Args>
bool StartDetached(const char* what, void (*body)(Args...), std::decay_t<Args>... args) {
  try {
    std::thread(body, std::move(args)...).detach();
    return true;
  } catch (const std::system_error& error) {
    ZqServerLog("tunnel: no thread for %s (%s)", what, error.what());
    return false;
  }
}

void AcceptTunnel(UniqueSocket listener, std::string service) {
  for (;;) {
    SOCKET accepted = accept(listener.Get(), nullptr, nullptr);
    if (accepted == INVALID_SOCKET)
      return;
    SetNoDelay(accepted);
    StartDetached<UniqueSocket, const std::string&>("a game connection", RunTunnel,
                                                    UniqueSocket(accepted), service);
  }
}

void PumpThread(SOCKET from, SOCKET to) {
  PumpBytes(from, to);
}

void LobbyRequestThread(UniqueSocket socket) {
  HandleLobbyRequest(std::move(socket));
}

void AcceptLobbyRequests(UniqueSocket listener) {
  for (;;) {
    SOCKET accepted = accept(listener.Get(), nullptr, nullptr);
    if (accepted == INVALID_SOCKET)
      return;
    StartDetached<UniqueSocket>("a lobby request", LobbyRequestThread, UniqueSocket(accepted));
  }
}

}  // namespace

UniqueSocket BindTunnelPort(uint32_t address, uint16_t port) {
  int error = 0;
  return OpenTcpListener(address, port, kEntranceBacklog, error);
}

void StartTunnelAccept(UniqueSocket listener, const std::string& service) {
  StartDetached<UniqueSocket, std::string>("an entrance", AcceptTunnel, std::move(listener),
                                           service);
}

bool OpenTunnelPort(uint16_t port, const std::string& service) {
  UniqueSocket listener = BindTunnelPort(CurrentLobbyEndpoint().bindAddress, port);
  if (!listener.Valid())
    return false;
  StartTunnelAccept(std::move(listener), service);
  return true;
}

std::string TunnelRequest(const std::string& service, const std::string& host,
                          uint32_t local_address, const std::string& key) {
  std::string request = "GET /qel/" + service + " HTTP/1.1\r\nHost: " + host +
                        "\r\nUpgrade: qel-tunnel\r\nConnection: Upgrade\r\nX-QEL-Local: " +
                        DottedIpv4(local_address) + "\r\n";
  if (!key.empty())
    request += "X-QEL-Key: " + key + "\r\n";
  return request + "\r\n";
}

void RunTunnel(UniqueSocket game, const std::string& service) {
  LobbyEndpoint endpoint = CurrentLobbyEndpoint();
  std::string head, rest;
  UniqueSocket lobby = ConnectLobbyServer(
      TunnelRequest(service, endpoint.host, endpoint.bindAddress, RelayPlayerKeyHex()), head, rest);
  if (!lobby.Valid() || head.find(" 101 ") == std::string::npos) {
    std::string answer = lobby.Valid() ? head.substr(0, head.find("\r\n")) : "nothing";
    ZqServerLog("tunnel %s: %s answered %s", service.c_str(), endpoint.host.c_str(),
                answer.c_str());
    return;
  }
  SetReceiveTimeout(lobby.Get(), 0);
  SetNoDelay(lobby.Get());
  ZqServerLog("tunnel %s open", service.c_str());
  if (!rest.empty())
    SendAll(game.Get(), rest);
  std::thread copier;
  try {
    copier = std::thread(PumpThread, game.Get(), lobby.Get());
  } catch (const std::system_error& error) {
    ZqServerLog("tunnel %s: no copy thread (%s)", service.c_str(), error.what());
    return;
  }
  PumpBytes(lobby.Get(), game.Get());
  copier.join();
  lobby.Reset();
  game.Reset();
  ZqServerLog("tunnel %s closed", service.c_str());
}

void PumpBytes(SOCKET from, SOCKET to) {
  char chunk[kPumpChunk];
  for (;;) {
    int got = recv(from, chunk, static_cast<int>(sizeof(chunk)), 0);
    if (got <= 0)
      break;
    if (!SendAll(to, std::string_view(chunk, static_cast<size_t>(got))))
      break;
  }
  shutdown(from, SD_BOTH);
  shutdown(to, SD_BOTH);
}

bool StartTunnelServer(uint16_t port) {
  StartWinsock();
  int error = 0;
  UniqueSocket listener = OpenTcpListener(htonl(INADDR_LOOPBACK), port, kBridgeBacklog, error);
  if (!listener.Valid()) {
    ZqServerLog("ERROR: cannot listen on 127.0.0.1:%u for the tunnel (error %d)",
                static_cast<unsigned>(port), error);
    return false;
  }
  ZqServerLog("tunnel bridge on 127.0.0.1:%u (nginx: /qel/)", static_cast<unsigned>(port));
  return StartDetached<UniqueSocket>("the tunnel bridge", AcceptLobbyRequests, std::move(listener));
}

}  // namespace qel::zq
