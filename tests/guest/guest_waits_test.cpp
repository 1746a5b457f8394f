/*
 * Exercises two replacements for waiting in guest code: the fence wait, which calls the guest's
 * wait routine in short slices, and the entry into critical sections, which tries the lock itself
 * before asking the runtime. Fence tests script the wait routine and let it change the fence, so
 * the loop can be followed call by call. Lock tests look at the section's words in guest memory
 * and at a count of runtime entries to see which path was taken. The last two tests cover a
 * runtime that lacks the enter export.
 */
#include <gtest/gtest.h>
#include <windows.h>

#include <standin/rex_kernel.h>
#include <standin/win32_loader.h>
#include <tarnrecomp_pch.h>
#include <title/fixtures.h>
#include <title/scripting.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "guest/fence_wait.h"
#include "guest/guest_locks.h"
#include "support/guest_threads.h"
#include "support/log_lines.h"

namespace {

using title::fixtures::GuestEnv;

constexpr uint32_t kWaitRoutine = 0x82916720;  // the waitable object's wait routine (scripted)

// A fence at F with its waitable object W and W's function table.
class FenceWaitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(env_.ok());
    ASSERT_TRUE(env_.MapImage());
    fence_ = env_.Alloc(16);
    waitable_ = env_.Alloc(16);
    uint32_t table = env_.Alloc(0x20);
    // The chain followed by the wait: the fence's second word leads to the waitable, whose first
    // word leads to the table, where the wait routine is at offset 0x14.
    env_.Write32(fence_ + 4, waitable_);
    env_.Write32(waitable_, table);
    env_.Write32(table + 0x14, kWaitRoutine);
    // A value of 1 selects the direct wait; with 0 the translated routine runs instead.
    env_.Write32(qel::waits::kGuestDirectFenceWaitFlag, 1);
  }
  void TearDown() override { title::ClearScripts(); }

  // Sets the fence before waiting, so a value left by an earlier script does not matter. The call
  // returns only when the fence has passed or the translated routine has run.
  void Wait(uint32_t value, uint32_t target) {
    env_.Write32(fence_, value);
    PPCContext& ctx = env_.context();
    ctx.r3.u64 = fence_;
    ctx.r4.u64 = target;
    sub_828297A0(ctx, env_.base());
  }

  GuestEnv env_;
  uint32_t fence_ = 0;
  uint32_t waitable_ = 0;
};

TEST_F(FenceWaitTest, APassedFenceReturnsAtOnce) {
  // A fence counts as passed when its value is at or below the target, so both equality and 4
  // against 5 return without any wait.
  Wait(5, 5);
  Wait(4, 5);
  EXPECT_EQ(title::BodyCalls(kWaitRoutine), 0u);
  EXPECT_EQ(title::BodyCalls(qel::waits::kGuestFenceWait), 0u);
}

TEST_F(FenceWaitTest, WaitsInOneMillisecondSlicesUntilTheFencePasses) {
  struct Call {
    uint32_t r3, r4, r5, r1;
  };
  std::vector<Call> calls;
  uint32_t sp = env_.context().r1.u32;
  // The first two slices report 0, a timeout, with the fence still at 9. The third lowers it to
  // the target 7 and reports 1, which ends the loop.
  title::ScriptBody(kWaitRoutine, [&](PPCContext& ctx, uint8_t*) {
    calls.push_back({ctx.r3.u32, ctx.r4.u32, ctx.r5.u32, ctx.r1.u32});
    bool signalled = calls.size() == 3;
    if (signalled)
      env_.Write32(fence_, 7);
    ctx.r3.u64 = signalled ? 1 : 0;
  });
  PPCContext before = env_.context();
  Wait(9, 7);
  ASSERT_EQ(calls.size(), 3u);
  for (const auto& call : calls) {
    EXPECT_EQ(call.r3, waitable_);
    EXPECT_EQ(call.r4, 1u) << "one-millisecond slice";
    EXPECT_EQ(call.r5, 0u);
    // The nested call rounds the stack pointer down to 16 and keeps 1024 bytes for scratch, as
    // other host-to-guest calls do.
    EXPECT_EQ(call.r1, (sp & ~15u) - 1024);
  }
  EXPECT_EQ(env_.context().r1.u64, before.r1.u64);
  EXPECT_EQ(qel::waits::LostFenceWakeups(), 0u) << "a signalled wait is no lost wake-up";
}

