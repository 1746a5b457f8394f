// The always-on ring of the last 256 GPU operations recorded on the command thread (barriers,
// draws, copies), printed when a command list fails to close.
#pragma once

#include <cstdint>

namespace qel::gpu {

struct RecentOperation {
  const char* label = nullptr;  // null: a slot never written
  uint64_t values[4] = {0, 0, 0, 0};
};

inline constexpr uint32_t kRecentOperationCount = 256;

void AppendRecentOperation(const char* label, uint64_t a, uint64_t b, uint64_t c, uint64_t d);
// Entry i of the ring counted from the oldest (0) to the newest (255).
RecentOperation RecentOperationFromOldest(uint32_t i);

}  // namespace qel::gpu
