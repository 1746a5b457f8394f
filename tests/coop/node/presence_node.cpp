// One copy of the port's presence service for the tests in which several copies meet: it binds
// the real service on the loopback address it is given and answers commands on its standard
// input, one line each, with one line on its standard output. A host also runs the emulated
// services on its address and hosts a game on them as the game would.
//
//   presence_node <folder> <address> <name> <friends> <port> <host 0|1>
//   commands: state | invite | accept | session | skip N | teleport N | rs TYPE N |
//             raw ADDRESS TYPE key=value... | services ADDRESS | recent |
//             masks FOLDER (the mask locker on a free port: "locker PORT") | drop PERCENT (of
//             every datagram sent) | cut N (no "MDAT" after N more: "event cut") |
//             forget (the pictures served so far) | clock SECONDS (the presence clock ahead) |
//             quit
#include <rex/cvar.h>
#include <rex/kernel_state.h>
#include <title/fixtures.h>
#include <winsock2.h>
#include <ws2tcpip.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "coop/coop_neighbours.h"
#include "coop/invite_settings.h"
#include "coop/invites.h"
#include "coop/mask_exchange.h"
#include "coop/node/game_host.h"
#include "coop/presence_datagram.h"
#include "coop/presence_seam.h"
#include "coop/presence_state.h"
#include "coop/recent_players.h"
#include "coop/session_messages.h"
#include "online/lan_servers.h"
#include "online/mask_locker.h"
#include "online/mask_locker_seam.h"
#include "online/mask_neighbours.h"
#include "online/matchmaking_service.h"
#include "online/service_framing.h"
#include "online/sockets.h"
#include "online/zq_fields.h"

