// One machine of an online co-op game's lockstep for the two-process tests: the lockstep world
// of the fixture kit (the engine, the network game, the lockstep object, two players'
// controllers and characters with their reflected fields), recording fakes of the game's actor
// move (which moves the pawn it is given, or refuses the spots it is told to) and network pump,
// the game's lockstep step as a fake that runs the checksum loop over both controllers, and the
// real presence service on the loopback address it is given. Commands come on its standard
// input, one line each, answered with one line on its standard output. A host also runs the
// emulated services on its address and hosts a game on them as the game would.
//
// The tests step far faster than the game's frames pass, so the session messages of a step are
// counted on both ends: "step" answers "ok" and, for every kind and frame the step sent, the
// number sent so far ("ok RSS/765/3"); "await" waits until as many have been taken here, as
// a network that keeps up with the frames would have delivered them.
//
//   lockstep_node <folder> <address> <name> <friends> <port> <host|partner|other>
//   commands: session | await_partner ADDRESS | step F | await KIND F COUNT | desync K |
//             script TEXT | refuse N | pawn I | state | log FILE | inject | peer_state ADDRESS |
//             quit
#include <rex/cvar.h>
#include <tarnrecomp_pch.h>
#include <title/fixtures.h>
#include <title/game_players.h>
#include <title/lockstep_world.h>
#include <title/recorded_calls.h>
#include <title/scripting.h>
#include <title/ue3_world.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "coop/coop_neighbours.h"
#include "coop/presence_state.h"
#include "coop/session_messages.h"
#include "guest/guest_memory.h"
#include "input/input_script.h"
#include "input/pad_neighbours.h"
#include "online/lan_servers.h"
#include "online/matchmaking_service.h"
#include "online/service_framing.h"
#include "online/sockets.h"
#include "online/zq_fields.h"
#include "sim/desync_correction.h"
#include "sim/lockstep_hook.h"
#include "sim/lockstep_seam.h"
#include "sim/resync_shared.h"
#include "sim/teleport.h"

extern "C" void sub_823F8A50(PPCContext& ctx, uint8_t* base);
extern "C" void sub_82A01888(PPCContext& ctx, uint8_t* base);

