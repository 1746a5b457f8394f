/*
 * Applies received presence messages to the shared state and sends what they call for.
 * HandleInviteMessage picks a handler by type; the handler reads its pairs, changes the state
 * under the presence mutex, and leaves replies and notices until the lock is released. Joining
 * spans both sides: a JOIN is answered with an ordinary invitation, which the asking copy matches
 * to its pending join and accepts by itself. Messages that act on a running game are passed to the
 * neighbour callbacks only after AcceptSessionMessage has checked the sender.
 */
#include "coop/presence_handler.h"

#include <rex/cvar.h>

#include <algorithm>

#include "coop/answer_guard.h"
#include "coop/coop_neighbours.h"
#include "coop/invite_cards.h"
#include "coop/invites.h"
#include "coop/mask_exchange.h"
#include "coop/presence_datagram.h"
#include "coop/session_messages.h"
#include "coop/steam_net.h"
#include "online/matchmaking_service.h"
#include "text/game_language.h"

namespace qel::invite {

namespace {

std::string Value(const KeyValueList& pairs, std::string_view key, std::string_view fallback) {
  return zq::FieldValue(pairs, key, fallback);
}

// Only the exact text "1" is true; a missing key, an empty value or "true" is false.
bool Flag(const KeyValueList& pairs, std::string_view key) {
  return Value(pairs, key, "") == "1";
}

// The number is read as 64 bits and cut to the low 32. A minus sign ends the reading, so "-3"
// gives 0.
int32_t Decimal32(const KeyValueList& pairs, std::string_view key, std::string_view fallback) {
  return static_cast<int32_t>(ReadDecimal(Value(pairs, key, fallback)));
}

uint32_t Frame(const KeyValueList& pairs) {
  return static_cast<uint32_t>(ReadDecimal(Value(pairs, "frame", "0")));
}

// Whole milliseconds of a duration, rounded to the nearest, halves to the even one.
int32_t RoundedMilliseconds(int64_t nanoseconds) {
  if (nanoseconds < 0)
    nanoseconds = 0;
  int64_t whole = nanoseconds / kMillisecond;
  int64_t rest = nanoseconds % kMillisecond;
  // A remainder of exactly half goes up only from an odd count: 2.5 ms stays 2, while 3.5 ms
  // becomes 4.
  if (rest > kMillisecond / 2 || (rest == kMillisecond / 2 && (whole & 1) != 0))
    ++whole;
  return static_cast<int32_t>(std::min<int64_t>(whole, INT32_MAX));
}

// Every reply goes to the source end, which may be forged: within what that end has shown.
void Reply(PeerEnd to, std::string_view type, const KeyValueList& pairs) {
  SendAnswer(to, BuildPresenceDatagram(type, pairs));
}

// Gives up the least recently heard player found to make room for a new one: one whose end has
// not shown it receives this copy's datagrams first, so a flood of forged announcements does not
// push out the players this copy plays or talks with.
void MakeRoomForPlayer(PresenceState& state, int64_t now) {
  // The caller holds the presence lock and calls this before inserting, so the map has a free
  // place afterwards.
  if (state.peers.size() < kMaxPlayersFound)
    return;
  auto oldest = state.peers.end();
  bool oldest_shown = false;
  for (auto it = state.peers.begin(); it != state.peers.end(); ++it) {
    const bool shown = HasShown(state, it->first);
    // The first entry is taken as it comes. After that an end that has not shown itself beats one
    // that has, whatever their ages, and within the same group the smaller last_seen wins. With a
    // shown end heard at 10 and unshown ones at 50 and 40, the one at 40 goes.
    if (oldest == state.peers.end() ||
        (shown != oldest_shown ? !shown : it->second.last_seen < oldest->second.last_seen)) {
      oldest = it;
      oldest_shown = shown;
    }
  }
  state.peers.erase(oldest);
  if (BoundLogDue(state.peers_bound_logged, now))
    InviteBoundLog("players found: %zu kept, the least recently heard given up", kMaxPlayersFound);
}

void OnAnnouncement(PeerEnd from, const std::string& type, const KeyValueList& pairs, int64_t now) {
  // A nameless announcement is dropped before it touches the state, because an empty name is what
  // marks a freshly created entry below.
  const std::string name = Value(pairs, "name", "");
  if (name.empty())
    return;
  PresenceState& state = Presence();
  {
    std::lock_guard lock(state.mutex);
    if (type == "HERE")
      NoteHelloAnswered(state, from, now);
    // Only an unknown end needs a place; a known one is updated in its entry and must not push
    // anybody out. This has to come before the operator[] below, which inserts.
    if (state.peers.count(from) == 0)
      MakeRoomForPlayer(state, now);
    PresencePeer& peer = state.peers[from];
    if (peer.name.empty())
      InviteLog("found %s at %s:%u", name.c_str(), Ipv4Text(from.address).c_str(), from.port);
    peer.end = from;
    peer.name = name;
    peer.state = Value(pairs, "state", "menu");
    peer.hosting = Flag(pairs, "hosting");
    peer.room = Value(pairs, "room", "");
    peer.chapter = Value(pairs, "ch", "");
    peer.players = Decimal32(pairs, "pl", "0");
    peer.last_seen = now;
    // Taken before the simulation fields are overwritten, so that the log line appears when those
    // settings change and not with every announcement.
    const PresencePeer before = peer;
    const std::string sim_hz = Value(pairs, "sim_hz", "");
    peer.has_sim = !sim_hz.empty();
    peer.sim_decouple = Flag(pairs, "sim_d");
    // An announcement without "sim_hz" leaves has_sim false, and 60 stands in for the rate.
    peer.sim_hz = peer.has_sim ? static_cast<int32_t>(ReadDecimal(sim_hz)) : 60;
    peer.eff_decouple = Flag(pairs, "eff_d");
    peer.eff_hz = Decimal32(pairs, "eff_hz", "60");
    if (peer.has_sim != before.has_sim || peer.sim_decouple != before.sim_decouple ||
        peer.sim_hz != before.sim_hz || peer.eff_decouple != before.eff_decouple ||
        peer.eff_hz != before.eff_hz) {
      InviteLog("%s: %s%s, simulation %d / %d Hz, in effect %d / %d Hz", name.c_str(),
                peer.state.c_str(), peer.hosting ? ", hosting" : "", peer.sim_decouple ? 1 : 0,
                peer.sim_hz, peer.eff_decouple ? 1 : 0, peer.eff_hz);
    }
  }
  // Done after the lock is released, since BuildPresenceMessage takes the same mutex. Only HELLO
  // is answered; answering HERE as well would keep two copies replying to each other without end.
  // MightAnswer comes first, so no message is built for an end that would get none.
  if (type == "HELLO" && MightAnswer(from, AnswerKind::kPresence))
    Reply(from, "HERE", BuildPresenceMessage());
}

// Answers only the copy whose game connection hosts the game asked about: a game, private ones
// too, is described to its own host and to nobody else.
void OnGameQuestion(PeerEnd from, const KeyValueList& pairs) {
  HostedGame game;
  if (!zq::FindHostedGame(Value(pairs, "name", ""), game))
    return;
  // A host address of 0 matches nobody, not even a question that itself comes from address 0. The
  // asker gets no answer in either case.
  if (game.hostPeerAddress == 0 || game.hostPeerAddress != from.address)
    return;
  // The forms match what OnGame reads back: the ids of session and player in hexadecimal, the host
  // address as hex bytes, the rest in decimal.
  Reply(from, "GAME",
        {{"gid", std::to_string(game.gameId)},
         {"session", Hex64Text(static_cast<uint64_t>(game.sessionId))},
         {"xnaddr", HexEncode(game.hostAddress)},
         {"xuid", Hex64Text(game.hostXuid)},
         {"private", game.isPrivate ? "1" : "0"},
         {"players", std::to_string(game.players)}});
}

// Taken from the lobby query (0.0.0.0:0) and from the end the last "GAMEQ" went to only.
void OnGame(PeerEnd from, const KeyValueList& pairs, int64_t now) {
  HostedGame game;
  game.gameId = static_cast<uint32_t>(ReadDecimal(Value(pairs, "gid", "0")));
  game.sessionId = static_cast<int64_t>(ReadHex64(Value(pairs, "session", "0")));
  game.hostAddress = HexDecode(Value(pairs, "xnaddr", ""));
  game.hostXuid = ReadHex64(Value(pairs, "xuid", "0"));
  game.isPrivate = Flag(pairs, "private");
  game.players = Decimal32(pairs, "players", "1");
  // HexDecode gives an empty string for bad text, so this length test also rejects a malformed
  // address; a good one is 72 hex digits for 36 bytes.
  if (game.sessionId == 0 || game.hostAddress.size() != 36)
    return;
  PresenceState& state = Presence();
  std::lock_guard lock(state.mutex);
  const bool from_lobby = from.address == 0 && from.port == 0;
  // A stored query end with port 0 counts as no query at all, so it matches no sender.
  if (!from_lobby && !(from == state.game_query_end && from.port != 0))
    return;
  state.own_game = std::move(game);
  state.own_game_at = now;
}

// Refusals are tried in the order no game, private, full. An asker who passes gets no message of
// its own kind: the invitation sent here is the answer, and OnInvite on the other side recognizes
// it.
void OnJoin(PeerEnd from, const KeyValueList& pairs) {
  const std::string name = Value(pairs, "name", "?");
  std::string reason;
  HostedGame game;
  if (!FindOwnGame(game)) {
    reason = "nogame";
  } else if (game.isPrivate) {
    reason = "private";
  } else {
    // A maximum below 3 counts as 2, so a game with no maximum set holds two players: with 2
    // present it is full, while a maximum of 4 still admits a third.
    const int32_t limit = game.maxPlayers >= 3 ? game.maxPlayers : 2;
    if (game.players >= limit)
      reason = "full";
  }
  if (reason.empty()) {
    std::string refusal;
    if (!SendInvite(from, name, refusal, true))
      reason = "nogame";
  }
  InviteLog("join request from %s (%s): %s", name.c_str(), Ipv4Text(from.address).c_str(),
            reason.empty() ? "invited" : reason.c_str());
  if (!reason.empty())
    Reply(from, "JOINNO", {{"reason", reason}});
}

void OnJoinRefused(PeerEnd from, const KeyValueList& pairs) {
  const std::string text = JoinRefusalText(Value(pairs, "reason", ""));
  PresenceState& state = Presence();
  std::lock_guard lock(state.mutex);
  // Joins are matched by address alone, whatever the port. A non-empty answer also keeps OnInvite
  // from accepting a later invitation on the strength of this join.
  for (auto& [end, join] : state.joins) {
    if (end.address == from.address)
      join.answer = text;
  }
}

// The address of the inviter's services: a dotted "server" (names are not looked up here), else
// the sender's address; a plain loopback address means the sender's own computer.
uint32_t ChooseServer(PeerEnd from, const std::string& server_text) {
  PeerEnd server;
  uint32_t s = ParseDottedEnd(server_text, server) ? server.address : from.address;
  // A loopback address would lead this computer to itself. If the sender is elsewhere, its own
  // address is used instead.
  if (IsPlainLoopback(s) && !IsPlainLoopback(from.address))
    s = from.address;
  if (IsSteamAddress(from.address) && !IsSteamAddress(s))
    s = from.address;
  // The relay cannot prove who sent what it carries: through it an invitation may point only
  // at the inviting peer itself or at the relay's own server.
  if (IsRelayAddress(from.address) && s != from.address) {
    const std::string relay_server = rex::cvar::GetFlagByName("qel_ferrowind_server");
    PeerEnd relay_end;
    // The setting may be written with a port or blanks, so the parsed address is compared as well
    // as the text.
    const bool is_relay_server =
        server_text == relay_server ||
        (ParseDottedEnd(relay_server, relay_end) && relay_end.address == s);
    if (!is_relay_server)
      s = from.address;
  }
  return s;
}

void OnInvite(PeerEnd from, const KeyValueList& pairs, int64_t now) {
  const uint32_t id = static_cast<uint32_t>(ReadDecimal(Value(pairs, "id", "0")));
  // Acknowledged before any check, so an invitation sent again because the first ACK was lost gets
  // another one, although the duplicate test below then drops it.
  Reply(from, "ACK", {{"id", std::to_string(id)}});
  IncomingInvite invite;
  invite.id = id;
  invite.end = from;
  invite.name = Value(pairs, "name", "?");
  invite.xuid = ReadHex64(Value(pairs, "xuid", "0"));
  invite.session = ReadHex64(Value(pairs, "session", "0"));
  invite.host_address = HexDecode(Value(pairs, "xnaddr", ""));
  invite.server_text = Value(pairs, "server", "");
  invite.is_private = Flag(pairs, "private");
  invite.received = now;
  invite.server = Ipv4Text(ChooseServer(from, invite.server_text));
  // Besides rejecting an unusable invitation, the length test keeps the replacements below, which
  // reach byte 19, inside the string.
  if (invite.host_address.size() != 36 || invite.session == 0) {
    InviteLog("invite from %s without a session, ignored", invite.name.c_str());
    return;
  }
  // The sender's address is written over bytes 0 to 3, 4 to 7 and 16 to 19, in the byte order
  // PeerEnd holds it, so these places name the end the datagram came from whatever the message
  // carried.
  for (size_t at : {0u, 4u, 16u})
    invite.host_address.replace(at, 4, reinterpret_cast<const char*>(&from.address), 4);
  PresenceState& state = Presence();
  {
    std::lock_guard lock(state.mutex);
    for (const IncomingInvite& waiting : state.incoming_invites) {
      // The same end and id means a repeat: the waiting invitation stays and no second notice is
      // shown.
      if (waiting.end == from && waiting.id == id)
        return;
    }
    // A newer invitation replaces the older ones from the same end. Doing this before the bound is
    // tested means a replacement does not cost another sender's invitation.
    DropInvitesFrom(state, from);
    if (state.incoming_invites.size() >= kMaxIncomingInvites) {
      // New invitations are added at the back, so the front is the oldest.
      state.incoming_invites.erase(state.incoming_invites.begin());
      if (BoundLogDue(state.incoming_bound_logged, now))
        InviteBoundLog("invitations received: %zu kept, the oldest given up", kMaxIncomingInvites);
    }
    state.incoming_invites.push_back(invite);
  }
  InviteLog("invite %u from %s (%s), session %016llx, server %s", id, invite.name.c_str(),
            Ipv4Text(from.address).c_str(), static_cast<unsigned long long>(invite.session),
            invite.server.c_str());
  bool joined_here = false;
  {
    std::lock_guard lock(state.mutex);
    for (auto it = state.joins.begin(); it != state.joins.end(); ++it) {
      // The join must have gone to this address, be unrefused and be less than 30 seconds old:
      // after 29 seconds the invitation is accepted, after 30 it is only shown. The erase ends the
      // iterator, so the loop must stop there.
      if (it->first.address == from.address && it->second.answer.empty() &&
          now - it->second.started < 30 * kSecond) {
        state.joins.erase(it);
        state.join_accepted = true;
        joined_here = true;
        break;
      }
    }
  }
  if (joined_here) {
    // The lock is released by now; only the flag is carried out of the block, and the acceptance
    // runs without the mutex.
    InviteLog("the room of %s was joined here: accepted", invite.name.c_str());
    AcceptInviteAutomatically(invite);
    return;
  }
  if (steam::JoinedSteamLobby(from.address)) {
    InviteLog("its Steam lobby was joined here: accepted");
    AcceptInviteAutomatically(invite);
    return;
  }
  ShowInviteNotice();
}

// Handles both ACK, which says the invitation arrived, and ANSWER, which says what the player
// chose. The sender is matched by id and address, not by port.
void OnInviteAnswer(PeerEnd from, const std::string& type, const KeyValueList& pairs) {
  const uint32_t id = static_cast<uint32_t>(ReadDecimal(Value(pairs, "id", "0")));
  const bool answer = type == "ANSWER";
  bool matched = false;
  bool accepted = false;
  std::string name;
  PresenceState& state = Presence();
  {
    std::lock_guard lock(state.mutex);
    for (OutgoingInvite& invite : state.outgoing_invites) {
      if (invite.id != id || invite.end.address != from.address)
        continue;
      // The id is this copy's own random choice: the end received the invitation.
      NoteProven(state, from);
      if (!answer) {
        // Only a sent invitation moves to received, so an ACK that arrives after the ANSWER does
        // not undo the accepted or declined state.
        if (invite.state == kInviteSent)
          invite.state = kInviteReceived;
        continue;
      }
      invite.state = Flag(pairs, "accepted") ? kInviteAccepted : kInviteDeclined;
      // The time is restarted, so from here on it measures from the answer and not from the
      // sending.
      invite.created = SteadyNow();
      accepted = invite.state == kInviteAccepted;
      name = invite.name;
      matched = true;
    }
  }
  if (!answer || !matched)
    return;
  InviteLog("%s %s invite %u", name.c_str(), accepted ? "accepted" : "declined", id);
  // The answer card names who answered: an invitation sent without a name gets none.
  if (!name.empty())
    ShowAnswerNotice(name, accepted);
}

void OnPing(PeerEnd from, const KeyValueList& pairs) {
  const std::string id = Value(pairs, "id", "");
  // The id is sent back unchanged, so only a short run of digits is let through.
  if (id.empty() || id.size() > 20 ||
      !std::all_of(id.begin(), id.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return;
  if (!InGameSession())
    return;
  Reply(from, "PONG", {{"id", id}, {"iid", InstanceId()}});
}

void OnPong(PeerEnd from, const KeyValueList& pairs) {
  PresenceState& state = Presence();
  std::lock_guard lock(state.mutex);
  // A ping_sent_at of 0 means no ping is outstanding.
  if (!(from == state.ping_partner) || state.ping_sent_at == 0)
    return;
  // The sequence number must be the current one; a late answer to an earlier ping would otherwise
  // be timed against the newer sending.
  if (Value(pairs, "id", "") != std::to_string(state.ping_seq))
    return;
  const int64_t now = SteadyNow();
  state.ping_ms = RoundedMilliseconds(now - state.ping_sent_at);
  state.ping_measured_at = now;
  // Cleared so that a duplicate PONG is not measured a second time.
  state.ping_sent_at = 0;
}

// The lockstep's and the movies' messages act on this copy's game: they are handed on only from
// the partner of the running session. The host's state and correction frames (RSS, RSB) come
// only from a hosting partner; the partner's reports (the other kinds) only reach a host.
enum class SessionKind { kAny, kFromHost, kToHost };

// Decides in two steps: whether the sender is the session's partner, then whether its role fits
// the kind of message. The session test before the lock and IsHosting after it both run without
// the mutex.
bool AcceptSessionMessage(PeerEnd from, SessionKind kind) {
  if (!InGameSession())
    return false;
  bool partner_hosts = false;
  {
    PresenceState& state = Presence();
    std::lock_guard lock(state.mutex);
    // An accepted invitation names the partner's end; the probe's partner, chosen by name among
    // the players found, stands in only without one (another copy may carry the same name).
    bool named = state.has_accepted_invite;
    bool partner = state.has_accepted_invite && state.accepted_invite.end == from;
    for (const OutgoingInvite& invite : state.outgoing_invites) {
      if (invite.state != kInviteAccepted)
        continue;
      named = true;
      partner = partner || invite.end == from;
    }
    // With any accepted invitation, received or sent, the ping partner is not considered, even if
    // none of those invitations names this sender. Address 0 is refused, so an unset partner
    // matches nobody.
    if (!named)
      partner = state.ping_partner == from && from.address != 0;
    if (!partner)
      return false;
    // The role is what the partner last announced. One not among the players found counts as not
    // hosting, so its host frames are refused until an announcement is heard.
    auto peer = state.peers.find(from);
    partner_hosts = peer != state.peers.end() && peer->second.hosting;
  }
  if (kind == SessionKind::kFromHost)
    return partner_hosts;
  if (kind == SessionKind::kToHost)
    return IsHosting();
  return true;
}

bool IsResyncType(const std::string& type) {
  return type == "RSD" || type == "RSS" || type == "RSN" || type == "RSX" || type == "RSB" ||
         type == "RSA";
}

bool IsMaskType(const std::string& type) {
  return type == "MLISTQ" || type == "MLIST" || type == "MGETQ" || type == "MDAT" || type == "MNO";
}

}  // namespace

// Any reason other than "private" and "full", "nogame" included, gets the last text.
std::string JoinRefusalText(const std::string& reason) {
  const bool russian = lang::IsRussian();
  if (reason == "private")
    return russian ? "КОМНАТА ЗАКРЫТА" : "THE ROOM IS CLOSED";
  if (reason == "full")
    return russian ? "КОМНАТА ЗАНЯТА" : "THE ROOM IS FULL";
  return russian ? "КОМНАТЫ УЖЕ НЕТ" : "THE ROOM IS GONE";
}

void DropInvitesFrom(PresenceState& state, PeerEnd end) {
  auto& list = state.incoming_invites;
  // The remaining invitations keep their order, which OnInvite relies on when it gives up the
  // front one as the oldest.
  list.erase(std::remove_if(list.begin(), list.end(),
                            [&](const IncomingInvite& invite) { return invite.end == end; }),
             list.end());
}

// Types not listed here are ignored. A callback in the neighbours may be unset, so each is tested
// before its call.
void HandleInviteMessage(PeerEnd from, const std::string& type, const KeyValueList& pairs) {
  const int64_t now = SteadyNow();
  const CoopNeighbours& n = Neighbours();
  if (type == "HELLO" || type == "HERE") {
    OnAnnouncement(from, type, pairs, now);
  } else if (type == "GAMEQ") {
    OnGameQuestion(from, pairs);
  } else if (type == "GAME") {
    OnGame(from, pairs, now);
  } else if (type == "JOIN") {
    OnJoin(from, pairs);
  } else if (type == "JOINNO") {
    OnJoinRefused(from, pairs);
  } else if (type == "INVITE") {
    OnInvite(from, pairs, now);
  } else if (type == "SKIP") {
    if (AcceptSessionMessage(from, SessionKind::kAny) && n.on_partner_skipped)
      n.on_partner_skipped(Frame(pairs));
  } else if (IsMaskType(type)) {
    ServeMaskList(from, type, pairs);
  } else if (type == "TELEPORT") {
    if (AcceptSessionMessage(from, SessionKind::kAny) && n.queue_teleport)
      n.queue_teleport(Frame(pairs), Value(pairs, "to", ""), Value(pairs, "move", ""));
  } else if (IsResyncType(type)) {
    // The two frame kinds that flow from the host need a hosting sender; the other resync kinds
    // are taken only when this copy hosts.
    const bool from_host = type == "RSS" || type == "RSB";
    if (AcceptSessionMessage(from, from_host ? SessionKind::kFromHost : SessionKind::kToHost) &&
        n.on_resync_message)
      n.on_resync_message(type, Frame(pairs), Value(pairs, "a", ""), Value(pairs, "b", ""));
  } else if (type == "PING") {
    OnPing(from, pairs);
  } else if (type == "PONG") {
    OnPong(from, pairs);
  } else if (type == "ACK" || type == "ANSWER") {
    OnInviteAnswer(from, type, pairs);
  }
}

KeyValueList BuildPresenceMessage() {
  HostedGame game;
  // The game and session are looked up before the lock is taken; the mutex covers just the copying
  // of the two simulation settings.
  const bool hosting = FindOwnGame(game);
  // A running session wins over hosting, so a host that is playing announces "game" and still has
  // "hosting" set to 1.
  const char* session_state = InGameSession() ? "game" : hosting ? "lobby" : "menu";
  SimSettings own;
  SimSettings effective;
  {
    PresenceState& state = Presence();
    std::lock_guard lock(state.mutex);
    own = state.own_sim;
    effective = state.effective_sim;
  }
  // OnAnnouncement on the other side reads these keys. A host counts at least itself: a game
  // listed with 0 players is announced with "pl" 1.
  return {{"name", PlayerName()},
          {"iid", InstanceId()},
          {"hosting", hosting ? "1" : "0"},
          {"room", hosting ? (game.isPrivate ? "private" : "public") : ""},
          {"ch", hosting ? game.friendly : ""},
          {"pl", hosting ? std::to_string(std::max(game.players, 1)) : "0"},
          {"state", session_state},
          {"sim_d", own.decouple ? "1" : "0"},
          {"sim_hz", std::to_string(own.hz)},
          {"eff_d", effective.decouple ? "1" : "0"},
          {"eff_hz", std::to_string(effective.hz)}};
}

}  // namespace qel::invite
