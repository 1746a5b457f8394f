// Windows Sockets 2.2 over POSIX sockets. Every call below reaches the C library with its own
// argument types, so the C library's declaration is chosen and not the SOCKET overload.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <mstcpip.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

// The C library's poll flags (Linux's values; <winsock2.h> gave their names to Windows' own).
constexpr short kPosixIn = 0x001;
constexpr short kPosixPri = 0x002;
constexpr short kPosixOut = 0x004;
constexpr short kPosixErr = 0x008;
constexpr short kPosixHup = 0x010;
constexpr short kPosixNval = 0x020;

int Fd(SOCKET s) {
  return static_cast<int>(s);
}

bool IsBlocking(int fd) {
  int flags = fcntl(fd, F_GETFL);
  return flags >= 0 && (flags & O_NONBLOCK) == 0;
}

// A blocking receive that ran into its SO_RCVTIMEO ends with WSAETIMEDOUT on Windows; a
// non-blocking one with nothing to read with WSAEWOULDBLOCK.
void NoteReceiveError(int fd) {
  if ((errno == EAGAIN || errno == EWOULDBLOCK) && IsBlocking(fd)) {
    errno = ETIMEDOUT;
  }
}

struct ErrorPair {
  int posix;
  int windows;
};

constexpr ErrorPair kErrors[] = {
    {EINTR, WSAEINTR},
    {EBADF, WSAENOTSOCK},
    {EACCES, WSAEACCES},
    {EPERM, WSAEACCES},
    {EFAULT, WSAEFAULT},
    {EINVAL, WSAEINVAL},
    {EMFILE, WSAEMFILE},
    {ENFILE, WSAEMFILE},
    {EAGAIN, WSAEWOULDBLOCK},
    {EINPROGRESS, WSAEWOULDBLOCK},
    {EALREADY, WSAEALREADY},
    {ENOTSOCK, WSAENOTSOCK},
    {EDESTADDRREQ, WSAEDESTADDRREQ},
    {EMSGSIZE, WSAEMSGSIZE},
    {EPROTOTYPE, WSAEPROTOTYPE},
    {ENOPROTOOPT, WSAENOPROTOOPT},
    {EPROTONOSUPPORT, WSAEPROTONOSUPPORT},
    {ESOCKTNOSUPPORT, WSAESOCKTNOSUPPORT},
    {EOPNOTSUPP, WSAEOPNOTSUPP},
    {EAFNOSUPPORT, WSAEAFNOSUPPORT},
    {EADDRINUSE, WSAEADDRINUSE},
    {EADDRNOTAVAIL, WSAEADDRNOTAVAIL},
    {ENETDOWN, WSAENETDOWN},
    {ENETUNREACH, WSAENETUNREACH},
    {ENETRESET, WSAENETRESET},
    {ECONNABORTED, WSAECONNABORTED},
    {ECONNRESET, WSAECONNRESET},
    {EPIPE, WSAECONNRESET},
    {ENOBUFS, WSAENOBUFS},
    {ENOMEM, WSAENOBUFS},
    {EISCONN, WSAEISCONN},
    {ENOTCONN, WSAENOTCONN},
    {ESHUTDOWN, WSAESHUTDOWN},
    {ETIMEDOUT, WSAETIMEDOUT},
    {ECONNREFUSED, WSAECONNREFUSED},
    {EHOSTUNREACH, WSAEHOSTUNREACH},
};

// Translates a Windows option value of a receive or send time-out (a DWORD of milliseconds, 0
// for none) into the timeval that POSIX takes.
timeval MillisecondsToTimeval(DWORD ms) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(ms / 1000);
  tv.tv_usec = static_cast<suseconds_t>((ms % 1000) * 1000);
  return tv;
}

// The kernel keeps a time-out in scheduler ticks (30 ms may read back as 32); Windows gives back
// the milliseconds that were set, so they are remembered per socket and option.
struct Timeouts {
  std::mutex mutex;
  std::map<std::pair<int, int>, DWORD> set;
};

