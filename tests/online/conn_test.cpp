// The connection object on its own: whole packets from many sending threads, the close hook,
// and the services' log.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "online/zq_log.h"
#include "service_client.h"

namespace qel::zq::testing {
namespace {

class RecordingConn final : public Conn {
 public:
  explicit RecordingConn(SOCKET s) : Conn(s, "TEST") {}
  std::atomic<int> packets{0};
  std::atomic<bool> closedHook{false};

 protected:
  void OnPacket(const ServicePacket& packet) override {
    ++packets;
    if (FieldValue(packet.payload, "name", "").size() > 0)
      SetUserName(FieldValue(packet.payload, "name", ""));
  }
  void OnClose() override { closedHook = true; }
};

// A slow tick: the clock moves on while it runs.
class TickingConn final : public Conn {
 public:
  explicit TickingConn(SOCKET s) : Conn(s, "TEST") {}
  std::atomic<int> packets{0};
  std::atomic<int> ticks{0};

 protected:
  void OnPacket(const ServicePacket&) override { ++packets; }
  void OnTick() override {
    ++ticks;
    ManualClock::Advance(std::chrono::seconds(10));
  }
};

// A connected pair over loopback: the client's end and the service's connection object.
template <typename Connection = RecordingConn>
struct Pair {
  ServiceClient client;
  std::shared_ptr<Connection> conn;
  std::thread loop;
};

template <typename Connection>
void Open(Pair<Connection>& pair) {
  int error = 0;
  UniqueSocket listener = OpenTcpListener(htonl(INADDR_LOOPBACK), 0, 1, error);
  ASSERT_TRUE(listener.Valid());
  ASSERT_TRUE(pair.client.Connect(BoundPort(listener.Get())));
  SOCKET accepted = accept(listener.Get(), nullptr, nullptr);
  ASSERT_NE(accepted, INVALID_SOCKET);
  pair.conn = std::make_shared<Connection>(accepted);
  pair.loop = std::thread([conn = pair.conn] { conn->Run(); });
}

// Sends one packet and waits until the loop has handed it over: the loop has then looked at the
// clock after the wait that saw the packet.
bool Handled(Pair<TickingConn>& pair) {
  const int before = pair.conn->packets.load();
  if (!pair.client.Send("data", 0, {}))
    return false;
  auto until = std::chrono::steady_clock::now() + kPatience;
  while (pair.conn->packets.load() == before) {
    if (std::chrono::steady_clock::now() > until)
      return false;
    std::this_thread::yield();
  }
  return true;
}

class ConnTest : public ServicesTest {};

TEST_F(ConnTest, PacketsFromManyThreadsArriveWhole) {
  Pair<> pair;
  Open(pair);
  EXPECT_EQ(pair.conn->PeerAddress(), htonl(INADDR_LOOPBACK));
  EXPECT_EQ(pair.conn->LocalAddress(), htonl(INADDR_LOOPBACK));
  constexpr int kThreads = 4, kEach = 100;
  std::vector<std::thread> senders;
  for (int t = 0; t < kThreads; ++t) {
    senders.emplace_back([&pair, t] {
      for (int i = 0; i < kEach; ++i) {
        pair.conn->Send("data", static_cast<uint32_t>(t),
                        {{"n", std::to_string(i)}, {"fill", std::string(20000, 'a' + t)}}, true);
      }
    });
  }
  std::vector<int> next(kThreads, 0);
  for (int received = 0; received < kThreads * kEach; ++received) {
    ServicePacket packet;
    ASSERT_TRUE(pair.client.Receive(packet));
    ASSERT_EQ(packet.tag, "data");
    ASSERT_LT(packet.type, static_cast<uint32_t>(kThreads));
    EXPECT_EQ(FieldValue(packet.payload, "n", ""), std::to_string(next[packet.type]++));
    EXPECT_EQ(FieldValue(packet.payload, "fill", ""),
              std::string(20000, static_cast<char>('a' + packet.type)));
  }
  for (std::thread& s : senders)
    s.join();
  pair.client = ServiceClient();  // the peer closes
  pair.loop.join();
  EXPECT_TRUE(pair.conn->Closed());
  EXPECT_TRUE(pair.conn->closedHook);
}

TEST_F(ConnTest, ReceiptIsLoggedWithTheUserNameExceptPings) {
  Pair<> pair;
  Open(pair);
  ASSERT_TRUE(pair.client.Send("acct", 0xAB, {{"name", "Kestrel"}}));
  ASSERT_TRUE(pair.client.Send("PING", 1, {}));
  ASSERT_TRUE(pair.client.Send("fsys", 2, {{"TXN", "Ping"}}));
  ASSERT_TRUE(pair.client.Send("fsys", 3, {{"TXN", "Hello"}}));
  ASSERT_TRUE(WaitForLog("TEST[Kestrel] <- fsys 00000003 TXN=Hello"));
  std::string log = ReadText("zq_server.log");
  EXPECT_NE(log.find("TEST[?] <- acct 000000AB name=Kestrel"), std::string::npos);
  EXPECT_EQ(log.find("PING"), std::string::npos);
  EXPECT_EQ(log.find("TXN=Ping"), std::string::npos);
  pair.conn->Send("fsys", 0x00000010, {{"TXN", "x"}}, false);
  EXPECT_TRUE(WaitForLog("TEST[Kestrel] -> fsys (error) TXN=x"));
  pair.client = ServiceClient();
  pair.loop.join();
  EXPECT_EQ(pair.conn->packets.load(), 4) << "the pings are handed over too";
  EXPECT_TRUE(WaitForLog("TEST[Kestrel] closed"));
}

// The next tick is due a whole interval after the last one ended.
TEST_F(ConnTest, NextTickCountsFromTheEndOfTheLastOne) {
  Pair<TickingConn> pair;
  Open(pair);
  ASSERT_TRUE(Handled(pair));  // the loop has set its first deadline
  ManualClock::Advance(std::chrono::seconds(30));
  ASSERT_TRUE(Handled(pair));
  EXPECT_EQ(pair.conn->ticks.load(), 1);  // and the clock has moved on 10 s while it ran
  ManualClock::Advance(std::chrono::seconds(29));
  ASSERT_TRUE(Handled(pair));
  EXPECT_EQ(pair.conn->ticks.load(), 1) << "30 s after the tick began is too early";
  ManualClock::Advance(std::chrono::seconds(1));
  ASSERT_TRUE(Handled(pair));
  EXPECT_EQ(pair.conn->ticks.load(), 2);
  pair.client = ServiceClient();
  pair.loop.join();
}

TEST_F(ConnTest, LogLinesAreCutAt2047Characters) {
  ZqServerLog("%s", std::string(5000, 'x').c_str());
  ZqServerLog("after");
  std::string log = ReadText("zq_server.log");
  size_t long_line = log.find("xxx");
  ASSERT_NE(long_line, std::string::npos);
  size_t start = log.rfind('\n', long_line);
  start = start == std::string::npos ? 0 : start + 1;
  size_t end = log.find('\n', long_line);
  EXPECT_EQ(end - start, 2047u);
  EXPECT_EQ(log.compare(start, 1, "["), 0);
  EXPECT_NE(log.find("] after\n"), std::string::npos);
}

}  // namespace
}  // namespace qel::zq::testing
