// The game's datagrams through two relay clients on loopback, the straight way up between them:
// the game sends to the partner's virtual address, its relay client wraps it, the partner's
// unwraps it for a UDP echo in place of the partner's game, and the answer takes the same road
// back. Against the same echo reached directly: round trips one at a time (the added latency)
// and datagrams in flight 32 at a time (datagrams per second).
#include <benchmark/benchmark.h>
#include <rex/cvar.h>
#include <unistd.h>
#include <winsock2.h>
#include <ws2tcpip.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "coop/relay_client.h"
#include "online/sockets.h"

namespace {

using qel::relay::RelayContext;
using qel::relay::RelayEnd;

// 127.(128 + pid % 64).(pid / 64 % 256).n, apart from tests that run at the same time.
uint32_t Virtual(uint8_t n) {
  const uint32_t pid = static_cast<uint32_t>(getpid());
  return htonl((127u << 24) | ((128u + pid % 64) << 16) | (((pid / 64) % 256) << 8) | n);
}

sockaddr_in Address(uint32_t address, uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = address;
  a.sin_port = htons(port);
  return a;
}

struct Road {
  RelayContext a;
  RelayContext b;
  qel::zq::UniqueSocket echo;
  // One game socket for every run: like the game's, its port stays the same (each new port
  // would take one of the partner's loopback sockets for this peer).
  qel::zq::UniqueSocket client;
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  uint32_t game_address = htonl(0x7F000001);

  bool Open() {
    qel::zq::StartWinsock();
    rex::cvar::SetFlagByName("net_bind_ip", qel::zq::DottedIpv4(game_address));
    int error = 0;
    echo = qel::zq::OpenUdpSocket(game_address, qel::relay::kGamePort, false, error);
    client = qel::zq::OpenUdpSocket(game_address, 0, false, error);
    DWORD wait_ms = 1000;
    setsockopt(client.Get(), SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&wait_ms),
               static_cast<int>(sizeof(wait_ms)));
    if (!echo.Valid() || !client.Valid() || !qel::relay::PrepareRelay(a, "127.0.0.1", 9) ||
        !qel::relay::PrepareRelay(b, "127.0.0.1", 9))
      return false;
    a.own_virtual_address = Virtual(1);
    b.own_virtual_address = Virtual(2);
    Join(a, b);
    Join(b, a);
    for (RelayContext* context : {&a, &b}) {
      threads.emplace_back([this, context] {
        while (!stop.load(std::memory_order_relaxed))
          qel::relay::RelayPass(*context);
      });
    }
    threads.emplace_back([this] {
      char buffer[2048];
      while (!stop.load(std::memory_order_relaxed)) {
        sockaddr_in from{};
        int length = static_cast<int>(sizeof(from));
        int got = recvfrom(echo.Get(), buffer, static_cast<int>(sizeof(buffer)), 0,
                           reinterpret_cast<sockaddr*>(&from), &length);
        if (got >= 0)
          sendto(echo.Get(), buffer, got, 0, reinterpret_cast<const sockaddr*>(&from), length);
      }
    });
    return true;
  }

  // The straight way from one to the other, as after an answered knock.
  static void Join(RelayContext& from, const RelayContext& to) {
    qel::relay::RelayPeer* peer = qel::relay::GetPeer(from, to.own_virtual_address);
    peer->known = true;
    peer->straight = true;
    peer->straight_end = {htonl(INADDR_LOOPBACK), qel::zq::BoundPort(to.socket)};
    peer->ends = {peer->straight_end};
    peer->last_sign_of_life = INT64_MAX / 2;  // never silent while the bench runs
    peer->next_keep_alive = INT64_MAX / 2;
  }

  void Close() {
    stop = true;
    // A last datagram wakes the echo's receive.
    qel::zq::UniqueSocket waker(socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP));
    sockaddr_in to = Address(game_address, qel::relay::kGamePort);
    sendto(waker.Get(), "x", 1, 0, reinterpret_cast<const sockaddr*>(&to),
           static_cast<int>(sizeof(to)));
    for (std::thread& thread : threads)
      thread.join();
    threads.clear();
  }
};

// Round trips to the address: one at a time, or `window` in flight.
void RoundTrips(benchmark::State& state, const qel::zq::UniqueSocket& client, uint32_t to_address,
                int window) {
  const sockaddr_in to = Address(to_address, qel::relay::kGamePort);
  const std::string payload(static_cast<size_t>(state.range(0)), 'p');
  char buffer[2048];
  int64_t lost = 0;
  for (auto _ : state) {
    for (int n = 0; n < window; ++n)
      sendto(client.Get(), payload.data(), static_cast<int>(payload.size()), 0,
             reinterpret_cast<const sockaddr*>(&to), static_cast<int>(sizeof(to)));
    for (int n = 0; n < window; ++n) {
      if (recvfrom(client.Get(), buffer, static_cast<int>(sizeof(buffer)), 0, nullptr, nullptr) <
          0) {
        lost += window - n;
        break;
      }
    }
  }
  state.SetItemsProcessed(state.iterations() * window);
  state.SetBytesProcessed(state.iterations() * window * static_cast<int64_t>(payload.size()));
  state.counters["lost"] = static_cast<double>(lost);
}

Road& TheRoad() {
  static Road& road = *[] {
    auto* opened = new Road;
    if (!opened->Open()) {
      opened->stop = true;
      return opened;
    }
    // The passes and the echo stop before the program's statics go.
    std::atexit([] { TheRoad().Close(); });
    return opened;
  }();
  return road;
}

void BM_RelayRoundTrip(benchmark::State& state) {
  Road& road = TheRoad();
  if (road.stop) {
    state.SkipWithError("the relay road could not be opened");
    return;
  }
  RoundTrips(state, road.client, road.b.own_virtual_address, 1);
}

void BM_BareEchoRoundTrip(benchmark::State& state) {
  Road& road = TheRoad();
  if (road.stop) {
    state.SkipWithError("the echo could not be opened");
    return;
  }
  RoundTrips(state, road.client, road.game_address, 1);
}

void BM_RelayThroughput(benchmark::State& state) {
  Road& road = TheRoad();
  if (road.stop) {
    state.SkipWithError("the relay road could not be opened");
    return;
  }
  RoundTrips(state, road.client, road.b.own_virtual_address, 32);
}

void BM_BareEchoThroughput(benchmark::State& state) {
  Road& road = TheRoad();
  if (road.stop) {
    state.SkipWithError("the echo could not be opened");
    return;
  }
  RoundTrips(state, road.client, road.game_address, 32);
}

BENCHMARK(BM_BareEchoRoundTrip)->Arg(64)->Arg(1400)->UseRealTime();
BENCHMARK(BM_RelayRoundTrip)->Arg(64)->Arg(1400)->UseRealTime();
BENCHMARK(BM_BareEchoThroughput)->Arg(64)->Arg(1400)->UseRealTime();
BENCHMARK(BM_RelayThroughput)->Arg(64)->Arg(1400)->UseRealTime();

}  // namespace
