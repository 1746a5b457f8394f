/*
 * Sends invitations to the game this player hosts, answers the ones received and starts requests
 * to join other rooms. Most of it works on the shared PresenceState: SendInvite and AddJoinRequest
 * only leave records there under its mutex, while an answer is sent at once. Each acceptance ends
 * in Answer, which stores the invitation and sets the server cvars before it notifies the game.
 * Joining a lobby room goes straight to AddJoinRequest for a relay address, and otherwise through
 * a host watch thread that first looks for the host.
 */
#include "coop/invites.h"

#include <rex/cvar.h>
#include <rex/kernel_state.h>

#include <algorithm>
#include <cctype>
#include <mutex>
#include <random>

#include "base/owned_threads.h"
#include "coop/answer_guard.h"
#include "coop/coop_neighbours.h"
#include "coop/invite_settings.h"
#include "coop/lobby_queries.h"
#include "coop/presence_datagram.h"
#include "coop/presence_seam.h"
#include "coop/relay_client.h"
#include "coop/session_messages.h"
#include "online/online_mode.h"
#include "ui/overlay_host.h"

namespace qel::invite {

namespace {

// The console's notification that a live invitation was accepted.
constexpr uint32_t kInviteAcceptedNotification = 0x02000002u;

// The lobby watches of the rooms' hosts that JoinRoom started.
threads::Group host_watches;

struct InviteRng {
  std::mutex mutex;
  std::mt19937 generator;
};

// Gives a random id from 0 to 999999999. The generator is seeded once, on the first call, and is
// never destroyed, so a thread still running while the program ends can use it.
uint32_t NextInviteId() {
  static InviteRng& rng = *[] {
    auto* made = new InviteRng;
    made->generator.seed(RandomWord());
    return made;
  }();
  std::lock_guard lock(rng.mutex);
  return static_cast<uint32_t>(rng.generator() % 1000000000u);
}

// The cast to unsigned char is needed because std::tolower is undefined for negative values, which
// non-ASCII bytes have where char is signed.
std::string Lower(std::string text) {
  for (char& c : text)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Removes the host's requests under whatever end they are filed, ignoring letter case, so that a
// host has one request at a time. The caller must hold state.mutex.
void RemoveJoinsOf(PresenceState& state, const std::string& host) {
  const std::string lower = Lower(host);
  for (auto it = state.joins.begin(); it != state.joins.end();) {
    if (Lower(it->second.host) == lower)
      it = state.joins.erase(it);
    else
      ++it;
  }
}

void Answer(const IncomingInvite& invite, bool accept, bool automatic) {
  SendPresenceDatagram(invite.end,
                       BuildPresenceDatagram("ANSWER", {{"id", std::to_string(invite.id)},
                                                        {"accepted", accept ? "1" : "0"}}));
  PresenceState& state = Presence();
  {
    std::lock_guard lock(state.mutex);
    auto& list = state.incoming_invites;
    // Both end and id must match, because each copy draws its ids by itself and two senders may
    // pick the same one.
    list.erase(std::remove_if(list.begin(), list.end(),
                              [&](const IncomingInvite& waiting) {
                                return waiting.end == invite.end && waiting.id == invite.id;
                              }),
               list.end());
    if (accept) {
      // Stored before the notification goes out below, so that a query the game makes in response
      // already finds this invitation.
      state.accepted_invite = invite;
      state.has_accepted_invite = true;
      // The player took it (or asked to join that copy): its end is one the player chose, and the
      // session's messages and mask pictures go to it in full.
      NoteProven(state, invite.end);
    }
  }
  perf::SetInviteOverlay({});
  if (!accept) {
    InviteLog("declined invite %u from %s", invite.id, invite.name.c_str());
    return;
  }
  const std::string current = rex::cvar::GetFlagByName("net_title_server_ip");
  // Two copies that use the same lobby already share their services, so the server cvars can stay
  // as they are.
  const bool same_lobby =
      zq::LobbyEnabled() && invite.server_text == rex::cvar::GetFlagByName("qel_ferrowind_server");
  std::string server = invite.server;
  const std::string sender = Ipv4Text(invite.end.address);
  if (automatic) {
    // Nobody looked at this invitation: it may point this copy only at the copy it came from.
    server = sender;
  } else if (!server.empty() && server != sender) {
    InviteLog("invite %u from %s names the services at %s, not its own address %s", invite.id,
              invite.name.c_str(), server.c_str(), sender.c_str());
  }
  // The cvars change only for a real move: an empty server names no target, an equal one is
  // already set, and a shared lobby needs none. They are set before the broadcast so that the game
  // reacts with the new address in place.
  if (!server.empty() && server != current && !same_lobby) {
    rex::cvar::SetFlagByName("net_title_server_ip", server);
    rex::cvar::SetFlagByName("qel_coop_host", server);
    InviteLog("ZQ server: %s -> %s", current.c_str(), server.c_str());
  }
  InviteLog("accepted invite %u from %s: XN_LIVE_INVITE_ACCEPTED", invite.id, invite.name.c_str());
  // Without a kernel state the acceptance stays recorded, but the game gets no notification.
  if (rex::system::KernelState* kernel = rex::system::kernel_state())
    kernel->BroadcastNotification(kInviteAcceptedNotification, 0);
}

}  // namespace

// A true result means that the invitation is queued with its send time set to now, not that it was
// delivered. The record holds the finished datagram, so later changes to the hosted game do not
// alter it.
bool SendInvite(PeerEnd to, const std::string& name, std::string& refusal, bool answers_join) {
  if (!PresenceRuns()) {
    refusal = kNoServiceRefusal;
    InviteLog("not inviting %s: the presence service does not run", name.c_str());
    return false;
  }
  HostedGame game;
  if (!FindOwnGame(game)) {
    refusal = kNoGameRefusal;
    return false;
  }
  relay::RequestPeer(to.address);
  const uint32_t id = NextInviteId();
  const int64_t now = SteadyNow();
  const std::string session = Hex64Text(static_cast<uint64_t>(game.sessionId));
  // With the lobby on, this is the same cvar that Answer compares with server_text to recognise a
  // shared lobby.
  const std::string server = zq::LobbyEnabled() ? rex::cvar::GetFlagByName("qel_ferrowind_server")
                                                : rex::cvar::GetFlagByName("net_title_server_ip");
  OutgoingInvite invite;
  invite.id = id;
  invite.end = to;
  invite.name = name;
  invite.datagram = BuildPresenceDatagram("INVITE", {{"id", std::to_string(id)},
                                                     {"name", PlayerName()},
                                                     {"xuid", Hex64Text(game.hostXuid)},
                                                     {"session", session},
                                                     {"xnaddr", HexEncode(game.hostAddress)},
                                                     {"private", game.isPrivate ? "1" : "0"},
                                                     {"server", server}});
  invite.answers_join = answers_join;
  invite.next_send = now;
  invite.created = now;
  InviteLog("inviting %s (%s:%u) to game %u, session %s", name.c_str(),
            Ipv4Text(to.address).c_str(), to.port, game.gameId, session.c_str());
  PresenceState& state = Presence();
  std::lock_guard lock(state.mutex);
  auto& list = state.outgoing_invites;
  // One invitation is kept per end: a new one replaces the earlier one whatever its state. This
  // comes before the size check, so inviting the same player again never pushes out another's
  // invitation.
  list.erase(std::remove_if(list.begin(), list.end(),
                            [&](const OutgoingInvite& sent) { return sent.end == to; }),
             list.end());
  if (list.size() >= kMaxOutgoingInvites) {
    // Given up first, the oldest of: one that is over (declined or unanswered); one made for a
    // "JOIN" and not yet acknowledged; one still waiting for its answer; an accepted one (it names
    // a session's partner) only when every one is.
    const auto oldest = [&](auto&& given_up) {
      // New invitations are appended at the back, so the first match from the front is the oldest.
      return std::find_if(list.begin(), list.end(), given_up);
    };
    // State goes before age: of an accepted, a sent and a declined invitation, in that order, the
    // declined one is given up although it is the newest.
    auto victim = oldest([](const OutgoingInvite& sent) {
      return sent.state == kInviteDeclined || sent.state == kInviteNoAnswer;
    });
    if (victim == list.end()) {
      victim = oldest([](const OutgoingInvite& sent) {
        return sent.answers_join && sent.state == kInviteSent;
      });
    }
    if (victim == list.end())
      victim = oldest([](const OutgoingInvite& sent) { return sent.state != kInviteAccepted; });
    list.erase(victim != list.end() ? victim : list.begin());
    if (BoundLogDue(state.outgoing_bound_logged, now))
      InviteBoundLog("invitations sent: %zu kept, the oldest given up", kMaxOutgoingInvites);
  }
  list.push_back(std::move(invite));
  return true;
}

void InviteAll() {
  // The peers are copied first because SendInvite locks the same mutex; calling it inside the
  // locked loop would lock twice on one thread.
  std::vector<PresencePeer> peers;
  {
    PresenceState& state = Presence();
    std::lock_guard lock(state.mutex);
    for (const auto& [end, peer] : state.peers)
      peers.push_back(peer);
  }
  InviteLog("inviting all: %zu player(s) found", peers.size());
  for (const PresencePeer& peer : peers) {
    std::string refusal;
    if (!SendInvite(peer.end, peer.name, refusal))
      InviteLog("cannot invite %s: this game hosts nothing", peer.name.c_str());
  }
}

// Peers are matched by address alone, and the first one with a name replaces the name passed in.
// The invitation still goes to this copy's own InvitePort(), not to the port of that peer.
void InviteAddress(uint32_t address, const std::string& name) {
  std::string chosen = name;
  {
    PresenceState& state = Presence();
    std::lock_guard lock(state.mutex);
    for (const auto& [end, peer] : state.peers) {
      if (end.address == address && !peer.name.empty()) {
        chosen = peer.name;
        break;
      }
    }
  }
  if (!PresenceStarted())
    return;
  std::string refusal;
  if (!SendInvite({address, InvitePort()}, chosen, refusal))
    InviteLog("not invited %s: %s", chosen.c_str(), refusal.c_str());
}

bool HasPendingInvite() {
  PresenceState& state = Presence();
  std::lock_guard lock(state.mutex);
  return !state.incoming_invites.empty();
}

void AcceptLatestInvite() {
  // A copy is needed: Answer locks the mutex again and erases the entry from the list, so a
  // reference into the list would dangle.
  IncomingInvite newest;
  {
    PresenceState& state = Presence();
    std::lock_guard lock(state.mutex);
    if (state.incoming_invites.empty())
      return;
    newest = state.incoming_invites.back();
  }
  AnswerInvite(newest, true);
}

void AnswerInvite(const IncomingInvite& invite, bool accept) {
  Answer(invite, accept, false);
}

void AcceptInviteAutomatically(const IncomingInvite& invite) {
  Answer(invite, true, true);
}

// Prefers lobby rooms and takes the first whose host does not bear this player's name. Only
// without one does it look at peers, where it takes the first that has neither a relay nor a Steam
// address and hosts a public room with at most one player.
void ScriptedJoin() {
  std::string host;
  bool lan = false;
  PeerEnd end;
  uint32_t lobby_address = 0;
  bool chosen = false;
  {
    const std::string own = Lower(PlayerName());
    PresenceState& state = Presence();
    std::lock_guard lock(state.mutex);
    for (const LobbyRoom& room : state.rooms) {
      if (Lower(room.hostName) != own) {
        host = room.hostName;
        lobby_address = room.hostAddress;
        chosen = true;
        break;
      }
    }
    if (!chosen) {
      for (const auto& [key, peer] : state.peers) {
        if (IsRelayAddress(key.address) || IsSteamAddress(key.address) || !peer.hosting ||
            peer.room != "public" || peer.players > 1)
          continue;
        host = peer.name;
        end = key;
        lan = true;
        chosen = true;
        break;
      }
    }
  }
  InviteLog("scripted join: %s", chosen ? host.c_str() : "no open room");
  // Called after the lock is released, since each route through JoinRoom locks the presence state
  // itself.
  if (chosen)
    JoinRoom(host, lan, end, lobby_address);
}

void JoinRoom(const std::string& host, bool lan, PeerEnd end, uint32_t lobby_address) {
  InviteLog("joining the room of %s", host.c_str());
  if (lan) {
    AddJoinRequest(host, end);
    return;
  }
  if (IsRelayAddress(lobby_address)) {
    relay::RequestPeer(lobby_address);
    AddJoinRequest(host, {lobby_address, InvitePort()});
    return;
  }
  const int64_t now = SteadyNow();
  {
    PresenceState& state = Presence();
    std::lock_guard lock(state.mutex);
    RemoveJoinsOf(state, host);
    // The default end is a placeholder while the host's address is being looked up. There is one
    // such slot, so a later lookup replaces this one, and the older watch sees another host name
    // there and gives up.
    JoinRequest& request = state.joins[PeerEnd{}];
    request = {host, now, now + 3600 * kSecond, 0, ""};
  }
  // Started only after the placeholder is stored, because the watch records nothing if it does not
  // find it. The host is captured by value, as the thread outlives this call.
  threads::Start(host_watches, "host watch",
                 [host](std::stop_token stop) { WatchHostOnline(host, stop); });
}

void StopHostWatches() {
  threads::Stop(host_watches);
}

size_t seam::HostWatchThreads() {
  return threads::Running(host_watches);
}

void AddJoinRequest(const std::string& host, PeerEnd end) {
  const int64_t now = SteadyNow();
  PresenceState& state = Presence();
  std::lock_guard lock(state.mutex);
  // Also clears a placeholder or an offline text left for this host under another end, before the
  // request is filed under the real one.
  RemoveJoinsOf(state, host);
  state.joins[end] = {host, now, now, 0, ""};
}

}  // namespace qel::invite
