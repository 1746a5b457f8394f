/*
 * Wraps a translated guest function and marks its passage twice, by a counter and by 1000 added to
 * r3.
 */
#include "test_override.h"

#include <tarnrecomp_pch.h>

#include <atomic>

namespace {
std::atomic<uint32_t> runs{0};
}  // namespace

namespace guest_test {
uint32_t OverrideRuns() {
  return runs.load();
}
}  // namespace guest_test

void sub_829177E0(PPCContext& ctx, uint8_t* base) {
  runs.fetch_add(1);
  __imp__sub_829177E0(ctx, base);
  ctx.r3.u64 += 1000;
}