// Never destroyed: detached socket threads set and close sockets while the program's statics go,
// as they may on Windows.
Timeouts& SetTimeouts() {
  static Timeouts& timeouts = *new Timeouts;
  return timeouts;
}

// UDP sockets whose ICMP port-unreachable reports were switched off (SIO_UDP_CONNRESET FALSE),
// and those on which the kernel was asked to report them (IP_RECVERR), by descriptor.
struct UdpResets {
  std::mutex mutex;
  std::set<int> off;
  std::set<int> reporting;
};

UdpResets& Resets() {
  static UdpResets& resets = *new UdpResets;
  return resets;
}

bool IsDatagramSocket(int fd) {
  int type = 0;
  socklen_t length = sizeof(type);
  return ::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) == 0 && type == SOCK_DGRAM;
}

// Throws away the ICMP reports the kernel queued for the socket.
void DrainErrorQueue(int fd) {
  char data[64];
  char control[512];
  for (int i = 0; i < 256; ++i) {
    iovec part{data, sizeof(data)};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof(control);
    if (recvmsg(fd, &message, MSG_ERRQUEUE | MSG_DONTWAIT) < 0)
      return;
  }
}

// Windows reports an ICMP port-unreachable answer to an unconnected UDP socket as a failed
// receive; Linux does so only once asked to (IP_RECVERR), which is done before its first send.
void PrepareUdpSend(int fd) {
  UdpResets& resets = Resets();
  std::lock_guard lock(resets.mutex);
  if (resets.off.count(fd) != 0 || resets.reporting.count(fd) != 0)
    return;
  int on = 1;
  if (::setsockopt(fd, IPPROTO_IP, IP_RECVERR, &on, sizeof(on)) == 0)
    resets.reporting.insert(fd);
}

// The network namespace of the calling thread, as its /proc link names it.
std::string NetworkNamespace() {
  char link[128] = {};
  ssize_t length = readlink("/proc/thread-self/ns/net", link, sizeof(link) - 1);
  return length > 0 ? std::string(link, static_cast<size_t>(length)) : std::string();
}

// The namespace the program started in: the machine's own network, which tests must not reach.
const std::string& StartNamespace() {
  static const std::string& start = *new std::string(NetworkNamespace());
  return start;
}
// Noted when the library loads, before a test can move into a namespace of its own.
[[maybe_unused]] const bool start_namespace_noted = (StartNamespace(), true);

// Loopback always; anything else (broadcasts included) only from a namespace of a test's own.
bool MaySendTo(const sockaddr* to, int to_length) {
  if (to == nullptr || to_length < static_cast<int>(sizeof(sockaddr_in)) ||
      to->sa_family != AF_INET)
    return true;
  sockaddr_in address;
  std::memcpy(&address, to, sizeof(address));
  const uint32_t host_order = ntohl(address.sin_addr.s_addr);
  if ((host_order >> 24) == 127)
    return true;
  const std::string current = NetworkNamespace();
  return !current.empty() && current != StartNamespace();
}

}  // namespace

int WSAStartup(WORD version, LPWSADATA data) {
  if (data == nullptr) {
    return WSAEFAULT;
  }
  std::memset(data, 0, sizeof(*data));
  data->wVersion = version;
  data->wHighVersion = MAKEWORD(2, 2);
  std::strcpy(data->szDescription, "WinSock 2.0");
  std::strcpy(data->szSystemStatus, "Running");
  return 0;
}

int WSACleanup() {
  return 0;
}

int WSAGetLastError() {
  int e = errno;
  if (e >= WSABASEERR) {
    return e;
  }
  for (const ErrorPair& pair : kErrors) {
    if (pair.posix == e) {
      return pair.windows;
    }
  }
  return e == 0 ? 0 : WSAEINVAL;
}

void WSASetLastError(int error) {
  for (const ErrorPair& pair : kErrors) {
    if (pair.windows == error) {
      errno = pair.posix;
      return;
    }
  }
  errno = error;
}

