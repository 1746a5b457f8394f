/*
 * Carries local UDP datagrams between players, through a server or straight to the other player
 * once punching has worked. Each peer has a virtual address with local sockets bound to it: what
 * local programs send there is wrapped and sent out, and incoming data is unwrapped and sent from
 * those sockets, as if the peer were local. RelayPass runs the timers, waits for data and reads
 * it. The context has no lock and belongs to whoever runs the passes; other threads use the
 * mutex-guarded shared state for requests, paths and the own address. Stopping ends the thread
 * before closing the sockets.
 */
#include "coop/relay_client.h"

// Winsock before windows.h, as the Windows headers need it; the UDP controls are in mstcpip.h or
// mswsock.h depending on the SDK.
#include <winsock2.h>

#include <mstcpip.h>
#include <mswsock.h>
#include <ws2tcpip.h>

#include <rex/cvar.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <random>

#include "base/module_log.h"
#include "base/owned_threads.h"
#include "base/steady_clock.h"
#include "coop/invite_settings.h"
#include "coop/relay_seam.h"
#include "online/local_addresses.h"
#include "online/sockets.h"

QEL_CVAR_SHARED(bool, qel_ferrowind_direct, true, "Online",
                "Ferrowind: punch through NAT to the other player (straight, the lowest ping). "
                "Off: everything through the server (a router that breaks the straight way; "
                "tests of the relay).");

namespace qel::relay {
namespace {

// Room before a local datagram read from a loopback socket: the magic, the virtual address and
// the two ports are written in front of it, so it goes out as read.
constexpr size_t kWrapBytes = kDataHeadBytes + kDataPortsBytes;

struct Module {
  std::atomic<bool> started{false};
  std::mutex key_mutex;
  bool key_set = false;  // under key_mutex
  PlayerKey key{};       // under key_mutex
  // Read without a lock during passes, so it must be set before the relay runs. An empty function
  // or a zero port selects the real clock, poll, pause or game port.
  seam::Environment environment;
  RelayContext context;  // the relay thread's alone while it runs
  threads::Group thread;
};

Module module;

logs::ModuleLog ferrowind_log{"ferrowind.log"};

int64_t Now() {
  if (module.environment.steady_now)
    return module.environment.steady_now();
  return steady::CounterNanoseconds();
}

int Poll(WSAPOLLFD* sockets, ULONG count, INT timeout_ms) {
  if (module.environment.poll)
    return module.environment.poll(sockets, count, timeout_ms);
  return WSAPoll(sockets, count, timeout_ms);
}

void Pause(const RelayContext& context, int milliseconds) {
  if (module.environment.pause_ms) {
    module.environment.pause_ms(milliseconds);
    return;
  }
  threads::WaitFor(context.stop, std::chrono::milliseconds(milliseconds));
}

PlayerKey Key() {
  std::lock_guard lock(module.key_mutex);
  return module.key;
}

std::string Dotted(uint32_t address) {
  return zq::DottedIpv4(address);
}

// The address is in network byte order, as s_addr holds it, while the port is in host order and
// converted here.
void SendTo(SOCKET s, RelayEnd to, const char* bytes, size_t length) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = to.address;
  address.sin_port = htons(to.port);
  // Errors are ignored: the timers send again.
  sendto(s, bytes, static_cast<int>(length), 0, reinterpret_cast<const sockaddr*>(&address),
         static_cast<int>(sizeof(address)));
}

void SendTo(SOCKET s, RelayEnd to, const std::string& bytes) {
  SendTo(s, to, bytes.data(), bytes.size());
}

// An ICMP port-unreachable answer to an earlier send must not fail a later receive.
void QuietUdp(SOCKET s) {
  BOOL report_resets = FALSE;
  DWORD returned = 0;
  WSAIoctl(s, SIO_UDP_CONNRESET, &report_resets, sizeof(report_resets), nullptr, 0, &returned,
           nullptr, nullptr);
  // ReadSocket reads until a receive fails; on a blocking socket the read after the last datagram
  // would hang the relay thread.
  u_long non_blocking = 1;
  ioctlsocket(s, FIONBIO, &non_blocking);
}

// Text that is not a valid key, the empty text included, gives a fresh random key, which
// PlayerKeyHex then hands out.
void SetKey(const std::string& text) {
  PlayerKey key{};
  if (!ParsePlayerKey(text, key)) {
    std::random_device device;
    for (uint8_t& byte : key)
      byte = static_cast<uint8_t>(device() & 0xFF);
  }
  std::lock_guard lock(module.key_mutex);
  module.key = key;
  module.key_set = true;
}

void CloseSockets(RelayContext& context) {
  for (auto& [address, peer] : context.peers) {
    for (auto& [port, s] : peer.sockets) {
      if (s != INVALID_SOCKET)
        closesocket(s);
    }
  }
  if (context.socket != INVALID_SOCKET)
    closesocket(context.socket);
  // Resets the timers, the peers and the own address too, so the next start signs in from nothing.
  context = RelayContext{};
}

}  // namespace

