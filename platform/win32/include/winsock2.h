// Windows Sockets 2.2 on POSIX sockets. A SOCKET is the POSIX descriptor widened to UINT_PTR, so
// INVALID_SOCKET is the descriptor -1 and socket() is the C library's own. The calls whose
// Windows behaviour differs are overloads taking a SOCKET: send never raises SIGPIPE, a receive
// time-out set with SO_RCVTIMEO is a DWORD of milliseconds and ends a receive with WSAETIMEDOUT,
// a datagram larger than the buffer fails with WSAEMSGSIZE, select takes Windows' fd_set (a
// counted array of sockets) and ignores its first argument, and WSAGetLastError gives Windows'
// error numbers. This machine stands for a computer without a network: a sendto to a broadcast
// address or outside 127.0.0.0/8 fails with WSAENETUNREACH, unless the process has moved into
// a network namespace of its own (a test's private network).
#pragma once

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/time.h>

#include "win32/base.h"

typedef UINT_PTR SOCKET;
#define INVALID_SOCKET (static_cast<SOCKET>(~static_cast<SOCKET>(0)))
#define SOCKET_ERROR (-1)

typedef struct sockaddr SOCKADDR, *PSOCKADDR, *LPSOCKADDR;
typedef struct sockaddr_in SOCKADDR_IN, *PSOCKADDR_IN;
typedef struct in_addr IN_ADDR;

#define SD_RECEIVE 0
#define SD_SEND 1
#define SD_BOTH 2

#define WSADESCRIPTION_LEN 256
#define WSASYS_STATUS_LEN 128
typedef struct WSAData {
  WORD wVersion;
  WORD wHighVersion;
  unsigned short iMaxSockets;
  unsigned short iMaxUdpDg;
  char* lpVendorInfo;
  char szDescription[WSADESCRIPTION_LEN + 1];
  char szSystemStatus[WSASYS_STATUS_LEN + 1];
} WSADATA, *LPWSADATA;

#ifndef MAKEWORD
#define MAKEWORD(a, b) \
  (static_cast<WORD>((static_cast<BYTE>(a)) | (static_cast<WORD>(static_cast<BYTE>(b)) << 8)))
#endif

// Windows' fd_set: a count and an array of sockets. The C library's own fd_set (a bit set) is
// declared by <sys/select.h> above; the name means Windows' from here on.
#undef FD_SETSIZE
#undef FD_SET
#undef FD_CLR
#undef FD_ZERO
#undef FD_ISSET
#define FD_SETSIZE 64
typedef struct WinsockFdSet {
  u_int fd_count;
  SOCKET fd_array[FD_SETSIZE];
} WinsockFdSet;
#define fd_set WinsockFdSet
typedef fd_set *PFD_SET, *LPFD_SET;

int __WSAFDIsSet(SOCKET s, fd_set* set);
#define FD_ZERO(set) (((fd_set*)(set))->fd_count = 0)
#define FD_ISSET(fd, set) __WSAFDIsSet(static_cast<SOCKET>(fd), (fd_set*)(set))
#define FD_SET(fd, set)                                                    \
  do {                                                                     \
    u_int qel_i_;                                                          \
    for (qel_i_ = 0; qel_i_ < ((fd_set*)(set))->fd_count; ++qel_i_) {      \
      if (((fd_set*)(set))->fd_array[qel_i_] == static_cast<SOCKET>(fd)) { \
        break;                                                             \
      }                                                                    \
    }                                                                      \
    if (qel_i_ == ((fd_set*)(set))->fd_count && qel_i_ < FD_SETSIZE) {     \
      ((fd_set*)(set))->fd_array[qel_i_] = static_cast<SOCKET>(fd);        \
      ((fd_set*)(set))->fd_count++;                                        \
    }                                                                      \
  } while (0)
#define FD_CLR(fd, set)                                                     \
  do {                                                                      \
    for (u_int qel_i_ = 0; qel_i_ < ((fd_set*)(set))->fd_count; ++qel_i_) { \
      if (((fd_set*)(set))->fd_array[qel_i_] == static_cast<SOCKET>(fd)) {  \
        ((fd_set*)(set))->fd_array[qel_i_] =                                \
            ((fd_set*)(set))->fd_array[--((fd_set*)(set))->fd_count];       \
        break;                                                              \
      }                                                                     \
    }                                                                       \
  } while (0)

// WSAPoll's set: Windows' own flag values (the C library's, declared by <poll.h> above, are gone
// from here on). The C library's struct pollfd keeps its name; Windows code names WSAPOLLFD.
#undef POLLIN
#undef POLLPRI
#undef POLLOUT
#undef POLLERR
#undef POLLHUP
#undef POLLNVAL
#undef POLLRDNORM
#undef POLLRDBAND
#undef POLLWRNORM
#undef POLLWRBAND
#define POLLRDNORM 0x0100
#define POLLRDBAND 0x0200
#define POLLIN (POLLRDNORM | POLLRDBAND)
#define POLLPRI 0x0400
#define POLLWRNORM 0x0010
#define POLLOUT (POLLWRNORM)
#define POLLWRBAND 0x0020
#define POLLERR 0x0001
#define POLLHUP 0x0002
#define POLLNVAL 0x0004
typedef struct WinsockPollFd {
  SOCKET fd;
  short events;
  short revents;
} WSAPOLLFD, *PWSAPOLLFD, *LPWSAPOLLFD;

