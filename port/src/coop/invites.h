// Invitations and join requests: sending an invitation from this player's hosted game, answering
// one (an accepted one points the game's services at the inviter and tells the game), the
// pending-invite questions of the key listener, inviting every player found, and joining rooms.
#pragma once

#include <cstdint>
#include <string>

#include "coop/presence_state.h"

namespace qel::invite {

// Records an "INVITE" for the loop to send; false with the refusal text when this player hosts
// no game or the presence service does not run. An invitation made for another copy's "JOIN"
// (answers_join) goes out only as far as that end has shown it receives this copy's datagrams.
bool SendInvite(PeerEnd to, const std::string& name, std::string& refusal,
                bool answers_join = false);
void InviteAll();
void InviteAddress(uint32_t address, const std::string& name);

bool HasPendingInvite();
void AcceptLatestInvite();
// The player's own answer: an accepted invitation may point the services at its "server".
void AnswerInvite(const IncomingInvite& invite, bool accept);
// The acceptance of an invitation that answers this player's join: the services are pointed at
// the inviter's own address only.
void AcceptInviteAutomatically(const IncomingInvite& invite);

void ScriptedJoin();
// A room of the lobby whose host is no relay address is asked for on a host watch thread.
void JoinRoom(const std::string& host, bool lan, PeerEnd end, uint32_t lobby_address);
// Ends the host watches and waits for them; later joins start watches again.
void StopHostWatches();
void AddJoinRequest(const std::string& host, PeerEnd end);

// The texts of a refused invitation: no hosted game, and no presence service.
inline constexpr char kNoGameRefusal[] =
    "Сначала создайте игру: Campaign - Online Private (или Public) Co-op.";
inline constexpr char kNoServiceRefusal[] =
    "Приглашения выключены: служба приглашений не запущена (qel_invites).";

}  // namespace qel::invite
