// The presence service's questions to the lobby, against the lobby stand-in of the online tests
// on loopback: this player's game as the lobby describes it, and the host watch of a room's
// join, online through the relay or offline.
#include <gtest/gtest.h>
#include <rex/cvar.h>

#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "coop/invite_settings.h"
#include "coop/invites.h"
#include "coop/lobby_queries.h"
#include "coop/players_window.h"
#include "coop/relay_client.h"
#include "online/lobby_client.h"
#include "online/lobby_client_seam.h"
#include "online/lobby_standin.h"
#include "online/online_mode.h"
#include "online/online_mode_seam.h"
#include "presence_fixture.h"

namespace qel::invite::testing {
namespace {

using Clock = std::chrono::steady_clock;

// The virtual addresses the relay was asked to reach.
std::vector<uint32_t> PeersAsked() {
  relay::RelayShared& shared = relay::Shared();
  std::lock_guard lock(shared.mutex);
  return shared.requests;
}

std::string GameAnswer(const std::string& session) {
  const std::string body = "QELI1 GAME\ngid=12\nsession=" + session +
                           "\nxnaddr=" + std::string(72, 'a') +
                           "\nxuid=0009000000000007\nprivate=0\nplayers=1\n";
  return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n\r\n" + body;
}

class LobbyQueriesTest : public PresenceTest {
 protected:
  void SetUp() override {
    PresenceTest::SetUp();
    lobby_ = &zq::testing::LobbyStandIn::Start();
    ASSERT_NE(lobby_->Port(), 0);
    rex::cvar::SetFlagByName("qel_net_mode", "ferrowind");
    rex::cvar::SetFlagByName("qel_ferrowind_server", "127.0.0.1:" + std::to_string(lobby_->Port()));
    rex::cvar::SetFlagByName("net_bind_ip", "127.0.0.6");
    zq::SetTunnelPorts({0, 0, 0});
    zq::StartOnlineServices();
    ASSERT_TRUE(zq::LobbyEnabled());
    std::lock_guard lock(relay::Shared().mutex);
    relay::Shared().requests.clear();
  }
  // No watch of one case outlives it into the next one's set-up.
  void TearDown() override {
    StopHostWatches();
    zq::StopOnlineServices();
  }