TEST_F(FenceWaitTest, LostWakeupsAreCountedAndLoggedAtPowersOfTwo) {
  qel::test::LogLines log("core");
  title::ScriptBody(kWaitRoutine, [&](PPCContext& ctx, uint8_t*) {
    env_.Write32(fence_, 0);  // the fence passed, but the object was never signalled
    ctx.r3.u64 = 0;
  });
  for (int i = 0; i < 9; ++i)
    Wait(10, 3);
  // Every round ends with a timeout although the fence has passed, which counts as one lost
  // wake-up. Nine rounds give log lines at 1, 2, 4 and 8; the ninth is counted silently.
  EXPECT_EQ(qel::waits::LostFenceWakeups(), 9u);
  auto lines = log.Matching("lost fence wakeups caught");
  ASSERT_EQ(lines.size(), 4u);
  const char* expected[] = {
      "fence_wait: 1 lost fence wakeups caught", "fence_wait: 2 lost fence wakeups caught",
      "fence_wait: 4 lost fence wakeups caught", "fence_wait: 8 lost fence wakeups caught"};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(lines[i].text, expected[i]);
    EXPECT_EQ(lines[i].level, spdlog::level::info);
    EXPECT_EQ(lines[i].function, "sub_828297A0");
    EXPECT_NE(lines[i].file.find("fence_wait"), std::string::npos);
  }
}

TEST_F(FenceWaitTest, TheTranslatedRoutineWaitsWhenSwitchedOffOrNotWaitingDirectly) {
  // The fence never moves, so the loop only ends through the flag: the routine clears it on its
  // second call, and the translated routine takes over.
  int slices = 0;
  title::ScriptBody(kWaitRoutine, [&](PPCContext& ctx, uint8_t*) {
    if (++slices == 2)
      env_.Write32(qel::waits::kGuestDirectFenceWaitFlag, 0);
    // Reporting a signal does not end the loop by itself: the fence is still at 10, above the
    // target 3, so a second slice follows.
    ctx.r3.u64 = 1;
  });
  Wait(10, 3);
  EXPECT_EQ(slices, 2);
  EXPECT_EQ(title::BodyCalls(qel::waits::kGuestFenceWait), 1u);

  // With the setting off, the guest flag no longer matters: the translated routine runs again and
  // the slice count stays at 2.
  FLAGS_qel_fence_wait_timeout_storage_().Store(false);
  env_.Write32(qel::waits::kGuestDirectFenceWaitFlag, 1);
  Wait(10, 3);
  EXPECT_EQ(title::BodyCalls(qel::waits::kGuestFenceWait), 2u);
  EXPECT_EQ(slices, 2);
}

TEST_F(FenceWaitTest, AWaitableWithoutFunctionTableFallsBackToTheTranslatedRoutine) {
  // A zero first word means there is no table to take the wait routine from. The fence has not
  // passed, so the wait is handed over instead of being skipped.
  env_.Write32(waitable_, 0);
  Wait(10, 3);
  EXPECT_EQ(title::BodyCalls(qel::waits::kGuestFenceWait), 1u);
}

// Guest critical sections entered through the thunk override.
class GuestLockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(env_.ok());
    section_ = env_.Alloc(0x20);
    // The word at 0x10 is the lock count, where -1 means free. The recursion count follows at 0x14
    // and the owner at 0x18.
    env_.Write32(section_ + 0x10, 0xFFFFFFFFu);
    // The owner is identified by the word found at r13 + 0x100 in the thread's block.
    thread_word_ = env_.context().r13.u32 + 0x100;
    env_.Write32(thread_word_, 0x12345678u);
  }
  void Enter(PPCContext& ctx) {
    ctx.r3.u64 = section_;
    qel::waits::HookEnterCriticalSection(ctx, env_.base());
  }
  void Leave(PPCContext& ctx) {
    // Leaving always uses the runtime's own export, so a section taken by the override must be in
    // a state that the runtime can release.
    auto leave = reinterpret_cast<PPCFunc*>(
        GetProcAddress(GetModuleHandleW(L"rexruntime.dll"), "__imp__RtlLeaveCriticalSection"));
    ctx.r3.u64 = section_;
    leave(ctx, env_.base());
  }
  uint32_t RawOwner() {
    uint32_t raw;
    // Copied without a byte swap, because the owner is compared in the byte order in which it lies
    // in memory.
    std::memcpy(&raw, env_.base() + section_ + 0x18, 4);
    return raw;
  }
  uint32_t RawThreadWord() {
    uint32_t raw;
    std::memcpy(&raw, env_.base() + thread_word_, 4);
    return raw;
  }
  GuestEnv env_;
  uint32_t section_ = 0;
  uint32_t thread_word_ = 0;
};

TEST_F(GuestLockTest, AFreeSectionIsTakenOnTheFirstTryWithoutTheRuntime) {
  uint32_t runtime_calls = rex_standin::CriticalSectionEnterCalls();
  Enter(env_.context());
  // The lock count went from -1 to 0 and the recursion count is 1. The unchanged runtime counter
  // shows that the override did this alone.
  EXPECT_EQ(env_.Read32(section_ + 0x10), 0u);
  EXPECT_EQ(env_.Read32(section_ + 0x14), 1u);
  EXPECT_EQ(RawOwner(), RawThreadWord()) << "owner stored as the raw thread word";
  EXPECT_EQ(rex_standin::CriticalSectionEnterCalls(), runtime_calls);

  // Entering again is recursive: the runtime counts it.
  Enter(env_.context());
  EXPECT_EQ(rex_standin::CriticalSectionEnterCalls(), runtime_calls + 1);
  EXPECT_EQ(env_.Read32(section_ + 0x10), 1u);
  EXPECT_EQ(env_.Read32(section_ + 0x14), 2u);
  Leave(env_.context());
  Leave(env_.context());
  // One leave for each enter brings the lock count from 1 back to -1.
  EXPECT_EQ(env_.Read32(section_ + 0x10), 0xFFFFFFFFu);
}

