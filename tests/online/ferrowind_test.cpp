// Ferrowind mode on loopback: the game's entrances on 127.0.0.3, the lobby stand-in on
// 127.0.0.1 running this process's services behind its tunnel, scripted game clients logging in
// and meeting through it, the lobby's queries, hostile lobby answers, and a second copy whose
// entrance ports are taken.
#include <gtest/gtest.h>
#include <rex/cvar.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <thread>

#include "lobby_standin.h"
#include "online/lobby_client.h"
#include "online/lobby_client_seam.h"
#include "online/lobby_tunnel.h"
#include "online/matchmaking_service.h"
#include "online/online_mode.h"
#include "online/online_mode_seam.h"
#include "online/relay_link.h"
#include "online/zq_fields.h"
#include "service_client.h"

namespace qel::zq::testing {
namespace {

const uint32_t kBindAddress = htonl(0x7F000003);  // 127.0.0.3

// Builds a 36-byte address blob of one repeated byte. With a uniform filler a test can tell which
// bytes the service has overwritten: a 0x09 that is still there came from the host.
std::string Xnaddr(char fill) {
  return Base64Encode(std::string(36, fill));
}

class FerrowindTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The steady clock's tick count goes into the name, so that runs get folders of their own and
    // do not read each other's logs.
    folder_ = std::filesystem::temp_directory_path() /
              ("qel_ferrowind_" +
               std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    std::filesystem::create_directories(folder_);
    std::filesystem::current_path(folder_);
    rex::cvar::SetFlagByName("log_to_files", "true");
    seam::ServiceTiming timing;
    // The services run on a clock the tests control and on a fixed UTC time, so that no result
    // depends on the real time of the run.
    timing.now = ManualClock::Now;
    timing.utc_now = [] { return kFixedUtc; };
    timing.wait = std::chrono::milliseconds(5);
    seam::SetServiceTiming(timing);
    lobby_ = &LobbyStandIn::Start();
    ASSERT_NE(lobby_->Port(), 0);
    rex::cvar::SetFlagByName("qel_net_mode", "ferrowind");
    rex::cvar::SetFlagByName("qel_ferrowind_server", "127.0.0.1:" + std::to_string(lobby_->Port()));
    rex::cvar::SetFlagByName("net_bind_ip", "127.0.0.3");
    // Port 0 lets the system choose free ports, so tests do not collide with a running game. The
    // real numbers exist only after the start, which is why ports_ is filled last.
    SetTunnelPorts({0, 0, 0});
    BeforeStart();
    StartOnlineServices();
    ports_ = BoundTunnelPorts();
  }
  void TearDown() override {
    // The services stop before their working folder goes away. The process then steps out of the
    // folder, since Windows does not delete a current directory, and the error codes keep a failed
    // clean-up from throwing.
    StopOnlineServices();
    std::error_code ec;
    std::filesystem::current_path(std::filesystem::temp_directory_path(), ec);
    std::filesystem::remove_all(folder_, ec);
  }
  // Runs after the common flags are set and before the services start, so an override can both
  // replace those flags and hold resources that the start will run into.
  virtual void BeforeStart() {}

  // Takes the next packet the service sends by itself, beyond the direct reply that Ask returns.
  // If none comes, the test is marked as failed and goes on with an empty packet.
  static ServicePacket Next(ServiceClient& client) {
    ServicePacket packet;
    EXPECT_TRUE(client.Receive(packet));
    return packet;
  }

  // A game's two connections: logged in through the login entrance, then the matchmaking one.
  struct Game {
    ServiceClient login;
    ServiceClient matchmaking;
  };
  // The login reply's lkey is what ties the two connections together: it is sent as LKEY on the
  // matchmaking connection, and getting the gamertag back shows that the service found the same
  // player. Destroying the returned Game closes both connections.
  std::unique_ptr<Game> SignIn(const std::string& gamertag, const std::string& xuid) {
    auto game = std::make_unique<Game>();
    EXPECT_TRUE(game->login.Connect(ports_.login, kBindAddress));
    ServicePacket reply = game->login.Ask(
        "acct", 0x00000002, {{"TXN", "NuXBL360Login"}, {"gamertag", gamertag}, {"xuid", xuid}});
    std::string key = FieldValue(reply.payload, "lkey", "");
    EXPECT_FALSE(key.empty());
    EXPECT_TRUE(game->matchmaking.Connect(ports_.matchmaking, kBindAddress));
    ServicePacket user = game->matchmaking.Ask("USER", 0, {{"TID", "1"}, {"LKEY", key}});
    EXPECT_EQ(FieldValue(user.payload, "NAME", ""), gamertag);
    return game;
  }

