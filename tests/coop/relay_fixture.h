// The relay client on the test's clock, started without its thread and run pass by pass, with
// the Ferrowind server and the other players' relay clients played by loopback sockets of the
// test. Virtual addresses and the game's loopback address come from the process id, so tests
// that run at the same time bind different addresses.
#pragma once

#include <gtest/gtest.h>
#include <rex/cvar.h>
#include <unistd.h>
#include <winsock2.h>
#include <ws2tcpip.h>

#include <filesystem>
#include <string>
#include <vector>

#include "coop/invite_settings.h"
#include "coop/relay_client.h"
#include "coop/relay_datagrams.h"
#include "coop/relay_seam.h"
#include "online/sockets.h"
#include "support/temp_dir.h"

namespace qel::relay::testing {

inline int64_t& Clock() {
  static int64_t now = 1000 * kSecond;
  return now;
}

// The game's port on the virtual addresses in these tests: the game's own 1000 is below 1024,
// which only a process with the system's rights may bind.
constexpr uint16_t kTestGamePort = 11000;

inline int& LastPollWait() {
  static int wait = -1;
  return wait;
}

// 127.(128 + pid % 64).(pid / 64 % 256).n
inline uint32_t Virtual(uint8_t n) {
  const uint32_t pid = static_cast<uint32_t>(getpid());
  return htonl((127u << 24) | ((128u + pid % 64) << 16) | (((pid / 64) % 256) << 8) | n);
}

// 127.(pid % 40 + 20).(pid / 40 % 256).n: the game's own loopback address ("net_bind_ip").
inline uint32_t GameAddress(uint8_t n = 1) {
  const uint32_t pid = static_cast<uint32_t>(getpid());
  return htonl((127u << 24) | ((pid % 40 + 20) << 16) | (((pid / 40) % 256) << 8) | n);
}

// A UDP socket of the test: the server, another player's relay client, or a local program.
class Udp {
 public:
  explicit Udp(uint32_t address = htonl(INADDR_LOOPBACK), uint16_t port = 0) {
    int error = 0;
    socket_ = zq::OpenUdpSocket(address, port, false, error);
    EXPECT_TRUE(socket_.Valid()) << "bind error " << error;
    u_long non_blocking = 1;
    ioctlsocket(socket_.Get(), FIONBIO, &non_blocking);
    end_ = {address, zq::BoundPort(socket_.Get())};
  }
  RelayEnd End() const { return end_; }
  SOCKET Get() const { return socket_.Get(); }
  void SendTo(RelayEnd to, const std::string& bytes) const {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = to.address;
    address.sin_port = htons(to.port);
    sendto(socket_.Get(), bytes.data(), static_cast<int>(bytes.size()), 0,
           reinterpret_cast<const sockaddr*>(&address), static_cast<int>(sizeof(address)));
  }
  struct Got {
    RelayEnd from;
    std::string bytes;
  };
  // Everything that has arrived (loopback delivers at once).
  std::vector<Got> Drain() const {
    std::vector<Got> got;
    std::vector<char> buffer(70000);
    for (;;) {
      sockaddr_in from{};
      int length = static_cast<int>(sizeof(from));
      int n = recvfrom(socket_.Get(), buffer.data(), static_cast<int>(buffer.size()), 0,
                       reinterpret_cast<sockaddr*>(&from), &length);
      if (n < 0)
        return got;
      got.push_back({{from.sin_addr.s_addr, ntohs(from.sin_port)},
                     std::string(buffer.data(), static_cast<size_t>(n))});
    }
  }
  // The datagrams of a kind among those that arrived.
  std::vector<Got> DrainKind(RelayKind kind) const {
    std::vector<Got> kept;
    for (Got& got : Drain()) {
      if (KindOf(got.bytes) == kind)
        kept.push_back(std::move(got));
    }
    return kept;
  }

 private:
  zq::UniqueSocket socket_;
  RelayEnd end_;
};

class RelayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::current_path(folder_.path());
    rex::cvar::SetFlagByName("log_to_files", "true");
    rex::cvar::SetFlagByName("net_bind_ip", zq::DottedIpv4(GameAddress()));
    // A presence port of the test's own: presence tests that run at the same time bind theirs
    // on every address.
    FLAGS_qel_invite_port_storage_().Store(20000 + static_cast<uint32_t>(getpid()) % 10000);
    seam::Environment environment;
    environment.steady_now = [] { return Clock(); };
    environment.poll = [](WSAPOLLFD* sockets, ULONG count, INT timeout_ms) {
      LastPollWait() = timeout_ms;
      return WSAPoll(sockets, count, 0);
    };
    environment.game_port = kTestGamePort;
    seam::SetEnvironment(environment);
    ASSERT_TRUE(seam::StartWithoutThread("127.0.0.1", server_.End().port, key_text_));
    relay_end_ = {htonl(INADDR_LOOPBACK), zq::BoundPort(seam::Context().socket)};
  }
  void TearDown() override { StopRelay(); }

  void Pass() { seam::RunPass(); }
  void Advance(int64_t nanoseconds) { Clock() += nanoseconds; }
  RelayContext& Context() { return seam::Context(); }

  // The server's welcome, taken; the hellos so far are dropped.
  void SignIn(uint32_t own = Virtual(1)) {
    server_.SendTo(relay_end_, BuildWelcome({own, {htonl(0x0A000001), 4000}}));
    Pass();
    ASSERT_EQ(WaitRelaySignIn(0), own);
    server_.Drain();
  }

  // A peer known from the server's information, with the ends given.
  RelayPeer& KnownPeer(uint32_t address, std::vector<RelayEnd> ends) {
    const RelayEnd public_end = ends.front();
    ends.erase(ends.begin());
    server_.SendTo(relay_end_, BuildPeerInfo(address, public_end, ends));
    Pass();
    EXPECT_EQ(Context().peers.count(address), 1u);
    return Context().peers[address];
  }

  std::string Log() { return test::ReadFile(folder_ / "ferrowind.log"); }

  test::TempDir folder_;
  std::string key_text_ = "00112233445566778899AABBCCDDEEFF";
  Udp server_;
  RelayEnd relay_end_;
};

}  // namespace qel::relay::testing
