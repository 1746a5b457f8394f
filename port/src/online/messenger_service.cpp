/*
 * Answers a client with fixed or echoed replies and looks nothing up. The shared accept loop, or
 * the tunnel's calling thread, runs a connection whose base class reads the packets and hands each
 * whole one to OnPacket.
 */
#include "online/messenger_service.h"

#include "online/service_conn.h"

namespace qel::zq {
namespace {

class MessengerConn final : public Conn {
 public:
  explicit MessengerConn(SOCKET socket) : Conn(socket, "MESSENGER") {}

 protected:
  void OnPacket(const ServicePacket& packet) override {
    if (packet.tag == "AUTH") {
      Send("AUTH", 0, {{"TITL", "Brakmoor"}, {"ID", FieldValue(packet.payload, "ID", "1")}}, false);
    } else if (packet.tag != "PING") {
      // Echoes the request's own tag and ID, with "0" standing in for an absent ID.
      Send(packet.tag, 0, {{"ID", FieldValue(packet.payload, "ID", "0")}}, false);
    }
  }
};

}  // namespace

void AcceptMessenger(UniqueSocket listener, std::stop_token stop) {
  AcceptConnections(
      std::move(listener), "MESSENGER", [](SOCKET s) { return std::make_shared<MessengerConn>(s); },
      stop);
}

void RunTunnelledMessenger(UniqueSocket socket, uint32_t client_address, uint32_t local_address,
                           std::string player_key, std::stop_token stop) {
  auto conn = std::make_shared<MessengerConn>(socket.Detach());
  // Must come before Run, which reads the peer address without a lock.
  conn->SetTunnelEnds(client_address, local_address, std::move(player_key));
  conn->Run(stop);
}

}  // namespace qel::zq
