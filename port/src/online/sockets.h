// What the services need of Windows Sockets beyond the calls themselves: the one start of
// Winsock 2.2, an owning socket handle, whole sends, and the dotted text of an address.
#pragma once

#include <winsock2.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>

#include "base/owned_threads.h"

namespace qel::zq {

// WSAStartup(2.2) once per process; false (with a log line) when Winsock is not there.
bool StartWinsock();

// A socket closed when the holder goes away.
class UniqueSocket {
 public:
  UniqueSocket() = default;
  explicit UniqueSocket(SOCKET socket) : socket_(socket) {}
  ~UniqueSocket() { Reset(); }
  UniqueSocket(UniqueSocket&& other) noexcept : socket_(other.Detach()) {}
  UniqueSocket& operator=(UniqueSocket&& other) noexcept {
    if (this != &other) {
      Reset();
      socket_ = other.Detach();
    }
    return *this;
  }
  UniqueSocket(const UniqueSocket&) = delete;
  UniqueSocket& operator=(const UniqueSocket&) = delete;

  SOCKET Get() const { return socket_; }
  bool Valid() const { return socket_ != INVALID_SOCKET; }
  SOCKET Detach() {
    SOCKET s = socket_;
    socket_ = INVALID_SOCKET;
    return s;
  }
  void Reset() {
    if (socket_ != INVALID_SOCKET)
      closesocket(socket_);
    socket_ = INVALID_SOCKET;
  }

 private:
  SOCKET socket_ = INVALID_SOCKET;
};

// Sends all bytes, repeating with the rest; false when a send gives 0 or less.
bool SendAll(SOCKET socket, std::string_view bytes);

// TCP_NODELAY on.
void SetNoDelay(SOCKET socket);

// How often a wait for a socket looks at its thread's stop token.
inline constexpr std::chrono::milliseconds kStopPoll{200};

// Waits until the socket has bytes or an end to read, or a connection to accept, looking at the
// stop token every kStopPoll; false when a stop was asked, the deadline passed or the wait failed.
bool WaitReadable(
    SOCKET socket, std::stop_token stop,
    std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max());

// Runs `body(socket, stop)` on a thread of the group; false when there is none (the socket is
// then closed).
template <typename Body>
bool StartWithSocket(threads::Group& group, const char* what, UniqueSocket socket, Body body) {
  // The thread's body is copyable; the socket goes to `body` from a shared holder.
  auto held = std::make_shared<UniqueSocket>(std::move(socket));
  return threads::Start(group, what,
                        [held, body](std::stop_token stop) { body(std::move(*held), stop); });
}

// An IPv4 address in network order as "a.b.c.d".
std::string DottedIpv4(uint32_t address);

// A dotted IPv4 text ("a.b.c.d") as an address in network order; false for any other text.
bool ParseDottedIpv4(const std::string& text, uint32_t& address);

// A TCP (stream) or UDP listening/bound socket on address:port (network order address, host
// order port; port 0 takes a free one). Empty on failure, error then holds the Winsock error.
UniqueSocket OpenTcpListener(uint32_t address, uint16_t port, int backlog, int& error);
UniqueSocket OpenUdpSocket(uint32_t address, uint16_t port, bool reuse_address, int& error);

// The local port a socket is bound to (host order), 0 when unknown.
uint16_t BoundPort(SOCKET socket);

}  // namespace qel::zq
