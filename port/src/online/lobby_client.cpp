#include "online/lobby_client.h"

#include <ws2tcpip.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stop_token>

#include "online/lobby_client_seam.h"
#include "online/local_addresses.h"
#include "online/online_mode.h"
#include "online/zq_log.h"

namespace qel::zq {
namespace {

constexpr uint32_t kReceiveTimeoutMs = 10000;
constexpr size_t kHeadLimit = 16383;

std::atomic<int64_t>& QueryDeadlineMs() {
  static std::atomic<int64_t> ms{kLobbyQueryDeadline.count()};
  return ms;
}

using Clock = std::chrono::steady_clock;

// How a wait of a query ended, when no data came.
struct WaitEnd {
  bool timed_out = false;  // the deadline
  bool stopped = false;    // the caller's stop
};

// A receive that ends by the deadline: each wait is cut to the time left, and none starts after
// it (then the result is -1 and timed_out is set). A wait cut to the deadline that runs out is
// the deadline, whatever the clock reads just after it: the socket's timer may end a little
// before the steady clock's deadline. With a stop that can come, the wait is cut into short
// ones and a stop ends it (-1 and stopped).
int ReceiveBy(SOCKET socket, char* buffer, int size, Clock::time_point deadline,
              std::stop_token stop, WaitEnd& end) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  if (left.count() <= 0) {
    end.timed_out = true;
    return -1;
  }
  const bool cut = left.count() < int64_t{kReceiveTimeoutMs};
  const Clock::time_point wait_end =
      cut ? deadline : Clock::now() + std::chrono::milliseconds(kReceiveTimeoutMs);
  for (;;) {
    if (stop.stop_requested()) {
      end.stopped = true;
      return -1;
    }
    auto wait = cut ? left : std::chrono::milliseconds(kReceiveTimeoutMs);
    bool sliced = false;
    if (stop.stop_possible()) {
      wait = std::chrono::duration_cast<std::chrono::milliseconds>(wait_end - Clock::now());
      if (wait > kStopPoll) {
        wait = kStopPoll;
        sliced = true;
      }
      if (wait.count() <= 0)
        wait = std::chrono::milliseconds(1);
    }
    SetReceiveTimeout(socket, static_cast<uint32_t>(wait.count()));
    int got = recv(socket, buffer, size, 0);
    if (got >= 0)
      return got;
    const bool timer = WSAGetLastError() == WSAETIMEDOUT;
    if (timer && sliced && Clock::now() < wait_end)
      continue;
    if ((cut && timer) || Clock::now() >= deadline)
      end.timed_out = true;
    return got;
  }
}

// Connects the socket to the address by the deadline; with a stop that can come, a stop ends
// the wait too (stopped set). The socket blocks again afterwards.
bool ConnectBy(SOCKET socket, const sockaddr_in& to, Clock::time_point deadline,
               std::stop_token stop, WaitEnd& end) {
  if (deadline == Clock::time_point::max() && !stop.stop_possible()) {
    return connect(socket, reinterpret_cast<const sockaddr*>(&to), static_cast<int>(sizeof(to))) ==
           0;
  }
  u_long non_blocking = 1;
  ioctlsocket(socket, FIONBIO, &non_blocking);
  bool connected =
      connect(socket, reinterpret_cast<const sockaddr*>(&to), static_cast<int>(sizeof(to))) == 0;
  if (!connected && WSAGetLastError() == WSAEWOULDBLOCK) {
    for (;;) {
      if (stop.stop_requested()) {
        end.stopped = true;
        break;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) {
        end.timed_out = true;
        break;
      }
      const auto wait = std::min<std::chrono::milliseconds>(left, kStopPoll);
      // A refused or failed connection is reported as an exception on Windows and as writable
      // elsewhere; the socket's error tells which.
      fd_set writable, failed;
      FD_ZERO(&writable);
      FD_ZERO(&failed);
      FD_SET(socket, &writable);
      FD_SET(socket, &failed);
      timeval tv{static_cast<long>(wait.count() / 1000),
                 static_cast<long>((wait.count() % 1000) * 1000)};
      const int ready = select(0, nullptr, &writable, &failed, &tv);
      if (ready < 0)
        break;
      if (ready == 0)
        continue;
      int error = 0;
      int length = static_cast<int>(sizeof(error));
      getsockopt(socket, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length);
      connected = error == 0 && FD_ISSET(socket, &writable);
      break;
    }
  }
  u_long blocking = 0;
  ioctlsocket(socket, FIONBIO, &blocking);
  return connected;
}

std::string FirstLine(const std::string& head) {
  return head.substr(0, head.find("\r\n"));
}

std::string Request(const std::string& target, const std::string& host) {
  return "GET " + target + " HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n\r\n";
}

// The head up to the blank line by the deadline (none: the socket's own time-out), or false.
bool ReadHead(SOCKET socket, std::string& head, std::string& rest, Clock::time_point deadline,
              std::stop_token stop, WaitEnd& end) {
  std::string buffer;
  char chunk[2048];
  while (buffer.size() <= kHeadLimit) {
    if (buffer.size() >= 4) {
      size_t blank = buffer.find("\r\n\r\n");
      if (blank != std::string::npos) {
        head = buffer.substr(0, blank + 2);
        rest = buffer.substr(blank + 4);
        return true;
      }
    }
    int got;
    if (deadline == Clock::time_point::max() && !stop.stop_possible())
      got = recv(socket, chunk, static_cast<int>(sizeof(chunk)), 0);
    else
      got = ReceiveBy(socket, chunk, static_cast<int>(sizeof(chunk)), deadline, stop, end);
    if (got <= 0)
      return false;
    buffer.append(chunk, static_cast<size_t>(got));
  }
  return false;
}

// The connection to the lobby endpoint with the request sent and the head read, by the deadline
// and until a stop; an empty socket otherwise.
UniqueSocket Connect(const std::string& request, std::string& head, std::string& rest,
                     Clock::time_point deadline, std::stop_token stop, WaitEnd& end) {
  LobbyEndpoint endpoint = CurrentLobbyEndpoint();
  UniqueSocket socket(::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
  if (!socket.Valid())
    return {};
  SetReceiveTimeout(socket.Get(), kReceiveTimeoutMs);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(endpoint.httpPort);
  to.sin_addr.s_addr = endpoint.address;
  if (!ConnectBy(socket.Get(), to, deadline, stop, end))
    return {};
  if (!SendAll(socket.Get(), request) || !ReadHead(socket.Get(), head, rest, deadline, stop, end))
    return {};
  return socket;
}

// The body after the head: what came with it, then reads of up to chunk bytes until the lobby
// closes. False, with a line, when it grows past the limit or is not complete by the deadline.
bool ReadBody(SOCKET socket, const std::string& rest, int chunk, const char* query,
              Clock::time_point deadline, std::stop_token stop, std::string& body) {
  body = rest;
  std::string buffer(static_cast<size_t>(chunk), '\0');
  for (;;) {
    if (body.size() > kMaxLobbyBodyBytes) {
      ZqServerLog("lobby: the %s answer is longer than %zu bytes: refused", query,
                  kMaxLobbyBodyBytes);
      return false;
    }
    WaitEnd end;
    int got = ReceiveBy(socket, buffer.data(), chunk, deadline, stop, end);
    if (end.stopped)
      return false;
    if (end.timed_out) {
      ZqServerLog("lobby: the %s answer did not come whole in %lld ms: given up", query,
                  static_cast<long long>(QueryDeadlineMs().load()));
      return false;
    }
    if (got <= 0)
      return true;
    body.append(buffer.data(), static_cast<size_t>(got));
  }
}

// One query: the head and the whole body, or false (a line for what the lobby did wrong).
bool Query(const std::string& target, int chunk, const char* query, std::stop_token stop,
           std::string& head, std::string& body) {
  if (stop.stop_requested())
    return false;  // nothing goes out once the caller is being stopped
  LobbyEndpoint endpoint = CurrentLobbyEndpoint();
  const Clock::time_point deadline =
      Clock::now() + std::chrono::milliseconds(QueryDeadlineMs().load());
  std::string rest;
  WaitEnd end;
  UniqueSocket socket = Connect(Request(target, endpoint.host), head, rest, deadline, stop, end);
  if (!socket.Valid()) {
    if (end.timed_out) {
      ZqServerLog("lobby: the %s answer did not come whole in %lld ms: given up", query,
                  static_cast<long long>(QueryDeadlineMs().load()));
    }
    return false;
  }
  bool whole = ReadBody(socket.Get(), rest, chunk, query, deadline, stop, body);
  socket.Reset();
  if (!whole)
    return false;
  if (head.find(" 200 ") == std::string::npos) {
    ZqServerLog("lobby: the %s query was answered %s", query, FirstLine(head).c_str());
    return false;
  }
  return true;
}

std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t end = text.find(separator, start);
    if (end == std::string::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, end - start));
    start = end + 1;
  }
}

