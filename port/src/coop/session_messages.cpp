/*
 * Sends session messages to the presence peers and answers questions about the own game, the
 * session partner and the simulation settings. All of it rests on the one shared PresenceState,
 * read and written under its mutex; SessionPartnerLocked takes no lock and needs its caller to
 * hold it. Remembered facts count only for a few seconds, each with its own limit against the
 * steady clock.
 */
#include "coop/session_messages.h"

#include <rex/cvar.h>

#include <vector>

#include "coop/answer_guard.h"
#include "coop/presence_datagram.h"

namespace qel::invite {

namespace {

// Copies the ends under the lock and sends after the inner block has released it, so that no send
// holds up other users of the presence state.
void SendToPeers(const std::string& datagram, bool playing_only) {
  std::vector<PeerEnd> ends;
  {
    PresenceState& state = Presence();
    std::lock_guard lock(state.mutex);
    ends.reserve(state.peers.size());
    for (const auto& [end, peer] : state.peers) {
      if (!playing_only || peer.state == "game")
        ends.push_back(end);
    }
  }
  for (const PeerEnd& end : ends)
    SendAnswer(end, datagram);
}

}  // namespace

// Goes to every known peer, whatever its state, unlike SendSessionMessage, which reaches only
// peers in the "game" state.
void SendSkip(uint32_t frame) {
  if (!PresenceStarted())
    return;
  SendToPeers(
      BuildPresenceDatagram("SKIP", {{"frame", std::to_string(frame)}, {"iid", InstanceId()}}),
      false);
}

void SendTeleport(uint32_t frame, const std::string& to, const std::string& move) {
  if (!PresenceStarted())
    return;
  SendToPeers(
      BuildPresenceDatagram(
          "TELEPORT",
          {{"frame", std::to_string(frame)}, {"to", to}, {"move", move}, {"iid", InstanceId()}}),
      false);
}

void SendSessionMessage(const std::string& type, uint32_t frame, const std::string& a,
                        const std::string& b) {
  if (!PresenceStarted())
    return;
  SendToPeers(
      BuildPresenceDatagram(
          type, {{"frame", std::to_string(frame)}, {"a", a}, {"b", b}, {"iid", InstanceId()}}),
      true);
}

void PublishSimSettings(SimSettings own, SimSettings effective) {
  PresenceState& state = Presence();
  // Both settings change under one lock, so a reader holding the mutex cannot see a new own value
  // beside an old effective one.
  std::lock_guard lock(state.mutex);
  state.own_sim = own;
  state.effective_sim = effective;
}

int32_t PartnerPingMs() {
  const int64_t now = SteadyNow();
  PresenceState& state = Presence();
  std::lock_guard lock(state.mutex);
  // -1 stands for no partner as well as for a measurement 3 s old or older.
  if (state.ping_partner.address == 0 || now - state.ping_measured_at >= 3 * kSecond)
    return -1;
  return state.ping_ms;
}

bool FindOwnGame(HostedGame& out) {
  HostedGame local;
  // The direct lookup comes first and runs before the lock is taken. The remembered game is only a
  // fallback, good for less than 12 s; when both fail, the result is left untouched.
  if (zq::FindHostedGame(PlayerName(), local)) {
    out = std::move(local);
    return true;
  }
  const int64_t now = SteadyNow();
  PresenceState& state = Presence();
  std::lock_guard lock(state.mutex);
  if (state.own_game.sessionId != 0 && now - state.own_game_at < 12 * kSecond) {
    out = state.own_game;
    return true;
  }
  return false;
}

bool IsHosting() {
  HostedGame scratch;
  return FindOwnGame(scratch);
}

// The accepted invite goes first, then an outgoing invite that was accepted, then the peer being
// pinged.
bool SessionPartnerLocked(const PresenceState& state, PeerEnd& end) {
  if (state.has_accepted_invite && state.accepted_invite.end.address != 0) {
    end = state.accepted_invite.end;
    return true;
  }
  // Walked from the back, so the accepted invite added last wins.
  for (auto it = state.outgoing_invites.rbegin(); it != state.outgoing_invites.rend(); ++it) {
    if (it->state == kInviteAccepted) {
      end = it->end;
      return true;
    }
  }
  if (state.ping_partner.address != 0) {
    end = state.ping_partner;
    return true;
  }
  return false;
}

bool HostSimSettings(SimSettings& out) {
  PeerEnd title_server;
  const bool have_address =
      ParseDottedEnd(rex::cvar::GetFlagByName("net_title_server_ip"), title_server);
  const int64_t now = SteadyNow();
  PresenceState& state = Presence();
  std::lock_guard lock(state.mutex);
  // Through the tunnel "net_title_server_ip" is a loopback entrance that no peer has: the session
  // partner is then the host this game follows, not whichever hosting peer comes first.
  PeerEnd partner;
  const bool have_partner = SessionPartnerLocked(state, partner);
  const PresencePeer* first = nullptr;
  const PresencePeer* at_server = nullptr;
  const PresencePeer* of_partner = nullptr;
  for (const auto& [end, peer] : state.peers) {
    if (!peer.hosting || !peer.has_sim || now - peer.last_seen > 4 * kSecond)
      continue;
    if (first == nullptr)
      first = &peer;
    // Only addresses are compared, not ports.
    if (have_address && end.address == title_server.address)
      at_server = &peer;
    if (have_partner && of_partner == nullptr && end.address == partner.address)
      of_partner = &peer;
  }
  // For example, with three fresh hosts of which the second is the partner and none is at the
  // server address, the second is taken, not the first.
  const PresencePeer* taken = at_server ? at_server : of_partner ? of_partner : first;
  if (taken == nullptr)
    return false;
  out = {taken->sim_decouple, taken->sim_hz};
  return true;
}

bool PartnerTookSimSettings(SimSettings settings) {
  const int64_t now = SteadyNow();
  PresenceState& state = Presence();
  std::lock_guard lock(state.mutex);
  for (const auto& [end, peer] : state.peers) {
    // One fresh, non-hosting peer in the game is enough. Its effective values are compared, not
    // the sim_decouple and sim_hz that HostSimSettings reads.
    if (!peer.hosting && peer.has_sim && peer.state == "game" &&
        now - peer.last_seen <= 4 * kSecond && peer.eff_decouple == settings.decouple &&
        peer.eff_hz == settings.hz)
      return true;
  }
  return false;
}

}  // namespace qel::invite
