// A client of the mask locker for tests: one raw request over loopback, the whole answer read
// until the locker closes, split into its status, head and body.
#pragma once

#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstdint>
#include <string>

#include "online/lobby_client.h"
#include "online/sockets.h"

namespace qel::masks::testing {

struct LockerReply {
  bool answered = false;  // the connection gave at least a head
  int status = 0;
  std::string head;
  std::string body;
};

inline zq::UniqueSocket ConnectLocker(uint16_t port) {
  zq::StartWinsock();
  zq::UniqueSocket s(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(port);
  if (!s.Valid() ||
      connect(s.Get(), reinterpret_cast<const sockaddr*>(&to), static_cast<int>(sizeof(to))) != 0)
    return {};
  zq::SetReceiveTimeout(s.Get(), 60000);
  return s;
}

inline LockerReply ReadLockerReply(SOCKET s) {
  std::string all;
  char piece[65536];
  for (;;) {
    const int got = recv(s, piece, static_cast<int>(sizeof(piece)), 0);
    if (got <= 0)
      break;
    all.append(piece, static_cast<size_t>(got));
  }
  LockerReply reply;
  const size_t blank = all.find("\r\n\r\n");
  if (blank == std::string::npos)
    return reply;
  reply.answered = true;
  reply.head = all.substr(0, blank + 4);
  reply.body = all.substr(blank + 4);
  if (reply.head.size() > 12)
    reply.status = std::atoi(reply.head.c_str() + 9);
  return reply;
}

inline LockerReply AskLocker(uint16_t port, const std::string& request) {
  zq::UniqueSocket s = ConnectLocker(port);
  if (!s.Valid())
    return {};
  zq::SendAll(s.Get(), request);
  return ReadLockerReply(s.Get());
}

// "GET " target " HTTP/1.0" and a blank line, as the game asks.
inline LockerReply GetLocker(uint16_t port, const std::string& target) {
  return AskLocker(port, "GET " + target + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n");
}

}  // namespace qel::masks::testing
