// One copy of the port in the online mode "ferrowind", for the tests in which copies meet
// through the Ferrowind server: the real online start-up (tunnel ports, the relay client and its
// sign-in), the presence service on the relay's loopback addresses, and a UDP echo in place of
// the game on its port 1000. Commands on its standard input, one line each, one line of answer:
//
//   relay_node <folder> <name> <server> <invite port>
//   state | request ADDRESS | echo | send ADDRESS BYTES | log TEXT | dump | keyfree | direct 0|1 |
//   host | invite | accept | quit
#include <rex/cvar.h>
#include <title/fixtures.h>
#include <winsock2.h>
#include <ws2tcpip.h>

#include <mstcpip.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>

#include "coop/coop_neighbours.h"
#include "coop/invites.h"
#include "coop/node/enter_netns.h"
#include "coop/node/game_host.h"
#include "coop/presence_state.h"
#include "coop/relay_client.h"
#include "online/online_mode.h"
#include "online/relay_link.h"
#include "online/sockets.h"

namespace {

// Answers start with "> ", apart from whatever the runtime writes to the same streams.
void Say(const std::string& line) {
  std::fputs(("> " + line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

uint32_t BindAddress() {
  return qel::test::Ip(rex::cvar::GetFlagByName("net_bind_ip"));
}

std::string ReadText(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

std::string State() {
  std::ostringstream line;
  line << "va=" << qel::zq::DottedIpv4(qel::relay::WaitRelaySignIn(0))
       << " relay=" << qel::relay::PeerAddresses().size();
  qel::invite::PresenceState& state = qel::invite::Presence();
  std::lock_guard lock(state.mutex);
  line << " presence=" << state.peers.size() << " pending=" << state.incoming_invites.size();
  for (const auto& [end, peer] : state.peers)
    line << " peer:" << peer.name << "@" << qel::zq::DottedIpv4(end.address);
  for (const auto& invite : state.outgoing_invites)
    line << " out:" << invite.name << "=" << invite.state;
  line << " accepted=" << (state.has_accepted_invite ? 1 : 0);
  return line.str();
}

// The game's port: every datagram goes back to its sender unchanged.
void StartEcho() {
  int error = 0;
  qel::zq::UniqueSocket s = qel::zq::OpenUdpSocket(BindAddress(), 1000, false, error);
  if (!s.Valid()) {
    Say("no echo (error " + std::to_string(error) + ")");
    return;
  }
  std::thread([s = std::move(s)] {
    std::vector<char> buffer(65536);
    for (;;) {
      sockaddr_in from{};
      int length = static_cast<int>(sizeof(from));
      int got = recvfrom(s.Get(), buffer.data(), static_cast<int>(buffer.size()), 0,
                         reinterpret_cast<sockaddr*>(&from), &length);
      if (got < 0)
        continue;
      sendto(s.Get(), buffer.data(), got, 0, reinterpret_cast<const sockaddr*>(&from), length);
    }
  }).detach();
  Say("ok");
}

// A payload of the size to the address's port 1000, and whether it comes back unchanged.
std::string SendAndWait(const std::string& to, size_t size) {
  int error = 0;
  qel::zq::UniqueSocket s = qel::zq::OpenUdpSocket(BindAddress(), 0, false, error);
  // A datagram that met no socket yet must not end the next wait at once.
  BOOL report_resets = FALSE;
  DWORD returned = 0;
  WSAIoctl(s.Get(), SIO_UDP_CONNRESET, &report_resets, sizeof(report_resets), nullptr, 0, &returned,
           nullptr, nullptr);
  DWORD wait_ms = 500;
  setsockopt(s.Get(), SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&wait_ms),
             static_cast<int>(sizeof(wait_ms)));
  std::string payload(size, '\0');
  for (size_t n = 0; n < size; ++n)
    payload[n] = static_cast<char>(n * 7 + size);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = qel::test::Ip(to);
  address.sin_port = htons(1000);
  std::vector<char> buffer(65536);
  // A few tries: the first datagrams may meet a way that is just changing.
  for (int attempt = 0; attempt < 10; ++attempt) {
    sendto(s.Get(), payload.data(), static_cast<int>(payload.size()), 0,
           reinterpret_cast<const sockaddr*>(&address), static_cast<int>(sizeof(address)));
    sockaddr_in from{};
    int length = static_cast<int>(sizeof(from));
    int got = recvfrom(s.Get(), buffer.data(), static_cast<int>(buffer.size()), 0,
                       reinterpret_cast<sockaddr*>(&from), &length);
    if (got < 0)
      continue;
    if (from.sin_addr.s_addr != address.sin_addr.s_addr)
      return "from another address";
    return std::string(buffer.data(), static_cast<size_t>(got)) == payload
               ? "echoed " + std::to_string(size)
               : "changed";
  }
  return "lost";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5)
    return 2;
  if (!qel::test::EnterNetworkNamespace())
    return 5;
  std::filesystem::current_path(argv[1]);
  const std::string name = argv[2];
  rex::cvar::SetFlagByName("log_to_files", "true");
  rex::cvar::SetFlagByName("net_gamertag", name);
  rex::cvar::SetFlagByName("qel_net_mode", "ferrowind");
  rex::cvar::SetFlagByName("qel_ferrowind_server", argv[3]);
  rex::cvar::SetFlagByName("qel_invite_port", argv[4]);
  title::fixtures::GuestEnv env;
  if (!env.ok() || !env.MapImage())
    return 3;
  // As the app's module set-up does it.
  qel::zq::RelayLink relay;
  relay.start_relay = qel::relay::StartRelay;
  relay.wait_relay_sign_in = [](uint32_t timeout_ms) {
    return qel::relay::WaitRelaySignIn(static_cast<int>(timeout_ms));
  };
  relay.player_key_hex = qel::relay::PlayerKeyHex;
  qel::zq::SetRelayLink(relay);
  const auto start = std::chrono::steady_clock::now();
  qel::zq::StartOnlineServices();
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - start);
  qel::invite::SetCoopNeighbours(qel::invite::CoopNeighbours{});
  qel::invite::StartPresence();
  Say("ready va=" + qel::zq::DottedIpv4(qel::relay::WaitRelaySignIn(0)) +
      " ms=" + std::to_string(took.count()));
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream words(line);
    std::string command, value;
    words >> command >> value;
    if (command == "state") {
      Say(State());
    } else if (command == "request") {
      qel::relay::RequestPeer(qel::test::Ip(value));
      Say("ok");
    } else if (command == "echo") {
      StartEcho();
    } else if (command == "send") {
      size_t size = 0;
      words >> size;
      Say(SendAndWait(value, size));
    } else if (command == "log") {
      std::string rest;
      std::getline(words, rest);
      Say(ReadText("ferrowind.log").find(value + rest) != std::string::npos ? "yes" : "no");
    } else if (command == "dump") {
      std::string text = ReadText("ferrowind.log");
      for (char& c : text)
        c = c == '\n' ? '|' : c;
      Say(text);
    } else if (command == "keyfree") {
      const std::string key = qel::relay::PlayerKeyHex();
      bool free = !key.empty();
      for (const auto& entry : std::filesystem::directory_iterator(".")) {
        if (entry.is_regular_file() &&
            ReadText(entry.path().string()).find(key) != std::string::npos)
          free = false;
      }
      Say(free ? "yes" : "no");
    } else if (command == "direct") {
      FLAGS_qel_ferrowind_direct_storage_().Store(value == "1");
      Say("ok");
    } else if (command == "host") {
      Say(qel::test::HostAGame(rex::cvar::GetFlagByName("net_bind_ip"), name) ? "ok" : "failed");
    } else if (command == "invite") {
      qel::invite::InviteAll();
      Say("ok");
    } else if (command == "accept") {
      qel::invite::AcceptLatestInvite();
      Say("ok");
    } else if (command == "quit") {
      break;
    } else {
      Say("unknown");
    }
  }
  // The relay and presence threads run until the process ends; nothing is torn down under them.
  std::_Exit(0);
}