TEST_F(GuestLockTest, NoSpinsGoStraightToTheRuntime) {
  for (int32_t spins : {0, -5}) {
    // Zero and negative counts both mean no attempt by the override, even though the section is
    // free.
    FLAGS_qel_guest_lock_spins_storage_().Store(spins);
    uint32_t runtime_calls = rex_standin::CriticalSectionEnterCalls();
    Enter(env_.context());
    EXPECT_EQ(rex_standin::CriticalSectionEnterCalls(), runtime_calls + 1) << spins;
    EXPECT_EQ(env_.Read32(section_ + 0x14), 1u);
    Leave(env_.context());
  }
}

TEST_F(GuestLockTest, AHeldSectionIsLeftToTheRuntimeAfterTheSpins) {
  FLAGS_qel_guest_lock_spins_storage_().Store(50);
  env_.Write32(section_ + 0x10, 0);  // held by another thread
  env_.Write32(section_ + 0x14, 1);
  // This owner differs from the thread word 0x12345678, so the contender cannot be taken for the
  // holder entering again.
  env_.Write32(section_ + 0x18, 0x0BADBEEF);
  uint32_t runtime_calls = rex_standin::CriticalSectionEnterCalls();
  std::atomic<bool> entered{false};
  std::thread contender([&] {
    // The thread works on its own copy of the registers. The copied r13 gives it the same thread
    // word, which is why the owner check at the end holds.
    PPCContext ctx = env_.context();
    Enter(ctx);
    entered = true;
  });
  // A new runtime call means that the spins are used up; the contender cannot have entered yet, as
  // the section is still held.
  while (rex_standin::CriticalSectionEnterCalls() == runtime_calls)
    std::this_thread::yield();
  EXPECT_FALSE(entered);
  PPCContext owner = env_.context();
  Leave(owner);  // the holder leaves: the runtime hands the section over
  contender.join();
  EXPECT_TRUE(entered);
  EXPECT_EQ(env_.Read32(section_ + 0x10), 0u);
  EXPECT_EQ(RawOwner(), RawThreadWord());
}

TEST_F(GuestLockTest, TwoGuestThreadsContendingKeepMutualExclusion) {
  FLAGS_qel_guest_lock_spins_storage_().Store(20);  // short spins: both paths get taken
  uint32_t counter = env_.Alloc(4);
  constexpr int kRounds = 20000;
  std::atomic<int> inside{0};
  std::atomic<bool> overlap{false};
  ASSERT_TRUE(qel::test::RunGuestThreads(2, [&](PPCContext& ctx, uint8_t*) {
    for (int i = 0; i < kRounds; ++i) {
      Enter(ctx);
      // The previous count must be 0; anything else means that the other thread is inside too.
      if (inside.fetch_add(1) != 0)
        overlap = true;
      // Deliberately a plain read and write: if both threads were inside, increments could be lost
      // and the total would miss 40000.
      env_.Write32(counter, env_.Read32(counter) + 1);
      inside.fetch_sub(1);
      Leave(ctx);
    }
  }));
  EXPECT_FALSE(overlap);
  EXPECT_EQ(env_.Read32(counter), 2u * kRounds);
  EXPECT_EQ(env_.Read32(section_ + 0x10), 0xFFFFFFFFu);
}

TEST_F(GuestLockTest, AMissingRuntimeExportIsReportedAtStartUp) {
  win32_standin::HideExport("__imp__RtlEnterCriticalSection");
  // The log capture has to exist before the check runs, or the message would be missed.
  qel::test::LogLines log("core");
  EXPECT_FALSE(qel::waits::CheckGuestLockExport());
  EXPECT_EQ(log.Matching("does not export __imp__RtlEnterCriticalSection").size(), 1u);
}

TEST_F(GuestLockTest, AnEnterThatNeedsTheMissingExportStopsWithAMessage) {
  // In this style the child process starts the test program afresh and runs this test up to the
  // statement, instead of continuing from a copy of a process that may have threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The statement runs only in the child, so the hidden export and the changed setting do not
  // reach the parent. With 0 spins even a free section needs the runtime, which forces the use of
  // the absent export.
  EXPECT_EXIT(
      {
        win32_standin::HideExport("__imp__RtlEnterCriticalSection");
        FLAGS_qel_guest_lock_spins_storage_().Store(0);
        Enter(env_.context());
      },
      ::testing::ExitedWithCode(EXIT_FAILURE), "cannot be entered without");
}

}  // namespace
