// The presence service under a clock of the test's own, with every datagram it sends caught
// instead of sent, and small builders of the datagrams other copies send.
#pragma once

#include <gtest/gtest.h>
#include <rex/cvar.h>
#include <winsock2.h>
#include <ws2tcpip.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "coop/coop_neighbours.h"
#include "coop/presence_datagram.h"
#include "coop/presence_handler.h"
#include "coop/presence_seam.h"
#include "coop/presence_state.h"
#include "online/sockets.h"

namespace qel::invite::testing {

// Runs the presence service on a settable clock, calendar and session flag, and catches what it
// sends. PresenceTest::SetUp hands these fakes to the service through seam::SetEnvironment. From
// then on a test moves time with Advance, feeds messages in with Receive or the helpers built on
// it, and reads what went out with TakeSent. The fakes are static, so the service and the test see
// the same values.
struct Sent {
  PeerEnd to;
  std::string type;
  KeyValueList pairs;
};

// Atomics and a mutex hold these values, so another thread can read the time or send while the
// test changes them.
struct Fake {
  static std::atomic<int64_t>& Clock() {
    static std::atomic<int64_t> now{1000 * kSecond};
    return now;
  }
  static std::atomic<int64_t>& Calendar() {
    static std::atomic<int64_t> now{1700000000};
    return now;
  }
  static std::atomic<bool>& Session() {
    static std::atomic<bool> on{false};
    return on;
  }
  static std::mutex& Mutex() {
    static std::mutex mutex;
    return mutex;
  }
  static std::vector<Sent>& Outbox() {
    static std::vector<Sent> sent;
    return sent;
  }
  // Reads the datagram back into type and pairs before taking the lock. One that does not parse
  // fails the test but is still recorded, because EXPECT_TRUE does not return.
  static void Send(PeerEnd to, const std::string& datagram) {
    Sent sent;
    sent.to = to;
    EXPECT_TRUE(ParseInviteMessage(datagram.data(), datagram.size(), sent.type, sent.pairs));
    std::lock_guard lock(Mutex());
    Outbox().push_back(std::move(sent));
  }
};

inline uint32_t Ip(const char* dotted) {
  in_addr address{};
  inet_pton(AF_INET, dotted, &address);
  return address.s_addr;
}

inline PeerEnd End(const char* dotted, uint16_t port = 18491) {
  return {Ip(dotted), port};
}

inline std::string Get(const KeyValueList& pairs, const char* key) {
  return zq::FieldValue(pairs, key, "<none>");
}

class PresenceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    seam::Environment environment;
    environment.steady_now = [] { return Fake::Clock().load(); };
    environment.calendar_now = [] { return Fake::Calendar().load(); };
    environment.send = Fake::Send;
    // Each draw gives the same word, so whatever is built from it repeats from run to run.
    environment.random_word = [] { return 12345u; };
    environment.in_game_session = [] { return Fake::Session().load(); };
    seam::SetEnvironment(environment);
    rex::cvar::SetFlagByName("net_gamertag", "Alice");
    rex::cvar::SetFlagByName("net_title_server_ip", "");
    seam::MarkStarted();
  }

  static void Advance(int64_t nanoseconds) { Fake::Clock() += nanoseconds; }
  static int64_t Now() { return Fake::Clock().load(); }

  // The datagrams sent since the last call.
  static std::vector<Sent> TakeSent() {
    std::lock_guard lock(Fake::Mutex());
    std::vector<Sent> sent = std::move(Fake::Outbox());
    // A moved-from vector has no guaranteed content; clearing it makes the next call start from
    // empty.
    Fake::Outbox().clear();
    return sent;
  }
  // Empties the whole outbox, not just the wanted type: asking for "ACK" and then for another type
  // finds nothing of the second unless it was sent in between.
  static std::vector<Sent> TakeSent(const std::string& type) {
    std::vector<Sent> kept;
    for (Sent& sent : TakeSent()) {
      if (sent.type == type)
        kept.push_back(std::move(sent));
    }
    return kept;
  }

  static void Receive(PeerEnd from, const std::string& type, const KeyValueList& pairs) {
    HandleInviteMessage(from, type, pairs);
  }
  static void Hello(PeerEnd from, const std::string& name, const std::string& state = "menu",
                    bool hosting = false, const char* type = "HERE") {
    Receive(from, type,
            {{"name", name}, {"hosting", hosting ? "1" : "0"}, {"state", state}, {"sim_hz", "60"}});
  }

  // This player's own game, as the lobby would report it (kept 12 s).
  static void OwnGame(int32_t players, int32_t max_players, bool is_private) {
    Receive({0, 0}, "GAME",
            {{"gid", "7"},
             {"session", "0123456789abcdef"},
             {"xnaddr", std::string(72, '1')},
             {"xuid", "0009000000000001"},
             {"private", is_private ? "1" : "0"},
             {"players", std::to_string(players)}});
    // The GAME fields above carry no maximum, so it is written straight into the state once the
    // message is handled.
    PresenceState& state = Presence();
    std::lock_guard lock(state.mutex);
    state.own_game.maxPlayers = max_players;
  }

  static KeyValueList InviteFields(const std::string& id, const std::string& server) {
    return {{"id", id},
            {"name", "Bob"},
            {"xuid", "0009000000000002"},
            {"session", "00000000000000aa"},
            {"xnaddr", std::string(72, '2')},
            {"private", "0"},
            {"server", server}};
  }
};

// Binds the test's own presence socket to a free loopback port and hands it to the service;
// `local` receives the address it got.
inline void UseLoopbackPresenceSocket(const zq::UniqueSocket& presence, sockaddr_in& local) {
  // A failed ASSERT returns from this helper only and the caller runs on. It also needs a void
  // function, hence the address as an out parameter.
  ASSERT_TRUE(presence.Valid());
  local = {};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = Ip("127.0.0.1");
  ASSERT_EQ(bind(presence.Get(), reinterpret_cast<const sockaddr*>(&local),
                 static_cast<int>(sizeof(local))),
            0);
  // The port was zero at bind, so the system chose one; this reads it back into `local`.
  int length = static_cast<int>(sizeof(local));
  ASSERT_EQ(getsockname(presence.Get(), reinterpret_cast<sockaddr*>(&local), &length), 0);
  // Only the raw handle is stored. The caller's UniqueSocket still owns it and must outlive the
  // service's use of it.
  Presence().socket.store(presence.Get());
}

}  // namespace qel::invite::testing