uint32_t RoomAddress(const std::string& text) {
  if (text.empty())
    return 0;
  return ResolveIpv4(text);
}

}  // namespace

void SetReceiveTimeout(SOCKET socket, uint32_t milliseconds) {
  DWORD value = milliseconds;
  setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&value),
             static_cast<int>(sizeof(value)));
}

namespace seam {

void SetLobbyQueryDeadline(std::chrono::milliseconds deadline) {
  QueryDeadlineMs() = deadline.count();
}

}  // namespace seam

bool ReadHttpHead(SOCKET socket, std::string& head, std::string& rest) {
  return ReadHttpHead(socket, head, rest, Clock::time_point::max());
}

bool ReadHttpHead(SOCKET socket, std::string& head, std::string& rest,
                  std::chrono::steady_clock::time_point deadline, bool* past_deadline) {
  WaitEnd end;
  const bool read = ReadHead(socket, head, rest, deadline, {}, end);
  if (end.timed_out && past_deadline)
    *past_deadline = true;
  return read;
}

UniqueSocket ConnectLobbyServer(const std::string& request, std::string& head, std::string& rest) {
  return ConnectLobbyServer(request, head, rest, Clock::time_point::max());
}

UniqueSocket ConnectLobbyServer(const std::string& request, std::string& head, std::string& rest,
                                std::chrono::steady_clock::time_point deadline,
                                bool* past_deadline) {
  WaitEnd end;
  UniqueSocket socket = Connect(request, head, rest, deadline, {}, end);
  if (end.timed_out && past_deadline)
    *past_deadline = true;
  return socket;
}

