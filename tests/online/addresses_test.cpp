// This computer's addresses as the services list them, and the IPv4 resolver.
#include <winsock2.h>

#include <gtest/gtest.h>
#include <standin/win32_network.h>

#include "online/local_addresses.h"

namespace qel::zq {
namespace {

TEST(LocalAddresses, SkipsDownAndLoopbackAdaptersAndMarksVpns) {
  win32_standin::SetAdapters(std::vector<win32_standin::Adapter>{
      {L"Intel Ethernet", true, false, {htonl(0xC0A80105), htonl(0x1A010203)}, {}},
      {L"Radmin VPN", true, false, {htonl(0x0A000001)}, {}},
      {L"Loopback", true, true, {htonl(INADDR_LOOPBACK)}, {}},
      {L"Unplugged", false, false, {htonl(0x0A000002)}, {}},
      {L"Sch\u00f6n", true, false, {htonl(0xAC100001)}, {}}});
  std::vector<LocalAddress> list = ListLocalAddresses();
  // Goes before the assertions: a failed ASSERT_EQ leaves the test at once and would leave the
  // made-up adapters in place.
  win32_standin::SetAdapters(std::nullopt);
  // Six addresses less the loopback and the unplugged one.
  ASSERT_EQ(list.size(), 4u);
  const struct {
    const char* address;
    const char* adapter;
    bool vpn;
  } expected[] = {{"192.168.1.5", "Intel Ethernet", false},
                  {"26.1.2.3", "Intel Ethernet", true},
                  {"10.0.0.1", "Radmin VPN", true},
                  {"172.16.0.1", "Sch\xC3\xB6n", false}};
  for (size_t i = 0; i < list.size(); ++i) {
    EXPECT_EQ(list[i].address, expected[i].address);
    EXPECT_EQ(list[i].adapter, expected[i].adapter);
    EXPECT_EQ(list[i].vpn, expected[i].vpn) << list[i].address;
  }
}

TEST(LocalAddresses, NoAdaptersGiveAnEmptyList) {
  win32_standin::SetAdapters(std::vector<win32_standin::Adapter>{});
  EXPECT_TRUE(ListLocalAddresses().empty());
  win32_standin::SetAdapters(std::nullopt);
}

TEST(ResolveIpv4, DottedTextsAndNames) {
  EXPECT_EQ(ResolveIpv4("192.168.1.5"), htonl(0xC0A80105));
  EXPECT_EQ(ResolveIpv4("127.0.0.2"), htonl(0x7F000002));
  EXPECT_EQ(ResolveIpv4(""), 0u);
  EXPECT_EQ(ResolveIpv4("0.0.0.0"), 0u);
  EXPECT_EQ(ResolveIpv4("localhost"), htonl(INADDR_LOOPBACK));
}

}  // namespace
}  // namespace qel::zq
