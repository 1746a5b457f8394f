// The presence loop's passes under the test's clock: expiry, repeats, announce rounds and the
// round-trip probe.
#include <gtest/gtest.h>
#include <rex/cvar.h>
#include <standin/win32_network.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "coop/invites.h"
#include "coop/presence_loop.h"
#include "online/sockets.h"
#include "presence_fixture.h"

namespace qel::invite::testing {
namespace {

// Passes run by hand under the fake clock: a test moves time with Advance, runs one pass and reads
// what was sent or what is left in the state. The adapter list starts empty, so announce rounds
// have no directed broadcasts until a test sets adapters itself. The base setup runs first, so
// these settings go on top of it.
class LoopTest : public PresenceTest {
 protected:
  void SetUp() override {
    PresenceTest::SetUp();
    win32_standin::SetAdapters(std::vector<win32_standin::Adapter>{});
    rex::cvar::SetFlagByName("qel_invite_port", "18491");
  }
  static void Pass() { seam::RunPresencePass(0); }
};

TEST_F(LoopTest, PlayersAreKept30SecondsAndNotOneNanosecondMore) {
  Hello(End("10.0.0.2"), "Bob");
  // One nanosecond between the two greetings puts both sides of the limit into one pass: Bob is
  // then 30 s and 1 ns old and dropped, Carol exactly 30 s old and kept.
  Advance(1);
  Hello(End("10.0.0.3"), "Carol");
  Advance(30 * kSecond);
  Pass();
  PresenceState& state = Presence();
  {
    std::lock_guard lock(state.mutex);
    ASSERT_EQ(state.peers.size(), 1u);
    EXPECT_EQ(state.peers.begin()->second.name, "Carol");
  }
  Advance(1);
  Pass();
  std::lock_guard lock(state.mutex);
  EXPECT_TRUE(state.peers.empty());
}

TEST_F(LoopTest, AJoinGoesOutOnceASecondFor20Seconds) {
  AddJoinRequest("Bob", End("10.0.0.2"));
  int sends = 0;
  // Passes run at seconds 0 to 39. Those at 0 to 19 send one request each, and the other 20 show
  // that nothing follows.
  for (int i = 0; i < 40; ++i) {
    Pass();
    for (const Sent& sent : TakeSent("JOIN")) {
      ++sends;
      EXPECT_EQ(sent.to, End("10.0.0.2"));
      EXPECT_EQ(Get(sent.pairs, "name"), "Alice");
    }
    Advance(kSecond);
  }
  EXPECT_EQ(sends, 20);
  PresenceState& state = Presence();
  std::lock_guard lock(state.mutex);
  EXPECT_EQ(state.joins.at(End("10.0.0.2")).sends, 20);
}

TEST_F(LoopTest, AJoinMadeExactly20SecondsAgoIsNotSent) {
  AddJoinRequest("Bob", End("10.0.0.2"));
  {
    PresenceState& state = Presence();
    std::lock_guard lock(state.mutex);
    // With 19 sends counted, the limit of 20 still leaves room for one, so what holds the request
    // back is its age: at exactly 20 s it is already too old.
    state.joins.at(End("10.0.0.2")).sends = 19;
  }
  Advance(20 * kSecond);
  Pass();
  EXPECT_TRUE(TakeSent("JOIN").empty());
}

TEST_F(LoopTest, AnInvitationIsSentEightTimesThenGivenUp) {
  OwnGame(1, 2, false);
  std::string refusal;
  ASSERT_TRUE(SendInvite(End("10.0.0.2"), "Bob", refusal));
  int sends = 0;
  int64_t first = 0;
  int64_t given_up = 0;
  // Bounded at 200 steps of 100 ms, 20 s of clock time, so an invitation that is not given up
  // fails the test instead of hanging it.
  for (int i = 0; i < 200 && given_up == 0; ++i) {
    Pass();
    for (const Sent& sent : TakeSent("INVITE")) {
      if (sends++ == 0)
        first = Now();
      EXPECT_EQ(Get(sent.pairs, "name"), "Alice");
      EXPECT_EQ(Get(sent.pairs, "session"), "0123456789abcdef");
    }
    PresenceState& state = Presence();
    std::lock_guard lock(state.mutex);
    if (state.outgoing_invites.at(0).state == kInviteNoAnswer)
      given_up = Now();
    else
      Advance(100 * kMillisecond);
  }
  EXPECT_EQ(sends, 8);
  // Eight intervals of 700 ms: the sends fall at 0, 700 and so on up to 4900 ms after the first,
  // and the eighth waits one more interval for an answer, to 5600 ms.
  EXPECT_EQ(given_up - first, 5600 * kMillisecond);
}

TEST_F(LoopTest, AnAcknowledgedInvitationIsNotRepeated) {
  OwnGame(1, 2, false);
  std::string refusal;
  ASSERT_TRUE(SendInvite(End("10.0.0.2"), "Bob", refusal));
  Pass();
  std::vector<Sent> sent = TakeSent("INVITE");
  ASSERT_EQ(sent.size(), 1u);
  Receive(End("10.0.0.2"), "ACK", {{"id", Get(sent[0].pairs, "id")}});
  // Covers 14 s, well past the 5.6 s in which an unanswered invitation is repeated and given up.
  for (int i = 0; i < 20; ++i) {
    Advance(700 * kMillisecond);
    Pass();
  }
  EXPECT_TRUE(TakeSent("INVITE").empty());
}

TEST_F(LoopTest, ReceivedInvitationsAreDroppedAfter180Seconds) {
  Receive(End("10.0.0.2"), "INVITE", InviteFields("1", "10.0.0.2"));
  Advance(180 * kSecond);
  Pass();
  EXPECT_TRUE(HasPendingInvite());
  Advance(1);
  Pass();
  EXPECT_FALSE(HasPendingInvite());
}

// Keeps the order of sending and any repeats. Since a test sorts just its expected list, comparing
// the two also checks that a round goes out in ascending order and greets no end twice.
std::vector<PeerEnd> HelloEnds(std::vector<Sent> sent) {
  std::vector<PeerEnd> ends;
  for (const Sent& s : sent) {
    if (s.type == "HELLO")
      ends.push_back(s.to);
  }
  return ends;
}

TEST_F(LoopTest, AnnounceRoundsReachBroadcastsFriendsAndPlayersFound) {
  win32_standin::Adapter lan;
  lan.description = L"lan";
  lan.ipv4 = {Ip("192.168.1.20"), Ip("192.168.1.21"), Ip("10.1.2.3"), Ip("10.9.9.9")};
  lan.prefix_lengths = {24, 24, 31, 32};
  win32_standin::Adapter down = lan;
  down.up = false;
  down.ipv4 = {Ip("172.16.0.1")};
  down.prefix_lengths = {16};
  win32_standin::Adapter loop;
  loop.loopback = true;
  loop.ipv4 = {Ip("127.0.0.1")};
  loop.prefix_lengths = {8};
  win32_standin::SetAdapters(std::vector<win32_standin::Adapter>{lan, down, loop});
  EXPECT_EQ(DirectedBroadcasts(), std::vector<uint32_t>{Ip("192.168.1.255")});

  rex::cvar::SetFlagByName("qel_friends", "10.0.0.2, 10.0.0.2:18491;10.0.0.3:7000");
  rex::cvar::SetFlagByName("qel_coop_host", "10.0.0.3:7000");
  Hello(End("10.0.0.4", 5000), "Bob");
  TakeSent();
  Pass();
  std::vector<PeerEnd> ends = HelloEnds(TakeSent());
  std::vector<PeerEnd> expected = {End("255.255.255.255"), End("192.168.1.255"), End("10.0.0.2"),
                                   End("10.0.0.3", 7000), End("10.0.0.4", 5000)};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(ends, expected);
  // With the window closed the next round follows 8 s later.
  Advance(8 * kSecond - 1);
  Pass();
  EXPECT_TRUE(HelloEnds(TakeSent()).empty());
  Advance(1);
  Pass();
  EXPECT_EQ(HelloEnds(TakeSent()).size(), expected.size());
}

TEST_F(LoopTest, TheProbeGoesToTheOnePlayingPartner) {
  Fake::Session() = true;
  Hello(End("10.0.0.2"), "Bob", "game");
  Hello(End("10.0.0.3"), "Carol", "game");
  Pass();
  EXPECT_TRUE(TakeSent("PING").empty());  // two players, nobody named
  {
    PresenceState& state = Presence();
    std::lock_guard lock(state.mutex);
    // Two players are in a game, so the probe has no partner until the accepted invitation's name
    // singles out Carol.
    state.has_accepted_invite = true;
    state.accepted_invite.name = "Carol";
  }
  Advance(kSecond);
  Pass();
  std::vector<Sent> ping = TakeSent("PING");
  ASSERT_EQ(ping.size(), 1u);
  EXPECT_EQ(ping[0].to, End("10.0.0.3"));
  EXPECT_EQ(Get(ping[0].pairs, "id"), "1");
  // The session ends: the partner is cleared at the next tick, and no more pings.
  Fake::Session() = false;
  Advance(kSecond);
  Pass();
  EXPECT_TRUE(TakeSent("PING").empty());
  PresenceState& state = Presence();
  std::lock_guard lock(state.mutex);
  EXPECT_EQ(state.ping_partner.address, 0u);
}

TEST_F(LoopTest, InASessionEveryPlayerGetsTheStateEverySecond) {
  Fake::Session() = true;
  Hello(End("10.0.0.2"), "Bob", "menu");
  Pass();  // the first pass is an announce round
  TakeSent();
  // Bob is in the menu and not in a game, yet the session's state goes to him one second after the
  // announce round.
  Advance(kSecond);
  Pass();
  std::vector<Sent> here = TakeSent("HERE");
  ASSERT_EQ(here.size(), 1u);
  EXPECT_EQ(Get(here[0].pairs, "state"), "game");
}

TEST_F(LoopTest, OwnGameIsAskedFromTheServicesHost) {
  rex::cvar::SetFlagByName("net_title_server_ip", "10.0.0.7");
  Pass();
  std::vector<Sent> ask = TakeSent("GAMEQ");
  ASSERT_EQ(ask.size(), 1u);
  EXPECT_EQ(ask[0].to, End("10.0.0.7"));
  EXPECT_EQ(Get(ask[0].pairs, "name"), "Alice");
}

// The pass reads one datagram of at most 2048 bytes from the presence socket: a longer one is
// lost whole (its sender's record keeps the name of the one before).
TEST_F(LoopTest, ADatagramOf2048BytesArrivesAndOneOf2049IsLost) {
  zq::StartWinsock();
  zq::UniqueSocket presence(socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP));
  zq::UniqueSocket other(socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP));
  ASSERT_TRUE(other.Valid());
  sockaddr_in local{};
  // A failed assertion inside the helper ends just the helper, so the macro is needed to stop the
  // test as well.
  ASSERT_NO_FATAL_FAILURE(UseLoopbackPresenceSocket(presence, local));

