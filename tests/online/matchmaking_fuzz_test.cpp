// Random requests against the matchmaking and game entry handlers from several logged-in and
// anonymous connections at once: nothing crashes and the game table stays consistent.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <set>
#include <vector>

#include "online/matchmaking_service.h"
#include "online/service_store.h"
#include "service_client.h"

namespace qel::zq::testing {
namespace {

// The game ids and join tickets handed out last, so that random requests name live ones.
struct Recent {
  uint32_t game = 0;
  uint32_t ticket = 0;
};

Recent RecentNumbers() {
  Recent recent;
  WithZqData([&](ServiceStore& store) {
    recent.game = store.nextGameId;
    recent.ticket = store.nextTicket;
  });
  return recent;
}

KeyValueList RandomRequest(std::mt19937& rng, const Recent& recent) {
  static const char* kKeys[] = {
      "TID",  "GID",  "PID",         "XUID",        "R-XNADDR", "ALLOWED", "PORT",
      "LKEY", "NAME", "MAX-PLAYERS", "B-U-Private", "R-U-x",    "REASON",  "FILTER-NOT-PRIVATE",
      "LID"};
  static const char* kValues[] = {"0",    "1",
                                  "2",    "3",
                                  "111",  "301",
                                  "true", "",
                                  "4x",   "18446744073709551616",
                                  "-1",   "AQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEB",
                                  "==="};
  KeyValueList pairs;
  for (size_t n = rng() % 8; n > 0; --n) {
    std::string key = kKeys[rng() % std::size(kKeys)];
    // Mostly one of the last four game ids or join tickets, else any value.
    uint32_t next = key == "GID" ? recent.game : key == "PID" ? recent.ticket : 0;
    if (next > 0 && rng() % 4 != 0) {
      uint32_t back = 1 + rng() % 4;
      pairs.emplace_back(key, std::to_string(next > back ? next - back : 0));
    } else {
      pairs.emplace_back(key, kValues[rng() % std::size(kValues)]);
    }
  }
  return pairs;
}

// Every game is keyed by its id, below the next id, counts its host and each other listed player.
void ExpectConsistentTable() {
  WithZqData([](ServiceStore& store) {
    for (const auto& [id, game] : store.games) {
      EXPECT_EQ(game.id, id);
      EXPECT_LT(id, store.nextGameId);
      ASSERT_TRUE(game.host);
      // A player who entered twice is listed once, and the count is the host and every other
      // listed player: one who entered twice or left is counted as listed.
      const std::string host_name = game.host->UserName();  // one name per user here
      std::set<uint64_t> users;
      int32_t others = 0;
      for (const GamePlayer& player : game.playerList) {
        EXPECT_TRUE(users.insert(player.uid).second)
            << "game " << id << " lists user " << player.uid << " twice";
        others += player.name != host_name ? 1 : 0;
      }
      EXPECT_EQ(game.players, 1 + others) << "game " << id;
    }
    for (const auto& [ticket, join] : store.pendingJoins)
      EXPECT_LT(ticket, store.nextTicket);
  });
}

TEST_F(ServicesTest, RandomMatchmakingRequestsKeepTheTableConsistent) {
  // USER is sent once per connection below: each connection keeps one user for the round.
  static const char* kTags[] = {"CONN", "PING", "LLST", "PCNT", "CGAM", "UGAM", "UBRA", "RGAM",
                                "GLST", "GDAT", "EGAM", "EGRS", "ECNL", "PENT", "PLVT", "zzzz"};
  // Two players with login keys; the third connection stays anonymous (user 0).
  std::vector<std::string> keys;
  for (const char* xuid : {"301", "302"}) {
    ServiceClient login;
    ASSERT_TRUE(login.Connect(ports_.login));
    ServicePacket reply = login.Ask("acct", 0x00000002,
                                    {{"TXN", "NuXBL360Login"}, {"gamertag", xuid}, {"xuid", xuid}});
    keys.push_back(FieldValue(reply.payload, "lkey", ""));
    ASSERT_FALSE(keys.back().empty());
  }
  keys.push_back("");
  const std::string names[] = {"301", "302", "user0"};
  std::mt19937 rng(1859);
  for (int round = 0; round < 40; ++round) {
    std::vector<std::unique_ptr<ServiceClient>> clients;
    for (const std::string& key : keys) {
      clients.push_back(std::make_unique<ServiceClient>());
      ASSERT_TRUE(clients.back()->Connect(ports_.matchmaking));
      ServicePacket user = clients.back()->Ask("USER", 0, {{"TID", "u"}, {"LKEY", key}});
      ASSERT_EQ(user.tag, "USER");
    }
    // The join tickets each connection was asked about as a host, for its answers.
    std::vector<std::vector<std::string>> asked(clients.size());
    // Each connection still answers once its earlier requests are handled.
    auto sync = [&](size_t n) {
      ASSERT_TRUE(clients[n]->Send("UBRA", 0, {{"TID", "sync"}}));
      ServicePacket packet;
      bool synced = false;
      while (!synced && clients[n]->Receive(packet)) {
        if (packet.tag == "EGRQ")
          asked[n].push_back(FieldValue(packet.payload, "PID", ""));
        synced = packet.tag == "UBRA" && FieldValue(packet.payload, "TID", "") == "sync";
      }
      EXPECT_TRUE(synced);
    };
    for (int step = 0; step < 60; ++step) {
      size_t n = rng() % clients.size();
      std::string tag = kTags[rng() % std::size(kTags)];
      KeyValueList request = RandomRequest(rng, RecentNumbers());
      // Most entries are into another connection's live game, most answers name a join this
      // connection was asked about; the rest name any game or ticket.
      if (tag == "EGAM" && rng() % 4 != 0) {
        std::vector<uint32_t> others;
        WithZqData([&](ServiceStore& store) {
          for (const auto& [id, game] : store.games)
            if (game.host->UserName() != names[n] && !game.host->Closed())
              others.push_back(id);
        });
        if (!others.empty())
          request.insert(request.begin(), {"GID", std::to_string(others[rng() % others.size()])});
      }
      if (tag == "EGRS" && !asked[n].empty() && rng() % 4 != 0) {
        request.insert(request.begin(), {"PID", asked[n].back()});  // the first PID counts
        asked[n].pop_back();
      }
      clients[n]->Send(tag, static_cast<uint32_t>(rng()), request);
      // Some requests are waited for, so that the next ones name fresh ids and tickets; the
      // others meet the other connections' requests on the way.
      if (rng() % 3 == 0)
        sync(n);
    }
    for (size_t n = 0; n < clients.size(); ++n)
      sync(n);
    ExpectConsistentTable();
  }
  // With every connection gone, every game goes with its host.
  auto until = std::chrono::steady_clock::now() + kPatience;
  bool empty = false;
  while (!empty && std::chrono::steady_clock::now() < until) {
    WithZqData([&](ServiceStore& store) { empty = store.games.empty(); });
    if (!empty)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_TRUE(empty);
}

}  // namespace
}  // namespace qel::zq::testing
