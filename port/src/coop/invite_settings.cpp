/*
 * Defines the five cvars of the presence service and its invites, and gives callers the port cut
 * down to 16 bits.
 */
#include "coop/invite_settings.h"

QEL_CVAR(bool, qel_invites, true, "Online",
         "Invites to a co-op game (Private Co-op): the game's invite / friends buttons open the "
         "players window; other players on the LAN / VPN and in qel_friends are found "
         "automatically.");
QEL_CVAR_SHARED(uint32_t, qel_invite_port, 18491, "Online",
                "UDP port of the invite / presence service (the same for all players).");
QEL_CVAR_SHARED_STRING(qel_friends, "", "Online",
                       "Players to look for besides the local networks: IP addresses (or ip:port), "
                       "comma separated - e.g. a friend's Radmin VPN / public address.");
QEL_CVAR_SHARED_STRING(qel_invite_accept_key, "F6", "Online",
                       "Key that accepts the invite on the screen.");
QEL_CVAR_SHARED_STRING(qel_players_key, "F8", "Online",
                       "Key that opens the players window (invites); empty = none.");

namespace qel::invite {

// The cvar holds 32 bits and only the low 16 are kept: 18491 passes unchanged, 65536 gives 0, and
// 84027 (65536 + 18491) gives 18491 again.
uint16_t InvitePort() {
  return static_cast<uint16_t>(FLAGS_qel_invite_port_storage_().Load() & 0xFFFFu);
}

}  // namespace qel::invite