  // Waits for the joins to hold the end (true) within a generous patience.
  static bool WaitForJoin(PeerEnd end, JoinRequest* found = nullptr) {
    const auto until = Clock::now() + std::chrono::seconds(30);
    while (Clock::now() < until) {
      {
        PresenceState& state = Presence();
        std::lock_guard lock(state.mutex);
        auto it = state.joins.find(end);
        if (it != state.joins.end() && (end.port != 1 || !it->second.answer.empty())) {
          if (found)
            *found = it->second;
          return true;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }
  static size_t Joins() {
    PresenceState& state = Presence();
    std::lock_guard lock(state.mutex);
    return state.joins.size();
  }

  zq::testing::LobbyStandIn* lobby_ = nullptr;
};

TEST_F(LobbyQueriesTest, TheLobbysGameBecomesThePlayersOwn) {
  lobby_->SetOverride([](SOCKET socket, const std::string& head) {
    if (head.find("/qel/gameq?name=Alice ") == std::string::npos)
      return false;
    zq::SendAll(socket, GameAnswer("0000000000000000"));
    return true;
  });
  LobbyQueryThread();
  {
    PresenceState& state = Presence();
    std::lock_guard lock(state.mutex);
    EXPECT_EQ(state.own_game.sessionId, 0);  // a session of 0 is no game
  }
  lobby_->SetOverride([](SOCKET socket, const std::string&) {
    zq::SendAll(socket, GameAnswer("00000000000000ab"));
    return true;
  });
  LobbyQueryThread();
  PresenceState& state = Presence();
  std::lock_guard lock(state.mutex);
  EXPECT_EQ(state.own_game.sessionId, 0xab);
  EXPECT_EQ(state.own_game.gameId, 12u);
  EXPECT_EQ(state.own_game.hostAddress, std::string(36, '\xaa'));
  EXPECT_EQ(state.own_game_at, Now());
}

TEST_F(LobbyQueriesTest, AnOnlineHostGetsTheJoinRequestAtItsRelayAddress) {
  lobby_->SetPlayer("Hosty", "online 127.128.0.5");
  const auto started = Clock::now();
  JoinRoom("Hosty", false, {}, 0);
  const PeerEnd end = End("127.128.0.5", InvitePort());
  JoinRequest join;
  ASSERT_TRUE(WaitForJoin(end, &join));
  EXPECT_GE(Clock::now() - started, std::chrono::milliseconds(300));
  EXPECT_EQ(join.host, "Hosty");
  EXPECT_EQ(PeersAsked(), std::vector<uint32_t>{end.address});
  EXPECT_EQ(Joins(), 1u);  // the placeholder 0.0.0.0:0 is gone
}

TEST_F(LobbyQueriesTest, AnOfflineHostLeavesTheOfflineText) {
  lobby_->SetPlayer("Gone", "offline");
  JoinRoom("Gone", false, {}, 0);
  JoinRequest join;
  ASSERT_TRUE(WaitForJoin(PeerEnd{0, 1}, &join));
  EXPECT_EQ(join.host, "Gone");
  EXPECT_EQ(join.answer, kHostOfflineText);
  EXPECT_EQ(join.sends, 0);
  // A second failed watch, for a host the lobby does not know, takes the entry over.
  JoinRoom("Stranger", false, {}, 0);
  const auto until = Clock::now() + std::chrono::seconds(30);
  while (Clock::now() < until && join.host != "Stranger") {
    WaitForJoin(PeerEnd{0, 1}, &join);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(join.host, "Stranger");
  EXPECT_EQ(Joins(), 1u);
  EXPECT_TRUE(PeersAsked().empty());
}

TEST_F(LobbyQueriesTest, AWatchWhoseJoinWasReplacedLeavesTheLaterJoinAlone) {
  lobby_->SetPlayer("Early", "online 127.128.0.7");
  {
    PresenceState& state = Presence();
    std::lock_guard lock(state.mutex);
    state.joins[PeerEnd{}] = {"Later", Now(), Now() + 3600 * kSecond, 0, ""};
  }
  WatchHostOnline("Early");  // the answer for the join that "Later" replaced
  PresenceState& state = Presence();
  std::lock_guard lock(state.mutex);
  ASSERT_EQ(state.joins.size(), 1u);
  EXPECT_EQ(state.joins.at(PeerEnd{}).host, "Later");
  EXPECT_TRUE(PeersAsked().empty());
}

// A lobby that takes no connection: the queue of its listener is full and it accepts nothing, so
// a connect to it gets no answer at all. The queries' own deadline is far off.
class UnreachableLobbyTest : public PresenceTest {
 protected:
  void SetUp() override {
    PresenceTest::SetUp();
    zq::StartWinsock();
    int error = 0;
    listener_ = zq::OpenTcpListener(htonl(INADDR_LOOPBACK), 0, 0, error);
    ASSERT_TRUE(listener_.Valid()) << error;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(zq::BoundPort(listener_.Get()));
    for (int n = 0; n < 4; ++n) {
      zq::UniqueSocket filler(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
      u_long non_blocking = 1;
      ioctlsocket(filler.Get(), FIONBIO, &non_blocking);
      connect(filler.Get(), reinterpret_cast<const sockaddr*>(&to), static_cast<int>(sizeof(to)));
      fillers_.push_back(std::move(filler));
    }
    rex::cvar::SetFlagByName("qel_net_mode", "ferrowind");
    rex::cvar::SetFlagByName("qel_ferrowind_server",
                             "127.0.0.1:" + std::to_string(ntohs(to.sin_port)));
    rex::cvar::SetFlagByName("net_bind_ip", "127.0.0.6");
    zq::SetTunnelPorts({0, 0, 0});
    zq::StartOnlineServices();
    ASSERT_TRUE(zq::LobbyEnabled());
    zq::seam::SetLobbyQueryDeadline(std::chrono::minutes(30));
  }
  void TearDown() override {
    zq::StopOnlineServices();
    zq::seam::SetLobbyQueryDeadline(zq::kLobbyQueryDeadline);
  }

  zq::UniqueSocket listener_;
  std::vector<zq::UniqueSocket> fillers_;
};

// Every co-op thread that waits on the lobby (the loop's query for this player's game, a room's
// host watch, the players refresh, a name search) is ended by the co-op stop at once, however
// long its connect would wait, and is gone when the stop returns.
TEST_F(UnreachableLobbyTest, TheStopEndsEveryThreadThatWaitsOnTheLobby) {
  seam::RunPresencePass(0);  // the announce round asks the lobby for this player's game
  JoinRoom("Hosty", false, {}, 0);
  ShowPlayers();
  PlayersWindow window;
  StartNameSearch(window, "Friend");
  const auto running = [] {
    return seam::LoopThreads() + seam::HostWatchThreads() + seam::RefreshThreads() +
           seam::NameSearchThreads();
  };
  EXPECT_EQ(seam::LoopThreads(), 1u);
  EXPECT_EQ(seam::HostWatchThreads(), 1u);
  EXPECT_EQ(seam::RefreshThreads(), 1u);
  EXPECT_EQ(seam::NameSearchThreads(), 1u);

  std::promise<void> stopped;
  std::thread stopper([&] {
    StopPresence();
    stopped.set_value();
  });
  const bool in_time =
      stopped.get_future().wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  stopper.join();
  ASSERT_TRUE(in_time) << "the stop waited on the lobby";
  EXPECT_EQ(running(), 0u);
  {
    std::lock_guard lock(window.search->lock);
    EXPECT_TRUE(window.search->ready);
    EXPECT_FALSE(window.search->busy);
    EXPECT_EQ(window.search->result, "error");
  }
  PresenceState& state = Presence();
  std::lock_guard lock(state.mutex);
  EXPECT_FALSE(state.refresh_running);
  EXPECT_FALSE(state.rooms_received);
}

}  // namespace
}  // namespace qel::invite::testing