  std::filesystem::path folder_;
  LobbyStandIn* lobby_ = nullptr;
  TunnelPorts ports_;
};

TEST_F(FerrowindTest, TwoGamesMeetThroughTheTunnel) {
  EXPECT_TRUE(LobbyEnabled());
  EXPECT_EQ(rex::cvar::GetFlagByName("net_title_server_ip"), "127.0.0.3");
  EXPECT_EQ(rex::cvar::GetFlagByName("net_bind_ip"), "127.0.0.3");
  EXPECT_NE(ports_.login, 0);
  EXPECT_NE(ports_.matchmaking, 0);
  EXPECT_NE(ports_.messenger, 0);
  EXPECT_TRUE(
      WaitForLog("Ferrowind server 127.0.0.1 (127.0.0.1): lobby through the tunnel (3 of 3 "
                 "ports here), this player not signed in yet (game traffic straight, no "
                 "NAT punching)"));
  ServiceClient messenger;
  ASSERT_TRUE(messenger.Connect(ports_.messenger, kBindAddress));
  EXPECT_EQ(messenger.Ask("AUTH", 0, {{"ID", "4"}}).tag, "AUTH");

  auto a = SignIn("Alice", "111");
  // XB360SESS is decimal: 4660 is 0x1234, which comes back below as session=0000000000001234.
  ServicePacket made = a->matchmaking.Ask("CGAM", 0,
                                          {{"TID", "2"},
                                           {"PORT", "3074"},
                                           {"MAX-PLAYERS", "2"},
                                           {"XB360SESS", "4660"},
                                           {"B-U-Friendly", "Chapter 1"},
                                           {"B-U-Difficulty", "Hard"}});
  std::string gid = FieldValue(made.payload, "GID", "");
  // The host enters its own game first, naming no GID. The service turns this into an EGRQ to the
  // host, and only after the host's EGRS does the EGEG follow; until then there is no player in
  // the game to count.
  a->matchmaking.Ask("EGAM", 0, {{"TID", "3"}, {"R-XNADDR", Xnaddr('\x09')}});
  ServicePacket own = Next(a->matchmaking);
  ASSERT_EQ(own.tag, "EGRQ");
  a->matchmaking.Ask("EGRS", 0, {{"TID", "3"}, {"PID", FieldValue(own.payload, "PID", "")}});
  EXPECT_EQ(Next(a->matchmaking).tag, "EGEG");

  // The lobby's queries see the game.
  std::vector<LobbyRoom> rooms;
  ASSERT_TRUE(FetchGameList(rooms));
  ASSERT_EQ(rooms.size(), 1u);
  EXPECT_EQ(rooms[0].hostName, "Alice");
  EXPECT_EQ(rooms[0].friendly, "Chapter 1");
  EXPECT_EQ(rooms[0].players, 1);
  EXPECT_EQ(rooms[0].maxPlayers, 2);
  EXPECT_EQ(rooms[0].difficulty, "Hard");
  EXPECT_EQ(DottedIpv4(rooms[0].hostAddress), "127.0.0.1");
  std::string record;
  ASSERT_TRUE(QueryPlayerGame("Alice", record));
  std::string xnaddr_hex;
  for (int n = 0; n < 36; ++n)
    xnaddr_hex += "09";
  // The record gives numbers in hex at a fixed width: Alice's xuid "111" is 0x6f, and each of the
  // 36 address bytes of 0x09 becomes "09".
  EXPECT_EQ(record, "QELI1 GAME\ngid=" + gid + "\nsession=0000000000001234\nxnaddr=" + xnaddr_hex +
                        "\nxuid=000000000000006f\nprivate=0\nplayers=1\n");
  EXPECT_FALSE(QueryPlayerGame("Nobody", record));

  auto b = SignIn("Bob", "222");
  ServicePacket list = b->matchmaking.Ask("GLST", 0, {{"TID", "4"}});
  EXPECT_EQ(FieldValue(list.payload, "NUM-GAMES", ""), "1");
  ServicePacket listed = Next(b->matchmaking);
  EXPECT_EQ(FieldValue(listed.payload, "HN", ""), "Alice");
  EXPECT_EQ(FieldValue(listed.payload, "I", ""), "127.0.0.3");

  // Bob's entry takes the same path as the host's own, except that the request goes to Alice's
  // connection: she must answer the PID in it before Bob gets his EGEG.
  EXPECT_EQ(
      b->matchmaking.Ask("EGAM", 0, {{"TID", "5"}, {"GID", gid}, {"R-XNADDR", Xnaddr('\x01')}}).tag,
      "EGAM");
  ServicePacket ask = Next(a->matchmaking);
  ASSERT_EQ(ask.tag, "EGRQ");
  EXPECT_EQ(FieldValue(ask.payload, "NAME", ""), "Bob");
  EXPECT_EQ(FieldValue(ask.payload, "IP", ""), "127.0.0.3");
  a->matchmaking.Ask("EGRS", 0, {{"TID", "6"}, {"PID", FieldValue(ask.payload, "PID", "")}});
  ServicePacket entry = Next(b->matchmaking);
  ASSERT_EQ(entry.tag, "EGEG");
  EXPECT_EQ(entry.type, 0u);
  EXPECT_EQ(FieldValue(entry.payload, "I", ""), "127.0.0.3");
  EXPECT_EQ(FieldValue(entry.payload, "P", ""), "3074");
  std::string address = Base64Decode(FieldValue(entry.payload, "XNADDR", ""));
  ASSERT_EQ(address.size(), 36u);
  EXPECT_EQ(address.substr(0, 8), std::string("\x7f\0\0\x03\x7f\0\0\x03", 8));
  EXPECT_EQ(address.substr(16, 4), std::string("\x7f\0\0\x03", 4));
  EXPECT_EQ(address[8], '\x09');
  ASSERT_TRUE(FetchGameList(rooms));
  EXPECT_TRUE(rooms.empty());  // two of two: full

  // A's game goes away: its tunnels close and its game leaves the table.
  a.reset();
  // Closing runs through the tunnel to the service on other threads, so the test waits for both
  // log lines before it looks at the table of games.
  EXPECT_TRUE(WaitForLog("tunnel vantry closed"));
  EXPECT_TRUE(WaitForLog("removing game " + gid + " (host left)"));
  HostedGame game;
  EXPECT_FALSE(FindHostedGame("Alice", game));
  // The game count comes in a second packet after the direct reply to LLST, so the reply itself is
  // not looked at.
  ServicePacket lobbies = b->matchmaking.Ask("LLST", 0, {{"TID", "7"}});
  EXPECT_EQ(FieldValue(Next(b->matchmaking).payload, "NUM-GAMES", ""), "0");
  (void)lobbies;
}

TEST_F(FerrowindTest, PlayerSearch) {
  lobby_->SetPlayer("Player One", "online 10.0.0.5");
  lobby_->SetPlayer("Ann", "offline");
  lobby_->SetPlayer("Bad", "online x");
  lobby_->SetPlayer("Trail", "offline\n");
  struct Case {
    const char* name;
    const char* status;
    const char* address;
  };
  const Case cases[] = {{"Player One", "online", "10.0.0.5"},
                        {"Ann", "offline", "0.0.0.0"},
                        {"Nobody", "unknown", "0.0.0.0"},
                        {"Bad", "error", "0.0.0.0"},
                        {"Trail", "error", "0.0.0.0"}};
  for (const Case& c : cases) {
    uint32_t address = 1;
    EXPECT_EQ(FindPlayer(c.name, address), c.status) << c.name;
    EXPECT_EQ(DottedIpv4(address), c.address) << c.name;
  }
  bool asked = false;
  // The head is compared as a whole, so an added header would fail the test. The space in the name
  // must arrive as %20, because a bare space would end the request's path.
  for (const std::string& head : lobby_->Heads())
    asked |= head ==
             "GET /qel/find?name=Player%20One HTTP/1.1\r\nHost: 127.0.0.1\r\n"
             "Connection: close\r\n";
  EXPECT_TRUE(asked);
}

// A lobby that answers every query with the same bytes.
void AnswerWith(LobbyStandIn& lobby, std::string answer) {
  // The answer is captured by value, since the override is called for later queries, after this
  // function has returned.
  lobby.SetOverride([answer](SOCKET socket, const std::string&) {
    SendAll(socket, answer);
    return true;
  });
}

TEST_F(FerrowindTest, HostileAnswersAreRefusedWithALine) {
  struct Case {
    const char* what;
    std::string answer;
    bool accepted;
    size_t rooms;
    const char* line;
  };
  // Only a broken status or an oversized body rejects the whole answer. Bad lines in a good answer
  // are skipped and counted: PlayerA has four fields and is kept, PlayerB has two and is not,
  // which makes one room and one skipped line.
  const Case cases[] = {
      {"no status", "garbage\r\n\r\nPlayerA\t1\t1\t2\n", false, 0,
       "lobby: the room list query was answered garbage"},
      {"not found", "HTTP/1.1 404 Not Found\r\n\r\n", false, 0,
       "lobby: the room list query was answered HTTP/1.1 404 Not Found"},
      {"huge body", "HTTP/1.1 200 OK\r\n\r\n" + std::string(kMaxLobbyBodyBytes + 4096, 'x'), false,
       0, "lobby: the room list answer is longer than 1048576 bytes: refused"},
      {"bad room line", "HTTP/1.1 200 OK\r\n\r\nPlayerA\t1\t1\t2\nPlayerB\t1\n", true, 1,
       "lobby: 1 room line(s) skipped, the first line 2 (2 fields)"},
      {"flood of empty lines", "HTTP/1.1 200 OK\r\n\r\n" + std::string(100000, '\n'), true, 0,
       "lobby: 100000 room line(s) skipped, the first line 1 (1 fields)"},
  };
  for (const Case& c : cases) {
    AnswerWith(*lobby_, c.answer);
    // The list starts with one stale room, so a count of 0 shows that a refused answer also clears
    // what the caller passed in.
    std::vector<LobbyRoom> rooms{LobbyRoom{}};
    EXPECT_EQ(FetchGameList(rooms), c.accepted) << c.what;
    EXPECT_EQ(rooms.size(), c.rooms) << c.what;
    EXPECT_TRUE(WaitForLog(c.line)) << c.what;
  }
  // Two cases skip lines, one of them 100000 of them, and each adds a single log line: a flood
  // from the lobby must not flood the log.
  EXPECT_EQ(CountInLog("room line(s) skipped"), 2u);  // one line per list
  // One byte above the limit is enough, and the same limit holds for the player queries.
  // FindPlayer reports "error" here, not "unknown", so a bad answer is not taken for a missing
  // player.
  AnswerWith(*lobby_, "HTTP/1.1 200 OK\r\n\r\n" + std::string(kMaxLobbyBodyBytes + 1, 'y'));
  std::string body;
  EXPECT_FALSE(QueryPlayerGame("Alice", body));
  uint32_t address = 1;
  EXPECT_EQ(FindPlayer("Alice", address), "error");
  EXPECT_EQ(address, 0u);
  // A head that never ends is no answer.
  AnswerWith(*lobby_, std::string(20000, 'h'));
  // The 20000 bytes contain no blank line, so the head never ends and the query has to give up on
  // it.
  std::vector<LobbyRoom> rooms;
  EXPECT_FALSE(FetchGameList(rooms));
}

// A lobby that trickles its answer cannot hold a query past its deadline, in the head or the body,
// and the query says so: the last wait is cut to the deadline, and its socket timer may end a
// little before the clock reaches it, which still is the deadline (a few rounds, as the timer's
// end falls now before, now after it).
TEST_F(FerrowindTest, ATricklingLobbyIsGivenUpAtTheQuerysDeadline) {
  // Holds for every later query in the process, so it is put back at the end of the test.
  seam::SetLobbyQueryDeadline(std::chrono::milliseconds(300));
  for (int round = 0; round < 3; ++round) {
    // The first start includes the blank line, so the trickle falls into the body; the second
    // lacks it, so the bytes go on lengthening the head.
    for (const std::string start : {"HTTP/1.1 200 OK\r\n\r\n", "HTTP/1.1 200 OK\r\n"}) {
      lobby_->SetOverride([start](SOCKET socket, const std::string&) {
        SendAll(socket, start);
        // One byte at a time, until the asker gives up and the send fails.
        while (SendAll(socket, "x"))
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return true;
      });
      // Each round logs the same line, so the lines already there are counted first and the wait
      // is for one more; otherwise an earlier round's line would satisfy it.
      const size_t before = CountInLog("lobby: the room list answer did not come whole in 300 ms");
      std::vector<LobbyRoom> rooms;
      EXPECT_FALSE(FetchGameList(rooms)) << start;
      EXPECT_TRUE(WaitForLog("lobby: the room list answer did not come whole in 300 ms: given up",
                             before + 1))
          << start << " round " << round;
    }
  }
  // Without this, tests that run later in the same process would give up after 300 ms.
  seam::SetLobbyQueryDeadline(kLobbyQueryDeadline);
}

TEST_F(FerrowindTest, RefusedOrMissingUpgradeClosesTheGamesConnection) {
  struct Case {
    const char* answer;  // nullptr: the lobby closes without a word
    const char* line;
  };
  const Case cases[] = {
      {"HTTP/1.1 403 Forbidden\r\n\r\n", "tunnel kovl: 127.0.0.1 answered HTTP/1.1 403 Forbidden"},
      {nullptr, "tunnel kovl: 127.0.0.1 answered nothing"}};
  for (const Case& c : cases) {
    // The pointer is turned into a string that the lambda owns; for the nullptr case it is empty
    // and nothing is sent.
    std::string answer = c.answer ? c.answer : "";
    lobby_->SetOverride([answer](SOCKET socket, const std::string&) {
      if (!answer.empty())
        SendAll(socket, answer);
      return true;
    });
    ServiceClient game;
    ASSERT_TRUE(game.Connect(ports_.login, kBindAddress));
    // The entrance has taken the connection before the lobby answers, so the game can learn of the
    // refusal only through the close.
    EXPECT_TRUE(game.WaitClosed()) << c.line;
    EXPECT_TRUE(WaitForLog(c.line));
  }
}

std::atomic<bool> lobby_saw_close{false};

TEST_F(FerrowindTest, BytesBehindTheUpgradeComeFirstAndEitherEndClosesBoth) {
  lobby_->SetOverride([](SOCKET socket, const std::string&) {
    // EARLY travels in the same send as the end of the head, so the tunnel may already have read
    // it while looking for the blank line. Those bytes belong to the game and must be passed on
    // before anything that is received later.
    SendAll(socket, "HTTP/1.1 101 Switching Protocols\r\n\r\nEARLY");
    char byte[64];
    // The game's first bytes, then "LATE"; then the lobby ends the connection.
    if (recv(socket, byte, static_cast<int>(sizeof(byte)), 0) > 0)
      SendAll(socket, "LATE");
    return true;
  });
  ServiceClient game;
  ASSERT_TRUE(game.Connect(ports_.matchmaking, kBindAddress));
  ASSERT_TRUE(game.SendRaw("hi"));
  std::string seen;
  auto until = std::chrono::steady_clock::now() + kPatience;
  // TCP may deliver the bytes in pieces, so reading goes on until all nine are there, five of
  // EARLY and four of LATE, or until time is up.
  while (seen.size() < 9 && std::chrono::steady_clock::now() < until) {
    char chunk[64];
    int got = recv(game.Get(), chunk, static_cast<int>(sizeof(chunk)), 0);
    if (got <= 0)
      break;
    seen.append(chunk, static_cast<size_t>(got));
  }
  EXPECT_EQ(seen, "EARLYLATE");
  EXPECT_TRUE(game.WaitClosed());
  EXPECT_TRUE(WaitForLog("tunnel vantry closed"));

  // Now the game ends first: the lobby's receive sees the close.
  lobby_->SetOverride([](SOCKET socket, const std::string&) {
    SendAll(socket, "HTTP/1.1 101 Switching Protocols\r\n\r\n");
    char byte[64];
    while (recv(socket, byte, static_cast<int>(sizeof(byte)), 0) > 0) {
    }
    lobby_saw_close = true;
    return true;
  });
  {
    // The inner scope is the game's lifetime: the client closes at its end, and only after the log
    // shows that the tunnel was open, so a close during the connect is not what gets tested.
    ServiceClient second;
    ASSERT_TRUE(second.Connect(ports_.matchmaking, kBindAddress));
    ASSERT_TRUE(WaitForLog("tunnel vantry open", 2));  // this tunnel's, after the first one's
  }
  until = std::chrono::steady_clock::now() + kPatience;
  while (!lobby_saw_close && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_TRUE(lobby_saw_close);
}

// The relay client, as the co-op subsystem will hand it over.
struct RelayCalls {
  // The link's callbacks write these fields and the tests read them, possibly from different
  // threads, so each access holds the mutex.
  std::mutex mutex;
  std::string host;
  uint16_t port = 0;
  std::string key;
  uint32_t timeout = 0;
};
RelayCalls& Calls() {
  // Allocated once and never freed, so a callback that runs late, even during exit, still finds a
  // live object.
  static RelayCalls& calls = *new RelayCalls;
  return calls;
}
const char kKey[] = "00112233445566778899aabbccddeeff";

class FerrowindRelayTest : public FerrowindTest {
 protected:
  // The link is set before the services start, because the start itself calls start_relay and then
  // waits for the sign-in with wait_relay_sign_in.
  void BeforeStart() override {
    rex::cvar::SetFlagByName("qel_ferrowind_key", kKey);
    RelayLink link;
    link.start_relay = [](const std::string& host, uint16_t port, const std::string& key) {
      std::lock_guard lock(Calls().mutex);
      Calls().host = host;
      Calls().port = port;
      Calls().key = key;
    };
    link.wait_relay_sign_in = [](uint32_t timeout) -> uint32_t {
      std::lock_guard lock(Calls().mutex);
      Calls().timeout = timeout;
      return htonl(0x7F800009);  // 127.128.0.9
    };
    link.player_key_hex = [] { return std::string(kKey); };
    SetRelayLink(link);
  }
};

TEST_F(FerrowindRelayTest, RelayStartsWithTheKeyWhichTheTunnelSendsAndNoLogShows) {
  {
    // No waiting here: the calls are expected to be finished when StartOnlineServices returns. The
    // relay gets the lobby's host but port 18500, not the port named in the server flag.
    std::lock_guard lock(Calls().mutex);
    EXPECT_EQ(Calls().host, "127.0.0.1");
    EXPECT_EQ(Calls().port, 18500);
    EXPECT_EQ(Calls().key, kKey);
    EXPECT_EQ(Calls().timeout, 1500u);
  }
  EXPECT_TRUE(WaitForLog("(3 of 3 ports here), this player 127.128.0.9"));
  // A lobby that repeats the key in its refusal.
  lobby_->SetOverride([](SOCKET socket, const std::string& head) {
    // Sending the key back in the status line puts it into text that the tunnel logs, where it
    // must come out as <hidden>.
    SendAll(socket, "HTTP/1.1 403 " + HeaderValue(head, "X-QEL-Key") + "\r\n\r\n");
    return true;
  });
  ServiceClient game;
  ASSERT_TRUE(game.Connect(ports_.login, kBindAddress));
  EXPECT_TRUE(game.WaitClosed());
  EXPECT_TRUE(WaitForLog("tunnel kovl: 127.0.0.1 answered HTTP/1.1 403 <hidden>"));
  std::vector<std::string> heads = lobby_->Heads();
  ASSERT_FALSE(heads.empty());
  // The tunnel sends the real key to the lobby; only the log hides it.
  EXPECT_NE(heads.back().find(std::string("\r\nX-QEL-Key: ") + kKey + "\r\n"), std::string::npos);
  EXPECT_EQ(ReadText("zq_server.log").find(kKey), std::string::npos);
}

// Another copy of the game holds one of the entrance ports.
class SecondCopyTest : public FerrowindTest {
 protected:
  void BeforeStart() override {
    // The listener takes a port the system chose, and that number is then asked for as the
    // matchmaking entrance, so exactly one of the three entrances cannot be opened. The member
    // keeps the port taken until after TearDown.
    held_ = OpenTcpListener(kBindAddress, 0, 4, error_);
    ASSERT_TRUE(held_.Valid());
    SetTunnelPorts({0, BoundPort(held_.Get()), 0});
    // Cleared so that the test can tell whether the start filled it in; a copy without online play
    // must leave it empty.
    rex::cvar::SetFlagByName("net_title_server_ip", "");
  }
  UniqueSocket held_;
  int error_ = 0;
};

TEST_F(SecondCopyTest, ReportsOnlinePlayOffInsteadOfRidingTheOtherCopysTunnel) {
  EXPECT_TRUE(
      WaitForLog("Ferrowind server 127.0.0.1 (127.0.0.1): 2 of 3 ports here, the rest "
                 "another game's on this PC: online play is off for this copy"));
  EXPECT_FALSE(LobbyEnabled());
  EXPECT_EQ(rex::cvar::GetFlagByName("net_title_server_ip"), "");
  // The two ports that could be opened are given up again, so no entrance stays behind half
  // working.
  EXPECT_EQ(BoundTunnelPorts().login, 0);
  std::vector<LobbyRoom> rooms;
  EXPECT_FALSE(FetchGameList(rooms));
  // The query above failed without a connection: with online play off, not one request reaches the
  // lobby.
  EXPECT_TRUE(lobby_->Heads().empty());
}

// A lobby that takes no connection: the queue of its listener is full and it accepts nothing, so
// a connect to it gets no answer until the tunnel's own deadline.
class UnreachableLobbyTest : public FerrowindTest {
 protected:
  void BeforeStart() override {
    int error = 0;
    listener_ = OpenTcpListener(htonl(INADDR_LOOPBACK), 0, 0, error);
    ASSERT_TRUE(listener_.Valid()) << error;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(BoundPort(listener_.Get()));
    // The connects are non-blocking, since those that find the queue full would otherwise hang the
    // setup. Their results are not checked, as a pending connect is just what is wanted here.
    for (UniqueSocket& filler : fillers_) {
      filler = UniqueSocket(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
      u_long non_blocking = 1;
      ioctlsocket(filler.Get(), FIONBIO, &non_blocking);
      connect(filler.Get(), reinterpret_cast<const sockaddr*>(&to), static_cast<int>(sizeof(to)));
    }
    rex::cvar::SetFlagByName("qel_ferrowind_server",
                             "127.0.0.1:" + std::to_string(ntohs(to.sin_port)));
  }

  // Listener and fillers are members so that the queue stays full for as long as the test runs.
  UniqueSocket listener_;
  UniqueSocket fillers_[4];
};

TEST_F(UnreachableLobbyTest, AStopEndsATunnelWhoseLobbyConnectHangs) {
  ASSERT_TRUE(LobbyEnabled());
  int error = 0;
  // The test opens an entrance of its own and runs RunTunnel itself, because that gives it the
  // stop token, which the running services keep to themselves.
  UniqueSocket entrance = OpenTcpListener(kBindAddress, 0, 1, error);
  ASSERT_TRUE(entrance.Valid()) << error;
  ServiceClient game;
  // This connect succeeds before the accept below, as the system completes it in the listener's
  // queue; one thread can therefore play both ends.
  ASSERT_TRUE(game.Connect(BoundPort(entrance.Get()), kBindAddress));
  UniqueSocket carried(accept(entrance.Get(), nullptr, nullptr));
  ASSERT_TRUE(carried.Valid());

  // A future can be waited for with a time limit, which a join cannot. It is declared before the
  // thread so that it outlives it.
  std::promise<void> ended;
  // The jthread passes its own stop token as the first argument. The lambda is mutable because the
  // socket it owns is moved on into RunTunnel.
  std::jthread tunnel([&ended, carried = std::move(carried)](std::stop_token stop) mutable {
    RunTunnel(std::move(carried), "kovl", stop);
    ended.set_value();
  });
  // The stop may come before or during the lobby connect. The token stays set, so the tunnel sees
  // it in both cases.
  tunnel.request_stop();
  // Far longer than a stop takes, and than the tunnel's deadline: what ended it is in the log.
  EXPECT_EQ(ended.get_future().wait_for(kGenerousPatience), std::future_status::ready);
  tunnel.join();
  EXPECT_TRUE(WaitForLog("tunnel kovl: stopped before 127.0.0.1 answered"));
  // "answered nothing" would mean that the tunnel ran into its own deadline, so its absence shows
  // that the stop ended the wait.
  EXPECT_EQ(CountInLog("tunnel kovl: 127.0.0.1 answered nothing"), 0u);
  EXPECT_TRUE(game.WaitClosed());
}

}  // namespace
}  // namespace qel::zq::testing
