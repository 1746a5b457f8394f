// The render-thread idle sleep and the D3D wait's GPU-progress sleep.
#include <gtest/gtest.h>

#include <tarnrecomp_pch.h>
#include <title/fixtures.h>
#include <title/scripting.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "guest/gpu_waits.h"

namespace qel::waits {
namespace {

using title::fixtures::GuestEnv;

constexpr uint32_t kQueue = 0x83796FBC;
constexpr uint32_t kWriteWord = kQueue + 8;
constexpr uint32_t kReadWord = kQueue + 20;
// Whether a wait slept is read from the sleep count, not from the clock, so that a loaded machine
// cannot change the outcome; only generous upper bounds on time remain.

struct Waits : testing::Test {
  GuestEnv env;
  void SetUp() override {
    ASSERT_TRUE(env.ok());
    ASSERT_TRUE(env.MapImage());
  }
  void TearDown() override { title::ClearScripts(); }
  PPCContext& ctx() { return env.context(); }
};

TEST_F(Waits, CommandQueuedBumpsOnlyForTheRenderQueue) {
  ctx().r4.u64 = 0x83796FB8;
  sub_823FFA60(ctx(), env.base());
  EXPECT_EQ(RenderWakeCount(), 0u);
  ctx().r4.u64 = kQueue;
  sub_823FFA60(ctx(), env.base());
  EXPECT_EQ(RenderWakeCount(), 1u);
  EXPECT_EQ(title::BodyCalls(0x823FFA60), 2u);
}

TEST_F(Waits, CommandQueuedReadsR4BeforeTheTranslatedBody) {
  title::ScriptBody(0x823FFA60, [](PPCContext& c, uint8_t*) { c.r4.u64 = 0; });
  ctx().r4.u64 = kQueue;
  sub_823FFA60(ctx(), env.base());
  EXPECT_EQ(RenderWakeCount(), 1u);
}

TEST_F(Waits, RenderWaitWithTheSettingOffOnlyRunsTheBody) {
  FLAGS_qel_render_idle_sleep_storage_().Store(false);
  const uint32_t sleeps = SleepCount();
  for (int i = 0; i < 20; ++i)
    sub_82829278(ctx(), env.base());
  EXPECT_EQ(SleepCount(), sleeps);
  EXPECT_EQ(title::BodyCalls(0x82829278), 20u);
  ctx().r4.u64 = kQueue;
  sub_823FFA60(ctx(), env.base());
  EXPECT_EQ(RenderWakeCount(), 1u);
}

TEST_F(Waits, RenderWaitReturnsAtOnceWhenACommandIsPending) {
  env.Write32(kWriteWord, 5);
  env.Write32(kReadWord, 4);
  const uint32_t sleeps = SleepCount();
  for (int i = 0; i < 20; ++i)
    sub_82829278(ctx(), env.base());
  EXPECT_EQ(SleepCount(), sleeps);
}

TEST_F(Waits, RenderWaitSleepsAtMostAMillisecondWhenIdle) {
  const uint32_t sleeps = SleepCount();
  const auto start = std::chrono::steady_clock::now();
  sub_82829278(ctx(), env.base());
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(SleepCount(), sleeps + 1);
  EXPECT_LT(took, std::chrono::seconds(1));  // bounded: the sleep has a 1 ms limit
}

TEST_F(Waits, QueuedCommandWakesTheSleepingRenderThread) {
  std::atomic<bool> done{false};
  const uint32_t sleeps = SleepCount();
  std::thread render([&] {
    PPCContext local{};
    // Idle until the producer has queued: every wait is at most 1 ms.
    while (RenderWakeCount() == 0)
      sub_82829278(local, env.base());
    done = true;
  });
  // The producer queues only once the render thread has gone to sleep on the empty queue, so a
  // render thread slow to start cannot make the wake go unseen.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (SleepCount() == sleeps && std::chrono::steady_clock::now() < limit)
    std::this_thread::yield();
  EXPECT_GT(SleepCount(), sleeps) << "the render thread never slept";
  env.Write32(kWriteWord, 1);  // the command's words move...
  PPCContext producer{};
  producer.r4.u64 = kQueue;
  sub_823FFA60(producer, env.base());  // ...and the producer wakes the sleeper
  render.join();
  EXPECT_TRUE(done.load());
}

TEST_F(Waits, D3DWaitNeverSleepsBeforeTheFirstGpuSignal) {
  title::ScriptBody(0x82EB01C0, [](PPCContext& c, uint8_t*) { c.r3.u64 = 1; });
  const uint32_t sleeps = SleepCount();
  for (int i = 0; i < 20; ++i)
    sub_82EB01C0(ctx(), env.base());
  EXPECT_EQ(SleepCount(), sleeps);
  EXPECT_EQ(GpuWaiters(), 0);
}

TEST_F(Waits, D3DWaitWithZeroResultNeverSleeps) {
  SignalGpuProgress();
  const uint32_t sleeps = SleepCount();
  for (int i = 0; i < 20; ++i)
    sub_82EB01C0(ctx(), env.base());  // default body: r3 = 0
  EXPECT_EQ(SleepCount(), sleeps);
}

TEST_F(Waits, FirstD3DWaitRecordsTheCounterAndTheNextSleeps) {
  title::ScriptBody(0x82EB01C0, [](PPCContext& c, uint8_t*) { c.r3.u64 = 1; });
  SignalGpuProgress();
  auto twenty = [&](bool signal_before_each) {
    const uint32_t sleeps = SleepCount();
    for (int i = 0; i < 20; ++i) {
      if (signal_before_each)
        SignalGpuProgress();
      sub_82EB01C0(ctx(), env.base());
    }
    return SleepCount() - sleeps;
  };
  // With progress before every call no call sleeps; the first of a thread never does either.
  EXPECT_EQ(twenty(true), 0u);
  // Without progress every call sleeps, each at most a millisecond.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(twenty(false), 20u);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

TEST_F(Waits, D3DWaitWithZeroResultKeepsTheLastSeenProgress) {
  uint64_t result = 1;
  title::ScriptBody(0x82EB01C0, [&](PPCContext& c, uint8_t*) { c.r3.u64 = result; });
  SignalGpuProgress();
  sub_82EB01C0(ctx(), env.base());  // records the counter
  SignalGpuProgress();
  result = 0;
  sub_82EB01C0(ctx(), env.base());  // must not take the new counter value
  result = 1;
  const uint32_t sleeps = SleepCount();
  sub_82EB01C0(ctx(), env.base());  // sees progress since it last looked: no sleep
  EXPECT_EQ(SleepCount(), sleeps);
}

TEST_F(Waits, SleepingD3DWaitIsWokenBySignalGpuProgress) {
  title::ScriptBody(0x82EB01C0, [](PPCContext& c, uint8_t*) { c.r3.u64 = 1; });
  SignalGpuProgress();
  std::atomic<int> woken{0};
  std::thread waiter([&] {
    PPCContext local{};
    sub_82EB01C0(local, env.base());  // records the counter
    // Sleeps (1 ms at most each) until the signal below is seen.
    const uint32_t before = GpuProgress();
    while (GpuProgress() == before)
      sub_82EB01C0(local, env.base());
    ++woken;
  });
  while (GpuWaiters() == 0)
    std::this_thread::yield();
  SignalGpuProgress();
  waiter.join();
  EXPECT_EQ(woken.load(), 1);
  EXPECT_EQ(GpuWaiters(), 0);
}

TEST_F(Waits, D3DWaitSettingOff) {
  FLAGS_qel_d3d_wait_sleep_storage_().Store(false);
  title::ScriptBody(0x82EB01C0, [](PPCContext& c, uint8_t*) { c.r3.u64 = 1; });
  SignalGpuProgress();
  const uint32_t sleeps = SleepCount();
  for (int i = 0; i < 20; ++i)
    sub_82EB01C0(ctx(), env.base());
  EXPECT_EQ(SleepCount(), sleeps);
}

}  // namespace
}  // namespace qel::waits
