#include "coop/presence_state.h"

// Winsock before windows.h, as the Windows headers need it; the UDP controls are in mstcpip.h or
// mswsock.h depending on the SDK.
#include <winsock2.h>

#include <mstcpip.h>
#include <mswsock.h>
#include <ws2tcpip.h>

#include <bcrypt.h>
#include <rex/cvar.h>
#include <windows.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>

#include "base/module_log.h"
#include "base/port_taken.h"
#include "base/steady_clock.h"
#include "coop/invite_settings.h"
#include "coop/invites.h"
#include "coop/players_window.h"
#include "coop/presence_loop.h"
#include "coop/presence_seam.h"
#include "coop/relay_client.h"
#include "guest/guest_memory.h"
#include "guest/guest_probe.h"
#include "online/sockets.h"

namespace qel::invite {

namespace {

struct Module {
  std::atomic<bool> started{false};
  seam::Environment environment;
};

Module module;

logs::ModuleLog invite_log{"invite.log"};

}  // namespace

namespace seam {

void SetEnvironment(const Environment& environment) {
  module.environment = environment;
}

void MarkStarted() {
  Presence();
  module.started.store(true);
}

const Environment& CurrentEnvironment() {
  return module.environment;
}

}  // namespace seam

PresenceState& Presence() {
  // Never destroyed: the detached loop thread and other subsystems' threads use it until the
  // process ends.
  static PresenceState& state = *new PresenceState;
  return state;
}

bool PresenceStarted() {
  return module.started.load();
}

bool PresenceRuns() {
  return module.started.load() &&
         (module.environment.send != nullptr || Presence().socket.load() != INVALID_SOCKET);
}

int64_t SteadyNow() {
  if (module.environment.steady_now)
    return module.environment.steady_now();
  return steady::CounterNanoseconds();
}

int64_t CalendarNow() {
  if (module.environment.calendar_now)
    return module.environment.calendar_now();
  return static_cast<int64_t>(std::time(nullptr));
}

uint32_t RandomWord() {
  if (module.environment.random_word)
    return module.environment.random_word();
  uint32_t word = 0;
  if (BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(&word), sizeof(word),
                      BCRYPT_USE_SYSTEM_PREFERRED_RNG) != 0) {
    // No system random source: the counter still differs between two copies started apart.
    LARGE_INTEGER count{};
    QueryPerformanceCounter(&count);
    word = static_cast<uint32_t>(count.QuadPart ^ (count.QuadPart >> 32)) ^
           static_cast<uint32_t>(GetCurrentProcessId() * 2654435761u);
  }
  return word;
}

bool InGameSession() {
  if (module.environment.in_game_session)
    return module.environment.in_game_session();
  const uint8_t* base = guest::RuntimeMemoryBase();
  if (base == nullptr)
    return false;
  // Read on the presence thread while the game runs: every word is probed first.
  const auto read = [base](uint32_t address, uint32_t& out) {
    if (!probe::IsGuestRangeReadable(base, address, 4))
      return false;
    out = guest::ReadShared32(base, address);
    return true;
  };
  uint32_t session = 0;
  uint32_t list = 0;
  uint32_t count = 0;
  return read(0x837BD7E0u, session) && session != 0 && read(session + 0x1710u, list) && list != 0 &&
         read(list + 4u, count) && count > 1;
}

bool IsRelayAddress(uint32_t address) {
  const auto* b = reinterpret_cast<const uint8_t*>(&address);
  return b[0] == 127 && (b[1] >> 6) == 2;
}

bool IsSteamAddress(uint32_t address) {
  const auto* b = reinterpret_cast<const uint8_t*>(&address);
  return b[0] == 127 && (b[1] >> 6) == 1;
}

bool IsPlainLoopback(uint32_t address) {
  const auto* b = reinterpret_cast<const uint8_t*>(&address);
  return b[0] == 127 && !IsRelayAddress(address) && !IsSteamAddress(address);
}

std::string Ipv4Text(uint32_t address) {
  in_addr value{};
  value.s_addr = address;
  char text[22] = {};
  if (inet_ntop(AF_INET, &value, text, sizeof(text)) == nullptr)
    return zq::DottedIpv4(address);
  return text;
}

std::string PlayerName() {
  std::string name = rex::cvar::GetFlagByName("net_gamertag");
  if (name.empty()) {
    char host[256] = {};
    if (gethostname(host, 255) == 0) {
      host[255] = '\0';
      name = host;
    }
  }
  if (name.empty())
    name = "Player";
  if (name.size() > 15)
    name.resize(15);
  return name;
}