int __WSAFDIsSet(SOCKET s, fd_set* set) {
  for (u_int i = 0; i < set->fd_count; ++i) {
    if (set->fd_array[i] == s) {
      return 1;
    }
  }
  return 0;
}

int closesocket(SOCKET s) {
  {
    UdpResets& resets = Resets();
    std::lock_guard lock(resets.mutex);
    resets.off.erase(Fd(s));
    resets.reporting.erase(Fd(s));
  }
  {
    Timeouts& timeouts = SetTimeouts();
    std::lock_guard lock(timeouts.mutex);
    timeouts.set.erase({Fd(s), SO_RCVTIMEO});
    timeouts.set.erase({Fd(s), SO_SNDTIMEO});
  }
  return close(Fd(s)) == 0 ? 0 : SOCKET_ERROR;
}

int ioctlsocket(SOCKET s, long command, u_long* argument) {
  if (argument == nullptr) {
    errno = EFAULT;
    return SOCKET_ERROR;
  }
  int fd = Fd(s);
  if (static_cast<unsigned long>(command) == FIONBIO_WINDOWS_) {
    int flags = fcntl(fd, F_GETFL);
    if (flags < 0) {
      return SOCKET_ERROR;
    }
    flags = *argument != 0 ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
    return fcntl(fd, F_SETFL, flags) == 0 ? 0 : SOCKET_ERROR;
  }
  if (static_cast<unsigned long>(command) == FIONREAD_WINDOWS_) {
    int pending = 0;
    if (ioctl(fd, 0x541B /* FIONREAD */, &pending) != 0) {
      return SOCKET_ERROR;
    }
    *argument = static_cast<u_long>(pending);
    return 0;
  }
  errno = EINVAL;
  return SOCKET_ERROR;
}

int bind(SOCKET s, const sockaddr* name, int name_length) {
  return ::bind(Fd(s), name, static_cast<socklen_t>(name_length)) == 0 ? 0 : SOCKET_ERROR;
}

int listen(SOCKET s, int backlog) {
  return ::listen(Fd(s), backlog) == 0 ? 0 : SOCKET_ERROR;
}

