/*
 * Runs the framed TCP connections that the services share. AcceptConnections takes sockets from a
 * listener, applies the limits on places and gives each admitted connection a thread in one common
 * group. That thread stays in Conn::Run, which collects bytes, cuts them into packets and calls
 * the derived class through OnPacket, OnTick and, at the end, OnClose. Replies leave through
 * Conn::Send, which may be called from other threads. Timing and limits sit in one locked state
 * that the seam functions replace.
 */
#include "online/service_conn.h"

#include <algorithm>
#include <map>
#include <stop_token>

#include "base/owned_threads.h"
#include "online/service_conn_seam.h"
#include "online/zq_log.h"

namespace qel::zq {
namespace {

// Run copies the timing once when it starts, so a change does not reach connections already
// running. The two limits are read anew for each accepted connection.
struct ConnState {
  std::mutex mutex;
  seam::ServiceTiming timing;
  int max_connections = kMaxConnectionsPerPort;
  int max_per_address = kMaxConnectionsPerAddress;
};

// Never destroyed, like the store: connection threads outlive the program's statics.
ConnState& State() {
  static ConnState& state = *new ConnState;
  return state;
}

seam::ServiceTiming CurrentTiming() {
  std::lock_guard lock(State().mutex);
  return State().timing;
}

// The threads of the accepted connections.
threads::Group connection_threads;

// Receives are cut at 16 KiB: the accumulator then holds at most one largest packet and one
// receive more.
constexpr int kReceiveChunk = 16384;

// Keeps the two forms of ping out of the log; such packets still reach OnPacket.
bool LoggedOnReceipt(const ServicePacket& packet) {
  if (packet.tag == "PING")
    return false;
  return !(packet.tag == "fsys" && FieldValue(packet.payload, "TXN", "") == "Ping");
}

}  // namespace

namespace seam {

void SetServiceTiming(const ServiceTiming& timing) {
  std::lock_guard lock(State().mutex);
  State().timing = timing;
}

void SetMaxConnectionsPerPort(int count) {
  std::lock_guard lock(State().mutex);
  State().max_connections = count;
}

void SetMaxConnectionsPerAddress(int count) {
  std::lock_guard lock(State().mutex);
  State().max_per_address = count;
}

}  // namespace seam

std::time_t ServiceUtcNow() {
  const seam::ServiceTiming timing = CurrentTiming();
  return timing.utc_now ? timing.utc_now()
                        : std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
}

Conn::Conn(SOCKET socket, const char* service_tag) : socket_(socket), service_tag_(service_tag) {
  sockaddr_in endpoint{};
  int length = static_cast<int>(sizeof(endpoint));
  if (getpeername(socket, reinterpret_cast<sockaddr*>(&endpoint), &length) == 0) {
    peer_address_ = endpoint.sin_addr.s_addr;
    peer_port_ = ntohs(endpoint.sin_port);
  }
  // Both are reset because the calls write into them: length is an input as well as an output.
  // Addresses stay in network order, while the port is turned to host order for the log.
  endpoint = {};
  length = static_cast<int>(sizeof(endpoint));
  if (getsockname(socket, reinterpret_cast<sockaddr*>(&endpoint), &length) == 0)
    local_address_ = endpoint.sin_addr.s_addr;
}

// Returns a copy, so the caller holds nothing that a later SetUserName could change under it.
std::string Conn::UserName() const {
  std::lock_guard lock(name_mutex_);
  return user_name_;
}

std::string Conn::PlayerKey() const {
  std::lock_guard lock(name_mutex_);
  return player_key_;
}

// Replaces the addresses the constructor read from the socket, which for a tunnelled connection
// are not the client's. Call it before Run, which reads the peer address without this lock; the
// peer port stays the socket's own.
void Conn::SetTunnelEnds(uint32_t client_address, uint32_t local_address, std::string player_key) {
  std::lock_guard lock(name_mutex_);
  peer_address_ = client_address;
  local_address_ = local_address;
  tunnelled_ = true;
  player_key_ = std::move(player_key);
}

void Conn::SetUserName(std::string name) {
  std::lock_guard lock(name_mutex_);
  user_name_ = std::move(name);
}

void Conn::Run(std::stop_token stop) {
  ZqServerLog("%s connection from %s:%u", service_tag_, DottedIpv4(peer_address_).c_str(),
              static_cast<unsigned>(peer_port_));
  const seam::ServiceTiming timing = CurrentTiming();
  auto now = [&timing] { return timing.now ? timing.now() : std::chrono::steady_clock::now(); };
  auto deadline = now() + timing.tick;
  // Fixed for the whole connection: bytes that do not complete a packet do not extend it. Once one
  // whole packet has arrived, spoken switches the check off.
  const auto first_packet_deadline = now() + timing.first_packet;
  bool spoken = false;
  FrameReader reader;
  char chunk[kReceiveChunk];
  const SOCKET s = socket_.Get();
  // A send waits for the peer to take bytes, with no time-out: a peer that takes nothing would
  // hold this thread (or another that sends to it) past a stop. The stop shuts the socket down,
  // which ends such a send.
  const std::stop_callback end_sends(stop, [s] { shutdown(s, SD_BOTH); });

  // A stop is looked at between two waits.
  const auto longest_wait = std::min<std::chrono::milliseconds>(timing.wait, kStopPoll);
  for (bool running = true; running && !stop.stop_requested();) {
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(s, &readable);
    auto wait_us = std::chrono::duration_cast<std::chrono::microseconds>(longest_wait).count();
    // Splits the wait into seconds and microseconds: 1500 ms is 1500000 us, giving 1 and 500000.
    // Winsock ignores the first argument of select.
    timeval wait{static_cast<long>(wait_us / 1000000), static_cast<long>(wait_us % 1000000)};
    int ready = select(0, &readable, nullptr, nullptr, &wait);
    if (ready < 0)
      break;
    if (!spoken && now() >= first_packet_deadline) {
      ZqServerLog("%s: no whole packet from %s:%u in %lld ms, closing", service_tag_,
                  DottedIpv4(peer_address_).c_str(), static_cast<unsigned>(peer_port_),
                  static_cast<long long>(timing.first_packet.count()));
      break;
    }
    if (now() >= deadline) {
      OnTick();
      // Counted from now, not from the missed deadline, so late ticks are not made up: with a tick
      // of 1000 ms, one due at 1000 but run at 1300 is followed by one at 2300.
      deadline = now() + timing.tick;
    }
    if (ready == 0)
      continue;
    int got = recv(s, chunk, kReceiveChunk, 0);
    // Zero means the peer closed its side, or that the stop callback shut the socket down; a
    // negative value is an error. Both end in the same clean-up below.
    if (got <= 0)
      break;
    AppendBytes(reader, chunk, static_cast<size_t>(got));

    // One receive may hold several packets or only part of one, so packets are taken until the
    // reader needs more bytes. A framing error ends both loops, since the start of the next packet
    // can no longer be trusted.
    for (;;) {
      ServicePacket packet;
      uint32_t length = 0;
      FrameStatus status = NextPacket(reader, packet, length);
      if (status == FrameStatus::kNeedMore)
        break;
      if (status == FrameStatus::kBadLength) {
        ZqServerLog("%s: bad packet length %u, closing (%zu bytes: %s)", service_tag_, length,
                    PendingBytes(reader), HexDump(reader).c_str());
        running = false;
        break;
      }
      if (status == FrameStatus::kTooManyPairs) {
        ZqServerLog("%s[%s]: packet %.4s of more than %zu pairs from %s:%u, closing", service_tag_,
                    UserName().c_str(), packet.tag.c_str(), kMaxPairsPerPacket,
                    DottedIpv4(peer_address_).c_str(), static_cast<unsigned>(peer_port_));
        running = false;
        break;
      }
      spoken = true;
      if (LoggedOnReceipt(packet)) {
        ZqServerLog("%s[%s] <- %.4s %08X %s", service_tag_, UserName().c_str(), packet.tag.c_str(),
                    packet.type, PayloadLogText(packet.payload).c_str());
      }
      OnPacket(packet);
    }
  }
  ClearFrames(reader);
  // Set before OnClose, which runs on this thread after the last OnPacket and OnTick.
  closed_.exchange(true);
  OnClose();
  ZqServerLog("%s[%s] closed", service_tag_, UserName().c_str());
}

void Conn::Send(std::string_view tag, uint32_t type, const KeyValueList& payload, bool quiet) {
  if (!quiet) {
    std::string shown(tag.substr(0, 4));
    ZqServerLog("%s[%s] -> %s%s %s", service_tag_, UserName().c_str(), shown.c_str(),
                ErrorMarker(type), PayloadLogText(payload).c_str());
  }
  std::string packet = BuildPacket(tag, type, payload);
  // An oversized packet is dropped whole and the connection stays open. Unless quiet, its "->"
  // line is already in the log by now, followed by this one.
  if (packet.size() > kMaxPacketBytes) {
    std::string shown(tag.substr(0, 4));
    ZqServerLog("%s[%s]: %s of %zu bytes not sent: longer than the framing's %u", service_tag_,
                UserName().c_str(), shown.c_str(), packet.size(), kMaxPacketBytes);
    return;
  }
  // Held for the entire packet, so packets sent by two threads cannot interleave on the stream.
  std::lock_guard lock(send_mutex_);
  SendAll(socket_.Get(), packet);
}

// Reaches the connections of every accept loop, as they share one group. Tunnelled connections run
// on their caller's thread and are not in it.
void StopServiceConnections() {
  threads::Stop(connection_threads);
}

void AcceptConnections(UniqueSocket listener, const char* service_tag, const ConnFactory& make,
                       std::stop_token stop) {
  // The places this port's connections hold, in all and by peer address; given back by each
  // connection's thread when its loop ends.
  struct Places {
    std::mutex mutex;
    int open = 0;
    std::map<uint32_t, int> byAddress;
  };
  // Shared ownership, because connection threads can outlive this loop and still have places to
  // give back.
  auto places = std::make_shared<Places>();
  for (;;) {
    if (!WaitReadable(listener.Get(), stop)) {
      if (stop.stop_requested())
        return;
      ZqServerLog("%s: waiting for connections failed (error %d)", service_tag, WSAGetLastError());
      listener.Detach();
      return;
    }
    SOCKET accepted = accept(listener.Get(), nullptr, nullptr);
    if (accepted == INVALID_SOCKET) {
      ZqServerLog("accept failed (error %d)", WSAGetLastError());
      // The port stays held, as it was, so no other program takes it for the rest of the run.
      listener.Detach();
      return;
    }
    // Owns the socket through the refusals below, so each "continue" closes it.
    UniqueSocket held(accepted);
    int limit, per_address;
    {
      std::lock_guard lock(State().mutex);
      limit = State().max_connections;
      per_address = State().max_per_address;
    }
    sockaddr_in peer{};
    int length = static_cast<int>(sizeof(peer));
    if (getpeername(accepted, reinterpret_cast<sockaddr*>(&peer), &length) != 0)
      peer = {};
    const uint32_t address = peer.sin_addr.s_addr;
    // A connection from this computer's own address (the host's own game) has no share to keep.
    sockaddr_in own{};
    length = static_cast<int>(sizeof(own));
    const bool from_here = getsockname(accepted, reinterpret_cast<sockaddr*>(&own), &length) == 0 &&
                           own.sin_addr.s_addr == address;
    bool full = false, address_full = false;
    {
      std::lock_guard lock(places->mutex);
      full = places->open >= limit;
      // With a limit of 8 and 2 per address, a third connection from one remote address is refused
      // even when only two are open; one from this computer is held back only by the total of 8.
      address_full = !full && !from_here && places->byAddress[address] >= per_address;
      if (!full && !address_full) {
        ++places->open;
        ++places->byAddress[address];
      } else if (places->byAddress[address] == 0) {
        places->byAddress.erase(address);
      }
    }
    if (full) {
      ZqServerLog("%s: %d connections open, refusing %s:%u", service_tag, limit,
                  DottedIpv4(address).c_str(), static_cast<unsigned>(ntohs(peer.sin_port)));
      continue;
    }
    if (address_full) {
      ZqServerLog("%s: %d connections from %s open, refusing port %u", service_tag, per_address,
                  DottedIpv4(address).c_str(), static_cast<unsigned>(ntohs(peer.sin_port)));
      continue;
    }
    SetNoDelay(accepted);
    // Must run exactly once for each place taken: at the end of the connection's thread, or below
    // when no thread could be started.
    auto give_back = [places, address] {
      std::lock_guard lock(places->mutex);
      --places->open;
      if (--places->byAddress[address] <= 0)
        places->byAddress.erase(address);
    };
    std::shared_ptr<Conn> conn = make(held.Detach());
    const bool started = threads::Start(connection_threads, "a service connection",
                                        [conn, give_back](std::stop_token conn_stop) mutable {
                                          // The thread's reference goes before the place does, so
                                          // that, unless something else still holds the
                                          // connection, its socket is closed before another one
                                          // can take the place.
                                          conn->Run(conn_stop);
                                          conn.reset();
                                          give_back();
                                        });
    if (!started) {
      // The connection goes unserved (its socket closes with it) and its place is free again.
      ZqServerLog("%s: no thread for %s:%u, closing", service_tag, DottedIpv4(address).c_str(),
                  static_cast<unsigned>(ntohs(peer.sin_port)));
      conn.reset();
      give_back();
    }
  }
}

}  // namespace qel::zq
