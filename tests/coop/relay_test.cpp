// The relay client pass by pass against a server and players of the test's: sign-in and hellos,
// requests, peer information, punching and the straight way, its loss, local delivery and what
// a peer's side may reach on this computer.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "relay_fixture.h"

namespace qel::relay::testing {
namespace {

TEST(RelayKeys, OnlyThirtyTwoHexDigitsMakeTheKey) {
  const std::string good = "00112233445566778899AABBCCDDEEFF";
  struct Case {
    std::string text;
    bool taken;
  };
  const Case cases[] = {
      {good, true},        {"00112233445566778899aabbccddeeff", true},  {good.substr(0, 31), false},
      {good + "0", false}, {"00112233445566778899AABBCCDDEEFG", false}, {"", false},
  };
  for (const Case& c : cases) {
    PlayerKey key{};
    EXPECT_EQ(ParsePlayerKey(c.text, key), c.taken) << c.text;
  }
  // The same text gives the same key, first pair first, on every run.
  PlayerKey first{}, again{};
  ASSERT_TRUE(ParsePlayerKey(good, first));
  ASSERT_TRUE(ParsePlayerKey(good, again));
  EXPECT_EQ(first, again);
  EXPECT_EQ(first[0], 0x00);
  EXPECT_EQ(first[10], 0xAA);
  EXPECT_EQ(first[15], 0xFF);
}

// The relay thread that StartRelay starts, on the system's clock: the stop ends it and closes its
// socket (its port can be bound again), and a later start signs in to another server.
TEST(RelayThread, TheStopEndsTheThreadAndClosesItsSocketAndALaterStartWorks) {
  seam::SetEnvironment({});
  for (int round = 0; round < 2; ++round) {
    Udp server;
    StartRelay("127.0.0.1", server.End().port, "00112233445566778899AABBCCDDEEFF");
    RelayEnd relay;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
      std::vector<Udp::Got> hellos = server.DrainKind(RelayKind::kHello);
      if (!hellos.empty()) {
        relay = hellos[0].from;
        break;
      }
      ASSERT_LT(std::chrono::steady_clock::now(), until) << "no hello in round " << round;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(seam::RelayThreads(), 1u);
    server.SendTo(relay, BuildWelcome({Virtual(1), {htonl(0x0A000001), 4000}}));
    EXPECT_EQ(WaitRelaySignIn(60000), Virtual(1));

    StopRelay();
    EXPECT_EQ(seam::RelayThreads(), 0u);
    EXPECT_EQ(WaitRelaySignIn(0), 0u);
    int error = 0;
    zq::UniqueSocket again = zq::OpenUdpSocket(INADDR_ANY, relay.port, false, error);
    EXPECT_TRUE(again.Valid()) << "the relay's UDP " << relay.port << " is still bound";
  }
}

TEST_F(RelayTest, HellosEverySecondUntilWelcomedThenEveryFifteen) {
  // The key of upper-case digits, given back in lower case; a second start changes nothing.
  EXPECT_EQ(PlayerKeyHex(), "00112233445566778899aabbccddeeff");
  StartRelay("127.0.0.9", 1, "ffffffffffffffffffffffffffffffff");
  EXPECT_EQ(PlayerKeyHex(), "00112233445566778899aabbccddeeff");
  EXPECT_EQ(Context().server.port, server_.End().port);

  Pass();
  EXPECT_EQ(LastPollWait(), kPollWaitMs);
  std::vector<Udp::Got> hellos = server_.DrainKind(RelayKind::kHello);
  ASSERT_EQ(hellos.size(), 1u);
  Hello hello;
  ASSERT_TRUE(ParseHello(hellos[0].bytes, hello));
  EXPECT_EQ(hello.key[10], 0xAA);
  for (const RelayEnd& end : hello.lan_ends)
    EXPECT_EQ(end.port, relay_end_.port);
  Advance(999 * kMillisecond);
  Pass();
  EXPECT_EQ(server_.DrainKind(RelayKind::kHello).size(), 0u);
  Advance(kMillisecond);
  Pass();
  EXPECT_EQ(server_.DrainKind(RelayKind::kHello).size(), 1u);

  // A short welcome, or one from another end than the server's, changes nothing.
  const std::string welcome = BuildWelcome({Virtual(1), {htonl(0x0A000001), 4000}});
  Udp stranger;
  server_.SendTo(relay_end_, welcome.substr(0, 13));
  stranger.SendTo(relay_end_, welcome);
  Pass();
  EXPECT_EQ(WaitRelaySignIn(0), 0u);
  EXPECT_EQ(WaitRelaySignIn(1), 0u);
  server_.SendTo(relay_end_, welcome);
  Pass();
  EXPECT_EQ(WaitRelaySignIn(1500), Virtual(1));
  EXPECT_NE(Log().find("signed in: " + zq::DottedIpv4(Virtual(1)) + ", public end 10.0.0.1:4000"),
            std::string::npos)
      << Log();
  // The hello of this pass was due under the old interval; the next comes 15 s later.
  Advance(1 * kSecond);
  Pass();
  server_.Drain();
  Advance(14 * kSecond);
  Pass();
  EXPECT_EQ(server_.DrainKind(RelayKind::kHello).size(), 0u);
  Advance(1 * kSecond);
  Pass();
  EXPECT_EQ(server_.DrainKind(RelayKind::kHello).size(), 1u);
  // The key is the server's only.
  EXPECT_EQ(Log().find("00112233445566778899"), std::string::npos);
}

TEST_F(RelayTest, RequestsCreatePeersOnlyForOtherVirtualAddresses) {
  SignIn();
  const uint32_t outside[] = {htonl(0xC0A80105) /* 192.168.1.5 */, htonl(INADDR_LOOPBACK),
                              Virtual(1) /* own */};
  for (uint32_t address : outside)
    RequestPeer(address);
  Pass();
  EXPECT_TRUE(Context().peers.empty());
  EXPECT_TRUE(PeerAddresses().empty());
  EXPECT_EQ(server_.DrainKind(RelayKind::kPeerQuery).size(), 0u);

  // A virtual address becomes a peer with its game and presence sockets, asked about at once.
  RequestPeer(Virtual(2));
  RequestPeer(Virtual(3));
  Pass();
  ASSERT_EQ(Context().peers.size(), 2u);
  EXPECT_EQ(PeerAddresses(), (std::vector<uint32_t>{Virtual(2), Virtual(3)}));
  const RelayPeer& peer = Context().peers[Virtual(2)];
  EXPECT_EQ(peer.sockets.count(kTestGamePort), 1u);
  EXPECT_EQ(peer.sockets.count(invite::InvitePort()), 1u);
  std::vector<Udp::Got> queries = server_.DrainKind(RelayKind::kPeerQuery);
  ASSERT_EQ(queries.size(), 2u);
  uint32_t asked = 0;
  ASSERT_TRUE(ParsePeerQuery(queries[0].bytes, asked));
  EXPECT_EQ(asked, Virtual(2));
  // Unanswered, the next question comes 30 s later.
  Advance(29 * kSecond);
  Pass();
  EXPECT_EQ(server_.DrainKind(RelayKind::kPeerQuery).size(), 0u);
  Advance(1 * kSecond);
  Pass();
  EXPECT_EQ(server_.DrainKind(RelayKind::kPeerQuery).size(), 2u);
}

TEST_F(RelayTest, PeerInformationOpensAPunchingWindowAndAKnockMakesTheWayStraight) {
  SignIn();
  Udp other;  // the other player's relay socket, its public end
  const uint32_t peer_address = Virtual(2);

  // Two LAN ends promised in 26 bytes: dropped whole.
  const std::string info =
      BuildPeerInfo(peer_address, other.End(), {{htonl(0xC0A80102), 5000}, {htonl(0x0A0A0A0A), 7}});
  server_.SendTo(relay_end_, info.substr(0, 26));
  Pass();
  EXPECT_TRUE(Context().peers.empty());
  server_.SendTo(relay_end_, info);
  Pass();
  ASSERT_EQ(Context().peers.count(peer_address), 1u);
  RelayPeer& peer = Context().peers[peer_address];
  EXPECT_TRUE(peer.known);
  EXPECT_EQ(peer.ends.size(), 3u);
  EXPECT_NE(Log().find("peer " + zq::DottedIpv4(peer_address) + ": punching at " +
                       EndText(other.End()) + " and 2 LAN ends"),
            std::string::npos);
  // Knocks at the public end every 200 ms within the window.
  Pass();
  EXPECT_EQ(other.DrainKind(RelayKind::kKnock).size(), 1u);
  Advance(199 * kMillisecond);
  Pass();
  EXPECT_EQ(other.DrainKind(RelayKind::kKnock).size(), 0u);
  Advance(1 * kMillisecond);
  Pass();
  std::vector<Udp::Got> knocks = other.DrainKind(RelayKind::kKnock);
  ASSERT_EQ(knocks.size(), 1u);
  Knock knock;
  ASSERT_TRUE(ParseKnock(knocks[0].bytes, knock));
  EXPECT_EQ(knock.sender, Virtual(1));
  EXPECT_EQ(knock.receiver, peer_address);

  // The same ends again: no new line, but the window starts again.
  const size_t lines = Log().size();
  Advance(9 * kSecond);
  server_.SendTo(relay_end_, info);
  Pass();
  EXPECT_EQ(Log().size(), lines);
  Advance(5 * kSecond);
  other.Drain();
  Pass();
  EXPECT_EQ(other.DrainKind(RelayKind::kKnock).size(), 1u);

  // A knock naming another receiver, or from an end not listed, is not answered.
  other.SendTo(relay_end_, BuildKnock(false, peer_address, Virtual(9)));
  Udp unlisted;
  unlisted.SendTo(relay_end_, BuildKnock(false, peer_address, Virtual(1)));
  Pass();
  EXPECT_EQ(other.DrainKind(RelayKind::kKnockAnswer).size(), 0u);
  EXPECT_EQ(unlisted.DrainKind(RelayKind::kKnockAnswer).size(), 0u);
  EXPECT_FALSE(peer.straight);

  // A knock from the listed end is answered and makes the way straight.
  other.SendTo(relay_end_, BuildKnock(false, peer_address, Virtual(1)));
  Pass();
  std::vector<Udp::Got> answers = other.DrainKind(RelayKind::kKnockAnswer);
  ASSERT_EQ(answers.size(), 1u);
  ASSERT_TRUE(ParseKnock(answers[0].bytes, knock));
  EXPECT_EQ(knock.sender, Virtual(1));
  EXPECT_EQ(knock.receiver, peer_address);
  EXPECT_TRUE(peer.straight);
  EXPECT_EQ(peer.straight_end, other.End());
  EXPECT_NE(
      Log().find("peer " + zq::DottedIpv4(peer_address) + ": straight at " + EndText(other.End())),
      std::string::npos);
  {
    std::lock_guard lock(Shared().mutex);
    EXPECT_TRUE(Shared().paths[peer_address]);
  }

  // The game's datagram to the peer goes straight, wrapped with this player's address.
  Udp game(GameAddress(), 0);
  game.SendTo({peer_address, kTestGamePort}, "ping");
  Pass();
  std::vector<Udp::Got> straight = other.DrainKind(RelayKind::kStraightData);
  ASSERT_EQ(straight.size(), 1u);
  EXPECT_EQ(straight[0].bytes, BuildData(RelayKind::kStraightData, Virtual(1), game.End().port,
                                         kTestGamePort, "ping"));

  // Keep-alive knocks every 3 s; silent for more than 10 s, the way is lost.
  Advance(3 * kSecond);
  Pass();
  EXPECT_EQ(other.DrainKind(RelayKind::kKnock).size(), 1u);
  Advance(7 * kSecond);
  Pass();
  EXPECT_TRUE(peer.straight);
  EXPECT_EQ(Log().find("the straight way is silent"), std::string::npos);
  Advance(1);
  Pass();
  EXPECT_FALSE(peer.straight);
  EXPECT_NE(Log().find("peer " + zq::DottedIpv4(peer_address) +
                       ": the straight way is silent, through the server"),
            std::string::npos);
  // From the next datagram on, through the server.
  server_.Drain();
  game.SendTo({peer_address, kTestGamePort}, "pong");
  Pass();
  std::vector<Udp::Got> relayed = server_.DrainKind(RelayKind::kRelayData);
  ASSERT_EQ(relayed.size(), 1u);
  EXPECT_EQ(relayed[0].bytes,
            BuildData(RelayKind::kRelayData, peer_address, game.End().port, kTestGamePort, "pong"));
  // And it knocks again for 10 s.
  other.Drain();
  Advance(kKnockInterval);
  Pass();
  EXPECT_EQ(other.DrainKind(RelayKind::kKnock).size(), 1u);
}

TEST_F(RelayTest, ThePeersSideReachesOnlyTheGamePresenceAndPortsSentFrom) {
  SignIn();
  const uint32_t peer_address = Virtual(2);
  Udp game(GameAddress(), kTestGamePort);
  Udp presence(GameAddress(), invite::InvitePort());
  Udp tool(GameAddress(), 0);  // another local program, never used with the peer

  struct Case {
    const char* what;
    std::string datagram;
    bool from_server;
    const Udp* reached;  // nullptr: nothing arrives anywhere
  };
  const Case cases[] = {
      {"to the game",
       BuildData(RelayKind::kRelayedData, peer_address, kTestGamePort, kTestGamePort, "g"), true,
       &game},
      {"to presence",
       BuildData(RelayKind::kRelayedData, peer_address, 5000, invite::InvitePort(), "p"), true,
       &presence},
      {"empty payload",
       BuildData(RelayKind::kRelayedData, peer_address, kTestGamePort, kTestGamePort, ""), true,
       &game},
      {"to another program",
       BuildData(RelayKind::kRelayedData, peer_address, kTestGamePort, tool.End().port, "t"), true,
       nullptr},
      {"11 bytes",
       BuildData(RelayKind::kRelayedData, peer_address, kTestGamePort, kTestGamePort, "")
           .substr(0, 11),
       true, nullptr},
      {"spoofed source",
       BuildData(RelayKind::kRelayedData, peer_address, kTestGamePort, kTestGamePort, "s"), false,
       nullptr},
      {"not a virtual sender",
       BuildData(RelayKind::kRelayedData, htonl(0x0A000005), kTestGamePort, kTestGamePort, "v"),
       true, nullptr},
      {"straight without a straight way",
       BuildData(RelayKind::kStraightData, peer_address, kTestGamePort, kTestGamePort, "d"), false,
       nullptr},
  };
  Udp spoofer;
  for (const Case& c : cases) {
    (c.from_server ? static_cast<const Udp&>(server_) : spoofer).SendTo(relay_end_, c.datagram);
    Pass();
    for (const Udp* local : {&game, &presence, &tool}) {
      std::vector<Udp::Got> got = local->Drain();
      if (local != c.reached) {
        EXPECT_TRUE(got.empty()) << c.what;
        continue;
      }
      ASSERT_EQ(got.size(), 1u) << c.what;
      // From the peer's virtual address at the port its side sent from.
      EXPECT_EQ(got[0].from.address, peer_address) << c.what;
      LocalDatagram sent;
      Data data;
      ASSERT_TRUE(ParseData(c.datagram, data));
      ASSERT_TRUE(ParseLocalDatagram(data.rest, sent));
      EXPECT_EQ(got[0].from.port, sent.source_port) << c.what;
      EXPECT_EQ(got[0].bytes, sent.payload) << c.what;
    }
  }
  EXPECT_EQ(Context().peers.count(htonl(0x0A000005)), 0u);

  // Once the program sends to the peer from its port, the peer's answers reach it there.
  tool.SendTo({peer_address, kTestGamePort}, "ask");
  Pass();
  ASSERT_EQ(server_.DrainKind(RelayKind::kRelayData).size(), 1u);
  server_.SendTo(relay_end_, BuildData(RelayKind::kRelayedData, peer_address, kTestGamePort,
                                       tool.End().port, "answer"));
  Pass();
  std::vector<Udp::Got> answer = tool.Drain();
  ASSERT_EQ(answer.size(), 1u);
  EXPECT_EQ(answer[0].bytes, "answer");
  EXPECT_EQ(answer[0].from.address, peer_address);

  // New source ports of the peer's side open sockets up to the most a peer holds, then are
  // refused with one line.
  RelayPeer& peer = Context().peers[peer_address];
  for (uint16_t port = 2000; port < 2020; ++port)
    server_.SendTo(relay_end_,
                   BuildData(RelayKind::kRelayedData, peer_address, port, kTestGamePort, "n"));
  Pass();
  Pass();
  EXPECT_EQ(peer.sockets.size(), kMaxPortsPerPeer);
  const std::string log = Log();
  EXPECT_NE(log.find(" refused, 8 ports open for it already"), std::string::npos) << log;
  EXPECT_EQ(log.find(" refused, ", log.find(" refused, ") + 1), std::string::npos) << log;
  EXPECT_EQ(game.Drain().size(), kMaxPortsPerPeer - 3);  // the game's port and 5000 were open
}

TEST_F(RelayTest, WithTheStraightWayOffKnocksAreNeitherSentNorTaken) {
  FLAGS_qel_ferrowind_direct_storage_().Store(false);
  SignIn();
  Udp other;
  const uint32_t peer_address = Virtual(2);
  RelayPeer& peer = KnownPeer(peer_address, {other.End()});
  EXPECT_NE(
      Log().find("through the server (no punching) at " + EndText(other.End()) + " and 0 LAN ends"),
      std::string::npos);
  Pass();
  EXPECT_EQ(other.DrainKind(RelayKind::kKnock).size(), 0u);
  other.SendTo(relay_end_, BuildKnock(false, peer_address, Virtual(1)));
  Pass();
  EXPECT_EQ(other.DrainKind(RelayKind::kKnockAnswer).size(), 0u);
  EXPECT_FALSE(peer.straight);
  // Known, it is not asked about again.
  server_.Drain();
  Advance(31 * kSecond);
  Pass();
  EXPECT_EQ(server_.DrainKind(RelayKind::kPeerQuery).size(), 0u);
  // Data goes through the server.
  Udp game(GameAddress(), 0);
  game.SendTo({peer_address, invite::InvitePort()}, "hello");
  Pass();
  EXPECT_EQ(server_.DrainKind(RelayKind::kRelayData).size(), 1u);
  // The log never holds the key.
  EXPECT_EQ(Log().find("00112233445566778899"), std::string::npos);
}

TEST_F(RelayTest, TwoPeersKeepTheirWaysApart) {
  SignIn();
  Udp straight_side, relayed_side;
  RelayPeer& first = KnownPeer(Virtual(2), {straight_side.End()});
  RelayPeer& second = KnownPeer(Virtual(3), {relayed_side.End()});
  straight_side.SendTo(relay_end_, BuildKnock(false, Virtual(2), Virtual(1)));
  Pass();
  EXPECT_TRUE(first.straight);
  EXPECT_FALSE(second.straight);
  EXPECT_EQ(PeerAddresses(), (std::vector<uint32_t>{Virtual(2), Virtual(3)}));
  Udp game(GameAddress(), 0);
  server_.Drain();
  game.SendTo({Virtual(2), kTestGamePort}, "a");
  game.SendTo({Virtual(3), kTestGamePort}, "b");
  Pass();
  EXPECT_EQ(straight_side.DrainKind(RelayKind::kStraightData).size(), 1u);
  std::vector<Udp::Got> relayed = server_.DrainKind(RelayKind::kRelayData);
  ASSERT_EQ(relayed.size(), 1u);
  Data data;
  ASSERT_TRUE(ParseData(relayed[0].bytes, data));
  EXPECT_EQ(data.virtual_address, Virtual(3));
  // Straight data from the straight end is delivered; from another end it is not.
  Udp here(GameAddress(), kTestGamePort);
  straight_side.SendTo(relay_end_, BuildData(RelayKind::kStraightData, Virtual(2), kTestGamePort,
                                             kTestGamePort, "x"));
  relayed_side.SendTo(relay_end_, BuildData(RelayKind::kStraightData, Virtual(2), kTestGamePort,
                                            kTestGamePort, "y"));
  Pass();
  std::vector<Udp::Got> got = here.Drain();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].bytes, "x");
  // A local datagram to a port with no loopback socket reaches nothing.
  game.SendTo({Virtual(2), 4444}, "lost");
  Pass();
  EXPECT_EQ(straight_side.DrainKind(RelayKind::kStraightData).size(), 0u);
}

