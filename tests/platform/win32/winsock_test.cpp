// The Windows Sockets stand-in behaves as Windows does where POSIX differs.
#include <winsock2.h>

#include <ws2tcpip.h>

#include <iphlpapi.h>

#include <windows.h>

#include <bcrypt.h>

#include <gtest/gtest.h>
#include <standin/win32_network.h>

#include <chrono>
#include <cstring>
#include <vector>

namespace {

// Owns one IPv4 socket for the length of a test. The type picks the protocol, and the tests pass
// on the raw s while the struct keeps the duty to close it.
struct Socket {
  explicit Socket(int type)
      : s(socket(AF_INET, type, type == SOCK_STREAM ? IPPROTO_TCP : IPPROTO_UDP)) {}
  // A failed socket() leaves INVALID_SOCKET, and then there is nothing to close.
  ~Socket() {
    if (s != INVALID_SOCKET)
      closesocket(s);
  }
  SOCKET s;
};

// Port and address go in network byte order. Port 0 asks the system for a free port when the
// address is bound.
sockaddr_in Loopback(uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

// Binds to port 0 and reads back the port the system chose, so no test depends on a fixed port
// being free. The result is in host order, ready for Loopback to convert again.
uint16_t Bind(SOCKET s) {
  sockaddr_in a = Loopback(0);
  EXPECT_EQ(bind(s, reinterpret_cast<const sockaddr*>(&a), static_cast<int>(sizeof(a))), 0);
  int length = static_cast<int>(sizeof(a));
  EXPECT_EQ(getsockname(s, reinterpret_cast<sockaddr*>(&a), &length), 0);
  return ntohs(a.sin_port);
}

// Windows takes this option as a DWORD of milliseconds, where POSIX takes a timeval. A failed
// ASSERT here returns from the helper only; the calling test runs on.
void SetReceiveTimeout(SOCKET s, DWORD ms) {
  ASSERT_EQ(setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&ms),
                       static_cast<int>(sizeof(ms))),
            0);
}

TEST(Winsock, StartupReportsVersionTwoTwo) {
  WSADATA data;
  ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
  // MAKEWORD puts the major version in the low byte and the minor in the high one, so 2.2 reads
  // 0x0202.
  EXPECT_EQ(data.wVersion, 0x0202);
  EXPECT_EQ(INVALID_SOCKET, ~static_cast<SOCKET>(0));
}

// Sends 32 and then 8 bytes to a reader with room for 16. POSIX would cut the first datagram short
// and return 16; Windows fills the buffer and reports an error. The 16 bytes left over are
// dropped, so the second read starts at the next datagram.
TEST(Winsock, OversizedDatagramFailsWithMessageSize) {
  Socket receiver(SOCK_DGRAM), sender(SOCK_DGRAM);
  sockaddr_in to = Loopback(Bind(receiver.s));
  const char big[32] = "0123456789abcdefghijklmnopqrstu";
  ASSERT_EQ(sendto(sender.s, big, 32, 0, reinterpret_cast<const sockaddr*>(&to),
                   static_cast<int>(sizeof(to))),
            32);
  ASSERT_EQ(sendto(sender.s, big, 8, 0, reinterpret_cast<const sockaddr*>(&to),
                   static_cast<int>(sizeof(to))),
            8);
  char buffer[16] = {};
  sockaddr_in from{};
  int from_length = static_cast<int>(sizeof(from));
  EXPECT_EQ(recvfrom(receiver.s, buffer, 16, 0, reinterpret_cast<sockaddr*>(&from), &from_length),
            SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAEMSGSIZE);
  EXPECT_EQ(std::memcmp(buffer, big, 16), 0) << "the buffer holds the datagram's first bytes";
  EXPECT_EQ(recvfrom(receiver.s, buffer, 16, 0, nullptr, nullptr), 8) << "the next one is whole";
}

