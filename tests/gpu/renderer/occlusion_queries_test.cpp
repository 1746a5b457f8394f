// Occlusion queries on the stand-in: sample counts injected per executed draw come back in the
// guest's report divided by the square of the resolution scale, published by the results thread
// in the order of the end events once their fences complete; queries without GPU work report at
// once; a report the guest has reused is left alone.
#include <gtest/gtest.h>
#include <rex/cvar.h>
#include <rex/memory.h>

#include <chrono>
#include <cstring>
#include <functional>

#include "gpu/guest_physical.h"
#include "gpu/native_graphics_system.h"
#include "gpu/renderer/frame_end.h"
#include "gpu/renderer/frame_slots.h"
#include "gpu/renderer/init_device.h"
#include "gpu/renderer/native_renderer.h"
#include "gpu/renderer/occlusion_queries.h"
#include "gpu/renderer_interface.h"
#include "renderer_fixture.h"
#include "support/host_threads.h"

namespace qel::gpu::test {
namespace {

TEST(OcclusionSamples, HostCountsComeBackAtTheGuestResolution) {
  struct Case {
    uint64_t host;
    uint32_t quarters;
    uint64_t guest;
  };
  // The scale is given in quarters, so the guest count is host * 16 / quarters², rounded up: 65 at
  // 8 quarters is 1040 / 64 = 16.25, giving 17. Rounding up keeps a single visible sample from
  // becoming 0, as in the first case.
  const Case cases[] = {
      {1, 8, 1}, {8, 8, 2}, {0, 8, 0}, {64, 8, 16}, {65, 8, 17}, {5, 4, 5}, {3, 6, 2},
  };
  for (const Case& c : cases)
    EXPECT_EQ(GuestOcclusionSamples(c.host, c.quarters), c.guest) << c.host << " q" << c.quarters;
}

class OcclusionTest : public RendererTest {
 protected:
  void SetUp() override {
    RendererTest::SetUp();
    // The scale must be set before InitDevice, which takes it over: 2.0 is 8 quarters, as asserted
    // below.
    rex::cvar::SetFlagByName("qel_native_gpu_resolution_scale", "2.0");
    ASSERT_TRUE(InitDevice());
    ASSERT_EQ(State().scaleQuarters, 8u);
    ASSERT_TRUE(State().occlusion_heap);
    CompleteFrameSlot();
    // Each executed draw passes as many samples as it has vertices.
    d3d12_standin::SetOcclusionSamples(
        [](const d3d12_standin::DrawRecord& draw) { return uint64_t{draw.countPerInstance}; });
    const uint32_t guest = env_.AllocPhysical(0x1000);
    ASSERT_NE(guest, 0u);
    // The helpers and the query events work with physical addresses, so the allocation is
    // converted once here.
    reports_ = rex::memory::GuestToPhysical(guest);
  }
  void TearDown() override {
    // A test may end with the queue still held. It is released before the base class tears down,
    // while State().queue can still be used.
    d3d12_standin::SetQueueHeld(State().queue.Get(), false);
    d3d12_standin::SetOcclusionSamples(nullptr);
    RendererTest::TearDown();
  }