namespace {

using qel::invite::PeerEnd;

std::mutex output_mutex;

void Say(const std::string& line) {
  std::lock_guard lock(output_mutex);
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

using qel::test::HostAGame;

int notifications = 0;

// The send of the presence service, through its socket, losing what the test asks it to.
std::atomic<int> drop_percent{0};
std::atomic<int> mdat_left{-1};  // -1: no cut
std::atomic<int64_t> clock_offset{0};
std::mutex random_mutex;
uint32_t random_state = 12345;

bool Lose() {
  const int percent = drop_percent.load();
  if (percent <= 0)
    return false;
  std::lock_guard lock(random_mutex);
  random_state = random_state * 1103515245u + 12345u;
  return static_cast<int>((random_state >> 16) % 100) < percent;
}

void SendThroughSocket(PeerEnd to, const std::string& datagram) {
  if (datagram.compare(0, 11, "QELI1 MDAT\n") == 0 && mdat_left.load() >= 0) {
    if (mdat_left.load() == 0)
      return;
    if (mdat_left.fetch_sub(1) == 1)
      Say("event cut");
  }
  if (Lose())
    return;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = to.address;
  address.sin_port = htons(to.port);
  sendto(qel::invite::Presence().socket.load(), datagram.data(), static_cast<int>(datagram.size()),
         0, reinterpret_cast<const sockaddr*>(&address), static_cast<int>(sizeof(address)));
}

int64_t SteadyClock() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
             .count() +
         clock_offset.load();
}

std::string State() {
  if (rex::system::KernelState* kernel = rex::system::kernel_state()) {
    for (const rex::system::Notification& n : kernel->TakeNotifications())
      notifications += n.id == 0x02000002u ? 1 : 0;
  }
  std::ostringstream line;
  qel::invite::PresenceState& state = qel::invite::Presence();
  {
    std::lock_guard lock(state.mutex);
    line << "peers=" << state.peers.size() << " pending=" << state.incoming_invites.size();
    for (const auto& invite : state.outgoing_invites)
      line << " out:" << invite.name << "=" << invite.state;
    line << " accepted=" << (state.has_accepted_invite ? 1 : 0);
  }
  qel::invite::HostedGame own;
  line << " own=" << (qel::invite::FindOwnGame(own) ? own.gameId : 0u);
  line << " server=" << rex::cvar::GetFlagByName("net_title_server_ip")
       << " coop_host=" << rex::cvar::GetFlagByName("qel_coop_host")
       << " notified=" << notifications << " ping=" << qel::invite::PartnerPingMs();
  return line.str();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 7)
    return 2;
  std::filesystem::current_path(argv[1]);
  const std::string address = argv[2];
  const std::string name = argv[3];
  rex::cvar::SetFlagByName("log_to_files", "true");
  rex::cvar::SetFlagByName("net_gamertag", name);
  rex::cvar::SetFlagByName("net_bind_ip", address);
  rex::cvar::SetFlagByName("net_title_server_ip", "");
  rex::cvar::SetFlagByName("qel_friends", argv[4]);
  rex::cvar::SetFlagByName("qel_invite_port", argv[5]);
  title::fixtures::GuestEnv env;
  if (!env.ok() || !env.MapImage())
    return 3;
  qel::invite::CoopNeighbours neighbours;
  neighbours.queue_teleport = [](uint32_t frame, const std::string& to, const std::string&) {
    Say("event teleport " + std::to_string(frame) + " " + to);
  };
  neighbours.on_resync_message = [](const std::string& kind, uint32_t frame, const std::string&,
                                    const std::string&) {
    Say("event resync " + kind + " " + std::to_string(frame));
  };
  neighbours.on_partner_skipped = [](uint32_t frame) {
    Say("event skip " + std::to_string(frame));
  };
  qel::invite::SetCoopNeighbours(neighbours);
  qel::invite::seam::Environment environment;
  environment.send = SendThroughSocket;
  environment.steady_now = SteadyClock;
  qel::invite::seam::SetEnvironment(environment);
  qel::masks::MaskNeighbours masks;
  masks.request_mask_list = qel::invite::RequestMaskList;
  masks.request_mask_data = qel::invite::RequestMaskData;
  qel::masks::SetMaskNeighbours(masks);
  if (std::string(argv[6]) == "1") {
    if (!HostAGame(address, name))
      return 4;
    rex::cvar::SetFlagByName("net_title_server_ip", address);
  }
  qel::invite::StartPresence();
  Say("ready");
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream words(line);
    std::string command;
    words >> command;
    uint32_t frame = 0;
    if (command == "state") {
      Say(State());
    } else if (command == "invite") {
      qel::invite::InviteAll();
      Say("ok");
    } else if (command == "accept") {
      qel::invite::AcceptLatestInvite();
      Say("ok");
    } else if (command == "session") {
      // The game's session object and its list of two players.
      const uint32_t session = env.Alloc(0x2000);
      const uint32_t list = env.Alloc(0x10);
      env.Write32(list + 4, 2);
      env.Write32(session + 0x1710, list);
      env.Write32(0x837BD7E0u, session);
      Say("ok");
    } else if (command == "skip" && words >> frame) {
      qel::invite::SendSkip(frame);
      Say("ok");
    } else if (command == "teleport" && words >> frame) {
      qel::invite::SendTeleport(frame, "hero", "buddy");
      Say("ok");
    } else if (command == "rs") {
      std::string type;
      words >> type >> frame;
      qel::invite::SendSessionMessage(type, frame, "a", "b");
      Say("ok");
    } else if (command == "raw") {
      std::string to;
      std::string type;
      words >> to >> type;
      qel::invite::KeyValueList pairs;
      std::string pair;
      while (words >> pair) {
        size_t equals = pair.find('=');
        pairs.emplace_back(pair.substr(0, equals), pair.substr(equals + 1));
      }
      PeerEnd end;
      if (qel::invite::ParseDottedEnd(to, end))
        qel::invite::SendPresenceDatagram(end, qel::invite::BuildPresenceDatagram(type, pairs));
      Say("ok");
    } else if (command == "services") {
      // As after an acceptance: the services host, and the loop's question to it about this
      // player's game.
      std::string to;
      words >> to;
      PeerEnd end;
      if (qel::invite::ParseDottedEnd(to, end)) {
        rex::cvar::SetFlagByName("net_title_server_ip", to.substr(0, to.find(':')));
        qel::invite::PresenceState& state = qel::invite::Presence();
        std::lock_guard lock(state.mutex);
        state.game_query_end = end;
      }
      Say("ok");
    } else if (command == "recent") {
      std::string bytes;
      std::FILE* file = std::fopen("recent_players.txt", "rb");
      if (file != nullptr) {
        char chunk[512];
        size_t got = 0;
        while ((got = std::fread(chunk, 1, sizeof(chunk), file)) > 0)
          bytes.append(chunk, got);
        std::fclose(file);
      }
      std::string shown;
      for (char c : bytes)
        shown += c == '\t'   ? std::string("<TAB>")
                 : c == '\r' ? std::string("<CR>")
                 : c == '\n' ? std::string("<LF>")
                             : std::string(1, c);
      Say("recent " + shown);
    } else if (command == "masks") {
      std::string folder;
      words >> folder;
      qel::masks::seam::LockerOptions options;
      options.port = 0;
      qel::masks::seam::SetLockerOptions(options);
      qel::masks::StartMaskLocker(folder, std::filesystem::current_path() / "utility");
      Say("locker " + std::to_string(qel::masks::MaskLockerPort()));
    } else if (command == "drop" && words >> frame) {
      drop_percent = static_cast<int>(frame);
      Say("ok");
    } else if (int left = 0; command == "cut" && words >> left) {
      mdat_left = left;
      Say("ok");
    } else if (command == "forget") {
      qel::invite::ServedMaskCache& served = qel::invite::ServedMasks();
      std::lock_guard lock(served.mutex);
      served.entries.clear();
      Say("ok");
    } else if (command == "clock" && words >> frame) {
      clock_offset += static_cast<int64_t>(frame) * 1000000000;
      Say("ok");
    } else if (command == "quit") {
      break;
    } else {
      Say("unknown");
    }
  }
  std::fflush(stdout);
  // The presence thread runs until the process ends; nothing is torn down under it.
  std::_Exit(0);
}