// The context is written only after the name has resolved and the socket is open, so a failure
// leaves it as it was.
bool PrepareRelay(RelayContext& context, const std::string& host, uint16_t port) {
  const uint32_t server = zq::ResolveIpv4(host);
  if (server == 0) {
    RelayLog("server %s does not resolve", host.c_str());
    return false;
  }
  int error = 0;
  zq::UniqueSocket s = zq::OpenUdpSocket(INADDR_ANY, 0, false, error);
  if (!s.Valid()) {
    RelayLog("no UDP socket (error %d)", error);
    return false;
  }
  QuietUdp(s.Get());
  // Asks for 1 MiB, so that bursts arriving between two passes are less likely to be dropped. The
  // result is not checked, as a smaller buffer works too.
  int buffer = 0x100000;
  setsockopt(s.Get(), SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&buffer),
             static_cast<int>(sizeof(buffer)));
  // The system picked the port, so it must be read back before the LAN ends can be listed with it.
  const uint16_t own_port = zq::BoundPort(s.Get());
  context.server = {server, port};
  context.lan_ends.clear();
  for (const zq::LocalAddress& local : zq::ListLocalAddresses()) {
    if (context.lan_ends.size() == kMaxLanEnds)
      break;
    uint32_t address = 0;
    if (zq::ParseDottedIpv4(local.address, address))
      context.lan_ends.push_back({address, own_port});
  }
  context.socket = s.Detach();
  // Shared by both kinds of read: the relay socket fills it from the start, peer sockets fill it
  // from kWrapBytes on, at most kMaxPayloadBytes long.
  context.buffer.assign(kWrapBytes + kMaxPayloadBytes + 4, 0);
  RelayLog("server %s (%s:%u), this game on UDP %u", host.c_str(), Dotted(server).c_str(),
           static_cast<unsigned>(port), static_cast<unsigned>(own_port));
  return true;
}

