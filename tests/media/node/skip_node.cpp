// One copy of the game's movie skip for the test in which two copies meet: the real presence
// service bound on the loopback address it is given, the cutscene skip as the program has it
// (its SKIP handler filled as the app fills it), and a movie player in guest memory. A host also
// runs the emulated services on its address and hosts a game on them as the game would. Commands
// on standard input, one line each, with one line on standard output:
//
//   skip_node <folder> <address> <name> <friends> <port> <host 0|1>
//   commands: state | invite | accept | session FRAME | movie | frame N | key | log |
//             raw ADDRESS TYPE key=value... | quit
#include <rex/cvar.h>
#include <tarnrecomp_pch.h>
#include <title/fixtures.h>
#include <title/game_players.h>
#include <title/media_objects.h>
#include <title/ue3_world.h>
#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "coop/coop_neighbours.h"
#include "coop/invite_settings.h"
#include "coop/invites.h"
#include "coop/presence_datagram.h"
#include "coop/presence_state.h"
#include "media/cutscene_skip.h"
#include "online/lan_servers.h"
#include "online/matchmaking_service.h"
#include "online/service_framing.h"
#include "online/sockets.h"
#include "online/zq_fields.h"

namespace {

void Say(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

uint32_t Ip(const std::string& dotted) {
  uint32_t address = 0;
  qel::zq::ParseDottedIpv4(dotted, address);
  return address;
}

// A client of the emulated services from the host's own address, as the game connects.
class GameClient {
 public:
  bool Connect(uint32_t from, uint32_t to, uint16_t port) {
    socket_ = qel::zq::UniqueSocket(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = from;
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_addr.s_addr = to;
    remote.sin_port = htons(port);
    return socket_.Valid() &&
           bind(socket_.Get(), reinterpret_cast<const sockaddr*>(&local),
                static_cast<int>(sizeof(local))) == 0 &&
           connect(socket_.Get(), reinterpret_cast<const sockaddr*>(&remote),
                   static_cast<int>(sizeof(remote))) == 0;
  }
  qel::zq::ServicePacket Ask(const std::string& tag, const qel::zq::KeyValueList& pairs) {
    qel::zq::SendAll(socket_.Get(), qel::zq::BuildPacket(tag, 0, pairs));
    return Next();
  }
  qel::zq::ServicePacket Next() {
    qel::zq::ServicePacket packet;
    for (;;) {
      uint32_t length = 0;
      if (qel::zq::NextPacket(reader_, packet, length) == qel::zq::FrameStatus::kPacket)
        return packet;
      char chunk[16384];
      int got = recv(socket_.Get(), chunk, static_cast<int>(sizeof(chunk)), 0);
      if (got <= 0)
        return {};
      qel::zq::AppendBytes(reader_, chunk, static_cast<size_t>(got));
    }
  }

 private:
  qel::zq::UniqueSocket socket_;
  qel::zq::FrameReader reader_;
};

GameClient login_client;
GameClient game_client;

bool HostAGame(const std::string& address, const std::string& name) {
  qel::zq::LanServerConfig config;
  config.bindAddress = Ip(address);
  config.loginPort = config.matchmakingPort = config.messengerPort = config.discoveryPort = 0;
  qel::zq::LanServerPorts ports;
  if (!qel::zq::StartLanServers(config, false, &ports))
    return false;
  if (!login_client.Connect(Ip(address), Ip(address), ports.login))
    return false;
  qel::zq::ServicePacket login =
      login_client.Ask("acct", {{"TXN", "NuXBL360Login"}, {"gamertag", name}, {"xuid", "4242"}});
  const std::string key = qel::zq::FieldValue(login.payload, "lkey", "");
  if (!game_client.Connect(Ip(address), Ip(address), ports.matchmaking))
    return false;
  game_client.Ask("USER", {{"TID", "1"}, {"LKEY", key}, {"NAME", name}});
  game_client.Ask("CGAM", {{"TID", "2"}, {"XB360SESS", "81985529216486895"}, {"MAX-PLAYERS", "2"}});
  game_client.Ask("EGAM",
                  {{"TID", "4"}, {"R-XNADDR", qel::zq::Base64Encode(std::string(36, '\x05'))}});
  qel::zq::ServicePacket own_ask = game_client.Next();
  game_client.Ask("EGRS", {{"TID", "4"}, {"PID", qel::zq::FieldValue(own_ask.payload, "PID", "")}});
  qel::zq::HostedGame game;
  return qel::zq::FindHostedGame(name, game);
}

std::string State() {
  std::ostringstream line;
  qel::invite::PresenceState& state = qel::invite::Presence();
  std::lock_guard lock(state.mutex);
  line << "peers=" << state.peers.size() << " pending=" << state.incoming_invites.size();
  for (const auto& invite : state.outgoing_invites)
    line << " out:" << invite.name << "=" << invite.state;
  line << " accepted=" << (state.has_accepted_invite ? 1 : 0);
  return line.str();
}

// The lines of "cutscene_skip.log", joined by " | ".
std::string SkipLog() {
  std::ifstream in("cutscene_skip.log");
  std::string all;
  for (std::string line; std::getline(in, line);)
    all += (all.empty() ? "" : " | ") + line;
  return all;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 7)
    return 2;
  std::filesystem::current_path(argv[1]);
  const std::string address = argv[2];
  const std::string name = argv[3];
  rex::cvar::SetFlagByName("net_gamertag", name);
  rex::cvar::SetFlagByName("net_bind_ip", address);
  rex::cvar::SetFlagByName("net_title_server_ip", "");
  rex::cvar::SetFlagByName("qel_friends", argv[4]);
  rex::cvar::SetFlagByName("qel_invite_port", argv[5]);
  rex::cvar::SetFlagByName("qel_skip_startup_movies", "false");
  title::fixtures::GuestEnv env;
  if (!env.ok())
    return 3;
  title::fixtures::Ue3World world(env);
  title::fixtures::GamePlayers players(env, world);
  title::fixtures::MediaObjects media(env, world, players);
  if (!media.ok())
    return 3;
  // As the app fills it.
  qel::invite::CoopNeighbours neighbours;
  neighbours.on_partner_skipped = qel::skip::OnPartnerSkipped;
  qel::invite::SetCoopNeighbours(neighbours);
  if (std::string(argv[6]) == "1") {
    if (!HostAGame(address, name))
      return 4;
    rex::cvar::SetFlagByName("net_title_server_ip", address);
  }
  qel::invite::StartPresence();
  Say("ready");
  title::fixtures::MediaObjects::Movie movie;
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream words(line);
    std::string command;
    words >> command;
    uint32_t number = 0;
    if (command == "state") {
      Say(State());
    } else if (command == "invite") {
      qel::invite::InviteAll();
      Say("ok");
    } else if (command == "accept") {
      qel::invite::AcceptLatestInvite();
      Say("ok");
    } else if (command == "session" && words >> number) {
      players.StartNetworkGame(2, 0, 1);
      players.SetLockstepFrame(number);
      Say("ok");
    } else if (command == "movie") {
      // A startup movie: its key rule needs no controller.
      movie = media.AddMoviePlayer(900, false, 0, 1);
      Say("ok");
    } else if (command == "frame" && words >> number) {
      const uint32_t count = media.FrameCount(movie);
      media.SetFrame(movie, number);
      env.context().r3.u64 = movie.player;
      sub_82BF3EA8(env.context(), env.base());
      Say(media.FrameCount(movie) != count ? "ended" : "playing");
    } else if (command == "key") {
      qel::skip::RequestSkip();
      Say("ok");
    } else if (command == "log") {
      Say("log " + SkipLog());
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
      qel::invite::PeerEnd end;
      if (qel::invite::ParseDottedEnd(to, end))
        qel::invite::SendPresenceDatagram(end, qel::invite::BuildPresenceDatagram(type, pairs));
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
