// The Ferrowind server for tests in which copies of the port meet: the relay's UDP half
// (relay_standin.h) and the lobby's HTTP half (the port's own lobby request handling, with the
// player search of tests/online/lobby_standin.h) on one address, with this process's emulated
// services behind the lobby's tunnels. Commands on its standard input, one line each, one line
// of answer:
//
//   ferrowind_standin <folder> <address> <udp port> <http port>   (port 0: any)
//   counts | welcome on|off | peers on|off | drop N | player NAME ANSWER... | quit
#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <string>

#include "coop/node/enter_netns.h"
#include "coop/relay_standin.h"
#include "online/lobby_standin.h"
#include "online/sockets.h"

namespace {

// Answers start with "> ", apart from whatever the runtime writes to the same streams.
void Say(const std::string& line) {
  std::fputs(("> " + line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5)
    return 2;
  if (!qel::test::EnterNetworkNamespace())
    return 5;
  std::filesystem::current_path(argv[1]);
  uint32_t address = 0;
  if (!qel::zq::ParseDottedIpv4(argv[2], address))
    return 2;
  qel::relay::testing::RelayStandIn* relay =
      qel::relay::testing::RelayStandIn::Start(address, static_cast<uint16_t>(std::atoi(argv[3])));
  if (relay == nullptr)
    return 3;
  qel::zq::testing::LobbyStandIn& lobby =
      qel::zq::testing::LobbyStandIn::Start(address, static_cast<uint16_t>(std::atoi(argv[4])));
  if (lobby.Port() == 0)
    return 4;
  Say("ready udp=" + std::to_string(relay->Port()) + " http=" + std::to_string(lobby.Port()));
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream words(line);
    std::string command, value;
    words >> command >> value;
    if (command == "counts") {
      Say("counts " + relay->Counts());
    } else if (command == "welcome") {
      relay->withhold_welcome = value == "off";
      Say("ok");
    } else if (command == "peers") {
      relay->withhold_peer_info = value == "off";
      Say("ok");
    } else if (command == "drop") {
      relay->drop_relay_every = static_cast<uint32_t>(std::atoi(value.c_str()));
      Say("ok");
    } else if (command == "player") {
      std::string answer;
      std::getline(words, answer);
      lobby.SetPlayer(value, answer.empty() ? answer : answer.substr(1));
      Say("ok");
    } else if (command == "quit") {
      break;
    } else {
      Say("unknown");
    }
  }
  // Threads serve until the process ends; nothing is torn down under them.
  std::_Exit(0);
}
