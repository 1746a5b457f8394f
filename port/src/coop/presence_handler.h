// The receiving half of the presence protocol: what each accepted datagram does to the presence
// state, the answers it sends, the co-op messages it hands on, and this player's announcement.
#pragma once

#include <string>

#include "coop/presence_state.h"

namespace qel::invite {

// Every datagram the loop accepted (prefix present, not this copy's own); the lobby query passes
// its "GAME" with the end 0.0.0.0:0.
void HandleInviteMessage(PeerEnd from, const std::string& type, const KeyValueList& pairs);

// The eleven pairs of "HELLO" and "HERE".
KeyValueList BuildPresenceMessage();

// Drops every waiting invitation from the end; the caller holds the presence lock.
void DropInvitesFrom(PresenceState& state, PeerEnd end);

// The room text of a "JOINNO" reason, in the port's language.
std::string JoinRefusalText(const std::string& reason);

}  // namespace qel::invite
