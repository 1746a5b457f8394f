// The Ferrowind server's UDP half for tests: it answers a hello with a welcome (127.128.0.1,
// .2 ... one per player key, kept for the process), a peer query about a signed-in player with
// that player's information (and tells the player asked about of the asker), forwards data to
// be relayed to the receiver's public end with the sender's virtual address, and drops the rest.
// It counts datagrams per kind and relayed ones per pair, and can withhold welcomes or peer
// information and drop relayed data. It logs nothing, keys least of all.
#pragma once

#include <winsock2.h>
#include <ws2tcpip.h>

#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "coop/relay_datagrams.h"
#include "online/sockets.h"

namespace qel::relay::testing {

class RelayStandIn {
 public:
  struct Player {
    uint32_t virtual_address = 0;
    RelayEnd public_end;
    std::vector<RelayEnd> lan_ends;
  };

  // Never destroyed while its thread runs: callers keep it for the process's life. Empty when
  // the port cannot be bound.
  static RelayStandIn* Start(uint32_t address, uint16_t port) {
    zq::StartWinsock();
    int error = 0;
    zq::UniqueSocket socket = zq::OpenUdpSocket(address, port, false, error);
    if (!socket.Valid())
      return nullptr;
    auto* server = new RelayStandIn;
    server->socket_ = std::move(socket);
    server->port_ = zq::BoundPort(server->socket_.Get());
    std::thread([server] { server->Loop(); }).detach();
    return server;
  }

  uint16_t Port() const { return port_; }

  // Switches.
  std::atomic<bool> withhold_welcome{false};
  std::atomic<bool> withhold_peer_info{false};
  // Every n-th datagram to be relayed is dropped (0: none, 1: all).
  std::atomic<uint32_t> drop_relay_every{0};

  uint64_t Count(const std::string& magic) {
    std::lock_guard lock(mutex_);
    return counts_[magic];
  }
  // Datagrams relayed from one virtual address to another.
  uint64_t Relayed(uint32_t from, uint32_t to) {
    std::lock_guard lock(mutex_);
    return pairs_[{from, to}];
  }
  // "FRWH=n FRWC=n ..." and "a>b=n" per relayed pair.
  std::string Counts() {
    std::lock_guard lock(mutex_);
    std::string text;
    for (const auto& [magic, n] : counts_)
      text += (text.empty() ? "" : " ") + magic + "=" + std::to_string(n);
    for (const auto& [pair, n] : pairs_)
      text += " " + zq::DottedIpv4(pair.first) + ">" + zq::DottedIpv4(pair.second) + "=" +
              std::to_string(n);
    return text;
  }
  std::vector<Player> Players() {
    std::lock_guard lock(mutex_);
    std::vector<Player> players;
    for (const auto& [key, player] : players_)
      players.push_back(player);
    return players;
  }

 private:
  void Send(RelayEnd to, const std::string& bytes) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = to.address;
    address.sin_port = htons(to.port);
    sendto(socket_.Get(), bytes.data(), static_cast<int>(bytes.size()), 0,
           reinterpret_cast<const sockaddr*>(&address), static_cast<int>(sizeof(address)));
  }

  // The player whose last hello came from the end.
  const Player* ByEnd(RelayEnd end) const {
    for (const auto& [key, player] : players_) {
      if (player.public_end == end)
        return &player;
    }
    return nullptr;
  }
  const Player* ByAddress(uint32_t address) const {
    for (const auto& [key, player] : players_) {
      if (player.virtual_address == address)
        return &player;
    }
    return nullptr;
  }

  void Loop() {
    std::vector<char> buffer(65536);
    for (;;) {
      sockaddr_in from{};
      int length = static_cast<int>(sizeof(from));
      const int got = recvfrom(socket_.Get(), buffer.data(), static_cast<int>(buffer.size()), 0,
                               reinterpret_cast<sockaddr*>(&from), &length);
      if (got < 0) {
        if (WSAGetLastError() == WSAENOTSOCK)
          return;
        continue;
      }
      Handle({from.sin_addr.s_addr, ntohs(from.sin_port)},
             std::string_view(buffer.data(), static_cast<size_t>(got)));
    }
  }

  void Handle(RelayEnd from, std::string_view datagram) {
    std::vector<std::pair<RelayEnd, std::string>> out;
    {
      std::lock_guard lock(mutex_);
      if (KindOf(datagram) != RelayKind::kNone)
        ++counts_[std::string(datagram.substr(0, 4))];
      switch (KindOf(datagram)) {
        case RelayKind::kHello: {
          Hello hello;
          if (!ParseHello(datagram, hello))
            return;
          const std::string key(reinterpret_cast<const char*>(hello.key.data()), hello.key.size());
          Player& player = players_[key];
          if (player.virtual_address == 0)
            player.virtual_address = htonl(0x7F800000u + static_cast<uint32_t>(players_.size()));
          player.public_end = from;
          player.lan_ends = hello.lan_ends;
          if (!withhold_welcome)
            out.emplace_back(from, BuildWelcome({player.virtual_address, from}));
          break;
        }
        case RelayKind::kPeerQuery: {
          uint32_t asked = 0;
          const Player* asker = ByEnd(from);
          if (!ParsePeerQuery(datagram, asked) || asker == nullptr || withhold_peer_info)
            return;
          const Player* target = ByAddress(asked);
          if (target == nullptr || target == asker)
            return;
          out.emplace_back(
              from, BuildPeerInfo(target->virtual_address, target->public_end, target->lan_ends));
          out.emplace_back(target->public_end, BuildPeerInfo(asker->virtual_address,
                                                             asker->public_end, asker->lan_ends));
          break;
        }
        case RelayKind::kRelayData: {
          Data data;
          const Player* sender = ByEnd(from);
          if (!ParseData(datagram, data) || sender == nullptr)
            return;
          const Player* receiver = ByAddress(data.virtual_address);
          if (receiver == nullptr)
            return;
          const uint32_t every = drop_relay_every;
          if (every != 0 && ++relay_seen_ % every == 0)
            return;
          ++pairs_[{sender->virtual_address, receiver->virtual_address}];
          std::string relayed(datagram);
          relayed[3] = 'r';
          std::memcpy(relayed.data() + 4, &sender->virtual_address, 4);
          out.emplace_back(receiver->public_end, std::move(relayed));
          break;
        }
        default:
          return;
      }
    }
    for (const auto& [to, bytes] : out)
      Send(to, bytes);
  }

  zq::UniqueSocket socket_;
  uint16_t port_ = 0;
  std::mutex mutex_;
  std::map<std::string, Player> players_;  // by player key
  std::map<std::string, uint64_t> counts_;
  std::map<std::pair<uint32_t, uint32_t>, uint64_t> pairs_;
  uint64_t relay_seen_ = 0;
};

}  // namespace qel::relay::testing