namespace {

// A local datagram from a peer's side may go to the game's port, the presence port, or a port
// from which a local program sent to that peer; nothing else on this computer is reachable.
bool MayDeliverTo(const RelayPeer& peer, uint16_t port) {
  return port == GamePort() || port == invite::InvitePort() || peer.local_ports.count(port) != 0;
}

// The payload leaves from the peer's own socket for the source port, so the local program sees the
// peer's virtual address as sender and its reply comes back to that socket. The destination is
// checked first, so a refused datagram opens no socket.
void DeliverLocally(RelayContext& context, RelayPeer& peer, std::string_view rest) {
  LocalDatagram local;
  if (!ParseLocalDatagram(rest, local) || !MayDeliverTo(peer, local.destination_port))
    return;
  SOCKET s = PeerSocket(peer, local.source_port);
  if (s == INVALID_SOCKET)
    return;
  const uint32_t to =
      context.delivery_address != 0 ? context.delivery_address : context.own_virtual_address;
  SendTo(s, {to, local.destination_port}, local.payload.data(), local.payload.size());
}

bool InEndList(const RelayPeer& peer, RelayEnd end) {
  for (const RelayEnd& listed : peer.ends) {
    if (listed == end)
      return true;
  }
  return false;
}

void HandleWelcome(RelayContext& context, RelayEnd from, std::string_view datagram) {
  Welcome welcome;
  if (!(from == context.server) || !ParseWelcome(datagram, welcome))
    return;
  // Hellos go on after sign-in, so the same welcome can come again; only a new address is logged
  // and published.
  if (welcome.virtual_address == context.own_virtual_address)
    return;
  RelayLog("signed in: %s, public end %s", Dotted(welcome.virtual_address).c_str(),
           EndText(welcome.public_end).c_str());
  context.own_virtual_address = welcome.virtual_address;
  {
    // The relay thread reads its own copy without a lock; this second copy is for threads waiting
    // in WaitRelaySignIn.
    std::lock_guard lock(Shared().mutex);
    Shared().own_virtual_address = welcome.virtual_address;
  }
  Shared().signed_in.notify_all();
}

void HandlePeerInfo(RelayContext& context, RelayEnd from, std::string_view datagram) {
  PeerInfo info;
  if (!(from == context.server) || !ParsePeerInfo(datagram, info) ||
      info.virtual_address == context.own_virtual_address)
    return;
  RelayPeer* peer = GetPeer(context, info.virtual_address);
  if (peer == nullptr)
    return;
  const bool changed = peer->ends != info.ends;
  peer->ends = info.ends;
  peer->known = true;
  // Each answer from the server reopens the punching window, and the next pass knocks at once. A
  // peer that is already straight just gets its list of ends renewed.
  if (!peer->straight) {
    const int64_t now = Now();
    peer->punching_deadline = now + kPunchingWindow;
    peer->next_lan_knock = now;
  }
  if (changed) {
    RelayLog("peer %s: %s at %s and %zu LAN ends", Dotted(peer->virtual_address).c_str(),
             FLAGS_qel_ferrowind_direct_storage_().Load() ? "punching"
                                                          : "through the server (no punching)",
             EndText(info.ends.front()).c_str(), info.ends.size() - 1);
  }
}

// Accepts a knock only if it is meant for our virtual address, its sender is a peer we keep, and
// it came from an end listed for that peer. A knock never creates a peer.
void HandleKnock(RelayContext& context, RelayEnd from, std::string_view datagram) {
  Knock knock;
  if (!ParseKnock(datagram, knock) || !FLAGS_qel_ferrowind_direct_storage_().Load() ||
      context.own_virtual_address == 0 || knock.receiver != context.own_virtual_address)
    return;
  auto found = context.peers.find(knock.sender);
  if (found == context.peers.end() || !InEndList(found->second, from))
    return;
  RelayPeer& peer = found->second;
  // Answers are not answered, or the two sides would send them back and forth without end.
  if (!knock.answer)
    SendTo(context.socket, from,
           BuildKnock(true, context.own_virtual_address, peer.virtual_address));
  const int64_t now = Now();
  peer.last_sign_of_life = now;
  // The first knock or answer to get through proves the way, and data switches to that end from
  // then on.
  if (!peer.straight) {
    peer.straight_end = from;
    peer.straight = true;
    peer.next_keep_alive = now + kKeepAliveInterval;
    RelayLog("peer %s: straight at %s", Dotted(peer.virtual_address).c_str(),
             EndText(from).c_str());
    PublishPaths(context);
  } else if (!(peer.straight_end == from)) {
    // Follows the end that knocked last, such as LAN instead of public. Nothing is published,
    // because the paths hold only whether a peer is straight, not where.
    peer.straight_end = from;
    peer.next_keep_alive = now + kKeepAliveInterval;
  }
}

// Relayed data must come from the server and names the sending peer; straight data must come from
// the very end agreed by knocking.
void HandleData(RelayContext& context, RelayEnd from, std::string_view datagram, bool relayed) {
  Data data;
  if (!ParseData(datagram, data))
    return;
  if (relayed) {
    if (!(from == context.server) || !IsVirtualAddress(data.virtual_address) ||
        data.virtual_address == context.own_virtual_address)
      return;
    // Relayed data may create the peer, so a player who writes first gets local sockets without a
    // request from this side.
    if (RelayPeer* peer = GetPeer(context, data.virtual_address))
      DeliverLocally(context, *peer, data.rest);
    return;
  }
  auto found = context.peers.find(data.virtual_address);
  if (found == context.peers.end() || !found->second.straight ||
      !(found->second.straight_end == from))
    return;
  // Straight data counts as a sign of life like a knock does; relayed data does not, as it says
  // nothing about the straight way.
  found->second.last_sign_of_life = Now();
  DeliverLocally(context, found->second, data.rest);
}

// A datagram that the local game or presence service sent to the peer at the port.
void CarryLocal(RelayContext& context, RelayPeer& peer, uint16_t port, uint16_t source,
                size_t length) {
  // Remembering the source port is what lets MayDeliverTo accept the reply. When the set is full
  // the datagram still goes out, but a reply to a new port is dropped unless it is the game's or
  // the presence port.
  if (peer.local_ports.size() < kMaxLocalPortsPerPeer)
    peer.local_ports.insert(source);
  char* bytes = context.buffer.data();
  const bool straight = peer.straight;
  // The header goes into the room left before the payload, so the payload is not copied. A
  // straight datagram carries our address, to tell the peer who sends; one for the server carries
  // the peer's, to tell where it goes.
  std::memcpy(bytes, straight ? "FRWD" : "FRWR", 4);
  const uint32_t address = straight ? context.own_virtual_address : peer.virtual_address;
  std::memcpy(bytes + 4, &address, 4);
  // Ports are written high byte first: 5000 is 0x1388 and becomes 0x13, 0x88.
  bytes[8] = static_cast<char>(source >> 8);
  bytes[9] = static_cast<char>(source & 0xFF);
  bytes[10] = static_cast<char>(port >> 8);
  bytes[11] = static_cast<char>(port & 0xFF);
  SendTo(context.socket, straight ? peer.straight_end : context.server, bytes, kWrapBytes + length);
}

// Returns 0 when the setting is no dotted address, and DeliverLocally then uses the own virtual
// address. It is read on every pass, so a change takes effect while running.
uint32_t DeliveryAddress() {
  uint32_t address = 0;
  if (!zq::ParseDottedIpv4(rex::cvar::GetFlagByName("net_bind_ip"), address))
    return 0;
  return address;
}

struct Watched {
  uint32_t peer = 0;  // 0: the relay socket
  uint16_t port = 0;
};

void ReadSocket(RelayContext& context, SOCKET s, Watched watched) {
  // Bounded, so one busy socket cannot hold up the others or the timers; what is left makes the
  // next poll return at once.
  for (int n = 0; n < kReadsPerSocket; ++n) {
    sockaddr_in from{};
    int from_length = static_cast<int>(sizeof(from));
    if (watched.peer == 0) {
      const int got = recvfrom(s, context.buffer.data(), static_cast<int>(context.buffer.size()), 0,
                               reinterpret_cast<sockaddr*>(&from), &from_length);
      // Usually this means nothing is left to read. Winsock also fails a datagram longer than the
      // buffer and drops its rest, which ends the reads of this socket for this pass.
      if (got < 0)
        return;
      HandleRelayDatagram(context, {from.sin_addr.s_addr, ntohs(from.sin_port)},
                          std::string_view(context.buffer.data(), static_cast<size_t>(got)));
      continue;
    }
    const int got =
        recvfrom(s, context.buffer.data() + kWrapBytes, static_cast<int>(kMaxPayloadBytes), 0,
                 reinterpret_cast<sockaddr*>(&from), &from_length);
    if (got < 0)
      return;
    // Looked up by address on each read, so no pointer to a peer is kept from the building of the
    // poll list.
    auto found = context.peers.find(watched.peer);
    if (found != context.peers.end())
      CarryLocal(context, found->second, watched.port, ntohs(from.sin_port),
                 static_cast<size_t>(got));
  }
}

}  // namespace