TEST_F(RelayTest, AWaitThatKeepsFailingIsLoggedAndPausesLongerEachTime) {
  static std::vector<int> pauses;
  static bool failing = true;
  seam::Environment environment;
  environment.steady_now = [] { return Clock(); };
  environment.poll = [](WSAPOLLFD* sockets, ULONG count, INT) {
    if (failing) {
      WSASetLastError(WSAENOBUFS);
      return SOCKET_ERROR;
    }
    return WSAPoll(sockets, count, 0);
  };
  environment.pause_ms = [](int milliseconds) { pauses.push_back(milliseconds); };
  environment.game_port = kTestGamePort;
  seam::SetEnvironment(environment);
  for (int pass = 0; pass < 8; ++pass) {
    Pass();
    Advance(kSecond);
  }
  EXPECT_EQ(pauses, (std::vector<int>{20, 40, 80, 160, 320, 640, 1000, 1000}));
  const std::string log = Log();
  const std::string failed = "waiting for data failed (error " + std::to_string(WSAENOBUFS);
  ASSERT_NE(log.find(failed), std::string::npos) << log;
  EXPECT_EQ(log.find(failed), log.rfind(failed)) << "logged once a minute at most:\n" << log;
  // Once it works again the passes wait in the poll, not in a pause, and the welcome is taken.
  failing = false;
  pauses.clear();
  server_.SendTo(relay_end_, BuildWelcome({Virtual(1), {htonl(0x0A000001), 4000}}));
  Pass();
  EXPECT_TRUE(pauses.empty());
  EXPECT_EQ(WaitRelaySignIn(0), Virtual(1));
  EXPECT_NE(Log().find("waiting for data works again after 8 failure(s)"), std::string::npos);
}

}  // namespace
}  // namespace qel::relay::testing