namespace {

// "[hh:mm:ss] " before a line and the line feed after it.
constexpr size_t kLinePrefixAndEnd = 12;

// What invite.log has taken: its lines are made by other copies' traffic too, so the log keeps
// to a number of lines a second and a size for the run.
struct InviteLogBounds {
  std::mutex mutex;
  int64_t second_start = 0;
  int32_t lines_this_second = 0;
  uint64_t bytes = 0;
  uint64_t left_out = 0;  // lines not written since the last note about it
  int64_t noted_at = 0;
  bool full = false;
};

InviteLogBounds& LogBounds() {
  static InviteLogBounds& bounds = *new InviteLogBounds;
  return bounds;
}

void WriteInviteLog(bool counted, const char* format, va_list args) {
  InviteLogBounds& bounds = LogBounds();
  std::unique_lock lock(bounds.mutex);
  const int64_t now = SteadyNow();
  if (now - bounds.second_start >= kSecond || now < bounds.second_start) {
    bounds.second_start = now;
    bounds.lines_this_second = 0;
  }
  if (bounds.full || (counted && bounds.lines_this_second >= kInviteLogLinesPerSecond)) {
    ++bounds.left_out;
    // A note once a minute at most, while the size allows.
    if (bounds.full || !BoundLogDue(bounds.noted_at, now))
      return;
    char note[96];
    std::snprintf(note, sizeof(note), "%llu line(s) left out: more than %d lines a second",
                  static_cast<unsigned long long>(bounds.left_out), kInviteLogLinesPerSecond);
    bounds.left_out = 0;
    bounds.bytes += std::strlen(note) + kLinePrefixAndEnd;
    logs::Write(invite_log, "%s", note);
    return;
  }
  char line[kInviteLogLongestLine + 1];
  std::vsnprintf(line, sizeof(line), format, args);
  const size_t length = std::strlen(line);
  if (bounds.bytes + length + kLinePrefixAndEnd > kInviteLogMostBytes) {
    bounds.full = true;
    logs::Write(invite_log, "the log has reached %llu bytes: no more lines in this run",
                static_cast<unsigned long long>(kInviteLogMostBytes));
    return;
  }
  if (counted)
    ++bounds.lines_this_second;
  bounds.bytes += length + kLinePrefixAndEnd;
  logs::Write(invite_log, "%s", line);
}

}  // namespace

void InviteLog(const char* format, ...) {
  va_list args;
  va_start(args, format);
  WriteInviteLog(true, format, args);
  va_end(args);
}

void InviteBoundLog(const char* format, ...) {
  va_list args;
  va_start(args, format);
  WriteInviteLog(false, format, args);
  va_end(args);
}

void StartPresence() {
  if (!FLAGS_qel_invites_storage_())
    return;
  if (module.started.exchange(true))
    return;
  PresenceState& state = Presence();
  zq::StartWinsock();
  zq::UniqueSocket s(socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP));
  if (!s.Valid()) {
    InviteLog("cannot create the socket (error %d)", WSAGetLastError());
    return;
  }
  int one = 1;
  setsockopt(s.Get(), SOL_SOCKET, SO_BROADCAST, reinterpret_cast<const char*>(&one),
             static_cast<int>(sizeof(one)));
  int buffer = 0x100000;
  setsockopt(s.Get(), SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&buffer),
             static_cast<int>(sizeof(buffer)));
  // A datagram to a copy that has gone would otherwise make the next receive fail with a reset.
  BOOL report_resets = FALSE;
  DWORD returned = 0;
  WSAIoctl(s.Get(), SIO_UDP_CONNRESET, &report_resets, sizeof(report_resets), nullptr, 0, &returned,
           nullptr, nullptr);
  u_long non_blocking = 1;
  ioctlsocket(s.Get(), FIONBIO, &non_blocking);

  uint32_t bind_address = INADDR_ANY;
  if (!zq::ParseDottedIpv4(rex::cvar::GetFlagByName("net_bind_ip"), bind_address))
    bind_address = INADDR_ANY;
  const uint16_t port = InvitePort();
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = bind_address;
  local.sin_port = htons(port);
  if (bind(s.Get(), reinterpret_cast<const sockaddr*>(&local), static_cast<int>(sizeof(local))) !=
      0) {
    const int error = WSAGetLastError();
    InviteLog("UDP %u taken (error %d), using another port", port, error);
    if (error == WSAEADDRINUSE) {
      logs::ReportPortTaken("UDP " + std::to_string(port),
                            "this copy's invitations use another port, which other players do not "
                            "look at");
    }
    local.sin_port = 0;
    if (bind(s.Get(), reinterpret_cast<const sockaddr*>(&local), static_cast<int>(sizeof(local))) !=
        0) {
      InviteLog("cannot bind (error %d)", WSAGetLastError());
      return;
    }
  }
  sockaddr_in bound{};
  int length = static_cast<int>(sizeof(bound));
  getsockname(s.Get(), reinterpret_cast<sockaddr*>(&bound), &length);
  state.socket.store(s.Detach());
  InviteLog("presence on UDP %s:%u as '%s'", Ipv4Text(bound.sin_addr.s_addr).c_str(),
            ntohs(bound.sin_port), PlayerName().c_str());
  StartPresenceLoop();
}

void StopPresence() {
  // The loop first: it starts the lobby query and reads what the others write.
  StopPresenceLoop();
  StopHostWatches();
  StopNameSearches();
  StopPlayersRefresh();
  // Last, as the ones before ask it for peers.
  relay::StopRelay();
}

}  // namespace qel::invite