  // Builds a datagram of exactly size bytes by putting x's before its last character, so the text
  // keeps its ending. The size must not be below the unpadded length, or the subtraction wraps
  // around.
  const auto announcement = [](const std::string& name, size_t size) {
    std::string text = BuildPresenceDatagram("HERE", {{"name", name}, {"pad", ""}});
    text.insert(text.size() - 1, size - text.size(), 'x');
    return text;
  };
  // Both come from one socket and so from one end. The long one goes second: were it accepted,
  // even cut short, its name would replace "Fits".
  for (const std::string& text : {announcement("Fits", 2048), announcement("Big", 2049)}) {
    ASSERT_EQ(sendto(other.Get(), text.data(), static_cast<int>(text.size()), 0,
                     reinterpret_cast<const sockaddr*>(&local), static_cast<int>(sizeof(local))),
              static_cast<int>(text.size()));
  }
  // Both are waiting: each pass takes one, without waiting long.
  seam::RunPresencePass(5000);
  seam::RunPresencePass(5000);
  // Taken out of the state before the UniqueSocket objects close their handles at the end of the
  // test.
  Presence().socket.store(INVALID_SOCKET);
  PresenceState& state = Presence();
  std::lock_guard lock(state.mutex);
  ASSERT_EQ(state.peers.size(), 1u);
  EXPECT_EQ(state.peers.begin()->second.name, "Fits");
}