RelayShared& Shared() {
  // Never destroyed: callers on other threads may ask while the program's statics go.
  static RelayShared& shared = *new RelayShared;
  return shared;
}

void RelayLog(const char* format, ...) {
  va_list args;
  va_start(args, format);
  char line[2048];
  std::vsnprintf(line, sizeof(line), format, args);
  va_end(args);
  // The finished line goes through "%s", so a percent sign in a host name is not taken as a
  // format. Lines are cut at 2047 characters.
  logs::Write(ferrowind_log, "%s", line);
}

// Takes exactly two hex digits per byte in either case, so "3f" gives 3 * 16 + 15 = 63. The
// caller's key is changed only when the whole text is valid.
bool ParsePlayerKey(const std::string& text, PlayerKey& key) {
  if (text.size() != 2 * key.size())
    return false;
  auto digit = [](char c) {
    if (c >= '0' && c <= '9')
      return c - '0';
    if (c >= 'a' && c <= 'f')
      return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
      return c - 'A' + 10;
    return -1;
  };
  PlayerKey parsed{};
  for (size_t i = 0; i < key.size(); ++i) {
    const int high = digit(text[2 * i]);
    const int low = digit(text[2 * i + 1]);
    if (high < 0 || low < 0)
      return false;
    parsed[i] = static_cast<uint8_t>(high * 16 + low);
  }
  key = parsed;
  return true;
}

