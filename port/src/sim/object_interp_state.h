// The state that the object and the skin interpolation share under the map lock, and the map
// lock itself with its per-thread mark.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "sim/object_interp.h"

namespace qel::interp::objects {

struct SharedState {
  std::unordered_map<uint32_t, TransformRecord> transforms;
  std::unordered_map<uint32_t, SkinRecord> skins;
  std::unordered_set<uint32_t> tracked;
  std::unordered_set<uint32_t> released;
  std::vector<uint32_t> placed_transforms;
  std::vector<uint32_t> placed_meshes;
  uint32_t step_counter = 0;
  ObjectStatistics stats;
  uint32_t skin_reports = 0;  // never reset
  // Release notes made by the lock's holder (from inside a guest call of placement or restore),
  // applied when it lets the lock go.
  std::vector<uint32_t> deferred_notes;
};

// Only while holding the map lock.
SharedState& Shared();

// The map lock; marks this thread as its holder for as long as it lives. Throws the standard
// library's error when the lock cannot be taken.
class MapLock {
 public:
  MapLock();
  ~MapLock();
  MapLock(const MapLock&) = delete;
  MapLock& operator=(const MapLock&) = delete;
};
bool ThisThreadHoldsMapLock();

// Whether a release note for the address was made under the lock that holds it now (from a
// guest call of placement or restore): its block is going away, so it is neither written nor
// called again before the lock is let go (map lock held).
bool NotedMeanwhile(const SharedState& s, uint32_t address);

// Adds an address to the tracked set and its bit to the filter's current bank (map lock held).
void Track(uint32_t address);

// The two places in placement and restore that the skinned poses take (map lock held).
void PlaceSkins(uint8_t* base, const DrawStamp& stamp);
void RestoreSkins(uint8_t* base);

// Logs a failure that an override caught (once per kind of failure and run).
void NoteFailure(const char* where, const char* what);

}  // namespace qel::interp::objects
