// The presence service's one process-wide state under one lock (the players found, invitations
// both ways, join requests, the round-trip probe, this player's own game, recent partners and the
// lobby's answers), its start, the player name every datagram carries and the service's debug
// log "invite.log". The state is made on first use and lives until the process ends; the socket
// is never closed, and the loop thread runs until StopPresence.
#pragma once

#include <winsock2.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "base/compiler.h"
#include "online/lobby_client.h"
#include "online/matchmaking_service.h"
#include "online/zq_fields.h"

namespace qel::invite {

using zq::HostedGame;
using zq::KeyValueList;
using zq::LobbyRoom;

// One IPv4 end of the presence protocol: the address in network order, the port in host order.
struct PeerEnd {
  uint32_t address = 0;
  uint16_t port = 0;
};
// By the address as the 32-bit value lies in memory, then by the port.
inline bool operator<(const PeerEnd& a, const PeerEnd& b) {
  return a.address != b.address ? a.address < b.address : a.port < b.port;
}
inline bool operator==(const PeerEnd& a, const PeerEnd& b) {
  return a.address == b.address && a.port == b.port;
}

// A decouple flag and a simulation rate, exchanged between host and partner.
struct SimSettings {
  bool decouple = false;
  int32_t hz = 60;
};

// One player found, rewritten from each "HELLO" or "HERE" of its end.
struct PresencePeer {
  PeerEnd end;
  std::string name;
  std::string state;
  bool hosting = false;
  std::string room;
  std::string chapter;
  int32_t players = 0;
  int64_t last_seen = 0;
  bool has_sim = false;
  bool sim_decouple = false;
  int32_t sim_hz = 60;
  bool eff_decouple = false;
  int32_t eff_hz = 60;
};

// States of an invitation this player sent.
enum : int32_t {
  kInviteSent = 0,
  kInviteReceived = 1,
  kInviteAccepted = 2,
  kInviteDeclined = 3,
  kInviteNoAnswer = 4,
};

struct OutgoingInvite {
  uint32_t id = 0;
  PeerEnd end;
  std::string name;
  std::string datagram;       // the whole "INVITE", sent again unchanged
  bool answers_join = false;  // made for another copy's "JOIN", not by this player
  int32_t state = kInviteSent;
  int32_t sends = 0;
  int64_t next_send = 0;
  int64_t created = 0;
};

struct IncomingInvite {
  uint32_t id = 0;
  PeerEnd end;
  std::string name;
  uint64_t xuid = 0;
  uint64_t session = 0;
  std::string host_address;  // 36 bytes
  std::string server;        // dotted address of the inviter's services
  std::string server_text;   // the "server" key as sent
  bool is_private = false;
  int64_t received = 0;
};

struct JoinRequest {
  std::string host;
  int64_t started = 0;
  int64_t next_send = 0;
  int32_t sends = 0;
  std::string answer;  // empty while no answer came
};

struct RecentPartner {
  std::string name;
  int64_t time = 0;  // seconds since 1970
};

struct LobbyPlayerStatus {
  int32_t online = 0;
  uint32_t address = 0;
};

// An end that sent datagrams over the socket: what it sent, what it was sent back while it had
// not shown that it receives this copy's datagrams, and what it has shown.
struct HeardEnd {
  uint64_t received = 0;
  uint64_t answered = 0;
  int64_t last_heard = 0;
  int64_t hello_sent_at = 0;   // this copy's last "HELLO" to this end alone; 0: none
  bool answers_hello = false;  // a "HERE" came soon after such a "HELLO"
  bool proven = false;         // echoed the id of an invitation this copy sent it
};

// The most the tables hold; beyond it the oldest or least recent entry is given up.
inline constexpr size_t kMaxPlayersFound = 256;
inline constexpr size_t kMaxOutgoingInvites = 64;
inline constexpr size_t kMaxIncomingInvites = 32;

struct PresenceState {
  std::mutex mutex;
  // Written once by StartPresence before the loop starts; read by every sender without the lock.
  std::atomic<SOCKET> socket{INVALID_SOCKET};
  std::map<PeerEnd, PresencePeer> peers;
  std::vector<PeerEnd> extra_ends;
  std::vector<OutgoingInvite> outgoing_invites;
  std::vector<IncomingInvite> incoming_invites;
  bool has_accepted_invite = false;
  IncomingInvite accepted_invite;
  int64_t next_announce = 0;
  int64_t next_tick = 0;
  PeerEnd ping_partner;
  uint64_t ping_seq = 0;
  int64_t ping_sent_at = 0;
  int64_t ping_measured_at = 0;
  int32_t ping_ms = -1;
  bool window_open = false;
  HostedGame own_game;
  int64_t own_game_at = 0;
  // Where the last "GAMEQ" went: a "GAME" is taken from that end only.
  PeerEnd game_query_end;
  std::vector<RecentPartner> recent;
  bool recent_loaded = false;
  std::map<std::string, LobbyPlayerStatus> lobby_status;
  std::vector<std::string> found_names;
  std::vector<LobbyRoom> rooms;
  bool rooms_received = false;
  std::map<PeerEnd, JoinRequest> joins;
  bool join_accepted = false;
  bool refresh_running = false;
  SimSettings own_sim;
  SimSettings effective_sim;
  std::map<PeerEnd, HeardEnd> heard;
  int64_t answer_window_start = 0;  // the second the budget toward unproven ends counts in
  uint64_t answer_window_bytes = 0;
  // When a table's bound was last logged (once a minute at most).
  int64_t peers_bound_logged = 0;
  int64_t outgoing_bound_logged = 0;
  int64_t incoming_bound_logged = 0;
  int64_t heard_bound_logged = 0;
  int64_t budget_logged = 0;
};

// The state, made on first use (thread-safe); never destroyed.
PresenceState& Presence();

// Whether StartPresence ran with qel_invites on (also when its socket could not be bound).
bool PresenceStarted();

// Whether the service can reach anyone: started, with its socket bound (or a test's transport).
bool PresenceRuns();

// Once, at start-up on the UI thread, after the online services have set "net_bind_ip" and
// "net_title_server_ip": binds the presence socket and starts the loop thread. Nothing when
// qel_invites is false or on a second call.
void StartPresence();

// At the end of the program, before the runtime and the settings go: ends every co-op thread and
// waits for it: the loop and its lobby query, the host watches, the name searches, the players
// refresh and the relay (the presence socket stays open for the senders of other threads). Also
// before a start, which then starts nothing.
void StopPresence();

// "net_gamertag", else the computer's name, else "Player"; cut to 15 bytes.
std::string PlayerName();

// One line of "invite.log" (opened once per run, only while log_to_files is true).
void InviteLog(const char* format, ...) QEL_PRINTF_FORMAT(1, 2);
// A line about a bound reached (each kind once a minute at most): not held to the lines a second.
void InviteBoundLog(const char* format, ...) QEL_PRINTF_FORMAT(1, 2);

// "a.b.c.d" of an address in network order.
std::string Ipv4Text(uint32_t address);

// The service's clocks: steady nanoseconds of the performance counter, and calendar seconds.
int64_t SteadyNow();
int64_t CalendarNow();

// One 32-bit value of the system's random source.
uint32_t RandomWord();

// The guest game's session list holds more than one player.
bool InGameSession();

// The address ranges of players reached through the relay (127.128.0.0/10) and through the
// Steam bridge (127.64.0.0/10), and plain loopback (127.0.0.0/8 outside both).
bool IsRelayAddress(uint32_t address);
bool IsSteamAddress(uint32_t address);
bool IsPlainLoopback(uint32_t address);

inline constexpr int64_t kMillisecond = 1000000;
inline constexpr int64_t kSecond = 1000000000;

// Whether a bound's log line is due (none in the last minute); stamps the time when it is.
inline bool BoundLogDue(int64_t& logged_at, int64_t now) {
  if (logged_at != 0 && now - logged_at < 60 * kSecond)
    return false;
  logged_at = now;
  return true;
}

// invite.log's bounds: lines a second, the longest line and the whole file's bytes.
inline constexpr int32_t kInviteLogLinesPerSecond = 40;
inline constexpr size_t kInviteLogLongestLine = 400;
inline constexpr uint64_t kInviteLogMostBytes = 4u << 20;

}  // namespace qel::invite