  uint32_t Report(uint32_t i) const { return reports_ + 32 * i; }
  // A query around draws of the given host sample counts, as the command processor and the
  // draw path call it; skipped draws count but get no GPU query.
  void Query(uint32_t report, std::initializer_list<uint32_t> samples, uint32_t skipped = 0) {
    // The 1000 is the fallback count, reported when no measured one can be had. The report is
    // zeroed after the begin event, so its words are known to be 0 until a result arrives.
    ASSERT_TRUE(NativeOcclusionQueryEvent(report, false, 1000));
    ASSERT_TRUE(ZeroPhysicalBytes(report, 32));
    for (uint32_t n : samples) {
      // A draw is noted before its query is allocated. A draw noted without a query, as in the
      // skipped loop below, makes the query count as having draws that nobody measured.
      NoteOcclusionDraw();
      const uint32_t query = AllocateOcclusionQuery(nullptr);
      ASSERT_NE(query, kNoIndex);
      State().commandList->DrawInstanced(n, 1, 0, 0);
      EndDrawOcclusionQuery(query);
    }
    for (uint32_t i = 0; i < skipped; ++i)
      NoteOcclusionDraw();
    ASSERT_TRUE(NativeOcclusionQueryEvent(report, true, 1000));
  }
  // Reads one of the eight 32-bit words of a report as stored, without a byte swap.
  static uint32_t Word(uint32_t report, uint32_t word) {
    uint32_t value = 0;
    EXPECT_TRUE(LoadPhysicalBytes(report + 4 * word, &value, 4));
    return value;
  }
  // Waits for the publication counter to pass a value, on its address, for at most five seconds.
  static bool WaitForPublications(uint64_t atLeast) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    const auto& counter = OcclusionPublicationCounter();
    for (;;) {
      // The value is loaded before the wait and handed to it, so a publication in between makes
      // the wait return at once instead of being missed.
      uint64_t seen = counter.load();
      if (seen >= atLeast)
        return true;
      if (std::chrono::steady_clock::now() > deadline)
        return false;
      // The wait ends after 50 ms at the latest, so the deadline is checked again even if nobody
      // wakes this thread. The cast is there because WaitOnAddress takes a pointer to non-const.
      WaitOnAddress(const_cast<std::atomic<uint64_t>*>(&counter), &seen, sizeof(seen), 50);
    }
  }

