// Packets per second through the services' framing, and through the login service on loopback
// (one request and its answer at a time, as the game sends them).
#include <winsock2.h>

#include <benchmark/benchmark.h>

#include "online/lan_servers.h"
#include "online/service_framing.h"
#include "online/sockets.h"

namespace {

using namespace qel::zq;

void BM_FramingDecode(benchmark::State& state) {
  std::string stream;
  for (int i = 0; i < 64; ++i) {
    // The index fills only the low bits, from 0xC0000000 to 0xC000003F, so the top bits are the
    // same in all 64 packets.
    stream += BuildPacket("rank", 0xC0000000u | static_cast<uint32_t>(i),
                          {{"TXN", "UpdateStats"},
                           {"u.[]", "1"},
                           {"u.0.s.[]", "1"},
                           {"u.0.s.0.k", "kills"},
                           {"u.0.s.0.v", std::to_string(i)}});
  }
  // Summed over all iterations, since the rate counter divides the total by the elapsed time.
  size_t packets = 0;
  for (auto _ : state) {
    // A new reader each time, so no bytes are left over from the previous pass.
    FrameReader reader;
    // Slices are cut without regard to packet borders, so the reader has to join packets split
    // between two of them. A stream of 3000 bytes would arrive as 1460, 1460 and 80.
    for (size_t at = 0; at < stream.size(); at += 1460)  // as TCP segments arrive
      AppendBytes(reader, stream.data() + at, std::min<size_t>(1460, stream.size() - at));
    ServicePacket packet;
    uint32_t length = 0;
    while (NextPacket(reader, packet, length) == FrameStatus::kPacket)
      ++packets;
    benchmark::DoNotOptimize(packet);
  }
  state.counters["packets/s"] =
      benchmark::Counter(static_cast<double>(packets), benchmark::Counter::kIsRate);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * stream.size()));
}
BENCHMARK(BM_FramingDecode);

void BM_FramingEncode(benchmark::State& state) {
  // Built once outside the loop, so the timing covers BuildPacket and not the making of the list.
  KeyValueList pairs{{"TXN", "NuXBL360Login"},
                     {"lkey", std::string(39, 'k')},
                     {"profileId", "2535300000000000"},
                     {"userId", "2535300000000000"},
                     {"nuid", "Kestrel"},
                     {"displayName", "Kestrel"},
                     {"personaName", "Kestrel"}};
  for (auto _ : state)
    benchmark::DoNotOptimize(BuildPacket("acct", 0x80000002u, pairs));
  state.counters["packets/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FramingEncode);

// The LAN services on loopback for one run, stopped at its end, as the program's end stops them
// before what their threads read goes.
struct LoopbackServices {
  LoopbackServices() {
    LanServerConfig config;
    config.bindAddress = htonl(INADDR_LOOPBACK);
    // Zero asks for free ports, so a run does not collide with services already using the usual
    // ones. The login port comes back through ports.
    config.loginPort = config.matchmakingPort = config.messengerPort = config.discoveryPort = 0;
    LanServerPorts ports;
    StartLanServers(config, false, &ports);
    login = ports.login;
  }
  ~LoopbackServices() { StopLanServers(); }
  // A copy's destructor would stop the services while the first object still needs them.
  LoopbackServices(const LoopbackServices&) = delete;
  LoopbackServices& operator=(const LoopbackServices&) = delete;
  uint16_t login = 0;
};

void RoundTrips(benchmark::State& state, const KeyValueList& request, const char* tag) {
  // Declared before the socket and so destroyed after it: on every return the client closes first,
  // then the services stop.
  const LoopbackServices services;
  const uint16_t port = services.login;
  UniqueSocket s(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (port == 0 ||
      connect(s.Get(), reinterpret_cast<const sockaddr*>(&to), static_cast<int>(sizeof(to))) != 0) {
    state.SkipWithError("the login service did not start");
    return;
  }
  // Without this, a small request could be held back to be merged with later data, and the delay
  // would be measured instead of the service.
  SetNoDelay(s.Get());
  const std::string packet = BuildPacket(tag, 0x00000001u, request);
  // Kept across iterations, so bytes received beyond one reply are still there for the next.
  FrameReader reader;
  char chunk[16384];
  for (auto _ : state) {
    if (!SendAll(s.Get(), packet)) {
      state.SkipWithError("send failed");
      return;
    }
    ServicePacket reply;
    uint32_t length = 0;
    // The reader is asked before the socket, since a whole reply may already be buffered and recv
    // would then block for nothing.
    while (NextPacket(reader, reply, length) != FrameStatus::kPacket) {
      int got = recv(s.Get(), chunk, static_cast<int>(sizeof(chunk)), 0);
      // Zero means the service closed the connection and a negative value an error; either way no
      // reply can follow.
      if (got <= 0) {
        state.SkipWithError("the service closed");
        return;
      }
      AppendBytes(reader, chunk, static_cast<size_t>(got));
    }
  }
  state.counters["packets/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_LoginOnLoopback(benchmark::State& state) {
  RoundTrips(state, {{"TXN", "NuXBL360Login"}, {"gamertag", "Kestrel"}, {"xuid", "2535300000"}},
             "acct");
}
BENCHMARK(BM_LoginOnLoopback);

void BM_GetStatsOnLoopback(benchmark::State& state) {
  // keys.[] gives the number of entries that follow, here keys.0 and keys.1. No login is sent on
  // this connection first.
  RoundTrips(state,
             {{"TXN", "GetStats"}, {"keys.[]", "2"}, {"keys.0", "kills"}, {"keys.1", "time"}},
             "rank");
}
BENCHMARK(BM_GetStatsOnLoopback);

}  // namespace
