// The presence service's two short-lived questions to the Ferrowind lobby, each on a thread of
// its own so that neither the presence loop nor the players window waits on HTTP: which game this
// player hosts on the server, and whether a room's host is online and where. A stop ends either
// within a fifth of a second, with nothing recorded.
#pragma once

#include <stop_token>
#include <string>

namespace qel::invite {

// Asks the lobby for this player's game and hands a "GAME" answer to the message handler.
void LobbyQueryThread(std::stop_token stop = {});

// Asks the lobby where the host is: online, the join request goes there (through the relay)
// about 300 ms later; otherwise the players window gets the offline text (entry 0.0.0.0:1).
void WatchHostOnline(const std::string& host, std::stop_token stop = {});

inline constexpr char kHostOfflineText[] = "THE HOST IS OFFLINE";
inline constexpr char kHostOfflineTextRussian[] = "ХОЗЯИН НЕ В СЕТИ";

}  // namespace qel::invite
