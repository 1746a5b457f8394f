#include "online/lan_servers.h"

#include <cstring>
#include <string>

#include "base/owned_threads.h"
#include "base/port_taken.h"
#include "online/kovl_service.h"
#include "online/local_addresses.h"
#include "online/matchmaking_service.h"
#include "online/messenger_service.h"
#include "online/service_conn.h"
#include "online/sockets.h"
#include "online/zq_log.h"

namespace qel::zq {
namespace {

// Deep enough that a burst of connections, which the accept loop refuses beyond the port's
// places, does not fill the queue: a full queue drops the next player's connection attempt, which
// then waits for its retry (a second or more).
constexpr int kListenBacklog = 256;
constexpr size_t kDiscoveryBytes = 16;

// The accept loops and the discovery responder.
threads::Group lan_threads;

using SocketLoop = void (*)(UniqueSocket, std::stop_token);

uint32_t WordAt(const unsigned char* datagram, size_t offset) {
  uint32_t word;
  std::memcpy(&word, datagram + offset, sizeof(word));
  return ntohl(word);
}

void LanDiscoveryResponder(UniqueSocket udp, std::stop_token stop) {
  for (;;) {
    if (!WaitReadable(udp.Get(), stop)) {
      if (!stop.stop_requested())
        ZqServerLog("LAN discovery stopped (error %d)", WSAGetLastError());
      return;
    }
    unsigned char datagram[kDiscoveryBytes] = {};
    sockaddr_in sender{};
    int sender_length = static_cast<int>(sizeof(sender));
    int got =
        recvfrom(udp.Get(), reinterpret_cast<char*>(datagram), static_cast<int>(sizeof(datagram)),
                 0, reinterpret_cast<sockaddr*>(&sender), &sender_length);
    if (got < 0) {
      int error = WSAGetLastError();
      // A longer datagram, or the echo of an earlier answer to a closed port.
      if (error == WSAEMSGSIZE || error == WSAECONNRESET)
        continue;
      ZqServerLog("LAN discovery stopped (error %d)", error);
      return;
    }
    if (static_cast<size_t>(got) != kDiscoveryBytes || std::memcmp(datagram, "QELD", 4) != 0 ||
        WordAt(datagram, 4) != 1 || WordAt(datagram, 8) != 1)
      continue;
    const uint32_t answer = htonl(2);
    std::memcpy(datagram + 8, &answer, sizeof(answer));
    sendto(udp.Get(), reinterpret_cast<const char*>(datagram), static_cast<int>(sizeof(datagram)),
           0, reinterpret_cast<const sockaddr*>(&sender), sender_length);
    ZqServerLog("LAN discovery query from %s", DottedIpv4(sender.sin_addr.s_addr).c_str());
  }
}

// One listener and its accept thread; the bound port, or 0 when it could not be opened.
uint16_t Listen(uint32_t address, uint16_t port, SocketLoop accept_loop) {
  int error = 0;
  UniqueSocket listener = OpenTcpListener(address, port, kListenBacklog, error);
  if (!listener.Valid()) {
    ZqServerLog("ERROR: cannot listen on TCP %u (error %d) - is another server running?",
                static_cast<unsigned>(port), error);
    if (error == WSAEADDRINUSE)
      logs::ReportPortTaken("TCP " + std::to_string(port), "this copy runs no online services");
    return 0;
  }
  uint16_t bound = BoundPort(listener.Get());
  if (!StartWithSocket(lan_threads, "an accept loop", std::move(listener), accept_loop))
    return 0;
  ZqServerLog("listening on TCP %u", static_cast<unsigned>(bound));
  return bound;
}

}  // namespace

bool StartLanLobbyServer(bool echo) {
  return StartLanServers(LanServerConfig{}, echo, nullptr);
}

bool StartLanServers(const LanServerConfig& config, bool echo, LanServerPorts* bound) {
  SetZqServerLogEcho(echo);
  StartWinsock();
  for (const LocalAddress& local : ListLocalAddresses()) {
    ZqServerLog("this computer: %s (%s)%s", local.address.c_str(), local.adapter.c_str(),
                local.vpn ? "  <- Radmin VPN" : "");
  }
  LanServerPorts ports;
  ports.login = Listen(config.bindAddress, config.loginPort, AcceptKovl);
  ports.matchmaking = Listen(config.bindAddress, config.matchmakingPort, AcceptVantry);
  ports.messenger = Listen(config.bindAddress, config.messengerPort, AcceptMessenger);
  if (bound != nullptr)
    *bound = ports;
  if (ports.messenger == 0 || ports.login == 0 || ports.matchmaking == 0)
    return false;

  int error = 0;
  UniqueSocket udp = OpenUdpSocket(config.bindAddress, config.discoveryPort, true, error);
  if (!udp.Valid()) {
    ZqServerLog("ERROR: cannot bind UDP %u for LAN discovery (error %d)",
                static_cast<unsigned>(config.discoveryPort), error);
    if (error == WSAEADDRINUSE) {
      logs::ReportPortTaken("UDP " + std::to_string(config.discoveryPort),
                            "this copy does not answer LAN discovery");
    }
    return true;
  }
  ports.discovery = BoundPort(udp.Get());
  if (bound != nullptr)
    *bound = ports;
  if (!StartWithSocket(lan_threads, "the LAN discovery responder", std::move(udp),
                       LanDiscoveryResponder)) {
    ports.discovery = 0;
    if (bound != nullptr)
      *bound = ports;
    return true;
  }
  ZqServerLog("LAN discovery responder on UDP %u", static_cast<unsigned>(ports.discovery));
  return true;
}

void StopLanServers() {
  // The accept loops first, so that no connection is accepted after its group stopped.
  threads::Stop(lan_threads);
  StopServiceConnections();
}

}  // namespace qel::zq
