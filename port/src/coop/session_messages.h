// The co-op messages other subsystems send to the partner's copy (movie skips, teleports, resync
// messages) and their questions about the partner as the presence datagrams report it: the
// simulation settings both ways, the round trip, and this player's hosted game.
#pragma once

#include <cstdint>
#include <string>

#include "coop/presence_state.h"

namespace qel::invite {

// Each sends at once from the caller's thread to the players found ("RS" types: only those in a
// game); nothing while the presence service does not run.
void SendSkip(uint32_t frame);
void SendTeleport(uint32_t frame, const std::string& to, const std::string& move);
void SendSessionMessage(const std::string& type, uint32_t frame, const std::string& a,
                        const std::string& b);

void PublishSimSettings(SimSettings own, SimSettings effective);

// The last round trip to the partner in ms; -1 without a partner or when it is 3 s old or more.
int32_t PartnerPingMs();

// This player's game: the local matchmaking service's first, else the reported one for 12 s.
bool FindOwnGame(HostedGame& out);
bool IsHosting();

// The settings of the host this player's game follows: the peer at "net_title_server_ip", else
// the session partner, else the first hosting peer reporting settings within 4 s.
bool HostSimSettings(SimSettings& out);

// A playing, non-hosting peer reports these settings as its effective ones (within 4 s).
bool PartnerTookSimSettings(SimSettings settings);

// The end of the co-op partner of this session: the accepted invitation's inviter, else the
// invitee of the newest accepted invitation sent, else the ping partner; false without one. The
// caller holds the presence lock.
bool SessionPartnerLocked(const PresenceState& state, PeerEnd& end);

}  // namespace qel::invite