UniqueSocket ConnectLobbyServer(const std::string& request, std::string& head, std::string& rest,
                                std::chrono::steady_clock::time_point deadline,
                                std::stop_token stop) {
  WaitEnd end;
  return Connect(request, head, rest, deadline, stop, end);
}

std::string UrlEncode(const std::string& text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char c : text) {
    unsigned char byte = static_cast<unsigned char>(c);
    bool plain = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                 (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_';
    if (plain) {
      out += c;
    } else {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 15];
    }
  }
  return out;
}

std::vector<LobbyRoom> ParseRoomList(const std::string& body) {
  std::vector<LobbyRoom> rooms;
  std::vector<std::string> lines = Split(body, '\n');
  if (!lines.empty() && lines.back().empty())
    lines.pop_back();  // nothing after the last line end
  // One line for all the lines that are no room: a lobby cannot flood the log with them.
  size_t skipped = 0, first_skipped = 0, first_fields = 0;
  for (size_t n = 0; n < lines.size(); ++n) {
    std::vector<std::string> fields = Split(lines[n], '\t');
    if (fields.size() < 4 || fields[0].empty()) {
      if (skipped++ == 0) {
        first_skipped = n + 1;
        first_fields = fields.size();
      }
      continue;
    }
    LobbyRoom room;
    room.hostName = fields[0];
    room.friendly = fields[1];
    room.players = std::atoi(fields[2].c_str());
    room.maxPlayers = std::atoi(fields[3].c_str());
    if (fields.size() > 4)
      room.difficulty = fields[4];
    if (fields.size() > 5)
      room.hostAddress = RoomAddress(fields[5]);
    rooms.push_back(std::move(room));
  }
  if (skipped > 0) {
    ZqServerLog("lobby: %zu room line(s) skipped, the first line %zu (%zu fields)", skipped,
                first_skipped, first_fields);
  }
  return rooms;
}

bool FetchGameList(std::vector<LobbyRoom>& rooms) {
  return FetchGameList(rooms, {});
}

bool FetchGameList(std::vector<LobbyRoom>& rooms, std::stop_token stop) {
  rooms.clear();
  if (!LobbyEnabled())
    return false;
  std::string head, body;
  if (!Query("/qel/games", 2048, "room list", stop, head, body))
    return false;
  rooms = ParseRoomList(body);
  return true;
}

std::string FindPlayer(const std::string& name, uint32_t& address) {
  return FindPlayer(name, address, {});
}

std::string FindPlayer(const std::string& name, uint32_t& address, std::stop_token stop) {
  address = 0;
  if (!LobbyEnabled())
    return "error";
  std::string head, body;
  if (!Query("/qel/find?name=" + UrlEncode(name), 512, "player search", stop, head, body))
    return "error";
  if (head.size() < 5 || body.size() < 7) {
    ZqServerLog("lobby: the player search answer is too short");
    return "error";
  }
  if (body.compare(0, 7, "online ") == 0) {
    uint32_t parsed = 0;
    if (ParseDottedIpv4(body.substr(7), parsed) && parsed != 0) {
      address = parsed;
      return "online";
    }
    ZqServerLog("lobby: the player search answer has no address");
    return "error";
  }
  if (body == "offline" || body == "unknown")
    return body;
  ZqServerLog("lobby: the player search answer is not understood");
  return "error";
}

bool QueryPlayerGame(const std::string& name, std::string& body) {
  return QueryPlayerGame(name, body, {});
}

bool QueryPlayerGame(const std::string& name, std::string& body, std::stop_token stop) {
  if (!LobbyEnabled())
    return false;
  std::string head;
  if (!Query("/qel/gameq?name=" + UrlEncode(name), 2048, "player's game", stop, head, body))
    return false;
  return head.size() > 4 && !body.empty();
}

}  // namespace qel::zq
