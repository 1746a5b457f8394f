// Starting the LAN services: the address lines, ports held by another program, the echo.
#include <gtest/gtest.h>
#include <standin/win32_network.h>

#include <future>
#include <optional>
#include <string_view>
#include <thread>

#include "online/zq_log.h"
#include "service_client.h"
#include "support/log_lines.h"

namespace qel::zq::testing {
namespace {

class LanStart : public ServicesTest {
 protected:
  // The services are started by each test, not by the fixture.
  void SetUp() override {
    folder_ =
        std::filesystem::temp_directory_path() /
        ("qel_lan_" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    std::filesystem::create_directories(folder_);
    std::filesystem::current_path(folder_);
    rex::cvar::SetFlagByName("log_to_files", "true");
    config_.bindAddress = htonl(INADDR_LOOPBACK);
    config_.loginPort = config_.matchmakingPort = config_.messengerPort = 0;
    config_.discoveryPort = 0;
  }
  // A port of the loopback address that another socket holds.
  static UniqueSocket Hold(int type, uint16_t& port) {
    int error = 0;
    UniqueSocket held = type == SOCK_STREAM
                            ? OpenTcpListener(htonl(INADDR_LOOPBACK), 0, 1, error)
                            : OpenUdpSocket(htonl(INADDR_LOOPBACK), 0, false, error);
    port = BoundPort(held.Get());
    return held;
  }
  LanServerConfig config_;
};

TEST_F(LanStart, ListsThisComputersAddresses) {
  win32_standin::SetAdapters(
      std::vector<win32_standin::Adapter>{{L"Radmin VPN", true, false, {htonl(0x1A000005)}, {}},
                                          {L"Ethernet", true, false, {htonl(0xC0A80105)}, {}}});
  ASSERT_TRUE(StartLanServers(config_, false, &ports_));
  win32_standin::SetAdapters(std::nullopt);
  EXPECT_TRUE(WaitForLog("this computer: 26.0.0.5 (Radmin VPN)  <- Radmin VPN\n"));
  EXPECT_TRUE(WaitForLog("this computer: 192.168.1.5 (Ethernet)\n"));
  EXPECT_TRUE(WaitForLog("listening on TCP " + std::to_string(ports_.login) + "\n"));
  EXPECT_TRUE(WaitForLog("LAN discovery responder on UDP " + std::to_string(ports_.discovery)));
}

TEST_F(LanStart, LoginPortHeldElsewhere) {
  qel::test::LogLines core("core");
  uint16_t port = 0;
  UniqueSocket held = Hold(SOCK_STREAM, port);
  config_.loginPort = port;
  EXPECT_FALSE(StartLanServers(config_, false, &ports_));
  EXPECT_EQ(ports_.login, 0);
  EXPECT_NE(ports_.messenger, 0) << "the other listeners are still opened";
  EXPECT_EQ(ports_.discovery, 0) << "no discovery without every listener";
  EXPECT_TRUE(WaitForLog("ERROR: cannot listen on TCP " + std::to_string(port) +
                         " (error 10048) - is another server running?"));
  // The main log says it too, once.
  EXPECT_EQ(core.Matching("network: TCP " + std::to_string(port) +
                          " is taken, most likely by another copy of the program on this "
                          "computer; this copy runs no online services")
                .size(),
            1u);
  EXPECT_FALSE(StartLanServers(config_, false, &ports_));
  EXPECT_EQ(core.Matching("network: TCP " + std::to_string(port) + " is taken").size(), 1u);
  ServiceClient client;
  ASSERT_TRUE(client.Connect(ports_.messenger));
  EXPECT_EQ(client.Ask("AUTH", 0, {}).tag, "AUTH");
}

TEST_F(LanStart, DiscoveryPortHeldElsewhereLeavesTheServicesRunning) {
  qel::test::LogLines core("core");
  uint16_t port = 0;
  UniqueSocket held = Hold(SOCK_DGRAM, port);
  config_.discoveryPort = port;
  EXPECT_TRUE(StartLanServers(config_, false, &ports_));
  EXPECT_EQ(ports_.discovery, 0);
  EXPECT_TRUE(WaitForLog("ERROR: cannot bind UDP " + std::to_string(port) +
                         " for LAN discovery (error 10048)"));
  EXPECT_TRUE(core.Contains("network: UDP " + std::to_string(port) +
                            " is taken, most likely by another copy of the program on this "
                            "computer; this copy does not answer LAN discovery"));
  ServiceClient client;
  ASSERT_TRUE(client.Connect(ports_.login));
  EXPECT_EQ(client.Ask("acct", 1, {{"TXN", "GetLockerURL"}}).tag, "acct");
}

// The messenger answers an AUTH on a fresh connection.
bool MessengerAnswers(uint16_t port) {
  ServiceClient client;
  return client.Connect(port) && client.Ask("AUTH", 0, {{"ID", "7"}}).tag == "AUTH";
}

TEST_F(LanStart, AStopClosesEverySocketAndTheServicesStartAgain) {
  ASSERT_TRUE(StartLanServers(config_, false, &ports_));
  ServiceClient served;
  ASSERT_TRUE(served.Connect(ports_.messenger));
  ASSERT_EQ(served.Ask("AUTH", 0, {{"ID", "7"}}).tag, "AUTH");
  ServiceClient silent;
  ASSERT_TRUE(silent.Connect(ports_.login));

  StopLanServers();
  // The connections' threads are gone with their sockets.
  EXPECT_TRUE(served.WaitClosed());
  EXPECT_TRUE(silent.WaitClosed());
  // So are the listeners: nothing takes a connection on their ports any more.
  for (uint16_t port : {ports_.login, ports_.matchmaking, ports_.messenger}) {
    ServiceClient refused;
    EXPECT_FALSE(refused.Connect(port)) << "TCP " << port;
  }
  // A port that no connection came to is free again at once, and so is the discovery socket's.
  int error = 0;
  EXPECT_TRUE(OpenTcpListener(htonl(INADDR_LOOPBACK), ports_.matchmaking, 1, error).Valid())
      << "TCP " << ports_.matchmaking << " (error " << error << ")";
  EXPECT_TRUE(OpenUdpSocket(htonl(INADDR_LOOPBACK), ports_.discovery, false, error).Valid())
      << "UDP " << ports_.discovery << " (error " << error << ")";

  config_.matchmakingPort = ports_.matchmaking;
  config_.discoveryPort = ports_.discovery;
  LanServerPorts again;
  ASSERT_TRUE(StartLanServers(config_, false, &again));
  EXPECT_EQ(again.matchmaking, ports_.matchmaking);
  EXPECT_EQ(again.discovery, ports_.discovery);
  EXPECT_TRUE(MessengerAnswers(again.messenger));
}

// A peer that sends requests and takes none of the answers: the service's answers fill the
// buffers between them, and the connection's thread waits in a send that no receive time-out
// ends. The stop still ends it.
TEST_F(LanStart, AStopEndsAConnectionWaitingToSendToAPeerThatTakesNothing) {
  ASSERT_TRUE(StartLanServers(config_, false, &ports_));
  std::optional<UniqueSocket> peer(UniqueSocket(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP)));
  const int small = 4096;
  setsockopt(peer->Get(), SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&small),
             static_cast<int>(sizeof(small)));
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(ports_.messenger);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(
      connect(peer->Get(), reinterpret_cast<const sockaddr*>(&to), static_cast<int>(sizeof(to))),
      0);
  u_long non_blocking = 1;
  ioctlsocket(peer->Get(), FIONBIO, &non_blocking);
  // Requests until the service has taken none for a second: it no longer reads, as it waits to
  // send.
  const std::string request = BuildPacket("AUTH", 0, {{"ID", "7"}});
  std::string_view left;
  for (;;) {
    if (left.empty())
      left = request;
    const int sent = send(peer->Get(), left.data(), static_cast<int>(left.size()), 0);
    if (sent > 0) {
      left.remove_prefix(static_cast<size_t>(sent));
      continue;
    }
    ASSERT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
    fd_set writable;
    FD_ZERO(&writable);
    FD_SET(peer->Get(), &writable);
    timeval second{1, 0};
    if (select(0, nullptr, &writable, nullptr, &second) == 0)
      break;
  }

  std::promise<void> stopped;
  std::thread stopper([&stopped] {
    StopLanServers();
    stopped.set_value();
  });
  const bool in_time =
      stopped.get_future().wait_for(kGenerousPatience) == std::future_status::ready;
  peer.reset();  // a stop that waited on the send ends now, with the peer's close
  stopper.join();
  EXPECT_TRUE(in_time) << "the stop waited for the peer to take the answers";
}

TEST_F(LanStart, EchoPrintsEveryLine) {
  rex::cvar::SetFlagByName("log_to_files", "false");
  ::testing::internal::CaptureStdout();
  ASSERT_TRUE(StartLanServers(config_, true, &ports_));
  ZqServerLog("marker %d", 7);
  std::string printed = ::testing::internal::GetCapturedStdout();
  SetZqServerLogEcho(false);
  EXPECT_NE(printed.find("] listening on TCP " + std::to_string(ports_.login) + "\n"),
            std::string::npos);
  EXPECT_NE(printed.find("] marker 7\n"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists("zq_server.log")) << "log_to_files was off";
}

}  // namespace
}  // namespace qel::zq::testing
