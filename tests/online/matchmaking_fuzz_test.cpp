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

KeyValueList RandomRequest(std::mt19937& rng) {
  static const char* kKeys[] = {
      "TID",  "GID",  "PID",         "XUID",        "R-XNADDR", "ALLOWED", "PORT",
      "LKEY", "NAME", "MAX-PLAYERS", "B-U-Private", "R-U-x",    "REASON",  "FILTER-NOT-PRIVATE",
      "LID"};
  static const char* kValues[] = {"0",
                                  "1",
                                  "2",
                                  "3",
                                  "111",
                                  "true",
                                  "",
                                  "4x",
                                  "18446744073709551616",
                                  "-1",
                                  "AQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEB",
                                  "==="};
  KeyValueList pairs;
  for (size_t n = rng() % 8; n > 0; --n)
    pairs.emplace_back(kKeys[rng() % std::size(kKeys)], kValues[rng() % std::size(kValues)]);
  return pairs;
}

// Every game is keyed by its id, below the next id, counts its host and each other listed player.
void ExpectConsistentTable() {
  WithZqData([](ServiceStore& store) {
    for (const auto& [id, game] : store.games) {
      EXPECT_EQ(game.id, id);
      EXPECT_LT(id, store.nextGameId);
      ASSERT_TRUE(game.host);
      EXPECT_GE(game.players, 1);
      EXPECT_LE(static_cast<size_t>(game.players), game.playerList.size() + 1);
      // A player who entered twice is listed once.
      std::set<uint64_t> users;
      for (const GamePlayer& player : game.playerList)
        EXPECT_TRUE(users.insert(player.uid).second)
            << "game " << id << " lists user " << player.uid << " twice";
    }
    for (const auto& [ticket, join] : store.pendingJoins)
      EXPECT_LT(ticket, store.nextTicket);
  });
}

TEST_F(ServicesTest, RandomMatchmakingRequestsKeepTheTableConsistent) {
  static const char* kTags[] = {"CONN", "USER", "PING", "LLST", "PCNT", "CGAM",
                                "UGAM", "UBRA", "RGAM", "GLST", "GDAT", "EGAM",
                                "EGRS", "ECNL", "PENT", "PLVT", "zzzz"};
  std::mt19937 rng(1859);
  for (int round = 0; round < 40; ++round) {
    std::vector<std::unique_ptr<ServiceClient>> clients;
    for (int n = 0; n < 3; ++n) {
      clients.push_back(std::make_unique<ServiceClient>());
      ASSERT_TRUE(clients.back()->Connect(ports_.matchmaking));
    }
    for (int step = 0; step < 60; ++step) {
      ServiceClient& client = *clients[rng() % clients.size()];
      client.Send(kTags[rng() % std::size(kTags)], static_cast<uint32_t>(rng()),
                  RandomRequest(rng));
    }
    // Each connection still answers once its earlier requests are handled.
    for (auto& client : clients) {
      ASSERT_TRUE(client->Send("UBRA", 0, {{"TID", "sync"}}));
      ServicePacket packet;
      bool synced = false;
      while (!synced && client->Receive(packet))
        synced = packet.tag == "UBRA" && FieldValue(packet.payload, "TID", "") == "sync";
      EXPECT_TRUE(synced);
    }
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