namespace {

using Clock = std::chrono::steady_clock;
using title::fixtures::LockstepWorld;

constexpr uint32_t kActorMove = 0x829F8AF0u;
constexpr uint32_t kNetworkPump = 0x82C992F8u;
constexpr uint32_t kStep = 0x82A01888u;
constexpr uint32_t kChecksumTest = 0x823F8A50u;
constexpr auto kPatience = std::chrono::seconds(20);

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

std::string ReadText(const std::string& path) {
  std::string text;
  if (std::FILE* file = std::fopen(path.c_str(), "rb")) {
    char chunk[4096];
    size_t got = 0;
    while ((got = std::fread(chunk, 1, sizeof(chunk), file)) > 0)
      text.append(chunk, got);
    std::fclose(file);
  }
  std::string shown;
  for (char c : text)
    shown += c == '\n' ? std::string("<LF>") : std::string(1, c);
  return shown;
}

bool Until(const std::function<bool()>& check) {
  const auto until = Clock::now() + kPatience;
  while (Clock::now() < until) {
    if (check())
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

// The session messages and teleports by kind and frame: sent from here (and those of the
// current step), and taken here (only what the presence service accepted from the partner).
using MessageKey = std::pair<std::string, uint32_t>;
std::mutex messages_mutex;
std::map<MessageKey, int> sent;
std::set<MessageKey> sent_in_step;
std::map<MessageKey, int> taken;

void CountSent(const std::string& kind, uint32_t frame) {
  std::lock_guard lock(messages_mutex);
  ++sent[{kind, frame}];
  sent_in_step.insert({kind, frame});
}

void CountTaken(const std::string& kind, uint32_t frame) {
  std::lock_guard lock(messages_mutex);
  ++taken[{kind, frame}];
}

void SendSessionMessage(const std::string& type, uint32_t frame, const std::string& a,
                        const std::string& b) {
  CountSent(type, frame);
  qel::invite::SendSessionMessage(type, frame, a, b);
}

void SendTeleport(uint32_t frame, const std::string& to, const std::string& move) {
  CountSent("TELEPORT", frame);
  qel::invite::SendTeleport(frame, to, move);
}

void TakeResyncMessage(const std::string& kind, uint32_t frame, const std::string& a,
                       const std::string& b) {
  qel::resync::OnResyncMessage(kind, frame, a, b);
  CountTaken(kind, frame);
}

void TakeTeleport(uint32_t frame, const std::string& to, const std::string& move) {
  qel::teleport::QueueTeleport(frame, to, move);
  CountTaken("TELEPORT", frame);
}

// " KIND/F/COUNT" for every kind and frame sent since the last call.
std::string SentInStep() {
  std::lock_guard lock(messages_mutex);
  std::string text;
  for (const MessageKey& key : sent_in_step)
    text += " " + key.first + "/" + std::to_string(key.second) + "/" + std::to_string(sent[key]);
  sent_in_step.clear();
  return text;
}

int Taken(const std::string& kind, uint32_t frame) {
  std::lock_guard lock(messages_mutex);
  auto it = taken.find({kind, frame});
  return it == taken.end() ? 0 : it->second;
}

std::string Hex(uint32_t value) {
  char text[9];
  std::snprintf(text, sizeof(text), "%08X", value);
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 7)
    return 2;
  std::filesystem::current_path(argv[1]);
  const std::string address = argv[2];
  const std::string name = argv[3];
  const std::string role = argv[6];
  rex::cvar::SetFlagByName("log_to_files", "true");
  rex::cvar::SetFlagByName("net_gamertag", name);
  rex::cvar::SetFlagByName("net_bind_ip", address);
  rex::cvar::SetFlagByName("net_title_server_ip", "");
  rex::cvar::SetFlagByName("qel_friends", argv[4]);
  rex::cvar::SetFlagByName("qel_invite_port", argv[5]);
  rex::cvar::SetFlagByName("qel_coop_checksum_log", "true");

  title::fixtures::GuestEnv env;
  if (!env.ok())
    return 3;
  title::fixtures::Ue3World world(env);
  title::fixtures::GamePlayers players(env, world);
  LockstepWorld lockstep(env, world, players, role == "host" ? 0 : 1);
  if (!lockstep.ok())
    return 3;
  PPCContext& ctx = env.context();
  uint8_t* base = env.base();

  // The game: its actor move puts the pawn where it is asked to (unless told to refuse), its
  // network pump is recorded, its lockstep step runs the checksum loop over both controllers
  // (their checksum words follow their characters' location and rotation) and sets checksum 1.
  title::fixtures::RecordedCalls game{kActorMove, kNetworkPump};
  int refuse = 0;
  game.Do(kActorMove, [&](PPCContext& c, uint8_t* b) {
    if (refuse > 0) {
      --refuse;
      game.Answer(kActorMove, 0);
      return;
    }
    game.Answer(kActorMove, 1);
    lockstep.SetLocation(c.r4.u32, qel::guest::ReadFloat(b, c.r5.u32),
                         qel::guest::ReadFloat(b, c.r5.u32 + 4),
                         qel::guest::ReadFloat(b, c.r5.u32 + 8));
  });
  title::ScriptBody(kChecksumTest, [](PPCContext& c, uint8_t*) { c.r3.u64 = 1; });
  title::ScriptBody(kStep, [&](PPCContext& c, uint8_t* b) {
    uint32_t x = 0;
    for (int i = 0; i < 2; ++i) {
      const uint32_t controller = lockstep.controller(i);
      for (uint32_t w = 0; w < 6; ++w) {
        const uint32_t word =
            qel::guest::Read32(b, lockstep.character(i) + LockstepWorld::kLocation + 4 * w);
        qel::guest::Write32(b, controller + qel::lockstep::kChecksumWords + 4 * w, word);
        x ^= word;
      }
      c.r3.u64 = controller;
      c.lr = qel::lockstep::kChecksumLoopReturn;
      sub_823F8A50(c, b);
    }
    const uint32_t at = lockstep.lockstep() + qel::lockstep::kChecksum1;
    qel::guest::Write16(b, at, static_cast<uint16_t>(qel::guest::Read16(b, at) ^ x));
  });

  // The co-op layer's calls upward and the scripted input's teleport, as the app fills them.
  qel::invite::CoopNeighbours coop;
  coop.queue_teleport = TakeTeleport;
  coop.on_resync_message = TakeResyncMessage;
  qel::invite::SetCoopNeighbours(coop);
  qel::lockstep::seam::SetSenders(SendSessionMessage, SendTeleport);
  qel::input::PadNeighbours pad;
  pad.request_teleport = [] { qel::teleport::RequestTeleport(); };
  qel::input::SetPadNeighbours(pad);

  if (role == "host") {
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
    if (command == "session") {
      lockstep.StartCoop();
      Say("ok");
    } else if (command == "await_partner") {
      std::string partner;
      words >> partner;
      const bool found = Until([&] {
        qel::invite::PresenceState& state = qel::invite::Presence();
        std::lock_guard lock(state.mutex);
        qel::invite::PeerEnd end;
        return qel::invite::SessionPartnerLocked(state, end) && end.address == Ip(partner);
      });
      const bool hosting = qel::invite::IsHosting();
      Say(std::string(found ? "ok" : "timeout") + " hosting=" + (hosting ? "1" : "0"));
    } else if (command == "step") {
      uint32_t frame = 0;
      words >> frame;
      lockstep.SetFrame(frame);
      // The game's checksum 1 before its step: the frame's own value.
      qel::guest::Write16(base, lockstep.lockstep() + qel::lockstep::kChecksum1,
                          static_cast<uint16_t>(frame));
      sub_82A01888(ctx, base);
      Say("ok" + SentInStep());
    } else if (command == "await") {
      std::string kind;
      uint32_t frame = 0;
      int count = 0;
      words >> kind >> frame >> count;
      Say(Until([&] { return Taken(kind, frame) >= count; }) ? "ok" : "timeout");
    } else if (command == "desync") {
      std::string kind;
      words >> kind;
      if (std::FILE* file = std::fopen("desync.txt", "wb")) {
        std::fputs(kind.c_str(), file);
        std::fclose(file);
      }
      Say("ok");
    } else if (command == "script") {
      std::string text;
      std::getline(words, text);
      qel::inputscript::QueueInputScript(text);
      for (int i = 0; i < 10 && qel::inputscript::QueuedEvents() > 0; ++i)
        qel::inputscript::StepScript();
      Say("ok");
    } else if (command == "refuse") {
      words >> refuse;
      Say("ok");
    } else if (command == "pawn") {
      int i = 0;
      words >> i;
      const uint32_t at = lockstep.character(i & 1) + LockstepWorld::kLocation;
      Say(Hex(env.Read32(at)) + " " + Hex(env.Read32(at + 4)) + " " + Hex(env.Read32(at + 8)));
    } else if (command == "state") {
      size_t excluded = 0;
      bool late = false;
      uint32_t gathering = 0;
      size_t gathered = 0;
      {
        qel::resync::ResyncState& state = qel::resync::SharedResyncState();
        std::lock_guard lock(state.mutex);
        excluded = state.excluded.size();
        late = state.late;
        gathering = state.gathering_frame;
        gathered = state.gathered_packets.size();
      }
      size_t late_digests = 0;
      for (uint32_t f : qel::lockstep::seam::PartnerDigestFrames())
        late_digests += f >= 1000;
      Say("correction=" + std::to_string(qel::lockstep::seam::CorrectionFrame()) +
          " teleports=" + std::to_string(qel::teleport::QueuedTeleports()) +
          " moves=" + std::to_string(game.CallsOf(kActorMove).size()) +
          " excluded=" + std::to_string(excluded) + " digests=" + std::to_string(late_digests) +
          " late=" + (late ? "1" : "0") + " gathering=" + std::to_string(gathering) + "/" +
          std::to_string(gathered));
    } else if (command == "log") {
      std::string file;
      words >> file;
      Say("log " + ReadText(file));
    } else if (command == "inject") {
      // Everything a session partner or a host could send, from a copy that is neither: once
      // both players in a game are known here.
      const bool known = Until([&] {
        qel::invite::PresenceState& state = qel::invite::Presence();
        std::lock_guard lock(state.mutex);
        int playing = 0;
        for (const auto& [end, peer] : state.peers)
          playing += peer.state == "game";
        return playing >= 2;
      });
      for (int i = 0; i < 3; ++i)
        qel::invite::SendSessionMessage("RSS", 1000, "", "");
      qel::invite::SendSessionMessage("RSB", 1000, "0/1", "00112233445566778899aabb");
      qel::invite::SendSessionMessage("RSX", 1000, "QELCharacter_0,QELCharacter_1", "");
      qel::invite::SendSessionMessage("RSN", 1000, "", "");
      qel::invite::SendSessionMessage("RSD", 1020, "1", "");
      qel::invite::SendTeleport(1010, "QELCharacter_1", "QELCharacter_0");
      // Then this copy joins a game of its own, which the others see in its next announcement.
      lockstep.StartCoop();
      Say(known ? "ok" : "timeout");
    } else if (command == "peer_state") {
      std::string peer_address;
      words >> peer_address;
      const bool seen = Until([&] {
        qel::invite::PresenceState& state = qel::invite::Presence();
        std::lock_guard lock(state.mutex);
        for (const auto& [end, peer] : state.peers) {
          if (end.address == Ip(peer_address) && peer.state == "game")
            return true;
        }
        return false;
      });
      Say(seen ? "game" : "timeout");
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
