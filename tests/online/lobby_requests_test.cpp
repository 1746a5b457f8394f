// The lobby's own request handling on a loopback listener of the test's: which requests are
// answered, which become tunnels into this process's services, and which are bad requests.
#include <gtest/gtest.h>
#include <sched.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "online/lobby_client.h"
#include "online/lobby_requests.h"
#include "online/lobby_tunnel.h"
#include "online/matchmaking_service.h"
#include "online/sockets.h"
#include "service_client.h"
#include "support/fuzz_plan.h"

namespace qel::zq::testing {
namespace {

// Sends raw HTTP requests to HandleLobbyRequest over loopback and checks both the answer and what
// the services behind it then report. BeforeStart opens the listener and leaves its port in port_,
// which Ask connects to; tests that start the bridge themselves overwrite port_ so that the same
// helpers reach it. After a 101 answer the same ServiceClient goes on to speak service packets
// over that socket, so the upgrade has to come before any packet. TearDown stops the tunnels
// before the base fixture takes its turn.
class LobbyRequestsTest : public ServicesTest {
 protected:
  // Port 0 lets the system choose a free port, which BoundPort reads back. The listener is moved
  // into the detached accept thread, so that thread owns it from then on and runs until accept
  // fails.
  void BeforeStart() override {
    int error = 0;
    UniqueSocket listener = OpenTcpListener(htonl(INADDR_LOOPBACK), 0, 16, error);
    ASSERT_TRUE(listener.Valid());
    port_ = BoundPort(listener.Get());
    std::thread([listener = std::move(listener)]() mutable {
      for (;;) {
        SOCKET accepted = accept(listener.Get(), nullptr, nullptr);
        if (accepted == INVALID_SOCKET)
          return;
        // Each connection has its own thread, so one that is slow to send its head does not hold
        // up the next accept. The raw handle is copied in and gets its UniqueSocket owner only
        // inside that thread.
        std::thread([accepted] { HandleLobbyRequest(UniqueSocket(accepted)); }).detach();
      }
    }).detach();
  }

  void TearDown() override {
    StopTunnels();
    ServicesTest::TearDown();
  }

  // Sends the request bytes; the answer head, or "" when the lobby closed without one.
  std::string Ask(ServiceClient& client, const std::string& request, std::string* rest = nullptr) {
    // EXPECT rather than ASSERT: gtest's fatal assertions return from the function without a
    // value, which one returning a string cannot do.
    EXPECT_TRUE(client.Connect(port_));
    EXPECT_TRUE(client.SendRaw(request));
    // Five seconds, so that a lobby that never answers fails the test instead of hanging it.
    SetReceiveTimeout(client.Get(), 5000);
    std::string head, after;
    if (!ReadHttpHead(client.Get(), head, after))
      return "";
    // Bytes that arrived together with the head are already off the socket; a caller that needs
    // the body has to take them here, as a later recv will not give them again.
    if (rest)
      *rest = after;
    // The status line without its line end: "HTTP/1.1 200 OK\r\nA: b\r\n" has its first line end
    // at 15, which leaves "HTTP/1.1 200 OK".
    return head.substr(0, head.find("\r\n"));
  }

  // Reads the whole answer after its head.
  std::string Body(ServiceClient& client, const std::string& request) {
    std::string rest;
    EXPECT_EQ(Ask(client, request, &rest), "HTTP/1.1 200 OK");
    char chunk[4096];
    // The end of the body is the end of the connection: the loop stops at 0 when the lobby closes,
    // and also at a negative result such as the receive time-out set by Ask.
    for (int got; (got = recv(client.Get(), chunk, static_cast<int>(sizeof(chunk)), 0)) > 0;)
      rest.append(chunk, static_cast<size_t>(got));
    return rest;
  }

