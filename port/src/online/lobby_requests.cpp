/*
 * Answers the lobby's HTTP requests: the list of open rooms, the record of one hosted game, and
 * the upgrade that turns a connection into a tunnel to one of three services. HandleLobbyRequest
 * waits for the client and reads the head, then hands the socket to AnswerLobbyRequest, which can
 * also be called directly with a head already read. That one settles the client's address first,
 * since both the game record and the tunnel depend on it, then picks the answer by the request
 * target. Rooms and games come from the service store; a tunnel runs on the calling thread until
 * its service returns.
 */
#include "online/lobby_requests.h"

#include <ws2tcpip.h>

#include <cctype>
#include <chrono>
#include <cstdio>

#include "online/kovl_service.h"
#include "online/lobby_client.h"
#include "online/matchmaking_service.h"
#include "online/messenger_service.h"
#include "online/online_mode.h"
#include "online/service_conn.h"
#include "online/service_store.h"
#include "online/zq_fields.h"
#include "online/zq_log.h"

namespace qel::zq {
namespace {

constexpr uint32_t kHeadTimeoutMs = 10000;

// The peer's IPv4 address in network order, or 0 when the socket cannot tell it.
// AnswerLobbyRequest gives a client of address 0 neither a game record nor a tunnel.
uint32_t PeerOf(SOCKET socket) {
  sockaddr_in peer{};
  int length = static_cast<int>(sizeof(peer));
  if (getpeername(socket, reinterpret_cast<sockaddr*>(&peer), &length) != 0)
    return 0;
  return peer.sin_addr.s_addr;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return -1;
}

// One "name=value" line per field after the "QELI1 GAME" line. The two 64-bit ids are padded to 16
// hex digits, so the longest formatted line, "session=" with its id and line end, is 25 characters
// and fits the buffer.
std::string GameRecordBody(const HostedGame& game) {
  char line[64];
  std::string body = "QELI1 GAME\n";
  body += "gid=" + std::to_string(game.gameId) + "\n";
  std::snprintf(line, sizeof(line), "session=%016llx\n",
                static_cast<unsigned long long>(game.sessionId));
  body += line;
  body += "xnaddr=";
  for (char byte : game.hostAddress) {
    // The inner cast keeps a byte from 0x80 up at two digits: where char is signed, 0xE0 would
    // otherwise be widened to ffffffe0.
    std::snprintf(line, sizeof(line), "%02x",
                  static_cast<unsigned>(static_cast<unsigned char>(byte)));
    body += line;
  }
  body += "\n";
  std::snprintf(line, sizeof(line), "xuid=%016llx\n",
                static_cast<unsigned long long>(game.hostXuid));
  body += line;
  body += std::string("private=") + (game.isPrivate ? "1" : "0") + "\n";
  body += "players=" + std::to_string(game.players) + "\n";
  return body;
}

bool IsLoopback(uint32_t address) {
  return (ntohl(address) >> 24) == 127;
}

// A field of a game list line: its tabs and line ends would start another field or line.
std::string ListField(std::string text) {
  for (char& c : text) {
    if (c == '\t' || c == '\r' || c == '\n')
      c = ' ';
  }
  return text;
}

void SendBadRequest(SOCKET socket, const std::string& target, const std::string& from) {
  ZqServerLog("tunnel: bad request %s from %s", target.c_str(), from.c_str());
  SendAll(socket, "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
}

}  // namespace

// The search starts at the first line end, which skips the request line. Names compare without
// case, the first match wins, and only spaces before the value are dropped. A missing header and
// an empty one both give an empty string.
std::string HeaderValue(const std::string& head, const std::string& name) {
  size_t start = head.find("\r\n");
  while (start != std::string::npos) {
    start += 2;
    size_t end = head.find("\r\n", start);
    std::string line =
        head.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (line.size() > name.size() && line[name.size()] == ':') {
      bool same = true;
      for (size_t n = 0; n < name.size() && same; ++n)
        same = std::tolower(static_cast<unsigned char>(line[n])) ==
               std::tolower(static_cast<unsigned char>(name[n]));
      if (same) {
        size_t value = name.size() + 1;
        while (value < line.size() && line[value] == ' ')
          ++value;
        return line.substr(value);
      }
    }
    start = end;
  }
  return {};
}

// The length counts the body's bytes. The caller's socket must close afterwards, because the lobby
// client reads a body until the connection ends.
void SendHttpText(SOCKET socket, const std::string& body) {
  SendAll(socket, "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " +
                      std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
}

// The text between the first space and the next space or line end: in "GET /qel/games HTTP/1.1"
// the spaces are at 3 and 14, which leaves the 10 characters of "/qel/games".
std::string RequestTarget(const std::string& head) {
  size_t first = head.find(' ');
  if (first == std::string::npos)
    return {};
  size_t end = head.find_first_of(" \r\n", first + 1);
  return head.substr(first + 1, end == std::string::npos ? std::string::npos : end - first - 1);
}

// Undoes UrlEncode and also reads "+" as a space: "%41" gives 4 * 16 + 1 = 65, "A". A "%" with
// fewer than two characters after it stays as it is; a bad first digit gives a zero byte, and a
// bad second one leaves the first digit's value alone.
std::string QueryDecode(const std::string& text) {
  std::string out;
  for (size_t at = 0; at < text.size(); ++at) {
    char c = text[at];
    if (c == '+') {
      out += ' ';
    } else if (c == '%' && at + 2 < text.size()) {
      int high = HexDigit(text[at + 1]);
      int low = HexDigit(text[at + 2]);
      int value = high < 0 ? 0 : (low < 0 ? high : high * 16 + low);
      out += static_cast<char>(value);
      at += 2;
    } else {
      out += c;
    }
  }
  return out;
}

// One line per joinable public campaign game, with six tab-separated fields in the order
// ParseRoomList reads them: host, friendly text, players, most players, difficulty, host address.
std::string GameListBody() {
  EnsureZqData();
  std::string body;
  WithZqData([&](ServiceStore& store) {
    for (const auto& [id, game] : store.games) {
      if (!game.host || game.host->Closed())
        continue;
      const std::string host_name = game.host->UserName();
      if (host_name.empty() || game.hostXnaddr.empty())
        continue;
      const KeyValueList& a = game.attributes;
      uint64_t max_players = ParseUnsigned(FieldValue(a, "MAX-PLAYERS", ""), 2);
      // The sign is tested before the cast: -1 would become a huge unsigned number and make the
      // room look full.
      if (game.players >= 0 && static_cast<uint64_t>(game.players) >= max_players)
        continue;
      if (IsPrivateGame(a) || FieldValue(a, "B-U-Mode", "CAMPAIGN") != "CAMPAIGN")
        continue;
      body += ListField(host_name) + "\t" + ListField(FieldValue(a, "B-U-Friendly", "")) + "\t" +
              std::to_string(game.players) + "\t" + std::to_string(max_players) + "\t" +
              ListField(FieldValue(a, "B-U-Difficulty", "")) + "\t" +
              DottedIpv4(game.host->PeerAddress()) + "\n";
    }
  });
  return body;
}

void HandleLobbyRequest(UniqueSocket socket, std::stop_token stop) {
  // This bounds each receive of the head too, as ReadHttpHead gets no deadline here.
  SetReceiveTimeout(socket.Get(), kHeadTimeoutMs);
  // A client that has sent nothing yet is waited for here, where a stop ends the wait.
  if (!WaitReadable(socket.Get(), stop,
                    std::chrono::steady_clock::now() + std::chrono::milliseconds(kHeadTimeoutMs)))
    return;
  std::string head, rest;
  if (!ReadHttpHead(socket.Get(), head, rest))
    return;
  AnswerLobbyRequest(std::move(socket), head, rest, stop);
}

void AnswerLobbyRequest(UniqueSocket socket, const std::string& head, const std::string& rest,
                        std::stop_token stop) {
  const std::string target = RequestTarget(head);
  // The client's real address comes from the web server in front, on this computer; from
  // anyone else the header is only a claim, and the TCP peer is the client.
  const uint32_t peer = PeerOf(socket.Get());
  const bool fronted = IsLoopback(peer);
  const std::string real_ip = fronted ? HeaderValue(head, "X-Real-IP") : DottedIpv4(peer);
  uint32_t client = 0;
  if (!fronted || !ParseDottedIpv4(real_ip, client) || client == 0)
    client = peer;
  // The client's loopback address, by the rule its own start-up chose it with.
  const uint32_t local = ChooseBindAddress(HeaderValue(head, "X-QEL-Local"));
  const std::string key = HeaderValue(head, "X-QEL-Key");

  static const std::string kGameQuery = "/qel/gameq?name=";
  if (target.size() >= kGameQuery.size() && target.compare(0, kGameQuery.size(), kGameQuery) == 0) {
    std::string name = QueryDecode(target.substr(kGameQuery.size()));
    HostedGame game;
    std::string body;
    // A game is described to its host only: the record holds the host's console address and
    // names private games too.
    if (!name.empty() && FindHostedGame(name, game) && client != 0 &&
        client == game.hostPeerAddress)
      body = GameRecordBody(game);
    // A refused or unknown game still gets a 200, with an empty body, which QueryPlayerGame
    // reports as false.
    SendHttpText(socket.Get(), body);
    return;
  }
  if (target == "/qel/games") {
    SendHttpText(socket.Get(), GameListBody());
    return;
  }
  std::string service;
  if (target.size() >= 5 && target.compare(0, 5, "/qel/") == 0)
    service = target.substr(5);
  bool known = service == "kovl" || service == "vantry" || service == "messenger";
  // Bytes after the head are refused because the service gets only the socket, so they would be
  // lost to it.
  if (client == 0 || HeaderValue(head, "Upgrade") != "qel-tunnel" || !rest.empty() || !known) {
    SendBadRequest(socket.Get(), target, real_ip);
    return;
  }
  // Lifts the head's 10 s time-out, which would otherwise stay on the socket and end a quiet
  // tunnel's receives.
  SetReceiveTimeout(socket.Get(), 0);
  if (!SendAll(socket.Get(),
               "HTTP/1.1 101 Switching Protocols\r\nUpgrade: qel-tunnel\r\n"
               "Connection: Upgrade\r\n\r\n"))
    return;
  SetNoDelay(socket.Get());
  if (service == "kovl")
    RunTunnelledKovl(std::move(socket), client, local, key, stop);
  else if (service == "vantry")
    RunTunnelledVantry(std::move(socket), client, local, key, stop);
  else
    RunTunnelledMessenger(std::move(socket), client, local, key, stop);
}

}  // namespace qel::zq