void StartRelay(const std::string& host, uint16_t port, const std::string& key) {
  // The exchange lets one caller through even when two start at once; a thread that fails to start
  // gives the claim back below.
  if (module.started.exchange(true))
    return;
  SetKey(key);
  zq::StartWinsock();
  if (!threads::Start(module.thread, "relay",
                      [host, port](std::stop_token stop) { RelayThread(host, port, stop); }))
    module.started.store(false);
}

void StopRelay() {
  // The thread must have ended before the sockets go, since it uses the context without a lock.
  threads::Stop(module.thread);
  CloseSockets(module.context);
  {
    // Clears the old sign-in, so that WaitRelaySignIn after a new start does not return the former
    // address.
    std::lock_guard lock(Shared().mutex);
    Shared().own_virtual_address = 0;
    Shared().paths.clear();
    Shared().requests.clear();
  }
  module.started.store(false);
}

uint32_t WaitRelaySignIn(int timeout_ms) {
  RelayShared& shared = Shared();
  std::unique_lock lock(shared.mutex);
  // The condition also covers a welcome that came before the wait began. With a timeout of 0 or
  // less the current address is returned at once, and 0 means not signed in.
  if (timeout_ms > 0)
    shared.signed_in.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                              [&] { return shared.own_virtual_address != 0; });
  return shared.own_virtual_address;
}

std::string PlayerKeyHex() {
  std::lock_guard lock(module.key_mutex);
  if (!module.key_set)
    return {};
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  for (uint8_t byte : module.key) {
    text += kDigits[byte >> 4];
    text += kDigits[byte & 0xF];
  }
  return text;
}

// Reads the published paths instead of the context, which other threads must not touch.
std::vector<uint32_t> PeerAddresses() {
  std::vector<uint32_t> addresses;
  std::lock_guard lock(Shared().mutex);
  for (const auto& [address, straight] : Shared().paths)
    addresses.push_back(address);
  return addresses;
}

// Only queues the address; the next RelayPass creates the peer and asks the server about it.
void RequestPeer(uint32_t address) {
  if (!IsVirtualAddress(address))
    return;
  std::lock_guard lock(Shared().mutex);
  Shared().requests.push_back(address);
}

void RelayThread(std::string host, uint16_t port, std::stop_token stop) {
  // Set on each start, because CloseSockets resets the whole context.
  module.context.stop = stop;
  if (!PrepareRelay(module.context, host, port))
    return;
  RelayLoop(module.context);
}

void RelayLoop(RelayContext& context) {
  while (!context.stop.stop_requested())
    RelayPass(context);
}