  // A host whose tunnel came through the web server from the address: its game is created and
  // entered with a console address, as the game does.
  void HostThroughTunnel(ServiceClient& host, const std::string& real_ip,
                         const KeyValueList& attributes, const std::string& name = "Ann") {
    ASSERT_EQ(Ask(host, "GET /qel/vantry HTTP/1.1\r\nUpgrade: qel-tunnel\r\nX-Real-IP: " + real_ip +
                            "\r\n\r\n"),
              "HTTP/1.1 101 Switching Protocols");
    // The login goes straight to the login service, not through the tunnel. The lkey from its
    // reply is what the USER packet carries over the tunnel, tying the two connections to one
    // player.
    ServiceClient login;
    ASSERT_TRUE(login.Connect(ports_.login));
    ServicePacket reply =
        login.Ask("acct", 2, {{"TXN", "NuXBL360Login"}, {"gamertag", name}, {"xuid", "77"}});
    host.Ask("USER", 0, {{"TID", "1"}, {"LKEY", FieldValue(reply.payload, "lkey", "")}});
    KeyValueList create = attributes;
    create.insert(create.begin(), {{"TID", "2"}, {"XB360SESS", "4660"}});
    host.Ask("CGAM", 0, create);
    // 36 bytes are a multiple of three, so the encoded text is 48 characters with no padding.
    host.Ask("EGAM", 0, {{"TID", "3"}, {"R-XNADDR", Base64Encode(std::string(36, 'x'))}});
    ServicePacket own;
    // Ask has already taken the direct reply to EGAM; this is a further packet on the same
    // connection, and the PID in it must be sent back in EGRS.
    ASSERT_TRUE(host.Receive(own));
    host.Ask("EGRS", 0, {{"TID", "3"}, {"PID", FieldValue(own.payload, "PID", "")}});
    ASSERT_TRUE(host.Receive(own));  // EGEG
  }

