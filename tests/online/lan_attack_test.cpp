// A LAN host under attack: hostile computers (other loopback addresses) open connection after
// connection, leave sockets silent, flood the matchmaking service with CGAM and UGAM and the login
// service with UpdateStats, while a well-behaved player logs in and lists games again and again.
// The host loses nothing, keeps its memory bounded and serves the player throughout. The number
// of hostile connections comes from QEL_LAN_ATTACK_CONNECTIONS (200 by default); the slowest
// login and listing is printed, never asserted: tests/online/lan_attack.sh runs the full attack
// and checks that figure.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "online/matchmaking_service.h"
#include "online/service_store.h"
#include "online/zq_fields.h"
#include "service_client.h"

namespace qel::zq::testing {
namespace {

uint32_t Loopback(uint8_t last) {
  return htonl(0x7F000000u | last);
}

int HostileConnections() {
  const char* text = std::getenv("QEL_LAN_ATTACK_CONNECTIONS");
  const int n = text ? std::atoi(text) : 0;
  return n > 0 ? n : 200;
}

// The next packet with the tag, skipping the services' own pings.
bool ReceiveTag(ServiceClient& client, std::string_view tag, ServicePacket& packet) {
  while (client.Receive(packet)) {
    if (packet.tag == tag)
      return true;
  }
  return false;
}

class LanAttackTest : public ServicesTest {
 protected:
  // The player's whole errand: log in, enter matchmaking with the key, list the games. The time
  // it took, or a negative time when any step failed.
  std::chrono::microseconds PlayerErrand(const std::string& xuid) {
    const auto start = std::chrono::steady_clock::now();
    ServiceClient login;
    ServicePacket reply;
    if (!login.Connect(ports_.login) ||
        !login.Send("acct", 2,
                    {{"TXN", "NuXBL360Login"}, {"gamertag", "Player"}, {"xuid", xuid}}) ||
        !ReceiveTag(login, "acct", reply))
      return std::chrono::microseconds(-1);
    const std::string key = FieldValue(reply.payload, "lkey", "");
    ServiceClient matchmaking;
    if (!matchmaking.Connect(ports_.matchmaking) ||
        !matchmaking.Send("USER", 0, {{"TID", "1"}, {"LKEY", key}}) ||
        !ReceiveTag(matchmaking, "USER", reply) || !matchmaking.Send("GLST", 0, {{"TID", "2"}}) ||
        !ReceiveTag(matchmaking, "GLST", reply))
      return std::chrono::microseconds(-1);
    const uint64_t games = ParseUnsigned(FieldValue(reply.payload, "NUM-GAMES", ""), 0);
    for (uint64_t n = 0; n < games; ++n) {
      if (!ReceiveTag(matchmaking, "GDAT", reply))
        return std::chrono::microseconds(-1);
    }
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() -
                                                                 start);
  }
};

TEST_F(LanAttackTest, AWellBehavedPlayerIsServedAndNothingIsLost) {
  // The player's own record before the attack.
  {
    ServiceClient own = Login("Player", "500");
    own.Ask("rank", 1,
            {{"TXN", "UpdateStats"},
             {"u.[]", "1"},
             {"u.0.s.[]", "1"},
             {"u.0.s.0.k", "wins"},
             {"u.0.s.0.v", "42"}});
  }
  const int total = HostileConnections();
  std::atomic<int> opened{0};
  std::atomic<bool> stop{false};
  std::vector<std::thread> attackers;

  // Silent sockets from 127.0.0.2, opened as fast as they are refused.
  attackers.emplace_back([&] {
    std::vector<ServiceClient> held;
    while (!stop && opened < total) {
      ServiceClient silent;
      const uint16_t port = (opened % 2) ? ports_.login : ports_.matchmaking;
      if (silent.Connect(port, htonl(INADDR_LOOPBACK), Loopback(2)))
        held.push_back(std::move(silent));
      ++opened;
      if (held.size() > 64)
        held.erase(held.begin(), held.begin() + 32);
    }
  });
  // CGAM and UGAM floods from 127.0.0.3.
  attackers.emplace_back([&] {
    const std::string big(60000, 'b');
    KeyValueList update;
    for (int n = 0; n < 60000; ++n)
      update.emplace_back("K" + std::to_string(n), "v");
    while (!stop && opened < total) {
      ServiceClient flood;
      ++opened;
      if (!flood.Connect(ports_.matchmaking, htonl(INADDR_LOOPBACK), Loopback(3)))
        continue;
      for (int n = 0; n < 8; ++n)
        flood.Send("CGAM", 0, {{"TID", "1"}, {"MAX-PLAYERS", "9"}, {"B-U-Map", big}});
      flood.Send("UGAM", 0, update);
      flood.Send("CGAM", 0, {{"TID", "1"}, {"B-U-Map", std::string(kMaxPacketBytes - 100, 'h')}});
    }
  });
  // UpdateStats floods from 127.0.0.4, each connection a user of its own.
  attackers.emplace_back([&] {
    KeyValueList update{{"TXN", "UpdateStats"}, {"u.[]", "1"}, {"u.0.s.[]", "1024"}};
    for (int k = 0; k < 1024; ++k) {
      const std::string s = "u.0.s." + std::to_string(k) + ".";
      update.insert(update.end(), {{s + "k", std::string(120, 'k') + std::to_string(k)},
                                   {s + "v", std::to_string(k)}});
    }
    for (int n = 0; n < 60000; ++n)
      update.emplace_back("x" + std::to_string(n), "");
    for (int user = 1000; !stop && opened < total; ++user) {
      ServiceClient flood;
      ++opened;
      if (!flood.Connect(ports_.login, htonl(INADDR_LOOPBACK), Loopback(4)))
        continue;
      flood.Send("acct", 2, {{"TXN", "NuXBL360Login"}, {"xuid", std::to_string(user)}});
      flood.Send("rank", 3, update);
    }
  });

  // The player, again and again while the attack lasts; the silent sockets' time runs out now
  // and then.
  std::chrono::microseconds slowest{0};
  int errands = 0, failed = 0;
  while (opened < total || errands < 5) {
    const std::chrono::microseconds took = PlayerErrand("501");
    ++errands;
    if (took.count() < 0)
      ++failed;
    slowest = std::max(slowest, took);
    if (errands % 4 == 0)
      ManualClock::Advance(std::chrono::seconds(11));
  }
  stop = true;
  for (std::thread& t : attackers)
    t.join();

  EXPECT_EQ(failed, 0) << "of " << errands << " errands";
  std::printf("[ figure   ] %d hostile connections: slowest login and listing %.1f ms of %d\n",
              total, static_cast<double>(slowest.count()) / 1000.0, errands);

  // Nothing lost: the player's stat is in the store and in the file.
  ServiceClient own = Login("Player", "500");
  ServicePacket stats =
      own.Ask("rank", 9, {{"TXN", "GetStats"}, {"keys.[]", "1"}, {"keys.0", "wins"}});
  EXPECT_EQ(FieldValue(stats.payload, "stats.0.value", ""), "42");
  EXPECT_NE(ReadText("zq_server_data.txt").find("S\t500\twins\t42\r\n"), std::string::npos);
  // Memory stays bounded: the games of the open connections, each of bounded size, and the
  // bounded stats.
  WithZqData([&](ServiceStore& store) {
    EXPECT_LE(store.games.size(), kMaxGamesPerConnection * kMaxConnectionsPerPort);
    for (const auto& [id, game] : store.games) {
      size_t bytes = 0;
      for (const auto& [key, value] : game.attributes)
        bytes += key.size() + value.size() + 2;
      EXPECT_LE(bytes, kMaxGameAttributeBytes);
    }
    EXPECT_LE(store.stats.size(), kMaxStatUsers);
    for (const auto& [user, values] : store.stats)
      EXPECT_LE(values.size(), kMaxStatsPerUser);
  });
}

}  // namespace
}  // namespace qel::zq::testing
