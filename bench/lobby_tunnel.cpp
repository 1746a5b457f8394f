// Bytes per second through the lobby tunnel's copy loop on loopback, read against the floor of
// the same bytes sent straight over one loopback connection: the tunnel adds one receive and one
// send per chunk, so it cannot beat the straight connection, and should stay within a small
// factor of it.
#include <winsock2.h>

#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <thread>

#include "online/lobby_tunnel.h"
#include "online/sockets.h"

namespace {

using namespace qel::zq;

// A connected pair of loopback TCP sockets.
bool ConnectedPair(UniqueSocket& a, UniqueSocket& b) {
  int error = 0;
  UniqueSocket listener = OpenTcpListener(htonl(INADDR_LOOPBACK), 0, 1, error);
  if (!listener.Valid())
    return false;
  a = UniqueSocket(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(BoundPort(listener.Get()));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (!a.Valid() ||
      connect(a.Get(), reinterpret_cast<const sockaddr*>(&to), static_cast<int>(sizeof(to))) != 0)
    return false;
  b = UniqueSocket(accept(listener.Get(), nullptr, nullptr));
  SetNoDelay(a.Get());
  SetNoDelay(b.Get());
  return b.Valid();
}

constexpr size_t kBlock = 1 << 20;

// Sends one block from the writer and waits until the reader has it all.
bool Transfer(SOCKET writer, SOCKET reader, const std::string& block, std::string& scratch) {
  std::thread sender([&] { SendAll(writer, block); });
  size_t got = 0;
  while (got < block.size()) {
    int n = recv(reader, scratch.data(), static_cast<int>(scratch.size()), 0);
    if (n <= 0)
      break;
    got += static_cast<size_t>(n);
  }
  sender.join();
  return got == block.size();
}

void BM_StraightLoopback(benchmark::State& state) {
  StartWinsock();
  UniqueSocket writer, reader;
  if (!ConnectedPair(writer, reader)) {
    state.SkipWithError("no loopback connection");
    return;
  }
  std::string block(kBlock, 'b'), scratch(16384, '\0');
  for (auto _ : state) {
    if (!Transfer(writer.Get(), reader.Get(), block, scratch)) {
      state.SkipWithError("transfer broke");
      return;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBlock));
}
BENCHMARK(BM_StraightLoopback)->UseRealTime();

void BM_ThroughTheTunnelCopy(benchmark::State& state) {
  StartWinsock();
  UniqueSocket writer, game_side, lobby_side, reader;
  if (!ConnectedPair(writer, game_side) || !ConnectedPair(lobby_side, reader)) {
    state.SkipWithError("no loopback connection");
    return;
  }
  std::thread copier([&] { PumpBytes(game_side.Get(), lobby_side.Get()); });
  std::string block(kBlock, 't'), scratch(16384, '\0');
  for (auto _ : state) {
    if (!Transfer(writer.Get(), reader.Get(), block, scratch)) {
      state.SkipWithError("transfer broke");
      break;
    }
  }
  writer.Reset();  // ends the copy loop
  copier.join();
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBlock));
}
BENCHMARK(BM_ThroughTheTunnelCopy)->UseRealTime();

void BM_MemcpyFloor(benchmark::State& state) {
  std::string from(kBlock, 'm'), to(kBlock, '\0');
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), kBlock);
    benchmark::DoNotOptimize(to.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBlock));
}
BENCHMARK(BM_MemcpyFloor);

}  // namespace
