// The lobby's own request handling, behind a web server that passes every request under "/qel/"
// to a local port with the client's address in "X-Real-IP": the room list and a player's game
// from the matchmaking game table, and the tunnel upgrades that hand a connection to the login,
// matchmaking or messenger service.
#pragma once

#include <winsock2.h>

#include <stop_token>
#include <string>

#include "online/sockets.h"

namespace qel::zq {

// Answers one accepted connection (10 s to send its head) and returns; the socket is closed, or
// owned by the service connection it became, which a stop ends.
void HandleLobbyRequest(UniqueSocket socket, std::stop_token stop = {});

// The same after the head was read.
void AnswerLobbyRequest(UniqueSocket socket, const std::string& head, const std::string& rest,
                        std::stop_token stop = {});

// The value of the first header line named so (any letter case, then ":"), blanks after the
// colon skipped; empty when absent. The request line never matches.
std::string HeaderValue(const std::string& head, const std::string& name);

// A 200 answer with a plain-text body.
void SendHttpText(SOCKET socket, const std::string& body);

// The request target of a head: between its first blank and the next one.
std::string RequestTarget(const std::string& head);

// The "+" and "%XX" decoding of a query value.
std::string QueryDecode(const std::string& text);

// The room-list body of the game table.
std::string GameListBody();

}  // namespace qel::zq