  uint32_t reports_ = 0;
};

TEST_F(OcclusionTest, CountsArePublishedRescaledInFenceOrderByTheResultsThread) {
  ID3D12CommandQueue* queue = State().queue.Get();
  // While the queue is held, submitted work does not reach its fence by itself; AdvanceFence below
  // decides when each query completes.
  d3d12_standin::SetQueueHeld(queue, true);
  const uint64_t start = OcclusionPublicationCounter().load();
  Query(Report(0), {1});  // host 1 at q = 8: 1
  EXPECT_TRUE(OcclusionQueriesPending());
  EXPECT_TRUE(SubmitAndPollQueries()) << "submitted, its fence not reached";
  const uint64_t first = State().lastSignaledFence;
  // The draws are summed before the rescaling: 3 + 5 = 8 gives 8 * 16 / 64 = 2. Rescaling each
  // draw by itself would round up twice and give 1 + 2 = 3.
  Query(Report(1), {3, 5});  // host 8: 2
  EXPECT_TRUE(SubmitAndPollQueries());
  const uint64_t second = State().lastSignaledFence;
  ASSERT_GT(second, first);
  EXPECT_EQ(Word(Report(0), 0), 0u) << "nothing before the GPU has run";

  d3d12_standin::AdvanceFence(State().fence.Get(), first);
  ASSERT_TRUE(WaitForPublications(start + 1));
  EXPECT_EQ(Word(Report(0), 0), 1u);
  EXPECT_EQ(Word(Report(0), 4), 1u);
  EXPECT_EQ(Word(Report(1), 0), 0u) << "held by its fence";

  d3d12_standin::AdvanceFence(State().fence.Get(), second);
  ASSERT_TRUE(WaitForPublications(start + 2));
  EXPECT_EQ(Word(Report(1), 0), 2u);
  EXPECT_EQ(Word(Report(1), 4), 2u);
  // Only words 0 and 4 receive the count; the rest keep the zeros written at the begin.
  for (uint32_t w : {1u, 2u, 3u, 5u, 6u, 7u})
    EXPECT_EQ(Word(Report(1), w), 0u);
  EXPECT_FALSE(OcclusionResultsWaiting());
  EXPECT_EQ(GetOcclusionCounters().published.load(), 2u);
  EXPECT_EQ(GetOcclusionCounters().visible.load(), 2u);
}

// The renderer's end stops and joins the results thread, which reads the fence, the read-back and
// guest memory; the next query handed over starts it again and it publishes as before.
TEST_F(OcclusionTest, TheRenderersEndJoinsTheResultsThreadAndTheNextQueryStartsItAgain) {
  ID3D12CommandQueue* queue = State().queue.Get();
  const uint64_t start = OcclusionPublicationCounter().load();
  d3d12_standin::SetQueueHeld(queue, true);
  Query(Report(0), {1});
  EXPECT_TRUE(SubmitAndPollQueries());
  d3d12_standin::AdvanceFence(State().fence.Get(), State().lastSignaledFence);
  ASSERT_TRUE(WaitForPublications(start + 1));
  EXPECT_EQ(Word(Report(0), 0), 1u);
  EXPECT_TRUE(qel::test::WaitForThreadsNamed("Native GPU occlusion", 1));
  // The queue is released first so that the GPU work can finish within the wait that follows.
  d3d12_standin::SetQueueHeld(queue, false);

  EXPECT_TRUE(FinishNativeGpuWork(kExitGpuWaitMs));
  EXPECT_EQ(OcclusionThreadsRunning(), 0u);
  EXPECT_TRUE(qel::test::WaitForThreadsNamed("Native GPU occlusion", 0))
      << "the results thread outlives the renderer's end";

  d3d12_standin::SetQueueHeld(queue, true);
  Query(Report(1), {3, 5});
  EXPECT_TRUE(SubmitAndPollQueries());
  EXPECT_EQ(OcclusionThreadsRunning(), 1u);
  d3d12_standin::AdvanceFence(State().fence.Get(), State().lastSignaledFence);
  // The counter goes on across the restart of the thread, so the second result is start + 2.
  ASSERT_TRUE(WaitForPublications(start + 2));
  EXPECT_EQ(Word(Report(1), 0), 2u);
}

TEST_F(OcclusionTest, ACountWaitingAcrossAScaleChangeKeepsTheScaleItsDrawsRanAt) {
  d3d12_standin::SetQueueHeld(State().queue.Get(), true);
  const uint64_t start = OcclusionPublicationCounter().load();
  Query(Report(0), {8});  // host 8 at q = 8: 2
  EXPECT_TRUE(SubmitAndPollQueries());
  // The frame end turns the scale back to 1.0 after the submission, before the GPU has run.
  State().scaleQuarters = 4;
  d3d12_standin::AdvanceFence(State().fence.Get(), State().lastSignaledFence);
  ASSERT_TRUE(WaitForPublications(start + 1));
  // 8 * 16 / 64 = 2 with the 8 quarters of the draws; with the 4 quarters now in the state it
  // would have been 8.
  EXPECT_EQ(Word(Report(0), 0), 2u);
  EXPECT_EQ(Word(Report(0), 4), 2u);
}

TEST_F(OcclusionTest, AHostSumOfZeroIsPublishedAsNotVisible) {
  const uint64_t start = OcclusionPublicationCounter().load();
  Query(Report(0), {0, 0});
  // The queue is not held here, so the fence can complete right after the submission and the
  // return value says nothing certain.
  SubmitAndPollQueries();
  ASSERT_TRUE(WaitForPublications(start + 1));
  EXPECT_EQ(Word(Report(0), 0), 0u);
  EXPECT_EQ(GetOcclusionCounters().published.load(), 1u);
  EXPECT_EQ(GetOcclusionCounters().visible.load(), 0u);
  // A measured zero counts as published but neither as visible nor as unknown; unknown is for
  // queries that fell back.
  EXPECT_EQ(GetOcclusionCounters().unknown.load(), 0u);
}

TEST_F(OcclusionTest, QueriesWithoutGpuWorkReportAtOnce) {
  struct Case {
    const char* what;
    bool begin;
    uint32_t skipped;
    uint32_t samples;
  };
  const Case cases[] = {
      {"no draws", true, 0, 0},
      {"draws all skipped before recording", true, 2, 1000},
      {"an end without a begin", false, 0, 1000},
  };
  uint32_t i = 0;
  for (const Case& c : cases) {
    const uint32_t report = Report(i++);
    const uint64_t before = OcclusionPublicationCounter().load();
    if (c.begin) {
      Query(report, {}, c.skipped);
    } else {
      // There is no begin to zero the report, so a 7 is put there first to show that the end event
      // overwrites it.
      ASSERT_TRUE(StorePhysicalBytes(report, "\x07\0\0\0", 4));
      ASSERT_TRUE(NativeOcclusionQueryEvent(report, true, 1000));
    }
    EXPECT_FALSE(OcclusionQueriesPending()) << c.what;
    // The counter is read without waiting: the result must be out by the time the end event
    // returns.
    EXPECT_EQ(OcclusionPublicationCounter().load(), before + 1) << c.what;
    EXPECT_EQ(Word(report, 0), c.samples) << c.what;
    EXPECT_EQ(Word(report, 4), c.samples) << c.what;
  }
  // The two cases with the fallback count as unknown. The query without draws does not, since its
  // 0 is certain.
  EXPECT_EQ(GetOcclusionCounters().unknown.load(), 2u);
}

TEST_F(OcclusionTest, AReportTheGuestReusedIsLeftAsTheGuestWroteIt) {
  Query(Report(0), {4});
  const uint32_t reused = 0xABCD;
  // The guest's write comes after the end event but before the result, so word 0 no longer holds
  // what the query left there.
  ASSERT_TRUE(StorePhysicalBytes(Report(0), &reused, 4));
  const uint64_t start = OcclusionPublicationCounter().load();
  SubmitAndPollQueries();
  // The counter moves even though nothing is written to the report, so whoever waits on it is not
  // left hanging.
  ASSERT_TRUE(WaitForPublications(start + 1));
  EXPECT_EQ(Word(Report(0), 0), reused);
  EXPECT_EQ(Word(Report(0), 4), 0u);
  EXPECT_EQ(GetOcclusionCounters().stale.load(), 1u);
  EXPECT_EQ(GetOcclusionCounters().published.load(), 0u);
}

TEST_F(OcclusionTest, AListThatFailsToCloseReportsTheFallback) {
  Query(Report(0), {4});
  // The list never runs, so there is no count to read; the result is the fallback of 1000 and not
  // 1, which the 4 samples would have given.
  d3d12_standin::FailNextCall("ID3D12GraphicsCommandList::Close", E_FAIL);
  const uint64_t start = OcclusionPublicationCounter().load();
  SubmitAndPollQueries();
  ASSERT_TRUE(WaitForPublications(start + 1));
  EXPECT_EQ(Word(Report(0), 0), 1000u);
}

TEST_F(OcclusionTest, ResultsAreCappedAndTheCommandProcessorsCountsWakeWaiters) {
  uint8_t snapshot[32] = {};
  ASSERT_TRUE(ZeroPhysicalBytes(Report(0), 32));
  // The report and the snapshot are both all zeros, so the write goes ahead. 2^40 does not fit a
  // 32-bit word and becomes the largest value instead of wrapping to 0.
  WriteOcclusionResult(Report(0), uint64_t{1} << 40, snapshot);
  EXPECT_EQ(Word(Report(0), 0), 0xFFFFFFFFu);
  const uint64_t before = OcclusionPublicationCounter().load();
  // Connects the renderer to the interface so that the calls below reach it; the empty set at the
  // end disconnects it again for later tests.
  SetRendererCalls(NativeRendererCalls());
  SignalOcclusionPublished();
  EXPECT_EQ(OcclusionPublicationCounter().load(), before + 1);
  EXPECT_TRUE(OcclusionQueryEvent(Report(1), false, 1000)) << "the interface reaches the renderer";
  SetRendererCalls({});
}

TEST_F(OcclusionTest, WithoutAQueryHeapTheCommandProcessorCounts) {
  State().occlusion_heap.Reset();
  // False from both events tells the caller that the renderer took no part and the count is its
  // own to make.
  EXPECT_FALSE(NativeOcclusionQueryEvent(Report(0), false, 1000));
  EXPECT_FALSE(NativeOcclusionQueryEvent(Report(0), true, 1000));
}

}  // namespace
}  // namespace qel::gpu::test