// POSIX reports an expired time-out and an empty non-blocking socket with the same error, while
// Windows has a number for each. The test needs both from one socket.
TEST(Winsock, ReceiveTimeoutInMillisecondsEndsWithTimedOut) {
  Socket receiver(SOCK_DGRAM);
  Bind(receiver.s);
  SetReceiveTimeout(receiver.s, 30);
  DWORD read_back = 0;
  int length = static_cast<int>(sizeof(read_back));
  ASSERT_EQ(
      getsockopt(receiver.s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<char*>(&read_back), &length),
      0);
  EXPECT_EQ(read_back, 30u);
  auto start = std::chrono::steady_clock::now();
  char buffer[4];
  EXPECT_EQ(recv(receiver.s, buffer, 4, 0), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAETIMEDOUT);
  // A loose bound that still catches a wrong unit: 30 taken as seconds would go far past it.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));

  // The time-out of 30 ms is still set, but a non-blocking socket must not wait for it or report
  // it.
  u_long on = 1;
  ASSERT_EQ(ioctlsocket(receiver.s, FIONBIO, &on), 0);
  EXPECT_EQ(recv(receiver.s, buffer, 4, 0), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
}

// On POSIX, sending on a broken connection raises SIGPIPE by default, which would end the whole
// test process.
TEST(Winsock, SendToAClosedPeerFailsWithoutASignal) {
  Socket listener(SOCK_STREAM), client(SOCK_STREAM);
  sockaddr_in to = Loopback(Bind(listener.s));
  ASSERT_EQ(listen(listener.s, 1), 0);
  ASSERT_EQ(connect(client.s, reinterpret_cast<const sockaddr*>(&to), static_cast<int>(sizeof(to))),
            0);
  SOCKET accepted = accept(listener.s, nullptr, nullptr);
  ASSERT_NE(accepted, INVALID_SOCKET);
  closesocket(accepted);
  char block[4096] = {};
  int result = 0;
  // The first sends may succeed, because they only fill the local buffer before the peer's reset
  // arrives. The loop stops at the first error or after 100 blocks of 4096 bytes.
  for (int i = 0; i < 100 && result != SOCKET_ERROR; ++i)
    result = send(client.s, block, static_cast<int>(sizeof(block)), 0);
  EXPECT_EQ(result, SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAECONNRESET);
}

TEST(Winsock, ConnectRefusedHasTheWindowsNumber) {
  // The probe stays open during the connect, holding the port so that no other program can listen
  // on it.
  Socket probe(SOCK_STREAM), client(SOCK_STREAM);
  sockaddr_in to = Loopback(Bind(probe.s));  // bound, never listening
  EXPECT_EQ(connect(client.s, reinterpret_cast<const sockaddr*>(&to), static_cast<int>(sizeof(to))),
            SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAECONNREFUSED);
}

TEST(Winsock, SelectTakesCountedSetsAndIgnoresItsFirstArgument) {
  Socket quiet(SOCK_DGRAM), busy(SOCK_DGRAM), sender(SOCK_DGRAM);
  Bind(quiet.s);
  sockaddr_in to = Loopback(Bind(busy.s));
  ASSERT_EQ(sendto(sender.s, "x", 1, 0, reinterpret_cast<const sockaddr*>(&to),
                   static_cast<int>(sizeof(to))),
            1);
  // A Windows fd_set is a count with an array of handles, so adding a socket twice must leave one
  // entry: three FD_SET calls give a count of 2.
  fd_set readable;
  FD_ZERO(&readable);
  FD_SET(quiet.s, &readable);
  FD_SET(busy.s, &readable);
  FD_SET(busy.s, &readable);  // once only
  EXPECT_EQ(readable.fd_count, 2u);
  timeval wait{2, 0};
  // POSIX would read the first argument as the highest descriptor plus one, and 0 would watch
  // nothing. Here busy must still be found.
  EXPECT_EQ(select(0, &readable, nullptr, nullptr, &wait), 1);
  EXPECT_EQ(readable.fd_count, 1u);
  EXPECT_TRUE(FD_ISSET(busy.s, &readable));
  EXPECT_FALSE(FD_ISSET(quiet.s, &readable));

  // select left only the ready sockets in the set, so it has to be filled again before the next
  // call.
  FD_ZERO(&readable);
  FD_SET(quiet.s, &readable);
  timeval none{0, 1000};
  EXPECT_EQ(select(0, &readable, nullptr, nullptr, &none), 0);
  EXPECT_EQ(readable.fd_count, 0u);
}

TEST(Adapters, InjectedListWithBufferTooSmall) {
  win32_standin::SetAdapters(std::vector<win32_standin::Adapter>{
      {L"Ethernet", true, false, {htonl(0xC0A80105)}, {24}},
      {L"Loopback", true, true, {htonl(INADDR_LOOPBACK)}, {8}},
      {L"VPN", false, false, {htonl(0x1A010203), htonl(0x1A010204)}, {32, 32}}});
  // 16 bytes cannot hold the list. The failing call writes the size it needs into size, and the
  // second call uses it.
  ULONG size = 16;
  std::vector<unsigned char> buffer(size);
  auto* list = reinterpret_cast<PIP_ADAPTER_ADDRESSES>(buffer.data());
  ASSERT_EQ(GetAdaptersAddresses(AF_INET, 0, nullptr, list, &size), ERROR_BUFFER_OVERFLOW);
  buffer.resize(size);
  // resize may move the storage, so the pointer has to be taken again.
  list = reinterpret_cast<PIP_ADAPTER_ADDRESSES>(buffer.data());
  ASSERT_EQ(GetAdaptersAddresses(AF_INET, 0, nullptr, list, &size), NO_ERROR);
  std::vector<std::wstring> names;
  std::vector<size_t> counts;
  for (auto* a = list; a != nullptr; a = a->Next) {
    names.emplace_back(a->Description);
    size_t n = 0;
    for (auto* u = a->FirstUnicastAddress; u != nullptr; u = u->Next, ++n)
      EXPECT_EQ(u->Address.lpSockaddr->sa_family, AF_INET);
    counts.push_back(n);
  }
  EXPECT_EQ(names, (std::vector<std::wstring>{L"Ethernet", L"Loopback", L"VPN"}));
  EXPECT_EQ(counts, (std::vector<size_t>{1, 1, 2}));
  EXPECT_EQ(list->Next->IfType, IF_TYPE_SOFTWARE_LOOPBACK);
  EXPECT_EQ(list->Next->Next->OperStatus, IfOperStatusDown);
  // nullopt takes the injected list back, so that later tests in the same process see the host's
  // adapters.
  win32_standin::SetAdapters(std::nullopt);
}

TEST(Adapters, HostListHasTheLoopbackAdapter) {
  // With no buffer at all, the first call serves only to learn the size.
  ULONG size = 0;
  ASSERT_EQ(GetAdaptersAddresses(AF_INET, 0, nullptr, nullptr, &size), ERROR_BUFFER_OVERFLOW);
  std::vector<unsigned char> buffer(size);
  auto* list = reinterpret_cast<PIP_ADAPTER_ADDRESSES>(buffer.data());
  ASSERT_EQ(GetAdaptersAddresses(AF_INET, 0, nullptr, list, &size), NO_ERROR);
  bool loopback = false;
  for (auto* a = list; a != nullptr; a = a->Next)
    loopback = loopback || a->IfType == IF_TYPE_SOFTWARE_LOOPBACK;
  EXPECT_TRUE(loopback);
}

TEST(BCrypt, SystemRandomFillsTheBuffer) {
  unsigned char a[32] = {}, b[32] = {};
  ASSERT_TRUE(
      BCRYPT_SUCCESS(BCryptGenRandom(nullptr, a, sizeof(a), BCRYPT_USE_SYSTEM_PREFERRED_RNG)));
  ASSERT_TRUE(
      BCRYPT_SUCCESS(BCryptGenRandom(nullptr, b, sizeof(b), BCRYPT_USE_SYSTEM_PREFERRED_RNG)));
  // Untouched buffers would both be zero and compare equal; two random draws of 32 bytes
  // practically never do.
  EXPECT_NE(std::memcmp(a, b, sizeof(a)), 0);
  // Without an algorithm handle, the system-preferred flag is required.
  EXPECT_FALSE(BCRYPT_SUCCESS(BCryptGenRandom(nullptr, a, sizeof(a), 0)));
}

}  // namespace
