// The kernel's critical-section exports, called the way translated code calls its import thunks.
#include <gtest/gtest.h>
#include <windows.h>

#include <title/fixtures.h>

#include <atomic>

#include "support/guest_threads.h"

namespace {

using title::fixtures::GuestEnv;
using Thunk = void (*)(PPCContext&, uint8_t*);

// Gives null for a name the runtime does not export, so callers check the result before calling
// through it.
Thunk Export(const char* name) {
  return reinterpret_cast<Thunk>(GetProcAddress(GetModuleHandleW(L"rexruntime.dll"), name));
}

TEST(KernelCriticalSection, TwoGuestThreadsKeepMutualExclusionAndRecursionUnwinds) {
  GuestEnv env;
  ASSERT_TRUE(env.ok());
  Thunk init = Export("__imp__RtlInitializeCriticalSection");
  Thunk enter = Export("__imp__RtlEnterCriticalSection");
  Thunk leave = Export("__imp__RtlLeaveCriticalSection");
  ASSERT_TRUE(init && enter && leave);
  uint32_t section = env.Alloc(0x20);
  uint32_t counter = env.Alloc(4);
  env.context().r3.u64 = section;
  init(env.context(), env.base());
  // A free section holds all ones, that is -1, in this word; the end of the test expects the same
  // value again.
  EXPECT_EQ(env.Read32(section + 0x10), 0xFFFFFFFFu);

  constexpr int kRounds = 20000;
  std::atomic<int> inside{0};
  std::atomic<bool> overlap{false};
  ASSERT_TRUE(qel::test::RunGuestThreads(2, [&](PPCContext& ctx, uint8_t* base) {
    for (int i = 0; i < kRounds; ++i) {
      // The thunks take their argument in r3, which is also the register for results, so it is
      // loaded afresh before every call.
      ctx.r3.u64 = section;
      enter(ctx, base);
      ctx.r3.u64 = section;
      enter(ctx, base);  // recursive
      // fetch_add returns the count before the addition, so anything but 0 means that the other
      // thread is inside too.
      if (inside.fetch_add(1) != 0)
        overlap = true;
      env.Write32(counter, env.Read32(counter) + 1);  // not atomic: only safe under the lock
      inside.fetch_sub(1);
      ctx.r3.u64 = section;
      leave(ctx, base);
      ctx.r3.u64 = section;
      leave(ctx, base);
    }
  }));
  EXPECT_FALSE(overlap);
  // Two threads of 20000 rounds give 40000; a lost update would leave less.
  EXPECT_EQ(env.Read32(counter), 2u * kRounds);
  EXPECT_EQ(env.Read32(section + 0x10), 0xFFFFFFFFu) << "lock count after the last leave";
  EXPECT_EQ(env.Read32(section + 0x14), 0u);
  EXPECT_EQ(env.Read32(section + 0x18), 0u);
}

}  // namespace