void RelayPass(RelayContext& context) {
  // One reading of the clock serves all timers of the pass, so a deadline set here is measured
  // from the same moment as the checks.
  const int64_t now = Now();
  const bool direct = FLAGS_qel_ferrowind_direct_storage_().Load();
  context.delivery_address = DeliveryAddress();

  // A fresh context has its timer at zero, so the first pass says hello at once; later ones follow
  // an interval chosen by whether a welcome has come.
  if (now >= context.next_hello) {
    SendTo(context.socket, context.server, BuildHello(Key(), context.lan_ends));
    context.next_hello =
        now + (context.own_virtual_address != 0 ? kHelloAfterWelcome : kHelloBeforeWelcome);
  }

  std::vector<uint32_t> requests;
  {
    std::lock_guard lock(Shared().mutex);
    // Swapped out so the lock is free again before GetPeer, which takes the same mutex in
    // PublishPaths when it adds a peer.
    requests.swap(Shared().requests);
  }
  for (uint32_t address : requests) {
    RelayPeer* peer = GetPeer(context, address);
    // A new request for a peer the server has not yet described skips the rest of the query
    // interval.
    if (peer != nullptr && !peer->known)
      peer->next_query = now;
  }

  bool lost = false;
  for (auto& [address, peer] : context.peers) {
    // Once the flag is cleared, CarryLocal sends through the server again, so play goes on while
    // the new window allows knocking anew.
    if (peer.straight && now - peer.last_sign_of_life > kSilence) {
      peer.straight = false;
      peer.punching_deadline = now + kPunchingWindow;
      RelayLog("peer %s: the straight way is silent, through the server", Dotted(address).c_str());
      lost = true;
    }
    if (peer.straight) {
      if (now >= peer.next_keep_alive) {
        SendTo(context.socket, peer.straight_end,
               BuildKnock(false, context.own_virtual_address, address));
        peer.next_keep_alive = now + kKeepAliveInterval;
      }
      continue;
    }
    // Every listed end is tried in each round, since it is not known in advance which one gets
    // through. Past the deadline the knocks cease until another answer from the server reopens the
    // window.
    if (peer.known && now < peer.punching_deadline && now >= peer.next_lan_knock && direct) {
      const std::string knock = BuildKnock(false, context.own_virtual_address, address);
      for (const RelayEnd& end : peer.ends)
        SendTo(context.socket, end, knock);
      peer.next_lan_knock = now + kKnockInterval;
    }
    // Known peers are asked about again while punching is allowed, as the answer renews their ends
    // and window. With punching off, one answer is enough. Nothing is asked before sign-in.
    if (now >= peer.next_query && context.own_virtual_address != 0 && (direct || !peer.known)) {
      SendTo(context.socket, context.server, BuildPeerQuery(address));
      peer.next_query = now + kQueryInterval;
    }
  }
  if (lost)
    PublishPaths(context);

  // The two lists run in step: entry i of watched says whose socket entry i of sockets is, with
  // the relay socket first. They are rebuilt on each pass, so sockets opened while reading join
  // the next poll.
  std::vector<WSAPOLLFD> sockets;
  std::vector<Watched> watched;
  sockets.push_back({context.socket, POLLRDNORM, 0});
  watched.push_back({});
  for (const auto& [address, peer] : context.peers) {
    for (const auto& [port, s] : peer.sockets) {
      if (s == INVALID_SOCKET)
        continue;
      sockets.push_back({s, POLLRDNORM, 0});
      watched.push_back({address, port});
    }
  }
  // The timeout also bounds how long due timers, queued requests and a stop have to wait when no
  // data comes.
  const int ready = Poll(sockets.data(), static_cast<ULONG>(sockets.size()), kPollWaitMs);
  if (ready < 0) {
    // A wait that fails returns at once: without a pause the thread would spin.
    const int error = WSAGetLastError();
    ++context.poll_failures;
    // Doubles with each failure in a row: one, two, then four times kPollFailurePauseMs, up to the
    // upper limit. A poll that works sets it back to 0.
    context.poll_pause_ms = context.poll_pause_ms == 0
                                ? kPollFailurePauseMs
                                : std::min(2 * context.poll_pause_ms, kPollFailurePauseMostMs);
    // Logs the first failure and then at most one a minute; 0 means none has been logged yet.
    if (context.poll_failure_logged_at == 0 ||
        now - context.poll_failure_logged_at >= 60 * kSecond) {
      RelayLog("waiting for data failed (error %d, %d time(s) in a row); next pass in %d ms", error,
               context.poll_failures, context.poll_pause_ms);
      context.poll_failure_logged_at = now;
    }
    Pause(context, context.poll_pause_ms);
    return;
  }
  if (context.poll_failures != 0) {
    RelayLog("waiting for data works again after %d failure(s)", context.poll_failures);
    context.poll_failures = 0;
    context.poll_pause_ms = 0;
  }
  if (ready == 0)
    return;
  for (size_t i = 0; i < sockets.size(); ++i) {
    // Error and hang-up states are read too, so that recvfrom collects a pending error instead of
    // leaving it to wake each following poll.
    if ((sockets[i].revents & (POLLRDNORM | POLLERR | POLLHUP)) != 0)
      ReadSocket(context, sockets[i].fd, watched[i]);
  }
}

uint16_t GamePort() {
  return module.environment.game_port != 0 ? module.environment.game_port : kGamePort;
}