// The loop's own thread, started by the service's start on a loopback socket: the stop ends it
// and waits for it. A mark kept by the thread that runs the passes goes when that thread ends,
// so it has gone by the time the stop returns; a start after the stop starts no thread again.
TEST(PresenceLoopThread, TheStopEndsTheLoopThreadAndWaitsForIt) {
  // Static, so that the captureless lambdas and the local struct's destructor can reach them.
  static std::atomic<int> passes{0};
  static std::atomic<bool> loop_thread_ended{false};
  struct EndMark {
    ~EndMark() { loop_thread_ended.store(true); }
  };
  // Only the loop's thread counts: the start and the stop read the clock on this one too.
  static std::thread::id test_thread;
  test_thread = std::this_thread::get_id();
  seam::Environment environment;
  environment.steady_now = [] {
    if (std::this_thread::get_id() != test_thread) {
      // Created when the loop's thread first reads the clock and destroyed as that thread exits,
      // which happens before a join on it returns.
      thread_local EndMark mark;
      (void)mark;
      passes.fetch_add(1);
    }
    return Fake::Clock().load();
  };
  environment.calendar_now = [] { return Fake::Calendar().load(); };
  environment.send = Fake::Send;
  environment.random_word = [] { return 12345u; };
  environment.in_game_session = [] { return false; };
  seam::SetEnvironment(environment);
  win32_standin::SetAdapters(std::vector<win32_standin::Adapter>{});
  ASSERT_TRUE(rex::cvar::SetFlagByName("qel_invites", "true"));
  ASSERT_TRUE(rex::cvar::SetFlagByName("net_bind_ip", "127.0.0.1"));
  ASSERT_TRUE(rex::cvar::SetFlagByName("net_title_server_ip", ""));
  StartPresence();
  ASSERT_TRUE(PresenceRuns());
  // Measured in real time, because the fake clock stands still in this test.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (passes.load() == 0) {
    ASSERT_LT(std::chrono::steady_clock::now(), until) << "the loop ran no pass";
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_FALSE(loop_thread_ended.load());

  StopPresence();
  EXPECT_TRUE(loop_thread_ended.load());
  const int after_stop = passes.load();
  StartPresence();
  StopPresence();  // a second stop: nothing to wait for
  EXPECT_EQ(passes.load(), after_stop);
}

}  // namespace
}  // namespace qel::invite::testing
