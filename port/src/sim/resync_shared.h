// The resync state itself, for the modules of the desync correction (the per-tick driver, the
// message handling, the state transfer and the rand isolation). The fields marked shared are
// guarded by the resync mutex; the game thread's own fields are touched on the game thread only.
// Nothing is sent and nothing is logged while the mutex is held.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace qel::resync {

struct ResyncState {
  std::mutex mutex;
  // shared
  uint32_t correction_frame = 0;  // 0: none
  bool late = false;
  std::map<uint32_t, uint64_t> partner_digests;
  std::set<std::string> excluded;
  uint32_t sent_frame = 0;
  std::vector<std::string> sent_packets;
  uint32_t gathering_frame = 0;
  std::vector<std::string> gathered_packets;
  std::string last_line;
  // game thread
  std::map<uint32_t, uint64_t> own_digests;
  uint32_t last_frame = 0;
  bool fields_resolved = false;
  bool fields_ok = false;
  uint32_t last_digest_frame = 0;
  uint32_t next_allowed_correction = 0;
  uint32_t keep_going = 0;
  uint32_t corrections = 0;
  // any thread
  std::atomic<std::thread::id> game_thread{};
  std::atomic<int32_t> test_kind{-1};
};

ResyncState& SharedResyncState();

// The game thread as the per-tick driver last recorded it.
inline bool OnGameThread() {
  return SharedResyncState().game_thread.load(std::memory_order_relaxed) ==
         std::this_thread::get_id();
}

}  // namespace qel::resync
