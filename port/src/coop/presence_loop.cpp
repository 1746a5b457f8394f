#include "coop/presence_loop.h"

// Winsock before the IP helper and windows.h, as the Windows headers need them.
#include <winsock2.h>

#include <ws2tcpip.h>

#include <iphlpapi.h>

#include <rex/cvar.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <iterator>
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "base/owned_threads.h"
#include "base/thread_name.h"
#include "coop/answer_guard.h"
#include "coop/coop_neighbours.h"
#include "coop/invite_settings.h"
#include "coop/lobby_queries.h"
#include "coop/presence_datagram.h"
#include "coop/presence_handler.h"
#include "coop/presence_seam.h"
#include "coop/recent_players.h"
#include "coop/relay_client.h"
#include "coop/session_messages.h"
#include "coop/steam_net.h"
#include "online/online_mode.h"

namespace qel::invite {

namespace {

constexpr int64_t kPeerTimeout = 30 * kSecond;
constexpr int64_t kJoinWindow = 20 * kSecond;
constexpr int32_t kJoinSends = 20;
constexpr int64_t kInviteResend = 700 * kMillisecond;
constexpr int32_t kInviteGiveUp = 9;
constexpr int64_t kInviteKept = 180 * kSecond;
constexpr int64_t kPlayingWithin = 6 * kSecond;

struct Loop {
  int64_t next_recent_check = 0;  // loop thread
  // The lobby query runs beside the loop, one at a time; the loop thread starts it,
  // StopPresenceLoop stops it after the loop has ended.
  threads::Group lobby_query;
};

Loop loop;

// The loop's own thread, started and stopped under the mutex (the module thread starts it, the
// UI thread's teardown stops it).
struct Runner {
  std::mutex mutex;
  threads::Group thread;
  bool stopped = false;  // under mutex
};

Runner runner;

struct Queued {
  PeerEnd to;
  std::string datagram;
  bool answer = false;  // made for another copy's request: within what its end has shown
};
using SendQueue = std::vector<Queued>;

// Step 1: the timed work under the lock; the datagrams it makes are sent after the lock.
void Housekeeping(int64_t now, bool& tick_due, bool& announce_due, SendQueue& queue) {
  PresenceState& state = Presence();
  std::lock_guard lock(state.mutex);
  tick_due = now >= state.next_tick;
  if (tick_due)
    state.next_tick = now + kSecond;
  announce_due = now >= state.next_announce;
  if (announce_due)
    state.next_announce = now + (state.window_open ? 2 : 8) * kSecond;

  for (auto it = state.peers.begin(); it != state.peers.end();) {
    if (now - it->second.last_seen > kPeerTimeout)
      it = state.peers.erase(it);
    else
      ++it;
  }
  std::string join;
  for (auto& [end, request] : state.joins) {
    if (!request.answer.empty() || now < request.next_send ||
        now - request.started >= kJoinWindow || request.sends >= kJoinSends)
      continue;
    request.next_send = now + kSecond;
    ++request.sends;
    if (join.empty())
      join = BuildPresenceDatagram("JOIN", {{"name", PlayerName()}, {"iid", InstanceId()}});
    queue.push_back({end, join});
  }
  auto& incoming = state.incoming_invites;
  incoming.erase(std::remove_if(incoming.begin(), incoming.end(),
                                [&](const IncomingInvite& invite) {
                                  return now - invite.received > kInviteKept;
                                }),
                 incoming.end());
  for (OutgoingInvite& invite : state.outgoing_invites) {
    if (invite.state != kInviteSent || now < invite.next_send)
      continue;
    if (++invite.sends >= kInviteGiveUp) {
      invite.state = kInviteNoAnswer;
      InviteLog("invite %u to %s: no answer", invite.id, invite.name.c_str());
      continue;
    }
    invite.next_send = now + kInviteResend;
    queue.push_back({invite.end, invite.datagram, invite.answers_join});
  }
}

// Step 3.1: the round-trip probe of the one playing partner.
void Probe(int64_t now) {
  const bool in_session = InGameSession();
  const bool lobby = zq::LobbyEnabled();
  PresenceState& state = Presence();
  std::unique_lock lock(state.mutex);
  PeerEnd candidate;
  bool have_candidate = false;
  if (in_session) {
    std::string wanted;
    if (state.has_accepted_invite)
      wanted = state.accepted_invite.name;
    if (wanted.empty()) {
      for (auto it = state.outgoing_invites.rbegin(); it != state.outgoing_invites.rend(); ++it) {
        if (it->state == kInviteAccepted) {
          wanted = it->name;
          break;
        }
      }
    }
    std::string name;
    bool ambiguous = false;
    for (const auto& [end, peer] : state.peers) {
      if (peer.state != "game" || now - peer.last_seen > kPlayingWithin)
        continue;
      if (!wanted.empty() && peer.name != wanted)
        continue;
      if (!have_candidate) {
        name = peer.name;
        candidate = end;
        have_candidate = true;
      } else if (peer.name != name) {
        ambiguous = true;
        break;
      } else if (lobby ? IsRelayAddress(end.address) : IsSteamAddress(end.address)) {
        candidate = end;
      }
    }
    if (ambiguous) {
      have_candidate = false;
      candidate = {};
    }
  }
  if (!(candidate == state.ping_partner)) {
    state.ping_partner = candidate;
    state.ping_measured_at = 0;
  }
  if (!have_candidate) {
    state.ping_sent_at = 0;
    return;
  }
  state.ping_sent_at = SteadyNow();
  const uint64_t seq = ++state.ping_seq;
  const PeerEnd partner = state.ping_partner;
  lock.unlock();
  SendPresenceDatagram(
      partner, BuildPresenceDatagram("PING", {{"id", std::to_string(seq)}, {"iid", InstanceId()}}));
}

std::vector<PeerEnd> PeerKeys() {
  std::vector<PeerEnd> ends;
  PresenceState& state = Presence();
  std::lock_guard lock(state.mutex);
  for (const auto& [end, peer] : state.peers)
    ends.push_back(end);
  return ends;
}

void AskOwnGame() {
  HostedGame local;
  if (zq::FindHostedGame(PlayerName(), local))
    return;
  if (zq::LobbyEnabled()) {
    if (threads::Running(loop.lobby_query) == 0) {
      threads::Start(loop.lobby_query, "lobby query",
                     [](std::stop_token stop) { LobbyQueryThread(stop); });
    }
    return;
  }
  PeerEnd services;
  if (!ParseEnd(rex::cvar::GetFlagByName("net_title_server_ip"), services))
    return;
  {
    PresenceState& state = Presence();
    std::lock_guard lock(state.mutex);
    state.game_query_end = services;
  }
  SendPresenceDatagram(
      services, BuildPresenceDatagram("GAMEQ", {{"name", PlayerName()}, {"iid", InstanceId()}}));
}

// Step 4: "HELLO" to every place another copy may listen, then the own game's advert and query.
void Announce(bool in_session) {
  const std::string hello = BuildPresenceDatagram("HELLO", BuildPresenceMessage());
  const uint16_t port = InvitePort();
  std::vector<PeerEnd> broadcasts;
  broadcasts.push_back({INADDR_BROADCAST, port});
  for (uint32_t broadcast : DirectedBroadcasts())
    broadcasts.push_back({broadcast, port});
  // Ends this player or the relay named; the players found only reached this copy themselves.
  std::vector<PeerEnd> ends = broadcasts;
  std::vector<PeerEnd> found;
  for (const PeerEnd& end : ParseEndList(FLAGS_qel_friends_storage_().Load()))
    ends.push_back(end);
  for (const PeerEnd& end : ParseEndList(FLAGS_qel_coop_host_storage_().Load()))
    ends.push_back(end);
  for (uint32_t address : relay::PeerAddresses())
    ends.push_back({address, port});
  for (uint32_t address : steam::SteamPeerAddresses())
    ends.push_back({address, port});
  {
    PresenceState& state = Presence();
    std::lock_guard lock(state.mutex);
    ends.insert(ends.end(), state.extra_ends.begin(), state.extra_ends.end());
    for (const auto& [end, peer] : state.peers)
      found.push_back(end);
  }
  // One list in address order; an end both named and found counts as named.
  std::sort(ends.begin(), ends.end());
  ends.erase(std::unique(ends.begin(), ends.end()), ends.end());
  std::sort(found.begin(), found.end());
  std::vector<PeerEnd> all;
  std::set_union(ends.begin(), ends.end(), found.begin(), found.end(), std::back_inserter(all));
  std::sort(broadcasts.begin(), broadcasts.end());
  const int64_t now = SteadyNow();
  for (const PeerEnd& end : all) {
    const bool named = std::binary_search(ends.begin(), ends.end(), end);
    if (!named && !MayAnswer(end, hello.size(), AnswerKind::kPresence))
      continue;
    SendPresenceDatagram(end, hello);
    if (!std::binary_search(broadcasts.begin(), broadcasts.end(), end))
      NoteHelloTo(end, now);
  }

  HostedGame game;
  steam::OwnGameAdvert advert;
  advert.in_session = in_session;
  advert.hosting = FindOwnGame(game);
  if (advert.hosting) {
    advert.is_private = game.isPrivate;
    advert.players = std::max(game.players, 1);
    advert.slots = std::max(game.maxPlayers, 2);
    advert.friendly = game.friendly;
    advert.map = game.map;
  }
  advert.player_name = PlayerName();
  steam::AdvertiseGame(advert);
  AskOwnGame();
}

// A datagram as it came off the socket: dropped when its text is no presence datagram or it is
// this copy's own, else handed to the handler.
void TakeDatagram(PeerEnd source, const char* bytes, size_t count) {
  // No copy sends from port 0; the end 0.0.0.0:0 stands for the lobby's own answers.
  if (source.port == 0)
    return;
  std::string type;
  KeyValueList pairs;
  if (!ParseInviteMessage(bytes, count, type, pairs))
    return;
  for (const auto& [key, value] : pairs) {
    if (key == "iid") {
      if (value == InstanceId())
        return;
      break;
    }
  }
  HandleInviteMessage(source, type, pairs);
}

bool Readable(SOCKET s, int wait_ms) {
  fd_set readable;
  FD_ZERO(&readable);
  FD_SET(s, &readable);
  timeval wait{wait_ms / 1000, (wait_ms % 1000) * 1000};
  return select(0, &readable, nullptr, nullptr, &wait) == 1;
}

// Step 6: waits for the socket, then takes what is ready (at most a pass's worth), fairly
// across ends: each end's first datagram, then each end's second, and so on, at most a few per
// end, so a flood from one end or many delays nobody else's answer by more than a pass.
void Receive(int wait_ms) {
  SOCKET s = Presence().socket.load();
  if (s == INVALID_SOCKET || !Readable(s, wait_ms))
    return;
  struct Got {
    PeerEnd from;
    std::string bytes;
    size_t rank = 0;  // earlier datagrams of the same end in this pass
  };
  std::vector<Got> got;
  std::map<PeerEnd, size_t> per_end;
  char buffer[kMaxDatagramBytes];
  const int64_t now = SteadyNow();
  for (size_t reads = 0; reads < kMostDatagramsPerPass; ++reads) {
    if (reads != 0 && !Readable(s, 0))
      break;
    sockaddr_in from{};
    int from_length = static_cast<int>(sizeof(from));
    const int n = recvfrom(s, buffer, static_cast<int>(sizeof(buffer)), 0,
                           reinterpret_cast<sockaddr*>(&from), &from_length);
    if (n <= 0)
      continue;  // a failed read (a datagram too long for the buffer) or an empty one
    const PeerEnd source{from.sin_addr.s_addr, ntohs(from.sin_port)};
    NoteDatagramFrom(source, static_cast<size_t>(n), now);
    const size_t rank = per_end[source]++;
    if (rank < kMostPerEndPerPass)
      got.push_back({source, std::string(buffer, static_cast<size_t>(n)), rank});
  }
  std::stable_sort(got.begin(), got.end(),
                   [](const Got& a, const Got& b) { return a.rank < b.rank; });
  for (const Got& datagram : got)
    TakeDatagram(datagram.from, datagram.bytes.data(), datagram.bytes.size());
}

}  // namespace

std::vector<uint32_t> DirectedBroadcasts() {
  constexpr ULONG kFlags =
      GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER;
  std::vector<uint32_t> broadcasts;
  ULONG size = 32768;
  std::vector<unsigned char> buffer(size, 0);
  ULONG status = GetAdaptersAddresses(
      AF_INET, kFlags, nullptr, reinterpret_cast<PIP_ADAPTER_ADDRESSES>(buffer.data()), &size);
  if (status == ERROR_BUFFER_OVERFLOW) {
    buffer.assign(size, 0);
    status = GetAdaptersAddresses(AF_INET, kFlags, nullptr,
                                  reinterpret_cast<PIP_ADAPTER_ADDRESSES>(buffer.data()), &size);
  }
  if (status != NO_ERROR)
    return broadcasts;
  for (auto* adapter = reinterpret_cast<PIP_ADAPTER_ADDRESSES>(buffer.data()); adapter != nullptr;
       adapter = adapter->Next) {
    if (adapter->OperStatus != IfOperStatusUp || adapter->IfType == IF_TYPE_SOFTWARE_LOOPBACK)
      continue;
    for (PIP_ADAPTER_UNICAST_ADDRESS unicast = adapter->FirstUnicastAddress; unicast != nullptr;
         unicast = unicast->Next) {
      const sockaddr* raw = unicast->Address.lpSockaddr;
      const unsigned prefix = unicast->OnLinkPrefixLength;
      if (raw == nullptr || raw->sa_family != AF_INET || prefix < 1 || prefix > 30)
        continue;
      sockaddr_in ipv4;
      std::memcpy(&ipv4, raw, sizeof(ipv4));
      const uint32_t host_bits = 0xFFFFFFFFu >> prefix;
      const uint32_t broadcast = htonl(ntohl(ipv4.sin_addr.s_addr) | host_bits);
      if (std::find(broadcasts.begin(), broadcasts.end(), broadcast) == broadcasts.end())
        broadcasts.push_back(broadcast);
    }
  }
  return broadcasts;
}

namespace seam {

void ReceiveDatagram(PeerEnd from, std::string_view bytes) {
  NoteDatagramFrom(from, bytes.size(), SteadyNow());
  TakeDatagram(from, bytes.data(), bytes.size());
}

size_t LoopThreads() {
  return threads::Running(runner.thread) + threads::Running(loop.lobby_query);
}

void RunPresencePass(int receive_wait_ms) {
  const int64_t now = SteadyNow();
  bool tick_due = false;
  bool announce_due = false;
  SendQueue queue;
  Housekeeping(now, tick_due, announce_due, queue);

  if (now >= loop.next_recent_check) {
    loop.next_recent_check = now + 5 * kSecond;
    if (InGameSession())
      UpdateRecentPartner(now);
  }
  if (tick_due) {
    Probe(now);
    if (!announce_due && InGameSession()) {
      const std::string here = BuildPresenceDatagram("HERE", BuildPresenceMessage());
      for (const PeerEnd& end : PeerKeys())
        SendAnswer(end, here);
    }
  }
  if (announce_due)
    Announce(InGameSession());
  for (const Queued& queued : queue) {
    if (queued.answer)
      SendAnswer(queued.to, queued.datagram);
    else
      SendPresenceDatagram(queued.to, queued.datagram);
  }
  Receive(receive_wait_ms);
}

}  // namespace seam

void StartPresenceLoop() {
  std::lock_guard lock(runner.mutex);
  if (runner.stopped || threads::Running(runner.thread) != 0)
    return;
  Presence();
  threads::Start(runner.thread, "presence", [](std::stop_token stop) {
    NameCurrentThread(L"presence");
    while (!stop.stop_requested())
      seam::RunPresencePass(250);
  });
}

void StopPresenceLoop() {
  {
    std::lock_guard lock(runner.mutex);
    runner.stopped = true;
  }
  threads::Stop(runner.thread);
  // The loop has ended, so no query starts any more.
  threads::Stop(loop.lobby_query);
}

}  // namespace qel::invite
