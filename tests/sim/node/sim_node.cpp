// One copy of the port's simulation settings agreement with the real presence service bound on
// the loopback address it is given: the game's engine loop runs the world tick and GEngine->Tick
// on commands read from its standard input, one line each, answered with one line on its
// standard output. A host also runs the emulated services on its address and hosts a game on
// them as the game would.
//
//   sim_node <folder> <address> <name> <friends> <port> <host 0|1> <fps_unlock 0|1>
//   commands: session | leave | frames N F (N engine-loop frames at lockstep frame F) | state |
//             log | quit
#include <rex/cvar.h>
#include <tarnrecomp_pch.h>
#include <title/fixtures.h>
#include <title/game_players.h>
#include <title/game_view.h>
#include <title/ue3_world.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>

#include "coop/presence_state.h"
#include "coop/session_messages.h"
#include "guest/guest_memory.h"
#include "guest/ue3_objects.h"
#include "online/lan_servers.h"
#include "online/matchmaking_service.h"
#include "online/service_framing.h"
#include "online/sockets.h"
#include "online/zq_fields.h"
#include "sim/decouple.h"
#include "sim/sim_settings.h"
#include "sim/world_tick.h"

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

constexpr uint32_t kLockstepObject = 0x837BD7CCu;

}  // namespace

int main(int argc, char** argv) {
  if (argc != 8)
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
  rex::cvar::SetFlagByName("qel_fps_unlock", std::string(argv[7]) == "1" ? "true" : "false");

  // The game as the engine loop sees it: the engine with its table and viewport, a world, a
  // local player, the lockstep object.
  title::fixtures::GuestEnv env;
  if (!env.ok())
    return 3;
  title::fixtures::Ue3World world(env);
  title::fixtures::GamePlayers players(env, world);
  title::fixtures::GameView view(env);
  if (!world.ok() || !players.ok() || !view.ok())
    return 3;
  const uint32_t engine = env.Read32(qel::ue3::kEngine);
  const uint32_t table = env.Alloc(0x200);
  env.Write32(engine, table);
  env.Write32(table + qel::decouple::kEngineTickSlot, qel::decouple::kEngineTickFunction);
  env.Write32(engine + qel::decouple::kEngineViewport, view.viewport());
  env.Write32(qel::decouple::kWorld, env.Alloc(0x100));
  players.AddLocalPlayer(0);
  const uint32_t lockstep = env.Alloc(0x200);
  env.Write32(kLockstepObject, lockstep);

  if (std::string(argv[6]) == "1") {
    if (!HostAGame(address, name))
      return 4;
    rex::cvar::SetFlagByName("net_title_server_ip", address);
  }
  qel::invite::StartPresence();
  Say("ready");
  PPCContext& ctx = env.context();
  uint8_t* base = env.base();
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream words(line);
    std::string command;
    words >> command;
    if (command == "session") {
      players.StartNetworkGame(2, 0, 1);
      Say("ok");
    } else if (command == "leave") {
      players.EndNetworkGame();
      Say("ok");
    } else if (command == "frames") {
      int count = 0;
      uint32_t frame = 0;
      words >> count >> frame;
      env.Write32(lockstep + 0x60, frame);
      for (int i = 0; i < count; ++i) {
        qel::guest::WriteDouble(base, qel::pacing::kFrameDelta, 1.0 / 60);
        ctx.r4.u64 = qel::pacing::kFrameDelta;
        sub_82C9C510(ctx, base);
        ctx.f1.f64 = qel::guest::ReadDouble(base, qel::pacing::kFrameDelta);
        ctx.r3.u64 = engine;
        sub_829B3D48(ctx, base);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
      Say("ok");
    } else if (command == "state") {
      const qel::decouple::SimSettings effective = qel::decouple::EffectiveSimSettings();
      Say("stepping=" + std::to_string(qel::decouple::IsStepping() ? 1 : 0) + " effective=" +
          std::to_string(effective.decouple ? 1 : 0) + "," + std::to_string(effective.hz) +
          " hosting=" + std::to_string(qel::invite::IsHosting() ? 1 : 0));
    } else if (command == "log") {
      std::string text;
      if (std::FILE* file = std::fopen("decouple.log", "rb")) {
        char chunk[512];
        size_t got = 0;
        while ((got = std::fread(chunk, 1, sizeof(chunk), file)) > 0)
          text.append(chunk, got);
        std::fclose(file);
      }
      std::string shown;
      for (char c : text)
        shown += c == '\n' ? std::string("<LF>") : std::string(1, c);
      Say("log " + shown);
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
