// The lobby's HTTP queries that the co-op subsystem asks: the open rooms, whether a named player
// is online and where, and which game a named player hosts; plus the answer-head reader and the
// connection that the tunnel shares. Each query is one blocking connection on the caller's
// thread, with a 10 s receive time-out and a deadline for the whole answer, the connect
// included; without an enabled lobby each fails at once.
#pragma once

#include <winsock2.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <stop_token>
#include <string>
#include <vector>

#include "online/sockets.h"

namespace qel::zq {

// One open room of the lobby's room list.
struct LobbyRoom {
  std::string hostName;
  std::string friendly;
  int32_t players = 0;
  int32_t maxPlayers = 0;
  std::string difficulty;
  uint32_t hostAddress = 0;  // network order; 0 when missing or unresolved
};

// The longest answer body a query reads; a longer one is refused with a log line.
inline constexpr size_t kMaxLobbyBodyBytes = 1u << 20;

// How long a query waits for the whole answer, head and body, however the lobby trickles it.
inline constexpr std::chrono::milliseconds kLobbyQueryDeadline{20000};

// The room list; true when the lobby answered 200 (also with no rooms). Clears the list first.
bool FetchGameList(std::vector<LobbyRoom>& rooms);

// "online" with the player's address, "offline", "unknown" or "error" (address 0 for all three).
std::string FindPlayer(const std::string& name, uint32_t& address);

// The lobby's record of the game the player hosts, unread; true for a 200 with a body.
bool QueryPlayerGame(const std::string& name, std::string& body);

// The same queries for a thread that may be stopped: each wait looks at the stop at least every
// 200 ms, and a stop ends the query at once as a failure ("error" for the search).
bool FetchGameList(std::vector<LobbyRoom>& rooms, std::stop_token stop);
std::string FindPlayer(const std::string& name, uint32_t& address, std::stop_token stop);
bool QueryPlayerGame(const std::string& name, std::string& body, std::stop_token stop);

// Connects to the lobby endpoint, sends the request and reads the answer head; the socket, or an
// empty one on any failure.
UniqueSocket ConnectLobbyServer(const std::string& request, std::string& head, std::string& rest);
// The same with the connection made and the head complete by the deadline; past_deadline, when
// given, is set when the deadline is what ended the head's reading.
UniqueSocket ConnectLobbyServer(const std::string& request, std::string& head, std::string& rest,
                                std::chrono::steady_clock::time_point deadline,
                                bool* past_deadline = nullptr);
// The same for a thread that may be stopped: the connect and the head's wait end at a stop too,
// looking at it at least every 200 ms (the socket is then empty).
UniqueSocket ConnectLobbyServer(const std::string& request, std::string& head, std::string& rest,
                                std::chrono::steady_clock::time_point deadline,
                                std::stop_token stop);

// Reads up to the blank line: the head (with the last header line's CR LF) and what came after.
// False when the connection ends first or 16384 bytes came without a blank line.
bool ReadHttpHead(SOCKET socket, std::string& head, std::string& rest);
bool ReadHttpHead(SOCKET socket, std::string& head, std::string& rest,
                  std::chrono::steady_clock::time_point deadline, bool* past_deadline = nullptr);

// Letters, digits, "-", "." and "_" as they are; every other byte as "%XX".
std::string UrlEncode(const std::string& text);

// The rooms of a room-list body; the lines that are no room are skipped, with one line for all.
std::vector<LobbyRoom> ParseRoomList(const std::string& body);

// Sets the receive time-out of a socket in milliseconds (0: none).
void SetReceiveTimeout(SOCKET socket, uint32_t milliseconds);

}  // namespace qel::zq
