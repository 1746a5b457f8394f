#include "online/service_conn.h"

#include <thread>

#include "online/service_conn_seam.h"
#include "online/zq_log.h"

namespace qel::zq {
namespace {

struct ConnState {
  std::mutex mutex;
  seam::ServiceTiming timing;
  int max_connections = kMaxConnectionsPerPort;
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

// Receives are cut at 16 KiB: the accumulator then holds at most one largest packet and one
// receive more.
constexpr int kReceiveChunk = 16384;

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
  endpoint = {};
  length = static_cast<int>(sizeof(endpoint));
  if (getsockname(socket, reinterpret_cast<sockaddr*>(&endpoint), &length) == 0)
    local_address_ = endpoint.sin_addr.s_addr;
}

std::string Conn::UserName() const {
  std::lock_guard lock(name_mutex_);
  return user_name_;
}

std::string Conn::PlayerKey() const {
  std::lock_guard lock(name_mutex_);
  return player_key_;
}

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

void Conn::Run() {
  ZqServerLog("%s connection from %s:%u", service_tag_, DottedIpv4(peer_address_).c_str(),
              static_cast<unsigned>(peer_port_));
  const seam::ServiceTiming timing = CurrentTiming();
  auto now = [&timing] { return timing.now ? timing.now() : std::chrono::steady_clock::now(); };
  auto deadline = now() + timing.tick;
  FrameReader reader;
  char chunk[kReceiveChunk];
  const SOCKET s = socket_.Get();

  for (bool running = true; running;) {
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(s, &readable);
    auto wait_us = std::chrono::duration_cast<std::chrono::microseconds>(timing.wait).count();
    timeval wait{static_cast<long>(wait_us / 1000000), static_cast<long>(wait_us % 1000000)};
    int ready = select(0, &readable, nullptr, nullptr, &wait);
    if (ready < 0)
      break;
    if (now() >= deadline) {
      OnTick();
      deadline = now() + timing.tick;
    }
    if (ready == 0)
      continue;
    int got = recv(s, chunk, kReceiveChunk, 0);
    if (got <= 0)
      break;
    AppendBytes(reader, chunk, static_cast<size_t>(got));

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
      if (LoggedOnReceipt(packet)) {
        ZqServerLog("%s[%s] <- %.4s %08X %s", service_tag_, UserName().c_str(), packet.tag.c_str(),
                    packet.type, PayloadLogText(packet.payload).c_str());
      }
      OnPacket(packet);
    }
  }
  ClearFrames(reader);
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
  std::lock_guard lock(send_mutex_);
  SendAll(socket_.Get(), packet);
}

void AcceptConnections(UniqueSocket listener, const char* service_tag, const ConnFactory& make) {
  auto open = std::make_shared<std::atomic<int>>(0);
  for (;;) {
    SOCKET accepted = accept(listener.Get(), nullptr, nullptr);
    if (accepted == INVALID_SOCKET) {
      ZqServerLog("accept failed (error %d)", WSAGetLastError());
      // The port stays held, as it was, so no other program takes it for the rest of the run.
      listener.Release();
      return;
    }
    UniqueSocket held(accepted);
    int limit;
    {
      std::lock_guard lock(State().mutex);
      limit = State().max_connections;
    }
    if (open->load() >= limit) {
      sockaddr_in peer{};
      int length = static_cast<int>(sizeof(peer));
      getpeername(accepted, reinterpret_cast<sockaddr*>(&peer), &length);
      ZqServerLog("%s: %d connections open, refusing %s:%u", service_tag, limit,
                  DottedIpv4(peer.sin_addr.s_addr).c_str(),
                  static_cast<unsigned>(ntohs(peer.sin_port)));
      continue;
    }
    SetNoDelay(accepted);
    std::shared_ptr<Conn> conn = make(held.Release());
    open->fetch_add(1);
    std::thread([conn = std::move(conn), open]() mutable {
      conn->Run();
      conn.reset();
      open->fetch_sub(1);
    }).detach();
  }
}

}  // namespace qel::zq
