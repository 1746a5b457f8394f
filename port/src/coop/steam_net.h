// The Steam bridge of the online mode "steam". This build carries no Steam client interface: its
// start does nothing, it has no Steam players (their virtual addresses would be 127.64.0.0/10)
// and no joined Steam lobby, and it ignores the game it is told about. The mode therefore plays
// as "lan".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/cvars.h"

QEL_CVAR_DECLARE(bool, qel_steam);
QEL_CVAR_DECLARE(bool, qel_steam_name);

namespace qel::steam {

// This player's own game as the presence loop describes it for a Steam lobby.
struct OwnGameAdvert {
  bool in_session = false;
  bool hosting = false;
  bool is_private = false;
  int32_t players = 1;
  int32_t slots = 2;
  std::string friendly;
  std::string map;
  std::string player_name;
};

void StartSteam();
std::vector<uint32_t> SteamPeerAddresses();
void AdvertiseGame(const OwnGameAdvert& game);
bool JoinedSteamLobby(uint32_t inviter_address);

}  // namespace qel::steam
