#include "coop/lobby_queries.h"

#include <chrono>
#include <mutex>

#include "base/owned_threads.h"
#include "coop/invite_settings.h"
#include "coop/invites.h"
#include "coop/presence_datagram.h"
#include "coop/presence_handler.h"
#include "coop/presence_state.h"
#include "coop/relay_client.h"
#include "online/lobby_client.h"
#include "text/game_language.h"

namespace qel::invite {

namespace {

// The relay is asked for the way to the host before the join request is recorded.
constexpr auto kRelaySettle = std::chrono::milliseconds(300);

}  // namespace

void LobbyQueryThread(std::stop_token stop) {
  const std::string name = PlayerName();
  std::string body;
  if (!zq::QueryPlayerGame(name, body, stop))
    return;
  std::string type;
  KeyValueList pairs;
  if (!ParseInviteMessage(body.data(), body.size(), type, pairs) || type != "GAME")
    return;
  HandleInviteMessage(PeerEnd{}, type, pairs);
}

void WatchHostOnline(const std::string& host, std::stop_token stop) {
  uint32_t address = 0;
  const std::string status = zq::FindPlayer(host, address, stop);
  if (stop.stop_requested())
    return;
  PresenceState& state = Presence();
  {
    std::lock_guard lock(state.mutex);
    // A later join replaced this one while the lobby answered: its own watch answers for it.
    auto waiting = state.joins.find(PeerEnd{});
    if (waiting == state.joins.end() || waiting->second.host != host)
      return;
    state.joins.erase(waiting);
  }
  if (status == "online" && address != 0) {
    relay::RequestPeer(address);
    if (!threads::WaitFor(stop, kRelaySettle))
      return;
    AddJoinRequest(host, {address, InvitePort()});
    return;
  }
  const int64_t now = SteadyNow();
  std::lock_guard lock(state.mutex);
  state.joins[PeerEnd{0, 1}] = {host, now, 0, 0,
                                lang::IsRussian() ? kHostOfflineTextRussian : kHostOfflineText};
}

}  // namespace qel::invite
