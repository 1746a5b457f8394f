#include "online/sockets.h"

#include <ws2tcpip.h>

#include <algorithm>
#include <cstdio>
#include <mutex>

#include "online/zq_log.h"

namespace qel::zq {

bool StartWinsock() {
  static std::once_flag once;
  static bool started = false;
  std::call_once(once, [] {
    WSADATA data{};
    int result = WSAStartup(MAKEWORD(2, 2), &data);
    started = result == 0;
    if (!started)
      ZqServerLog("ERROR: Windows Sockets 2.2 did not start (error %d)", result);
  });
  return started;
}

bool SendAll(SOCKET socket, std::string_view bytes) {
  while (!bytes.empty()) {
    int chunk = bytes.size() > 0x40000000u ? 0x40000000 : static_cast<int>(bytes.size());
    int sent = send(socket, bytes.data(), chunk, 0);
    if (sent <= 0)
      return false;
    bytes.remove_prefix(static_cast<size_t>(sent));
  }
  return true;
}

bool WaitReadable(SOCKET socket, std::stop_token stop,
                  std::chrono::steady_clock::time_point deadline) {
  using Clock = std::chrono::steady_clock;
  while (!stop.stop_requested()) {
    std::chrono::milliseconds wait = kStopPoll;
    if (deadline != Clock::time_point::max()) {
      const Clock::time_point now = Clock::now();
      if (now >= deadline)
        return false;
      wait = std::min(wait, std::chrono::ceil<std::chrono::milliseconds>(deadline - now));
    }
    WSAPOLLFD entry{};
    entry.fd = socket;
    entry.events = POLLRDNORM;
    const int ready = WSAPoll(&entry, 1, static_cast<INT>(wait.count()));
    if (ready < 0)
      return false;
    if (ready > 0)
      return true;
  }
  return false;
}

void SetNoDelay(SOCKET socket) {
  int one = 1;
  setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one),
             static_cast<int>(sizeof(one)));
}

std::string DottedIpv4(uint32_t address) {
  const auto* b = reinterpret_cast<const unsigned char*>(&address);
  char text[16];
  std::snprintf(text, sizeof(text), "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
  return text;
}

bool ParseDottedIpv4(const std::string& text, uint32_t& address) {
  in_addr parsed{};
  if (inet_pton(AF_INET, text.c_str(), &parsed) != 1)
    return false;
  address = parsed.s_addr;
  return true;
}

namespace {

sockaddr_in Endpoint(uint32_t address, uint16_t port) {
  sockaddr_in endpoint{};
  endpoint.sin_family = AF_INET;
  endpoint.sin_addr.s_addr = address;
  endpoint.sin_port = htons(port);
  return endpoint;
}

}  // namespace

UniqueSocket OpenTcpListener(uint32_t address, uint16_t port, int backlog, int& error) {
  UniqueSocket s(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
  sockaddr_in endpoint = Endpoint(address, port);
  if (!s.Valid() ||
      bind(s.Get(), reinterpret_cast<const sockaddr*>(&endpoint),
           static_cast<int>(sizeof(endpoint))) != 0 ||
      listen(s.Get(), backlog) != 0) {
    error = WSAGetLastError();
    return {};
  }
  error = 0;
  return s;
}

UniqueSocket OpenUdpSocket(uint32_t address, uint16_t port, bool reuse_address, int& error) {
  UniqueSocket s(socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP));
  if (!s.Valid()) {
    error = WSAGetLastError();
    return {};
  }
  if (reuse_address) {
    int one = 1;
    setsockopt(s.Get(), SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&one),
               static_cast<int>(sizeof(one)));
  }
  sockaddr_in endpoint = Endpoint(address, port);
  if (bind(s.Get(), reinterpret_cast<const sockaddr*>(&endpoint),
           static_cast<int>(sizeof(endpoint))) != 0) {
    error = WSAGetLastError();
    return {};
  }
  error = 0;
  return s;
}

uint16_t BoundPort(SOCKET socket) {
  sockaddr_in endpoint{};
  int length = static_cast<int>(sizeof(endpoint));
  if (getsockname(socket, reinterpret_cast<sockaddr*>(&endpoint), &length) != 0)
    return 0;
  return ntohs(endpoint.sin_port);
}

}  // namespace qel::zq
