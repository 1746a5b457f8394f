// The network as the Windows stand-in shows it: the computer's name, the hosts table, the
// adapters' prefixes, UDP reset reports, WSAPoll and the refusal of sends that would leave the
// machine.
#include <winsock2.h>

#include <ws2tcpip.h>

#include <iphlpapi.h>
#include <mstcpip.h>

#include <gtest/gtest.h>
#include <standin/win32_network.h>

#include <cstring>
#include <vector>

namespace {

// A UDP socket bound to loopback for the length of a scope. The constructor leaves the port 0, so
// the system picks a free one, and getsockname then stores the real port in address for other
// sockets to send to. Several instances can therefore live side by side in one test.
struct Udp {
  Udp() : s(socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP)) {
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(bind(s, reinterpret_cast<const sockaddr*>(&local), sizeof(local)), 0);
    int length = sizeof(address);
    getsockname(s, reinterpret_cast<sockaddr*>(&address), &length);
  }
  ~Udp() { closesocket(s); }
  int SendTo(const sockaddr_in& to, const char* text) {
    return sendto(s, text, static_cast<int>(std::strlen(text)), 0,
                  reinterpret_cast<const sockaddr*>(&to), sizeof(to));
  }
  // Waits up to 5 seconds for something to receive, so a test does not race the delivery of a
  // datagram. A timeout and a select error both give false. Winsock ignores the first argument of
  // select, hence the 0.
  bool Readable() {
    fd_set set;
    FD_ZERO(&set);
    FD_SET(s, &set);
    timeval wait{5, 0};
    return select(0, &set, nullptr, nullptr, &wait) == 1;
  }
  SOCKET s;
  sockaddr_in address{};
};

TEST(Win32Network, HostNameFollowsWindowsBufferRule) {
  win32_standin::SetHostName("workstation");
  char name[32];
  ASSERT_EQ(gethostname(name, 32), 0);
  EXPECT_STREQ(name, "workstation");
  // "workstation" has 11 letters and needs 12 characters with its terminator. A buffer of 11 is
  // refused with WSAEFAULT rather than filled with a cut name.
  char small[11];
  EXPECT_EQ(gethostname(small, 11), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAEFAULT);
  win32_standin::SetHostName("");
  ASSERT_EQ(gethostname(name, 32), 0);
  EXPECT_STREQ(name, "");
}

TEST(Win32Network, HostsTableAnswersBeforeTheResolver) {
  // The key is in mixed case and the query in lower case, so names match without regard to case.
  // An address of 0 marks a name that must be answered as not found.
  win32_standin::SetHosts({{"Friend.Test", htonl(0x0A010203)}, {"gone.test", 0}});
  addrinfo hints{};
  hints.ai_family = AF_INET;
  addrinfo* answer = nullptr;
  ASSERT_EQ(getaddrinfo("friend.test", nullptr, &hints, &answer), 0);
  ASSERT_NE(answer, nullptr);
  sockaddr_in address;
  // ai_addr points to a generic sockaddr, so the bytes are copied into a sockaddr_in rather than
  // read through a cast pointer.
  std::memcpy(&address, answer->ai_addr, sizeof(address));
  EXPECT_EQ(address.sin_addr.s_addr, htonl(0x0A010203));
  freeaddrinfo(answer);
  EXPECT_EQ(getaddrinfo("gone.test", nullptr, &hints, &answer), WSAHOST_NOT_FOUND);
  // A numeric address that is not in the table still resolves, so the table does not shut out
  // other lookups.
  ASSERT_EQ(getaddrinfo("127.0.0.1", nullptr, &hints, &answer), 0);
  freeaddrinfo(answer);
}

TEST(Win32Network, UnicastAddressesCarryTheirPrefix) {
  win32_standin::Adapter adapter;
  adapter.description = L"lan";
  adapter.ipv4 = {htonl(0xC0A80114), htonl(0x0A000001)};
  // One prefix length for two addresses: the first address gets 24, and the second, which has
  // none, is expected to report 32, the full width of an IPv4 address.
  adapter.prefix_lengths = {24};
  win32_standin::SetAdapters(std::vector<win32_standin::Adapter>{adapter});
  std::vector<unsigned char> buffer(16384);
  // The call takes the buffer's size here. The entries it returns are linked by pointers into that
  // same buffer, so buffer must outlive every use of first.
  ULONG size = static_cast<ULONG>(buffer.size());
  ASSERT_EQ(GetAdaptersAddresses(AF_INET, 0, nullptr,
                                 reinterpret_cast<PIP_ADAPTER_ADDRESSES>(buffer.data()), &size),
            NO_ERROR);
  auto* first = reinterpret_cast<PIP_ADAPTER_ADDRESSES>(buffer.data());
  ASSERT_NE(first->FirstUnicastAddress, nullptr);
  EXPECT_EQ(first->FirstUnicastAddress->OnLinkPrefixLength, 24);
  ASSERT_NE(first->FirstUnicastAddress->Next, nullptr);
  EXPECT_EQ(first->FirstUnicastAddress->Next->OnLinkPrefixLength, 32);
  // Drops the adapter set above, so that it does not carry over to later tests in this process.
  win32_standin::SetAdapters(std::nullopt);
}

