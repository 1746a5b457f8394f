// What the players window does before it draws a frame: the copy of the presence state under its
// lock and the lists derived from it (sorted peers, relay and LAN players, the names found, the
// player count, the rooms), for a busy state of 64 players, 20 recent partners and 32 rooms;
// against copying the same texts' bytes with memcpy.
#include <benchmark/benchmark.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "coop/players_window.h"
#include "coop/presence_state.h"

namespace {

using qel::invite::Presence;
using qel::invite::PresenceState;

// Fills the state once; answers the bytes of its texts.
size_t FillState() {
  static size_t bytes = 0;
  if (bytes != 0)
    return bytes;
  PresenceState& state = Presence();
  std::lock_guard lock(state.mutex);
  for (uint32_t i = 0; i < 64; ++i) {
    qel::invite::PresencePeer peer;
    peer.end = {(i % 4 == 0 ? 0x0000807Fu : 0x0000000Au) | (i << 24), 18491};
    peer.name = "Player" + std::to_string(i * 7919 % 64);
    peer.state = i % 3 == 0 ? "lobby" : "menu";
    peer.hosting = i % 2 == 0;
    peer.room = "public";
    peer.chapter = "05_Harbour";
    peer.players = 1;
    bytes += peer.name.size() + peer.state.size() + peer.room.size() + peer.chapter.size();
    state.peers[peer.end] = peer;
  }
  for (int i = 0; i < 20; ++i) {
    state.recent.push_back({"Partner" + std::to_string(i), 1700000000 - i});
    state.found_names.push_back("Found" + std::to_string(i));
    state.lobby_status["partner" + std::to_string(i)] = {i % 2, 0};
    bytes += 2 * state.recent.back().name.size() + state.found_names.back().size();
  }
  for (int i = 0; i < 32; ++i) {
    qel::zq::LobbyRoom room;
    room.hostName = "Host" + std::to_string(i);
    room.friendly = "07_Docks";
    room.players = 1;
    room.maxPlayers = 2;
    bytes += room.hostName.size() + room.friendly.size();
    state.rooms.push_back(room);
  }
  return bytes;
}

void BM_SnapshotAndLists(benchmark::State& state) {
  const size_t bytes = FillState();
  for (auto _ : state) {
    const qel::invite::PlayersSnapshot snapshot = qel::invite::TakeSnapshot();
    const qel::invite::PlayersLists lists = qel::invite::DeriveLists(snapshot);
    const std::vector<qel::invite::RoomEntry> rooms =
        qel::invite::BuildRoomList(snapshot.rooms, lists.lan_peers, "Bench");
    benchmark::DoNotOptimize(lists.player_count);
    benchmark::DoNotOptimize(rooms.size());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes));
}
BENCHMARK(BM_SnapshotAndLists);

void BM_MemcpyOfTheTexts(benchmark::State& state) {
  const size_t bytes = FillState();
  std::vector<char> from(bytes, 'x'), to(bytes);
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), bytes);
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes));
}
BENCHMARK(BM_MemcpyOfTheTexts);

}  // namespace
