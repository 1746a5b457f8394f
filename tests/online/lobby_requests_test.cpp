// The lobby's own request handling on a loopback listener of the test's: which requests are
// answered, which become tunnels into this process's services, and which are bad requests.
#include <gtest/gtest.h>

#include <thread>

#include "online/lobby_client.h"
#include "online/lobby_requests.h"
#include "online/lobby_tunnel.h"
#include "online/sockets.h"
#include "service_client.h"

namespace qel::zq::testing {
namespace {

class LobbyRequestsTest : public ServicesTest {
 protected:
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
        std::thread(HandleLobbyRequest, UniqueSocket(accepted)).detach();
      }
    }).detach();
  }

  // Sends the request bytes; the answer head, or "" when the lobby closed without one.
  std::string Ask(ServiceClient& client, const std::string& request, std::string* rest = nullptr) {
    EXPECT_TRUE(client.Connect(port_));
    EXPECT_TRUE(client.SendRaw(request));
    SetReceiveTimeout(client.Get(), 5000);
    std::string head, after;
    if (!ReadHttpHead(client.Get(), head, after))
      return "";
    if (rest)
      *rest = after;
    return head.substr(0, head.find("\r\n"));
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
  const std::string upgrade = "Upgrade: qel-tunnel\r\nConnection: Upgrade\r\n";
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
    if (c.line)
      EXPECT_TRUE(WaitForLog(c.line)) << c.what;
    if (std::string(c.what) == "empty game query")
      EXPECT_EQ(rest, "") << c.what;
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
  ASSERT_TRUE(lister.Connect(ports_.matchmaking));
  ServicePacket list = lister.Ask("GLST", 0, {{"TID", "3"}});
  ASSERT_EQ(FieldValue(list.payload, "NUM-GAMES", ""), "1");
  ServicePacket listed;
  ASSERT_TRUE(lister.Receive(listed));
  // The host is known by the address the lobby saw, not the tunnel's loopback peer.
  EXPECT_EQ(FieldValue(listed.payload, "I", ""), "10.1.2.3");
}

TEST_F(LobbyRequestsTest, TheBridgeListenerAnswersOnItsPortOrSaysWhyNot) {
  int error = 0;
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
  port_ = taken;
  ServiceClient client;
  EXPECT_EQ(Ask(client, "GET /qel/games HTTP/1.1\r\n\r\n"), "HTTP/1.1 200 OK");
}

}  // namespace
}  // namespace qel::zq::testing
