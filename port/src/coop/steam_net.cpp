/*
 * Defines the two Steam settings of the Online section and answers each bridge call with a fixed
 * result: no call reads its argument, the settings or any shared state, so neither their order nor
 * the calling thread matters.
 */
#include "coop/steam_net.h"

QEL_CVAR(bool, qel_steam, true, "Online",
         "Online play over Steam (needs the Steam client running): Steam friends in the game are "
         "found and invited as on a LAN, the players window lists the games hosted over Steam, "
         "and all traffic goes through Steam's relays (no VPN, no forwarded ports).");
QEL_CVAR(bool, qel_steam_name, false, "Online",
         "The player's name online is their Steam name (net_gamertag is replaced once Steam has "
         "started). Without Steam, or off: net_gamertag (the launcher's Player name).");

namespace qel::steam {

void StartSteam() {}

std::vector<uint32_t> SteamPeerAddresses() {
  return {};
}

void AdvertiseGame(const OwnGameAdvert& /*game*/) {}

bool JoinedSteamLobby(uint32_t /*inviter_address*/) {
  return false;
}

}  // namespace qel::steam
