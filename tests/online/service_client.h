// A scripted client of the emulated services over loopback, and the fixture that starts them on
// ephemeral ports in a fresh working folder with a clock of the test's own.
#pragma once

#include <winsock2.h>
#include <ws2tcpip.h>

#include <gtest/gtest.h>
#include <rex/cvar.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "online/lan_servers.h"
#include "online/service_conn.h"
#include "online/service_conn_seam.h"
#include "online/service_framing.h"
#include "online/sockets.h"

namespace qel::zq::testing {

inline constexpr auto kPatience = std::chrono::seconds(5);
// For waits that a loaded machine may stretch far: only a fault runs them out.
inline constexpr auto kGenerousPatience = std::chrono::seconds(120);

class ServiceClient {
 public:
  // From the given source address when it is not 0 (another loopback address plays another
  // computer of the LAN).
  bool Connect(uint16_t port, uint32_t address = htonl(INADDR_LOOPBACK), uint32_t from = 0) {
    socket_ = UniqueSocket(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
    if (from != 0) {
      sockaddr_in own{};
      own.sin_family = AF_INET;
      own.sin_addr.s_addr = from;
      if (bind(socket_.Get(), reinterpret_cast<const sockaddr*>(&own),
               static_cast<int>(sizeof(own))) != 0)
        return false;
    }
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = address;
    return socket_.Valid() && connect(socket_.Get(), reinterpret_cast<const sockaddr*>(&to),
                                      static_cast<int>(sizeof(to))) == 0;
  }
  bool SendRaw(std::string_view bytes) { return SendAll(socket_.Get(), bytes); }
  bool Send(std::string_view tag, uint32_t type, const KeyValueList& pairs) {
    return SendRaw(BuildPacket(tag, type, pairs));
  }
  // The next whole packet, or false when none came in time or the service closed.
  bool Receive(ServicePacket& packet, std::chrono::milliseconds patience = kPatience) {
    auto until = std::chrono::steady_clock::now() + patience;
    for (;;) {
      uint32_t length = 0;
      if (NextPacket(reader_, packet, length) == FrameStatus::kPacket)
        return true;
      if (!WaitReadable(until))
        return false;
      char chunk[16384];
      int got = recv(socket_.Get(), chunk, static_cast<int>(sizeof(chunk)), 0);
      if (got <= 0)
        return false;
      AppendBytes(reader_, chunk, static_cast<size_t>(got));
    }
  }
  // A request and its answer.
  ServicePacket Ask(std::string_view tag, uint32_t type, const KeyValueList& pairs) {
    ServicePacket reply;
    EXPECT_TRUE(Send(tag, type, pairs));
    EXPECT_TRUE(Receive(reply)) << "no answer to " << tag;
    return reply;
  }
  // True when the service closes the connection in time (pending packets are skipped).
  bool WaitClosed(std::chrono::seconds patience = kPatience) {
    auto until = std::chrono::steady_clock::now() + patience;
    while (WaitReadable(until)) {
      char chunk[16384];
      if (recv(socket_.Get(), chunk, static_cast<int>(sizeof(chunk)), 0) <= 0)
        return true;
    }
    return false;
  }
  SOCKET Get() const { return socket_.Get(); }

 private:
  bool WaitReadable(std::chrono::steady_clock::time_point until) {
    auto left = std::chrono::duration_cast<std::chrono::microseconds>(
        until - std::chrono::steady_clock::now());
    if (left.count() <= 0)
      return false;
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(socket_.Get(), &readable);
    timeval wait{static_cast<long>(left.count() / 1000000),
                 static_cast<long>(left.count() % 1000000)};
    return select(0, &readable, nullptr, nullptr, &wait) == 1;
  }

  UniqueSocket socket_;
  FrameReader reader_;
};

inline std::string ReadText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// How often the text occurs in the log as it is now.
inline size_t CountInLog(std::string_view text) {
  const std::string log = ReadText("zq_server.log");
  size_t count = 0;
  for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1))
    ++count;
  return count;
}

// Waits until the services' log holds the text at least the given number of times.
inline bool WaitForLog(std::string_view text, size_t times = 1,
                       std::chrono::seconds patience = kPatience) {
  auto until = std::chrono::steady_clock::now() + patience;
  while (std::chrono::steady_clock::now() < until) {
    if (CountInLog(text) >= times)
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

// How many lines of the log, without their time prefix and line end, pass the test.
template <typename Test>
size_t CountLogLines(Test&& test) {
  std::istringstream log(ReadText("zq_server.log"));
  size_t count = 0;
  for (std::string line; std::getline(log, line);) {
    if (!line.empty() && line.back() == '\r')
      line.pop_back();
    std::string_view message = line;
    if (message.size() >= 11 && message[0] == '[' && message.substr(9, 2) == "] ")
      message.remove_prefix(11);  // "[hh:mm:ss] "
    count += test(message) ? 1 : 0;
  }
  return count;
}

// A manual monotonic clock for the receive loops' ticks.
struct ManualClock {
  static std::atomic<int64_t>& Milliseconds() {
    static std::atomic<int64_t> ms{0};
    return ms;
  }
  static std::chrono::steady_clock::time_point Now() {
    return std::chrono::steady_clock::time_point(std::chrono::milliseconds(Milliseconds().load()));
  }
  static void Advance(std::chrono::milliseconds by) { Milliseconds() += by.count(); }
};

// 8 January 2010, 21:05:07 UTC.
inline constexpr std::time_t kFixedUtc = 1262984707;

// Each test runs in a process of its own: the services start once, in a folder of the test's.
class ServicesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = std::filesystem::temp_directory_path() /
              ("qel_online_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
               "_" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    std::filesystem::create_directories(folder_);
    std::filesystem::current_path(folder_);
    rex::cvar::SetFlagByName("log_to_files", "true");
    seam::ServiceTiming timing;
    timing.now = ManualClock::Now;
    timing.utc_now = [] { return kFixedUtc; };
    timing.wait = std::chrono::milliseconds(5);
    seam::SetServiceTiming(timing);
    BeforeStart();
    LanServerConfig config;
    config.bindAddress = htonl(INADDR_LOOPBACK);
    config.loginPort = config.matchmakingPort = config.messengerPort = config.discoveryPort = 0;
    ASSERT_TRUE(StartLanServers(config, false, &ports_));
  }
  void TearDown() override {
    StopLanServers();
    std::error_code ec;
    std::filesystem::current_path(std::filesystem::temp_directory_path(), ec);
    std::filesystem::remove_all(folder_, ec);
  }
  virtual void BeforeStart() {}

  ServiceClient Login(const std::string& gamertag, const std::string& xuid) {
    ServiceClient client;
    EXPECT_TRUE(client.Connect(ports_.login));
    ServicePacket reply = client.Ask(
        "acct", 0x00000002, {{"TXN", "NuXBL360Login"}, {"gamertag", gamertag}, {"xuid", xuid}});
    EXPECT_EQ(reply.tag, "acct");
    return client;
  }

  std::filesystem::path folder_;
  LanServerPorts ports_;
};

}  // namespace qel::zq::testing
