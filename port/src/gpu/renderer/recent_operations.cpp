/*
 * Wraps a running counter to 8 bits to pick the slot, so each append overwrites the oldest entry,
 * and reading from the counter onward goes from oldest to newest.
 */
#include "gpu/renderer/recent_operations.h"

namespace qel::gpu {
namespace {

struct RecentOperations {
  RecentOperation ring[kRecentOperationCount];
  uint32_t counter = 0;
};

RecentOperations g_recent;

}  // namespace

void AppendRecentOperation(const char* label, uint64_t a, uint64_t b, uint64_t c, uint64_t d) {
  RecentOperation& op = g_recent.ring[static_cast<uint8_t>(g_recent.counter++)];
  op.label = label;
  op.values[0] = a;
  op.values[1] = b;
  op.values[2] = c;
  op.values[3] = d;
}

RecentOperation RecentOperationFromOldest(uint32_t i) {
  // After 300 appends, i = 0 reads slot 44, the next to be overwritten.
  return g_recent.ring[static_cast<uint8_t>(g_recent.counter + i)];
}

}  // namespace qel::gpu
