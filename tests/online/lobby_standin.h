// The Ferrowind lobby for tests, on a loopback port of its own: the lobby's own request handling
// (room list, a player's game, tunnels into this process's services) plus the player search,
// which it answers from a table the test fills. A test may put its own answer in front of all
// that, to play a hostile lobby.
#pragma once

#include <winsock2.h>
#include <ws2tcpip.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "online/lobby_client.h"
#include "online/lobby_requests.h"
#include "online/sockets.h"

namespace qel::zq::testing {

class LobbyStandIn {
 public:
  // Answers a request itself (true) or leaves it to the lobby (false).
  using Override = std::function<bool(SOCKET, const std::string& head)>;

  // Never destroyed while its threads may run: tests keep it for the process's life.
  static LobbyStandIn& Start(uint32_t address = htonl(INADDR_LOOPBACK), uint16_t port = 0) {
    auto* lobby = new LobbyStandIn;
    StartWinsock();
    int error = 0;
    lobby->listener_ = OpenTcpListener(address, port, 64, error);
    lobby->port_ = BoundPort(lobby->listener_.Get());
    std::thread([lobby] { lobby->AcceptLoop(); }).detach();
    return *lobby;
  }

  uint16_t Port() const { return port_; }
  void SetPlayer(const std::string& name, const std::string& answer) {
    std::lock_guard lock(mutex_);
    players_[name] = answer;
  }
  void SetOverride(Override answer) {
    std::lock_guard lock(mutex_);
    override_ = std::move(answer);
  }
  std::vector<std::string> Heads() {
    std::lock_guard lock(mutex_);
    return heads_;
  }

 private:
  void AcceptLoop() {
    for (;;) {
      SOCKET accepted = accept(listener_.Get(), nullptr, nullptr);
      if (accepted == INVALID_SOCKET)
        return;
      std::thread([this, accepted] { Serve(UniqueSocket(accepted)); }).detach();
    }
  }

  void Serve(UniqueSocket socket) {
    SetReceiveTimeout(socket.Get(), 10000);
    std::string head, rest;
    if (!ReadHttpHead(socket.Get(), head, rest))
      return;
    Override answer;
    {
      std::lock_guard lock(mutex_);
      heads_.push_back(head);
      answer = override_;
    }
    if (answer && answer(socket.Get(), head))
      return;
    static const std::string kFind = "/qel/find?name=";
    std::string target = RequestTarget(head);
    if (target.compare(0, kFind.size(), kFind) == 0) {
      std::string name = QueryDecode(target.substr(kFind.size()));
      std::string body = "unknown";
      {
        std::lock_guard lock(mutex_);
        auto found = players_.find(name);
        if (found != players_.end())
          body = found->second;
      }
      SendHttpText(socket.Get(), body);
      return;
    }
    AnswerLobbyRequest(std::move(socket), head, rest);
  }

  UniqueSocket listener_;
  uint16_t port_ = 0;
  std::mutex mutex_;
  std::map<std::string, std::string> players_;
  Override override_;
  std::vector<std::string> heads_;
};

}  // namespace qel::zq::testing
