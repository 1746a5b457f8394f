// The five settings of the presence service and its invites: whether it runs at all, its UDP
// port, the extra addresses to look for players at, and the two keys of the invite card.
#pragma once

#include <cstdint>
#include <string>

#include "base/cvars.h"
#include "base/shared_settings.h"

QEL_CVAR_DECLARE(bool, qel_invites);
QEL_CVAR_SHARED_DECLARE(uint32_t, qel_invite_port);
QEL_CVAR_SHARED_DECLARE(std::string, qel_friends);
QEL_CVAR_SHARED_DECLARE(std::string, qel_invite_accept_key);
QEL_CVAR_SHARED_DECLARE(std::string, qel_players_key);

namespace qel::invite {

// The presence port: the low 16 bits of qel_invite_port.
uint16_t InvitePort();

}  // namespace qel::invite
