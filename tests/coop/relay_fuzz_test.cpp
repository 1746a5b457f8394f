// Random relay datagrams at the relay client, from the server's end and from a peer's listed
// end: nothing crashes, and peers, their sockets and the process's descriptors stay bounded.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <random>
#include <string>

#include "relay_fixture.h"
#include "support/fuzz_plan.h"

namespace qel::relay::testing {
namespace {

size_t OpenDescriptors() {
  size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
    ++count;
  return count;
}

std::string RandomDatagram(std::mt19937& random, uint32_t own) {
  static const char* const kMagics[] = {"FRWH", "FRWW", "FRWC", "FRWP", "FRWK",
                                        "FRWk", "FRWD", "FRWR", "FRWr", "FRWz"};
  std::string datagram;
  const uint32_t shape = random() % 8;
  if (shape != 0)
    datagram = kMagics[random() % std::size(kMagics)];
  // A virtual address of many (more than the client keeps), or the own one, or anything.
  uint32_t address = Virtual(static_cast<uint8_t>(random() % 200 + 2));
  if (random() % 6 == 0)
    address = own;
  else if (random() % 6 == 0)
    address = static_cast<uint32_t>(random());
  if (shape > 1)
    datagram.append(reinterpret_cast<const char*>(&address), 4);
  const size_t extra = random() % 3 == 0 ? random() % 2000 : random() % 40;
  for (size_t n = 0; n < extra; ++n)
    datagram += static_cast<char>(random());
  // Knocks at this player now and then, ports toward the game.
  if (shape == 2 && datagram.size() >= 12)
    std::memcpy(datagram.data() + 8, &own, 4);
  return datagram;
}

TEST_F(RelayTest, RandomDatagramsLeavePeersAndSocketsBounded) {
  const test::FuzzPlan plan = test::FuzzPlanFromEnvironment(0x5EED0131u, 3000);
  SignIn();
  Udp other;
  KnownPeer(Virtual(2), {other.End()});
  const size_t before = OpenDescriptors();
  std::mt19937 random(plan.seed);
  for (uint32_t round = 0; round < plan.rounds; ++round) {
    const std::string datagram = RandomDatagram(random, Virtual(1));
    (random() % 2 == 0 ? static_cast<const Udp&>(server_) : other).SendTo(relay_end_, datagram);
    if (round % 16 == 0) {
      Advance(static_cast<int64_t>(random() % 2000) * kMillisecond);
      Pass();
      server_.Drain();
      other.Drain();
    }
    ASSERT_LE(Context().peers.size(), kMaxPeers) << test::DescribeRound(plan, round);
  }
  Pass();
  for (const auto& [address, peer] : Context().peers) {
    EXPECT_LE(peer.sockets.size(), kMaxPortsPerPeer);
    EXPECT_LE(peer.local_ports.size(), kMaxLocalPortsPerPeer);
    EXPECT_LE(peer.ends.size(), 256u);
  }
  EXPECT_LE(OpenDescriptors(), before + kMaxPeers * kMaxPortsPerPeer);
  EXPECT_EQ(Log().find("00112233445566778899"), std::string::npos);
}

}  // namespace
}  // namespace qel::relay::testing