SOCKET accept(SOCKET s, sockaddr* address, int* address_length) {
  socklen_t length = address_length != nullptr ? static_cast<socklen_t>(*address_length) : 0;
  int fd;
  do {
    fd = accept4(Fd(s), address, address != nullptr ? &length : nullptr, SOCK_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    return INVALID_SOCKET;
  }
  if (address_length != nullptr) {
    *address_length = static_cast<int>(length);
  }
  return static_cast<SOCKET>(fd);
}

int connect(SOCKET s, const sockaddr* name, int name_length) {
  return ::connect(Fd(s), name, static_cast<socklen_t>(name_length)) == 0 ? 0 : SOCKET_ERROR;
}

int send(SOCKET s, const char* buffer, int length, int flags) {
  if (length < 0) {
    errno = EINVAL;
    return SOCKET_ERROR;
  }
  ssize_t sent;
  do {
    sent = ::send(Fd(s), static_cast<const void*>(buffer), static_cast<size_t>(length),
                  flags | MSG_NOSIGNAL);
  } while (sent < 0 && errno == EINTR);
  return sent < 0 ? SOCKET_ERROR : static_cast<int>(sent);
}

int recv(SOCKET s, char* buffer, int length, int flags) {
  if (length < 0) {
    errno = EINVAL;
    return SOCKET_ERROR;
  }
  ssize_t got;
  do {
    got = ::recv(Fd(s), static_cast<void*>(buffer), static_cast<size_t>(length), flags);
  } while (got < 0 && errno == EINTR);
  if (got < 0) {
    NoteReceiveError(Fd(s));
    return SOCKET_ERROR;
  }
  return static_cast<int>(got);
}

int sendto(SOCKET s, const char* buffer, int length, int flags, const sockaddr* to, int to_length) {
  if (length < 0) {
    errno = EINVAL;
    return SOCKET_ERROR;
  }
  if (!MaySendTo(to, to_length)) {
    errno = ENETUNREACH;
    return SOCKET_ERROR;
  }
  if (IsDatagramSocket(Fd(s)))
    PrepareUdpSend(Fd(s));
  ssize_t sent;
  do {
    sent = ::sendto(Fd(s), static_cast<const void*>(buffer), static_cast<size_t>(length),
                    flags | MSG_NOSIGNAL, to, static_cast<socklen_t>(to_length));
  } while (sent < 0 && errno == EINTR);
  return sent < 0 ? SOCKET_ERROR : static_cast<int>(sent);
}

// Windows fails the receive of a datagram larger than the buffer with WSAEMSGSIZE (the buffer
// holds its first bytes, the rest is gone); POSIX cuts it quietly, so the cut is asked for.
int recvfrom(SOCKET s, char* buffer, int length, int flags, sockaddr* from, int* from_length) {
  if (length < 0) {
    errno = EINVAL;
    return SOCKET_ERROR;
  }
  iovec part{buffer, static_cast<size_t>(length)};
  msghdr message{};
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  if (from != nullptr && from_length != nullptr) {
    message.msg_name = from;
    message.msg_namelen = static_cast<socklen_t>(*from_length);
  }
  ssize_t got;
  do {
    got = recvmsg(Fd(s), &message, flags);
  } while (got < 0 && errno == EINTR);
  if (got < 0) {
    if ((errno == ECONNREFUSED || errno == EHOSTUNREACH) && IsDatagramSocket(Fd(s))) {
      // The ICMP answer to an earlier datagram; Windows names it a reset.
      DrainErrorQueue(Fd(s));
      errno = ECONNRESET;
      return SOCKET_ERROR;
    }
    NoteReceiveError(Fd(s));
    return SOCKET_ERROR;
  }
  if (from != nullptr && from_length != nullptr) {
    *from_length = static_cast<int>(message.msg_namelen);
  }
  if ((message.msg_flags & MSG_TRUNC) != 0) {
    int type = 0;
    socklen_t type_length = sizeof(type);
    if (::getsockopt(Fd(s), SOL_SOCKET, SO_TYPE, &type, &type_length) == 0 && type == SOCK_DGRAM) {
      errno = EMSGSIZE;
      return SOCKET_ERROR;
    }
  }
  return static_cast<int>(got);
}

int shutdown(SOCKET s, int how) {
  return ::shutdown(Fd(s), how) == 0 ? 0 : SOCKET_ERROR;
}

int setsockopt(SOCKET s, int level, int name, const char* value, int length) {
  if (level == SOL_SOCKET && (name == SO_RCVTIMEO || name == SO_SNDTIMEO)) {
    if (value == nullptr || length < static_cast<int>(sizeof(DWORD))) {
      errno = EFAULT;
      return SOCKET_ERROR;
    }
    DWORD ms;
    std::memcpy(&ms, value, sizeof(ms));
    timeval tv = MillisecondsToTimeval(ms);
    if (::setsockopt(Fd(s), level, name, &tv, sizeof(tv)) != 0)
      return SOCKET_ERROR;
    Timeouts& timeouts = SetTimeouts();
    std::lock_guard lock(timeouts.mutex);
    timeouts.set[{Fd(s), name}] = ms;
    return 0;
  }
  return ::setsockopt(Fd(s), level, name, static_cast<const void*>(value),
                      static_cast<socklen_t>(length)) == 0
             ? 0
             : SOCKET_ERROR;
}

int getsockopt(SOCKET s, int level, int name, char* value, int* length) {
  if (length == nullptr) {
    errno = EFAULT;
    return SOCKET_ERROR;
  }
  if (level == SOL_SOCKET && (name == SO_RCVTIMEO || name == SO_SNDTIMEO)) {
    if (value == nullptr || *length < static_cast<int>(sizeof(DWORD))) {
      errno = EFAULT;
      return SOCKET_ERROR;
    }
    timeval tv{};
    socklen_t tv_length = sizeof(tv);
    if (::getsockopt(Fd(s), level, name, &tv, &tv_length) != 0) {
      return SOCKET_ERROR;
    }
    DWORD ms = static_cast<DWORD>(tv.tv_sec * 1000 + tv.tv_usec / 1000);
    {
      Timeouts& timeouts = SetTimeouts();
      std::lock_guard lock(timeouts.mutex);
      auto remembered = timeouts.set.find({Fd(s), name});
      if (remembered != timeouts.set.end())
        ms = remembered->second;
    }
    std::memcpy(value, &ms, sizeof(ms));
    *length = sizeof(ms);
    return 0;
  }
  socklen_t posix_length = static_cast<socklen_t>(*length);
  if (::getsockopt(Fd(s), level, name, static_cast<void*>(value), &posix_length) != 0) {
    return SOCKET_ERROR;
  }
  *length = static_cast<int>(posix_length);
  return 0;
}

int getpeername(SOCKET s, sockaddr* name, int* name_length) {
  if (name_length == nullptr) {
    errno = EFAULT;
    return SOCKET_ERROR;
  }
  socklen_t length = static_cast<socklen_t>(*name_length);
  if (::getpeername(Fd(s), name, &length) != 0) {
    return SOCKET_ERROR;
  }
  *name_length = static_cast<int>(length);
  return 0;
}

int getsockname(SOCKET s, sockaddr* name, int* name_length) {
  if (name_length == nullptr) {
    errno = EFAULT;
    return SOCKET_ERROR;
  }
  socklen_t length = static_cast<socklen_t>(*name_length);
  if (::getsockname(Fd(s), name, &length) != 0) {
    return SOCKET_ERROR;
  }
  *name_length = static_cast<int>(length);
  return 0;
}

// Windows' select: the first argument is ignored, the sets are arrays of sockets, a closed or
// failed connection counts as readable, and on return each set holds only its ready sockets.
int select(int /*ignored*/, fd_set* read_set, fd_set* write_set, fd_set* except_set,
           const timeval* timeout) {
  struct Watch {
    fd_set* set;
    short events;
  };
  const Watch watches[] = {{read_set, kPosixIn}, {write_set, kPosixOut}, {except_set, kPosixPri}};
  std::vector<pollfd> polls;
  for (const Watch& watch : watches) {
    if (watch.set == nullptr) {
      continue;
    }
    for (u_int i = 0; i < watch.set->fd_count; ++i) {
      polls.push_back(pollfd{Fd(watch.set->fd_array[i]), watch.events, 0});
    }
  }
  if (polls.empty()) {
    errno = EINVAL;
    return SOCKET_ERROR;
  }
  int wait_ms = -1;
  if (timeout != nullptr) {
    long long ms = static_cast<long long>(timeout->tv_sec) * 1000 + (timeout->tv_usec + 999) / 1000;
    wait_ms = ms > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(ms < 0 ? 0 : ms);
  }
  int result;
  do {
    result = poll(polls.data(), polls.size(), wait_ms);
  } while (result < 0 && errno == EINTR);
  if (result < 0) {
    return SOCKET_ERROR;
  }
  for (const pollfd& p : polls) {
    if ((p.revents & kPosixNval) != 0) {
      errno = ENOTSOCK;
      return SOCKET_ERROR;
    }
  }
  int ready = 0;
  size_t next = 0;
  for (const Watch& watch : watches) {
    if (watch.set == nullptr) {
      continue;
    }
    u_int kept = 0;
    for (u_int i = 0; i < watch.set->fd_count; ++i, ++next) {
      short wanted = watch.events;
      if (watch.events == kPosixIn) {
        wanted |= kPosixHup | kPosixErr;
      } else if (watch.events == kPosixOut) {
        wanted |= kPosixErr;
      }
      if ((polls[next].revents & wanted) != 0) {
        watch.set->fd_array[kept++] = watch.set->fd_array[i];
      }
    }
    watch.set->fd_count = kept;
    ready += static_cast<int>(kept);
  }
  return ready;
}

int WSAPoll(LPWSAPOLLFD sockets, ULONG count, INT timeout_ms) {
  constexpr short kAsked = POLLRDNORM | POLLRDBAND | POLLPRI | POLLWRNORM | POLLWRBAND;
  if (sockets == nullptr || count == 0) {
    errno = EINVAL;
    return SOCKET_ERROR;
  }
  std::vector<pollfd> polls(count);
  for (ULONG i = 0; i < count; ++i) {
    const short events = sockets[i].events;
    if ((events & ~kAsked) != 0) {
      errno = EINVAL;
      return SOCKET_ERROR;
    }
    short posix = 0;
    posix |= (events & (POLLRDNORM | POLLRDBAND)) != 0 ? kPosixIn : 0;
    posix |= (events & POLLPRI) != 0 ? kPosixPri : 0;
    posix |= (events & (POLLWRNORM | POLLWRBAND)) != 0 ? kPosixOut : 0;
    // A negative descriptor is skipped by poll itself.
    polls[i] = pollfd{sockets[i].fd == INVALID_SOCKET ? -1 : Fd(sockets[i].fd), posix, 0};
  }
  int result;
  do {
    result = poll(polls.data(), polls.size(), timeout_ms < 0 ? -1 : timeout_ms);
  } while (result < 0 && errno == EINTR);
  if (result < 0)
    return SOCKET_ERROR;
  int ready = 0;
  for (ULONG i = 0; i < count; ++i) {
    const short got = polls[i].revents;
    const short asked = sockets[i].events;
    short windows = 0;
    if ((got & kPosixIn) != 0)
      windows |= asked & (POLLRDNORM | POLLRDBAND);
    if ((got & kPosixPri) != 0)
      windows |= asked & POLLPRI;
    if ((got & kPosixOut) != 0)
      windows |= asked & (POLLWRNORM | POLLWRBAND);
    if ((got & kPosixErr) != 0)
      windows |= POLLERR;
    if ((got & kPosixHup) != 0)
      windows |= POLLHUP;
    if ((got & kPosixNval) != 0)
      windows |= POLLNVAL;
    sockets[i].revents = windows;
    ready += windows != 0 ? 1 : 0;
  }
  return ready;
}

int WSAIoctl(SOCKET s, DWORD control, LPVOID in_buffer, DWORD in_size, LPVOID /*out_buffer*/,
             DWORD /*out_size*/, LPDWORD returned, LPWSAOVERLAPPED overlapped,
             LPWSAOVERLAPPED_COMPLETION_ROUTINE completion) {
  if (overlapped != nullptr || completion != nullptr || control != SIO_UDP_CONNRESET) {
    errno = EINVAL;
    return SOCKET_ERROR;
  }
  if (in_buffer == nullptr || in_size < sizeof(BOOL)) {
    errno = EFAULT;
    return SOCKET_ERROR;
  }
  const int fd = Fd(s);
  if (!IsDatagramSocket(fd)) {
    errno = fcntl(fd, F_GETFD) < 0 ? ENOTSOCK : EINVAL;
    return SOCKET_ERROR;
  }
  BOOL report = FALSE;
  std::memcpy(&report, in_buffer, sizeof(report));
  {
    UdpResets& resets = Resets();
    std::lock_guard lock(resets.mutex);
    if (report) {
      resets.off.erase(fd);
    } else {
      resets.off.insert(fd);
      resets.reporting.erase(fd);
      int off = 0;
      ::setsockopt(fd, IPPROTO_IP, IP_RECVERR, &off, sizeof(off));
    }
  }
  if (!report) {
    DrainErrorQueue(fd);
    // A report already taken by the kernel stays pending as the socket's error: clear it.
    int pending = 0;
    socklen_t length = sizeof(pending);
    ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &pending, &length);
  }
  if (returned != nullptr)
    *returned = 0;
  return 0;
}
