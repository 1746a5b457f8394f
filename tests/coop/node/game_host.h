// A game hosted as the game itself does it: the emulated services on the node's address, a
// login, and a game created and entered with its console address, so that the node's own
// services name this player as its host. For the node programs of the co-op tests.
#pragma once

#include <winsock2.h>
#include <ws2tcpip.h>

#include <string>

#include "online/lan_servers.h"
#include "online/matchmaking_service.h"
#include "online/service_framing.h"
#include "online/sockets.h"
#include "online/zq_fields.h"

namespace qel::test {

inline uint32_t Ip(const std::string& dotted) {
  uint32_t address = 0;
  qel::zq::ParseDottedIpv4(dotted, address);
  return address;
}

// A client of the emulated services from the host's own address, as the game connects.
class GameClient {
 public:
  bool Connect(uint32_t from, uint32_t to, uint16_t port) {
    socket_ = qel::zq::UniqueSocket(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = from;
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_addr.s_addr = to;
    remote.sin_port = htons(port);
    return socket_.Valid() &&
           bind(socket_.Get(), reinterpret_cast<const sockaddr*>(&local),
                static_cast<int>(sizeof(local))) == 0 &&
           connect(socket_.Get(), reinterpret_cast<const sockaddr*>(&remote),
                   static_cast<int>(sizeof(remote))) == 0;
  }
  qel::zq::ServicePacket Ask(const std::string& tag, const qel::zq::KeyValueList& pairs) {
    qel::zq::SendAll(socket_.Get(), qel::zq::BuildPacket(tag, 0, pairs));
    return Next();
  }
  qel::zq::ServicePacket Next() {
    qel::zq::ServicePacket packet;
    for (;;) {
      uint32_t length = 0;
      if (qel::zq::NextPacket(reader_, packet, length) == qel::zq::FrameStatus::kPacket)
        return packet;
      char chunk[16384];
      int got = recv(socket_.Get(), chunk, static_cast<int>(sizeof(chunk)), 0);
      if (got <= 0)
        return {};
      qel::zq::AppendBytes(reader_, chunk, static_cast<size_t>(got));
    }
  }

 private:
  qel::zq::UniqueSocket socket_;
  qel::zq::FrameReader reader_;
};

// The connections stay open for the node's life: the host's game lasts as long as they do.
inline bool HostAGame(const std::string& address, const std::string& name) {
  static GameClient& login_client = *new GameClient;
  static GameClient& game_client = *new GameClient;
  qel::zq::LanServerConfig config;
  config.bindAddress = Ip(address);
  config.loginPort = config.matchmakingPort = config.messengerPort = config.discoveryPort = 0;
  qel::zq::LanServerPorts ports;
  if (!qel::zq::StartLanServers(config, false, &ports))
    return false;
  if (!login_client.Connect(Ip(address), Ip(address), ports.login))
    return false;
  qel::zq::ServicePacket login =
      login_client.Ask("acct", {{"TXN", "NuXBL360Login"}, {"gamertag", name}, {"xuid", "4242"}});
  const std::string key = qel::zq::FieldValue(login.payload, "lkey", "");
  if (!game_client.Connect(Ip(address), Ip(address), ports.matchmaking))
    return false;
  game_client.Ask("USER", {{"TID", "1"}, {"LKEY", key}, {"NAME", name}});
  game_client.Ask("CGAM", {{"TID", "2"}, {"XB360SESS", "81985529216486895"}, {"MAX-PLAYERS", "2"}});
  game_client.Ask("EGAM",
                  {{"TID", "4"}, {"R-XNADDR", qel::zq::Base64Encode(std::string(36, '\x05'))}});
  qel::zq::ServicePacket own_ask = game_client.Next();
  game_client.Ask("EGRS", {{"TID", "4"}, {"PID", qel::zq::FieldValue(own_ask.payload, "PID", "")}});
  qel::zq::HostedGame game;
  return qel::zq::FindHostedGame(name, game);
}

}  // namespace qel::test