TEST(Win32Network, UdpResetReportsUntilSwitchedOff) {
  WSADATA data;
  WSAStartup(MAKEWORD(2, 2), &data);
  sockaddr_in gone{};
  {
    // The socket closes at the end of this scope while its address is kept. That gives a loopback
    // port nobody listens on, and a datagram sent there is answered with a reset.
    Udp closed;
    gone = closed.address;
  }
  // Each pass uses new sockets, so neither the switched-off setting nor a pending reset of one
  // pass reaches the other.
  for (bool report : {true, false}) {
    Udp sender;
    Udp other;
    if (!report) {
      BOOL off = FALSE;
      DWORD returned = 0;
      ASSERT_EQ(WSAIoctl(sender.s, SIO_UDP_CONNRESET, &off, sizeof(off), nullptr, 0, &returned,
                         nullptr, nullptr),
                0)
          << WSAGetLastError();
    }
    ASSERT_EQ(sender.SendTo(gone, "x"), 1) << report << " " << WSAGetLastError();
    // The reset from the first send comes before this datagram. With reports on, the first
    // recvfrom returns the error and uses it up, and the second returns the 5 bytes of "hello".
    // With reports off, the first recvfrom already returns 5.
    ASSERT_EQ(other.SendTo(sender.address, "hello"), 5);
    ASSERT_TRUE(sender.Readable());
    char buffer[16];
    int got = recvfrom(sender.s, buffer, 16, 0, nullptr, nullptr);
    if (report) {
      EXPECT_EQ(got, SOCKET_ERROR);
      EXPECT_EQ(WSAGetLastError(), WSAECONNRESET);
      got = recvfrom(sender.s, buffer, 16, 0, nullptr, nullptr);
    }
    EXPECT_EQ(got, 5) << (report ? "after the reset" : "reports off");
  }
  Udp tcp_like;
  BOOL off = FALSE;
  DWORD returned = 0;
  // A control code that is not known must fail with WSAEINVAL rather than be accepted silently.
  EXPECT_EQ(
      WSAIoctl(tcp_like.s, 0x12345678u, &off, sizeof(off), nullptr, 0, &returned, nullptr, nullptr),
      SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAEINVAL);
}

TEST(Win32Network, PollReportsReadySocketsWithWindowsFlags) {
  WSADATA data;
  WSAStartup(MAKEWORD(2, 2), &data);
  Udp quiet, busy, sender;
  ASSERT_EQ(sender.SendTo(busy.address, "x"), 1);
  // Two entries start with revents at -1, so the zeros checked below prove that WSAPoll writes the
  // field even for a quiet socket and for a skipped entry.
  WSAPOLLFD set[3] = {
      {quiet.s, POLLRDNORM, -1}, {INVALID_SOCKET, POLLRDNORM, -1}, {busy.s, POLLRDNORM, 0}};
  // The result counts ready entries: only busy has a datagram waiting, so it is 1 of 3. The
  // invalid socket neither counts nor makes the call fail.
  EXPECT_EQ(WSAPoll(set, 3, 5000), 1);
  EXPECT_EQ(set[0].revents, 0);
  EXPECT_EQ(set[1].revents, 0);  // skipped
  EXPECT_EQ(set[2].revents, POLLRDNORM);
  EXPECT_EQ(POLLRDNORM, 0x0100);  // Windows' value, not the C library's

  // Nothing ready: 0 after the wait; a writable socket as asked.
  WSAPOLLFD idle = {quiet.s, POLLRDNORM, 0};
  EXPECT_EQ(WSAPoll(&idle, 1, 1), 0);
  WSAPOLLFD writable = {quiet.s, POLLWRNORM, 0};
  // A UDP socket with room in its send buffer is writable at once, so a wait of 0 is enough.
  EXPECT_EQ(WSAPoll(&writable, 1, 0), 1);
  EXPECT_EQ(writable.revents, POLLWRNORM);

  // An empty set, or an event Windows does not know, is refused.
  EXPECT_EQ(WSAPoll(set, 0, 0), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAEINVAL);
  WSAPOLLFD odd = {quiet.s, 0x4000, 0};
  EXPECT_EQ(WSAPoll(&odd, 1, 0), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAEINVAL);
}

TEST(Win32Network, SendsLeaveOnlyThroughLoopback) {
  Udp sender;
  int on = 1;
  // Broadcast is allowed first, so that the refusal of 0xFFFFFFFF below cannot come from a missing
  // socket option, which would give a different error.
  setsockopt(sender.s, SOL_SOCKET, SO_BROADCAST, reinterpret_cast<const char*>(&on), sizeof(on));
  // The limited broadcast address, an ordinary host address, and one ending in 255 as a subnet's
  // broadcast address does. All must fail as unreachable.
  for (uint32_t address : {0xFFFFFFFFu, 0x0A010203u, 0xC0A801FFu}) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(address);
    to.sin_port = htons(9);
    EXPECT_EQ(sender.SendTo(to, "x"), SOCKET_ERROR) << std::hex << address;
    EXPECT_EQ(WSAGetLastError(), WSAENETUNREACH);
  }
  Udp receiver;
  sockaddr_in other = receiver.address;
  other.sin_addr.s_addr = htonl(0x7F000001);
  // The socket that was just refused three times still sends to loopback, so a refusal does not
  // spoil it.
  EXPECT_EQ(sender.SendTo(other, "x"), 1);
}

}  // namespace
