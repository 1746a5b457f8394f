// The Ferrowind relay client: signs this player in to the Ferrowind server over UDP with a
// 16-byte player key, learns a virtual address of 127.128.0.0/10 for itself and for every other
// player, punches a straight UDP way through both NAT routers when it can and otherwise sends
// through the server. The local game and the presence service send ordinary datagrams to a
// peer's virtual address: a loopback socket bound to that address takes them, and on the other
// side the payload comes out of a loopback socket bound to the sender's virtual address.
//
// One relay thread owns the context, the peers and every socket; other threads reach only the
// shared part, under its mutex, through the functions below.
#pragma once

#include <winsock2.h>

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

#include "base/compiler.h"
#include "base/shared_settings.h"
#include "coop/relay_datagrams.h"

QEL_CVAR_SHARED_DECLARE(bool, qel_ferrowind_direct);

namespace qel::relay {

constexpr int64_t kMillisecond = 1000000;
constexpr int64_t kSecond = 1000 * kMillisecond;
constexpr int64_t kHelloBeforeWelcome = 1 * kSecond;
constexpr int64_t kHelloAfterWelcome = 15 * kSecond;
constexpr int64_t kPunchingWindow = 10 * kSecond;
constexpr int64_t kKnockInterval = 200 * kMillisecond;
constexpr int64_t kKeepAliveInterval = 3 * kSecond;
constexpr int64_t kSilence = 10 * kSecond;  // more than this and the straight way is lost
constexpr int64_t kQueryInterval = 30 * kSecond;
constexpr int kPollWaitMs = 20;
constexpr int kReadsPerSocket = 64;
constexpr uint16_t kGamePort = 1000;
// After a failed wait the next pass waits this long, doubled at each failure up to the most.
constexpr int kPollFailurePauseMs = 20;
constexpr int kPollFailurePauseMostMs = 1000;
// What one peer may hold: loopback sockets (the game's and presence ports among them) and the
// remembered ports from which local programs sent to it.
constexpr size_t kMaxPortsPerPeer = 8;
constexpr size_t kMaxLocalPortsPerPeer = 64;
// Peers kept at once; the server, or a test of it, cannot make more.
constexpr size_t kMaxPeers = 64;

// Shared between the relay thread and its callers, all under the mutex.
struct RelayShared {
  std::mutex mutex;
  std::condition_variable signed_in;  // all waiters, when the own virtual address is set
  uint32_t own_virtual_address = 0;   // network order; 0 until the first welcome
  std::map<uint32_t, bool> paths;     // each peer's virtual address and its straight flag
  std::vector<uint32_t> requests;     // virtual addresses asked for, taken whole each pass
};

// One other player, by virtual address. Times are steady nanoseconds; 0 is due at once.
struct RelayPeer {
  uint32_t virtual_address = 0;
  // Loopback sockets bound to the peer's virtual address, by port (host order); INVALID_SOCKET
  // where the bind failed, never retried.
  std::map<uint16_t, SOCKET> sockets;
  // Ports from which local programs sent to the peer: the peer's side may answer them.
  std::set<uint16_t> local_ports;
  std::vector<RelayEnd> ends;  // the last peer information's: public end first, then LAN ends
  bool known = false;
  RelayEnd straight_end;
  bool straight = false;
  int64_t last_sign_of_life = 0;
  int64_t punching_deadline = 0;
  int64_t next_lan_knock = 0;
  int64_t next_query = 0;
  int64_t next_keep_alive = 0;
  bool ports_refusal_logged = false;  // a port beyond the most was refused (logged once)
};

// The relay thread's own.
struct RelayContext {
  SOCKET socket = INVALID_SOCKET;  // to the server and the peers
  RelayEnd server;
  std::vector<RelayEnd> lan_ends;  // at most 8, each with the socket's port
  uint32_t own_virtual_address = 0;
  int64_t next_hello = 0;
  std::map<uint32_t, RelayPeer> peers;
  // Where local delivery sends, as of the pass ("net_bind_ip"; 0: the own virtual address).
  uint32_t delivery_address = 0;
  bool peers_refusal_logged = false;  // a peer beyond the most was refused (logged once)
  // Failed waits in a row, the pause after the last one, and when one was last logged.
  int poll_failures = 0;
  int poll_pause_ms = 0;
  int64_t poll_failure_logged_at = 0;
  // One receive buffer for the thread: room for the wrap of a local datagram before it.
  std::vector<char> buffer;
  std::stop_token stop;  // the relay thread's; the loop ends when it is asked
};

// The first call sets the player key, starts Winsock and the relay thread and returns at once;
// later calls do nothing until StopRelay.
void StartRelay(const std::string& host, uint16_t port, const std::string& key);

// Ends the relay thread and waits for it, closes its sockets and forgets the sign-in and the
// peers, so that a later StartRelay starts afresh. At the end of the program, before the
// settings go (the thread reads them each pass).
void StopRelay();

// Waits up to the milliseconds (0 or less: not at all) for the sign-in; this player's virtual
// address in network order, or 0.
uint32_t WaitRelaySignIn(int timeout_ms);

// The player key as 32 lower-case hexadecimal digits; empty before StartRelay. It goes to the
// server only, never into a log.
std::string PlayerKeyHex();

// Every peer's virtual address as of the relay thread's last publication.
std::vector<uint32_t> PeerAddresses();

// Asks the relay thread to reach the virtual address (addresses outside 127.128.0.0/10 are
// ignored).
void RequestPeer(uint32_t address);

// A line in "ferrowind.log".
void RelayLog(const char* format, ...) QEL_PRINTF_FORMAT(1, 2);

// Exactly 32 hexadecimal digits (either case) as the key, first pair first; false otherwise.
bool ParsePlayerKey(const std::string& text, PlayerKey& key);

RelayShared& Shared();

// The relay thread: start-up, then passes until the stop is asked.
void RelayThread(std::string host, uint16_t port, std::stop_token stop);
// The thread's start-up on the context: the server's address, the socket, the LAN ends; false
// (with a log line) when the server does not resolve or there is no socket.
bool PrepareRelay(RelayContext& context, const std::string& host, uint16_t port);
// Passes until the context's stop is asked.
void RelayLoop(RelayContext& context);
// One pass of the loop: hellos, requests, timers, one wait for data, and the data.
void RelayPass(RelayContext& context);

// The game's UDP port on the peers' virtual addresses.
uint16_t GamePort();

// The peer, created when new (nothing for an address outside 127.128.0.0/10, the own one, or
// beyond the peers kept at once).
RelayPeer* GetPeer(RelayContext& context, uint32_t virtual_address);
// The peer's loopback socket for the port, opened when new (INVALID_SOCKET when the bind failed
// or the peer holds its most ports).
SOCKET PeerSocket(RelayPeer& peer, uint16_t port);
void PublishPaths(const RelayContext& context);

// A datagram on the relay socket from the end.
void HandleRelayDatagram(RelayContext& context, RelayEnd from, std::string_view datagram);

}  // namespace qel::relay