// ioctlsocket commands (Windows' values).
#define FIONBIO_WINDOWS_ 0x8004667Eu
#define FIONREAD_WINDOWS_ 0x4004667Fu
#undef FIONBIO
#undef FIONREAD
#define FIONBIO static_cast<long>(FIONBIO_WINDOWS_)
#define FIONREAD static_cast<long>(FIONREAD_WINDOWS_)

// Windows Sockets error numbers.
#define WSABASEERR 10000
#define WSAEINTR 10004
#define WSAEBADF 10009
#define WSAEACCES 10013
#define WSAEFAULT 10014
#define WSAEINVAL 10022
#define WSAEMFILE 10024
#define WSAEWOULDBLOCK 10035
#define WSAEINPROGRESS 10036
#define WSAEALREADY 10037
#define WSAENOTSOCK 10038
#define WSAEDESTADDRREQ 10039
#define WSAEMSGSIZE 10040
#define WSAEPROTOTYPE 10041
#define WSAENOPROTOOPT 10042
#define WSAEPROTONOSUPPORT 10043
#define WSAESOCKTNOSUPPORT 10044
#define WSAEOPNOTSUPP 10045
#define WSAEAFNOSUPPORT 10047
#define WSAEADDRINUSE 10048
#define WSAEADDRNOTAVAIL 10049
#define WSAENETDOWN 10050
#define WSAENETUNREACH 10051
#define WSAENETRESET 10052
#define WSAECONNABORTED 10053
#define WSAECONNRESET 10054
#define WSAENOBUFS 10055
#define WSAEISCONN 10056
#define WSAENOTCONN 10057
#define WSAESHUTDOWN 10058
#define WSAETIMEDOUT 10060
#define WSAECONNREFUSED 10061
#define WSAEHOSTUNREACH 10065
#define WSANOTINITIALISED 10093
#define WSAHOST_NOT_FOUND 11001
#define WSATRY_AGAIN 11002
#define WSANO_RECOVERY 11003
#define WSANO_DATA 11004

int WSAStartup(WORD version, LPWSADATA data);
int WSACleanup();
int WSAGetLastError();
void WSASetLastError(int error);

int closesocket(SOCKET s);
int ioctlsocket(SOCKET s, long command, u_long* argument);
int bind(SOCKET s, const sockaddr* name, int name_length);
int listen(SOCKET s, int backlog);
SOCKET accept(SOCKET s, sockaddr* address, int* address_length);
int connect(SOCKET s, const sockaddr* name, int name_length);
int send(SOCKET s, const char* buffer, int length, int flags);
int recv(SOCKET s, char* buffer, int length, int flags);
int sendto(SOCKET s, const char* buffer, int length, int flags, const sockaddr* to, int to_length);
int recvfrom(SOCKET s, char* buffer, int length, int flags, sockaddr* from, int* from_length);
int shutdown(SOCKET s, int how);
int setsockopt(SOCKET s, int level, int name, const char* value, int length);
int getsockopt(SOCKET s, int level, int name, char* value, int* length);
int getpeername(SOCKET s, sockaddr* name, int* name_length);
int getsockname(SOCKET s, sockaddr* name, int* name_length);
int select(int ignored, fd_set* read_set, fd_set* write_set, fd_set* except_set,
           const timeval* timeout);
// Waits up to the milliseconds (negative: without end) until a socket of the set is ready; the
// number of sockets whose revents are not 0, 0 on the time-out, SOCKET_ERROR with WSAEINVAL for
// an empty set or events outside POLLRDNORM, POLLRDBAND, POLLPRI, POLLWRNORM and POLLWRBAND. An
// entry whose fd is INVALID_SOCKET is skipped (revents 0); one that is no socket gets POLLNVAL.
// POLLERR and POLLHUP are reported whether asked for or not.
int WSAPoll(LPWSAPOLLFD sockets, ULONG count, INT timeout_ms);

// The computer's name; SOCKET_ERROR with WSAEFAULT when it does not fit with its NUL.
int gethostname(char* name, int name_length);

// Socket controls. Only SIO_UDP_CONNRESET (<mstcpip.h>) is known: with TRUE (the default of a
// new UDP socket) a datagram sent to a port nobody listens on makes a later receive fail with
// WSAECONNRESET, as Windows reports the ICMP answer; with FALSE such answers are dropped. Any
// other control fails with WSAEINVAL; overlapped calls are not offered (WSAEINVAL).
typedef struct _WSAOVERLAPPED* LPWSAOVERLAPPED;
typedef void (*LPWSAOVERLAPPED_COMPLETION_ROUTINE)(DWORD error, DWORD transferred,
                                                   LPWSAOVERLAPPED overlapped, DWORD flags);
int WSAIoctl(SOCKET s, DWORD control, LPVOID in_buffer, DWORD in_size, LPVOID out_buffer,
             DWORD out_size, LPDWORD returned, LPWSAOVERLAPPED overlapped,
             LPWSAOVERLAPPED_COMPLETION_ROUTINE completion);