// Finds or creates the peer. It returns null for an address outside the virtual range, for our
// own, and for a new one when kMaxPeers are kept. Callers must not hold the shared mutex, as a new
// peer is published here.
RelayPeer* GetPeer(RelayContext& context, uint32_t virtual_address) {
  if (!IsVirtualAddress(virtual_address) || virtual_address == context.own_virtual_address)
    return nullptr;
  auto found = context.peers.find(virtual_address);
  if (found != context.peers.end())
    return &found->second;
  if (context.peers.size() >= kMaxPeers) {
    if (!context.peers_refusal_logged)
      RelayLog("peer %s not kept: %zu peers already", Dotted(virtual_address).c_str(),
               context.peers.size());
    context.peers_refusal_logged = true;
    return nullptr;
  }
  RelayPeer& peer = context.peers[virtual_address];
  peer.virtual_address = virtual_address;
  // Both known ports are opened at once, so local programs can send to the peer before anything
  // has come from it.
  PeerSocket(peer, GamePort());
  PeerSocket(peer, invite::InvitePort());
  RelayLog("peer %s", Dotted(virtual_address).c_str());
  PublishPaths(context);
  return &peer;
}

// Opens a port once and keeps the result, failure included: a port that could not be bound stays
// INVALID_SOCKET, is not tried or logged again, and counts towards kMaxPortsPerPeer.
SOCKET PeerSocket(RelayPeer& peer, uint16_t port) {
  auto found = peer.sockets.find(port);
  if (found != peer.sockets.end())
    return found->second;
  if (peer.sockets.size() >= kMaxPortsPerPeer) {
    if (!peer.ports_refusal_logged)
      RelayLog("peer %s: UDP %u refused, %zu ports open for it already",
               Dotted(peer.virtual_address).c_str(), static_cast<unsigned>(port),
               peer.sockets.size());
    peer.ports_refusal_logged = true;
    return INVALID_SOCKET;
  }
  SOCKET s = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  if (s != INVALID_SOCKET) {
    QuietUdp(s);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    // Binding to the peer's virtual address both catches what local programs send there and makes
    // it the sender of what is delivered from here.
    local.sin_addr.s_addr = peer.virtual_address;
    local.sin_port = htons(port);
    if (bind(s, reinterpret_cast<const sockaddr*>(&local), static_cast<int>(sizeof(local))) != 0) {
      RelayLog("peer %s: UDP %u not bound (error %d)", Dotted(peer.virtual_address).c_str(),
               static_cast<unsigned>(port), WSAGetLastError());
      closesocket(s);
      s = INVALID_SOCKET;
    }
  } else {
    RelayLog("peer %s: UDP %u not bound (error %d)", Dotted(peer.virtual_address).c_str(),
             static_cast<unsigned>(port), WSAGetLastError());
  }
  peer.sockets[port] = s;
  return s;
}

// Rebuilds the whole published map from the context, so it has to run after each new peer and each
// change of a peer's straight flag.
void PublishPaths(const RelayContext& context) {
  std::lock_guard lock(Shared().mutex);
  Shared().paths.clear();
  for (const auto& [address, peer] : context.peers)
    Shared().paths[address] = peer.straight;
}

void HandleRelayDatagram(RelayContext& context, RelayEnd from, std::string_view datagram) {
  switch (KindOf(datagram)) {
    case RelayKind::kWelcome:
      HandleWelcome(context, from, datagram);
      break;
    case RelayKind::kPeerInfo:
      HandlePeerInfo(context, from, datagram);
      break;
    case RelayKind::kRelayedData:
      HandleData(context, from, datagram, true);
      break;
    case RelayKind::kKnock:
    case RelayKind::kKnockAnswer:
      HandleKnock(context, from, datagram);
      break;
    case RelayKind::kStraightData:
      HandleData(context, from, datagram, false);
      break;
    default:
      break;  // hellos, queries, data to be relayed: the server's, not ours
  }
}

namespace seam {

// Call it before the relay starts, since the passes read the environment without a lock.
void SetEnvironment(const Environment& environment) {
  module.environment = environment;
}

// Takes the same steps as StartRelay but prepares on the calling thread, so the result is known on
// return; the caller then drives the relay with RunPass.
bool StartWithoutThread(const std::string& host, uint16_t port, const std::string& key) {
  if (module.started.exchange(true))
    return false;
  SetKey(key);
  zq::StartWinsock();
  return PrepareRelay(module.context, host, port);
}

RelayContext& Context() {
  return module.context;
}

// Runs on the caller's thread and takes no lock on the context, so it must not be used while a
// relay thread is running.
void RunPass() {
  RelayPass(module.context);
}

size_t RelayThreads() {
  return threads::Running(module.thread);
}

}  // namespace seam

}  // namespace qel::relay
