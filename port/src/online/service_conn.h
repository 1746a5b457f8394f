// One connection of an emulated service: the receive loop that cuts the byte stream into
// packets and hands them to the service, the sender that any thread may call, the 30 s tick, and
// the accept loop that serves each accepted socket on a thread of its own, which the
// connections' stop ends and joins. Every service derives its connection class from Conn.
#pragma once

#include <winsock2.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>

#include "online/service_framing.h"
#include "online/sockets.h"

namespace qel::zq {

// The services' UTC time (the system clock, or a test's; see online/service_conn_seam.h).
std::time_t ServiceUtcNow();

// The most connections one listening port serves at once; the next is closed at accept.
inline constexpr int kMaxConnectionsPerPort = 32;
// The most of those places that connections from one peer address hold at once; connections
// from this computer's own address (the host's own game) are not counted against it.
inline constexpr int kMaxConnectionsPerAddress = 8;

class Conn : public std::enable_shared_from_this<Conn> {
 public:
  Conn(SOCKET socket, const char* service_tag);
  virtual ~Conn() = default;
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;

  // The receive loop, on the calling thread, until the peer closes, a receive or wait fails, the
  // peer breaks the framing or a stop is asked.
  void Run(std::stop_token stop = {});
  // One whole packet under the send mutex; logged unless quiet. Any thread. A packet longer than
  // the framing's limit is not sent (the peer would drop the connection), with a log line.
  void Send(std::string_view tag, uint32_t type, const KeyValueList& payload, bool quiet);

  bool Closed() const { return closed_.load(); }
  const char* ServiceTag() const { return service_tag_; }
  uint32_t PeerAddress() const { return peer_address_; }    // network order, 0 when unknown
  uint32_t LocalAddress() const { return local_address_; }  // network order, 0 when unknown
  uint16_t PeerPort() const { return peer_port_; }
  std::string UserName() const;
  bool Tunnelled() const { return tunnelled_; }
  std::string PlayerKey() const;

  // A connection carried through the lobby's tunnel: the client's address as the lobby saw it,
  // the loopback address the client's game listens on, and the client's player key. Before Run.
  void SetTunnelEnds(uint32_t client_address, uint32_t local_address, std::string player_key);

 protected:
  virtual void OnPacket(const ServicePacket& packet) = 0;
  virtual void OnTick() {}
  virtual void OnClose() {}
  void SetUserName(std::string name);

 private:
  UniqueSocket socket_;
  const char* service_tag_;
  uint32_t peer_address_ = 0;
  uint32_t local_address_ = 0;
  uint16_t peer_port_ = 0;
  mutable std::mutex name_mutex_;  // the name is written by the loop, read by any sender
  std::string user_name_ = "?";
  bool tunnelled_ = false;
  std::string player_key_;
  std::atomic<bool> closed_{false};
  std::mutex send_mutex_;
};

using ConnFactory = std::function<std::shared_ptr<Conn>(SOCKET)>;

// The accept loop of one service: owns the listener, sets TCP_NODELAY, makes the connection and
// runs it on a thread of the connections' group; ends with a log line when accepting fails, and
// closes the listener when a stop is asked.
void AcceptConnections(UniqueSocket listener, const char* service_tag, const ConnFactory& make,
                       std::stop_token stop);

// Stops and joins the threads of the accepted connections (each closes its connection); new
// connections are served again afterwards. Stop the accept loops first.
void StopServiceConnections();

}  // namespace qel::zq