  uint16_t port_ = 0;
};

TEST_F(LobbyRequestsTest, QueriesUpgradesAndBadRequests) {
  struct Case {
    const char* what;
    std::string request;
    const char* status;
    const char* line;  // the zq server log line, or nullptr
  };
  // Ends its last header but not the head: each request that uses it adds one more line end for
  // the blank line.
  const std::string upgrade = "Upgrade: qel-tunnel\r\nConnection: Upgrade\r\n";
  // A request line must match exactly, so the room list with a query is refused, and so is an
  // upgrade value in capitals. The player search is a bad request here too. Log lines ending in
  // "from " leave the peer address open, while the one with X-Real-IP must show that header's
  // address. The last request holds no blank line, so no head can be made of it.
  const Case cases[] = {
      {"room list", "GET /qel/games HTTP/1.1\r\nHost: h\r\n\r\n", "HTTP/1.1 200 OK", nullptr},
      {"room list with a query", "GET /qel/games?x=1 HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request",
       "tunnel: bad request /qel/games?x=1 from "},
      {"player search", "GET /qel/find?name=a HTTP/1.1\r\nX-Real-IP: 10.9.8.7\r\n\r\n",
       "HTTP/1.1 400 Bad Request", "tunnel: bad request /qel/find?name=a from 10.9.8.7"},
      {"empty game query", "GET /qel/gameq?name= HTTP/1.1\r\n\r\n", "HTTP/1.1 200 OK", nullptr},
      {"upgrade in capitals", "GET /qel/kovl HTTP/1.1\r\nUpgrade: QEL-TUNNEL\r\n\r\n",
       "HTTP/1.1 400 Bad Request", "tunnel: bad request /qel/kovl from "},
      {"unknown service", "GET /qel/store HTTP/1.1\r\n" + upgrade + "\r\n",
       "HTTP/1.1 400 Bad Request", "tunnel: bad request /qel/store from "},
      {"packet behind the head", "GET /qel/vantry HTTP/1.1\r\n" + upgrade + "\r\nUSER",
       "HTTP/1.1 400 Bad Request", "tunnel: bad request /qel/vantry from "},
      {"no head", std::string(17000, 'x'), "", nullptr},
  };
  for (const Case& c : cases) {
    ServiceClient client;
    std::string rest;
    EXPECT_EQ(Ask(client, c.request, &rest), c.status) << c.what;
    if (c.line) {
      // The line is written by the handler's thread, so the log is waited for rather than looked
      // at once.
      EXPECT_TRUE(WaitForLog(c.line)) << c.what;
    }
    // Made a std::string because == between two char pointers would compare addresses, not text.
    if (std::string(c.what) == "empty game query") {
      EXPECT_EQ(rest, "") << c.what;
    }
  }
}

TEST_F(LobbyRequestsTest, AnUpgradeBecomesTheServicesConnection) {
  ServiceClient client;
  // The header's name in lower case is the same header.
  EXPECT_EQ(Ask(client,
                "GET /qel/vantry HTTP/1.1\r\nupgrade: qel-tunnel\r\nX-QEL-Local: 127.128.0.7\r\n"
                "X-Real-IP: 10.1.2.3\r\n\r\n"),
            "HTTP/1.1 101 Switching Protocols");
  ServicePacket made = client.Ask("CGAM", 0, {{"TID", "2"}});
  EXPECT_EQ(made.tag, "CGAM");
  ServiceClient lister;
  // The second client connects to matchmaking directly, which shows that a game made through the
  // tunnel is visible to ordinary connections as well.
  ASSERT_TRUE(lister.Connect(ports_.matchmaking));
  ServicePacket list = lister.Ask("GLST", 0, {{"TID", "3"}});
  // The GLST reply carries just the count; the games follow as packets of their own, so this has
  // to be 1 before another Receive makes sense.
  ASSERT_EQ(FieldValue(list.payload, "NUM-GAMES", ""), "1");
  ServicePacket listed;
  ASSERT_TRUE(lister.Receive(listed));
  // The host is known by the address the lobby saw, not the tunnel's loopback peer.
  EXPECT_EQ(FieldValue(listed.payload, "I", ""), "10.1.2.3");
}

ServicePacket NextPacket(ServiceClient& client) {
  ServicePacket packet;
  // A failed Receive is recorded but does not stop the caller, which goes on with the packet as it
  // stands.
  EXPECT_TRUE(client.Receive(packet));
  return packet;
}

TEST_F(LobbyRequestsTest, TheRoomListShowsOpenCampaignGamesWhoseHostEntered) {
  struct Game {
    const char* host;
    KeyValueList attributes;
    bool entered;  // the host entered its own game, so its address is known
    bool listed;
  };
  // Each game but the first two misses the list for one reason: Cid is private, Dee is not a
  // campaign game, Eve's host never enters, and Fay's maximum of 1 leaves no room beside the host.
  // Ben names the campaign mode and Ann names none, and both are listed.
  const Game games[] = {
      {"Ann",
       {{"MAX-PLAYERS", "3x"}, {"B-U-Friendly", "Ch 1"}, {"B-U-Difficulty", "Easy"}},
       true,
       true},
      {"Ben", {{"B-U-Mode", "CAMPAIGN"}}, true, true},
      {"Cid", {{"B-U-Private", "True"}}, true, false},
      {"Dee", {{"B-U-Mode", "VERSUS"}}, true, false},
      {"Eve", {}, false, false},
      {"Fay", {{"MAX-PLAYERS", "1"}}, true, false},
  };
  // Held outside the loop so that every host's connection is still open when the list is read.
  std::vector<ServiceClient> hosts(std::size(games));
  for (size_t n = 0; n < std::size(games); ++n) {
    const Game& g = games[n];
    ServiceClient login;
    ASSERT_TRUE(login.Connect(ports_.login));
    ServicePacket reply = login.Ask(
        "acct", 0x00000002,
        {{"TXN", "NuXBL360Login"}, {"gamertag", g.host}, {"xuid", std::to_string(500 + n)}});
    ASSERT_TRUE(hosts[n].Connect(ports_.matchmaking));
    hosts[n].Ask("USER", 0, {{"TID", "1"}, {"LKEY", FieldValue(reply.payload, "lkey", "")}});
    KeyValueList create = g.attributes;
    create.insert(create.begin(), {"TID", "2"});
    hosts[n].Ask("CGAM", 0, create);
    if (g.entered) {
      hosts[n].Ask("EGAM", 0, {{"TID", "3"}, {"R-XNADDR", Base64Encode(std::string(36, 'x'))}});
      ServicePacket own = NextPacket(hosts[n]);
      hosts[n].Ask("EGRS", 0, {{"TID", "3"}, {"PID", FieldValue(own.payload, "PID", "")}});
      NextPacket(hosts[n]);  // EGEG
    }
  }
  std::string body = GameListBody();
  // Ann's "3x" and Ben's absent MAX-PLAYERS both come out as 2. Ben gave no friendly name or
  // difficulty, and those fields stay as empty text between their tabs, so the column count does
  // not change.
  EXPECT_EQ(body,
            "Ann\tCh 1\t1\t2\tEasy\t127.0.0.1\n"
            "Ben\t\t1\t2\t\t127.0.0.1\n");
  ServiceClient client;
  std::string rest;
  EXPECT_EQ(Ask(client, "GET /qel/games HTTP/1.1\r\n\r\n", &rest), "HTTP/1.1 200 OK");
  std::string answer = rest;
  char chunk[4096];
  // Ask may have taken part of the body along with the head, so the remainder is appended to that
  // until the lobby closes.
  for (int got; (got = recv(client.Get(), chunk, static_cast<int>(sizeof(chunk)), 0)) > 0;)
    answer.append(chunk, static_cast<size_t>(got));
  EXPECT_EQ(answer, body);
  for (const Game& g : games)
    EXPECT_EQ(body.find(std::string(g.host) + "\t") != std::string::npos, g.listed) << g.host;
}

TEST_F(LobbyRequestsTest, AJoinerOnLoopbackIsGivenItsOwnLocalAddress) {
  // The host's tunnel comes from the lobby's own computer (no X-Real-IP): its peer is loopback,
  // so each player is given the host at that player's own local address.
  ServiceClient host;
  ASSERT_EQ(Ask(host, "GET /qel/vantry HTTP/1.1\r\nUpgrade: qel-tunnel\r\n\r\n"),
            "HTTP/1.1 101 Switching Protocols");
  host.Ask("CGAM", 0, {{"TID", "2"}, {"MAX-PLAYERS", "8"}});
  const std::pair<const char*, const char*> cases[] = {{"127.0.0.2", "127.0.0.2"},
                                                       {"127.128.0.7", "127.0.0.1"},
                                                       {"10.0.0.1", "127.0.0.1"},
                                                       {"127.5.6.7", "127.5.6.7"}};
  for (const auto& [local, given] : cases) {
    // A fresh client each time, because the local address belongs to the upgrade request and is
    // stated once per tunnel.
    ServiceClient lister;
    ASSERT_EQ(Ask(lister, std::string("GET /qel/vantry HTTP/1.1\r\nUpgrade: qel-tunnel\r\n"
                                      "X-QEL-Local: ") +
                              local + "\r\n\r\n"),
              "HTTP/1.1 101 Switching Protocols");
    ServicePacket list = lister.Ask("GLST", 0, {{"TID", "3"}});
    ASSERT_EQ(FieldValue(list.payload, "NUM-GAMES", ""), "1") << local;
    EXPECT_EQ(FieldValue(NextPacket(lister).payload, "I", ""), given) << local;
  }
}

TEST_F(LobbyRequestsTest, TheBridgeListenerAnswersOnItsPortOrSaysWhyNot) {
  int error = 0;
  // A listener that stays open keeps its port occupied, so the bridge's attempt on the same number
  // must fail; 10048 is Winsock's code for an address in use.
  UniqueSocket held = OpenTcpListener(htonl(INADDR_LOOPBACK), 0, 1, error);
  ASSERT_TRUE(held.Valid());
  const uint16_t taken = BoundPort(held.Get());
  EXPECT_FALSE(StartTunnelServer(taken));
  EXPECT_TRUE(WaitForLog("ERROR: cannot listen on 127.0.0.1:" + std::to_string(taken) +
                         " for the tunnel (error 10048)"));
  // A port just given back by the system is free again for the bridge.
  held.Reset();
  ASSERT_TRUE(StartTunnelServer(taken));
  EXPECT_TRUE(
      WaitForLog("tunnel bridge on 127.0.0.1:" + std::to_string(taken) + " (nginx: /qel/)"));
  // Ask connects to port_, so this turns it from the fixture's listener to the bridge.
  port_ = taken;
  ServiceClient client;
  EXPECT_EQ(Ask(client, "GET /qel/games HTTP/1.1\r\n\r\n"), "HTTP/1.1 200 OK");
}

TEST_F(LobbyRequestsTest, AStopClosesTheBridgeItsConnectionsAndTheEntrances) {
  int error = 0;
  // StartTunnelServer needs a port number, so a free one is found by binding to port 0, noting the
  // number and releasing it.
  UniqueSocket held = OpenTcpListener(htonl(INADDR_LOOPBACK), 0, 1, error);
  ASSERT_TRUE(held.Valid());
  const uint16_t bridge = BoundPort(held.Get());
  held.Reset();
  ASSERT_TRUE(StartTunnelServer(bridge));
  UniqueSocket entrance = BindTunnelPort(htonl(INADDR_LOOPBACK), 0);
  ASSERT_TRUE(entrance.Valid());
  // Read before the move below, after which this function no longer owns the socket.
  const uint16_t entrance_port = BoundPort(entrance.Get());
  StartTunnelAccept(std::move(entrance), "messenger");

  port_ = bridge;
  // One connection became the messenger's, one waits for its head.
  ServiceClient tunnelled;
  ASSERT_EQ(Ask(tunnelled, "GET /qel/messenger HTTP/1.1\r\nUpgrade: qel-tunnel\r\n\r\n"),
            "HTTP/1.1 101 Switching Protocols");
  // An answered packet proves that the tunnel carries traffic before the stop is tried on it.
  ASSERT_EQ(tunnelled.Ask("AUTH", 0, {{"ID", "7"}}).tag, "AUTH");
  ServiceClient waiting;
  // Connects and sends nothing, so the lobby is still waiting for a head when the stop comes.
  ASSERT_TRUE(waiting.Connect(bridge));

  // TearDown calls this once more, so a stop has to bear being repeated, also after the restart
  // below.
  StopTunnels();
  EXPECT_TRUE(tunnelled.WaitClosed());
  EXPECT_TRUE(waiting.WaitClosed()) << "closed by the stop, before its head's time-out";
  ServiceClient refused;
  EXPECT_FALSE(refused.Connect(bridge)) << "the bridge's listener is closed";
  // The entrance, which no connection came to, is free again at once.
  EXPECT_TRUE(BindTunnelPort(htonl(INADDR_LOOPBACK), entrance_port).Valid());

  // The stop must not be final: a bridge started afterwards on a newly found port has to answer
  // like the first.
  held = OpenTcpListener(htonl(INADDR_LOOPBACK), 0, 1, error);
  ASSERT_TRUE(held.Valid());
  port_ = BoundPort(held.Get());
  held.Reset();
  ASSERT_TRUE(StartTunnelServer(port_));
  ServiceClient again;
  EXPECT_EQ(Ask(again, "GET /qel/games HTTP/1.1\r\n\r\n"), "HTTP/1.1 200 OK");
}

TEST_F(LobbyRequestsTest, AGameIsDescribedOnlyToTheAddressThatHostsIt) {
  ServiceClient host;
  HostThroughTunnel(host, "10.1.2.3", {{"B-U-Private", "1"}});
  const std::string query = "GET /qel/gameq?name=Ann HTTP/1.1\r\nX-Real-IP: ";
  ServiceClient stranger;
  // A refused query is still a 200 with an empty body, the same answer as for an empty name, so
  // the asker learns nothing about the game.
  EXPECT_EQ(Body(stranger, query + "10.9.9.9\r\n\r\n"), "");
  ServiceClient no_header;  // the loopback peer is not the host either
  EXPECT_EQ(Body(no_header, "GET /qel/gameq?name=Ann HTTP/1.1\r\n\r\n"), "");
  ServiceClient same;
  const std::string record = Body(same, query + "10.1.2.3\r\n\r\n");
  // rfind with position 0 can match only at the start, which makes this a prefix test.
  EXPECT_EQ(record.rfind("QELI1 GAME\ngid=", 0), 0u) << record;
  EXPECT_NE(record.find("\nprivate=1\n"), std::string::npos) << record;
}

TEST_F(LobbyRequestsTest, TabsAndLineEndsInsideAFieldAreListedAsBlanks) {
  // A line feed cannot come through the services' framing (it ends a pair); tabs and carriage
  // returns can, in the host's name as in the attributes.
  ServiceClient host;
  HostThroughTunnel(
      host, "10.1.2.3",
      {{"B-U-Friendly", "Ch\t1\rfake\t0\t2\t\t1.2.3.4"}, {"B-U-Difficulty", "Ha\trd"}}, "An\tn");
  // Each tab or carriage return becomes one blank, hence the two blanks where two tabs stood
  // together. Kept as they were, they would add columns and push the real counts and address out
  // of place.
  EXPECT_EQ(GameListBody(), "An n\tCh 1 fake 0 2  1.2.3.4\t1\t2\tHa rd\t10.1.2.3\n");
}

// From a peer outside 127.0.0.0/8 the header is only the client's claim. The listener and the
// client live in a network namespace of their own, on an address of its loopback device.
TEST_F(LobbyRequestsTest, TheRealAddressHeaderCountsOnlyFromThisComputer) {
  std::promise<std::string> skipped;
  std::string failure;
  ServiceClient client;  // the tunnel stays open: its game is listed
  // unshare moves only the calling thread into the new network namespace, so a thread of its own
  // leaves the test's main thread where the services listen. Threads started from this one inherit
  // the namespace.
  std::thread([&] {
    if (unshare(CLONE_NEWNET) != 0) {
      // GTEST_SKIP returns from the function it stands in, so inside this lambda it could not end
      // the test; the reason is handed out through the promise instead.
      skipped.set_value("network namespaces are not permitted here (unshare failed)");
      return;
    }
    if (std::system("/usr/sbin/ip link set lo up && /usr/sbin/ip addr add 10.7.0.1/32 dev lo") !=
        0) {
      skipped.set_value("no address of the test's own in its namespace (ip addr add failed)");
      return;
    }
    // Every path sets the promise exactly once; the empty text means that the setup worked.
    skipped.set_value("");
    const uint32_t own = htonl(0x0A070001);
    int error = 0;
    UniqueSocket listener = OpenTcpListener(own, 0, 4, error);
    const uint16_t port = BoundPort(listener.Get());
    std::thread([listener = std::move(listener)]() mutable {
      for (;;) {
        SOCKET accepted = accept(listener.Get(), nullptr, nullptr);
        if (accepted == INVALID_SOCKET)
          return;
        std::thread([accepted] { HandleLobbyRequest(UniqueSocket(accepted)); }).detach();
      }
    }).detach();
    // Ask is no use here, as it connects to the fixture's port. Failures are noted as text and
    // asserted after the join, which also makes reading them free of races.
    if (!client.Connect(port, own, own) ||
        !client.SendRaw("GET /qel/vantry HTTP/1.1\r\nUpgrade: qel-tunnel\r\n"
                        "X-Real-IP: 10.1.2.3\r\n\r\n")) {
      failure = "no connection";
      return;
    }
    SetReceiveTimeout(client.Get(), 5000);
    std::string head, rest;
    if (!ReadHttpHead(client.Get(), head, rest)) {
      failure = "no answer";
      return;
    }
    client.Ask("CGAM", 0, {{"TID", "2"}});
    // The bad request names the address it came from, not the claim.
    ServiceClient bad;
    bad.Connect(port, own, own);
    bad.SendRaw("GET /qel/nothing HTTP/1.1\r\nX-Real-IP: 10.1.2.3\r\n\r\n");
    SetReceiveTimeout(bad.Get(), 5000);
    // Only waits for the answer; what matters is the log line checked at the end.
    ReadHttpHead(bad.Get(), head, rest);
  }).join();
  const std::string reason = skipped.get_future().get();
  if (!reason.empty())
    GTEST_SKIP() << reason;
  ASSERT_EQ(failure, "");
  ServiceClient lister;
  ASSERT_TRUE(lister.Connect(ports_.matchmaking));
  ServicePacket list = lister.Ask("GLST", 0, {{"TID", "3"}});
  ASSERT_EQ(FieldValue(list.payload, "NUM-GAMES", ""), "1");
  ServicePacket game;
  ASSERT_TRUE(lister.Receive(game));
  EXPECT_EQ(FieldValue(game.payload, "I", ""), "10.7.0.1");
  EXPECT_TRUE(WaitForLog("tunnel: bad request /qel/nothing from 10.7.0.1"));
}

// The iterator's own descriptor is counted too, but equally in each call, so two counts can still
// be compared.
size_t OpenDescriptors() {
  size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
    ++count;
  return count;
}

// A request head made of pieces of real ones and random bytes.
std::string RandomHead(std::mt19937& random) {
  static const char* const kTargets[] = {
      "/qel/games",        "/qel/gameq?name=", "/qel/kovl", "/qel/vantry",
      "/qel/messenger",    "/qel/find?name=",  "/qel/",     "",
      "/qel/gameq?name=%", "/qel/games?x"};
  static const char* const kHeaders[] = {"X-Real-IP", "X-QEL-Local", "X-QEL-Key",  "Upgrade",
                                         "x-real-ip", "Host",        "Connection", ""};
  static const char* const kValues[] = {"10.1.2.3",    "127.0.0.1", "0.0.0.0", "qel-tunnel",
                                        "127.128.0.7", "256.1.1.1", "",        "1.2.3.4.5"};
  // The + 1 makes the upper limit reachable: bytes(40) gives 0 to 40 bytes of any value, zero
  // included.
  auto bytes = [&](size_t most) {
    std::string text;
    for (size_t n = random() % (most + 1); n > 0; --n)
      text += static_cast<char>(random());
    return text;
  };
  // One head in eight starts with random bytes in place of the method; further down, the version,
  // a colon or the carriage return is sometimes left out as well.
  std::string head = random() % 8 == 0 ? bytes(40) : "GET ";
  head += kTargets[random() % std::size(kTargets)];
  if (random() % 4 == 0)
    head += bytes(30);
  head += random() % 8 == 0 ? "" : " HTTP/1.1";
  head += "\r\n";
  for (uint32_t n = random() % 6; n > 0; --n) {
    head += kHeaders[random() % std::size(kHeaders)];
    head += random() % 6 == 0 ? "" : ":";
    head += std::string(random() % 3, ' ');
    head += random() % 3 == 0 ? bytes(60) : kValues[random() % std::size(kValues)];
    head += random() % 10 == 0 ? "\n" : "\r\n";
  }
  return head + "\r\n";
}

TEST_F(LobbyRequestsTest, RandomHeadsEndTheirConnectionsAndLeaveNothingOpen) {
  const test::FuzzPlan plan = test::FuzzPlanFromEnvironment(0x10BB7205u, 300);
  std::mt19937 random(plan.seed);
  // The pure pieces first, on many heads.
  for (uint32_t round = 0; round < plan.rounds * 20; ++round) {
    const std::string head = RandomHead(random);
    HeaderValue(head, "X-Real-IP");
    QueryDecode(RequestTarget(head));
  }
  int error = 0;
  // A listener of this test's own, so that the test accepts each connection itself and hands the
  // handler a known head.
  UniqueSocket listener = OpenTcpListener(htonl(INADDR_LOOPBACK), 0, 16, error);
  ASSERT_TRUE(listener.Valid());
  const uint16_t port = BoundPort(listener.Get());
  std::atomic<int> running{0};
  // Taken once the listener is open, so that it counts in both measurements.
  const size_t before = OpenDescriptors();
  for (uint32_t round = 0; round < plan.rounds; ++round) {
    ServiceClient client;
    // The system completes the connection from the listener's backlog, which is why one thread can
    // connect first and accept afterwards.
    ASSERT_TRUE(client.Connect(port)) << test::DescribeRound(plan, round);
    SOCKET accepted = accept(listener.Get(), nullptr, nullptr);
    ASSERT_NE(accepted, INVALID_SOCKET);
    const std::string head = RandomHead(random);
    const std::string rest = random() % 4 == 0 ? std::string("USER") : std::string();
    // Raised before the thread exists, so the wait below cannot see zero while a handler has yet
    // to begin.
    ++running;
    std::thread([&running, accepted, head, rest] {
      AnswerLobbyRequest(UniqueSocket(accepted), head, rest);
      --running;
    }).detach();
    // Whatever the answer, the client reads a little and goes; a tunnel then ends as well.
    SetReceiveTimeout(client.Get(), 200);
    char chunk[512];
    recv(client.Get(), chunk, static_cast<int>(sizeof(chunk)), 0);
  }
  // Up to 500 waits of 20 ms, ten seconds in all, for the last handlers to finish.
  for (int n = 0; n < 500 && running.load() != 0; ++n)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(running.load(), 0);
  // Four descriptors of slack are far fewer than the default 300 rounds, so one left open per
  // connection would show.
  EXPECT_LE(OpenDescriptors(), before + 4);
}

}  // namespace
}  // namespace qel::zq::testing
