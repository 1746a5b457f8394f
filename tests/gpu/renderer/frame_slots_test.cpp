// Frame slots over a held queue: the fence of the frame three back, the 2 s wait diagnostics with
// an injected clock, releases after the fence, and early submits.
#include <gtest/gtest.h>

#include <vector>

#include "gpu/renderer/frame_slots.h"
#include "gpu/renderer/init_device.h"
#include "gpu/renderer/renderer_clock_seam.h"
#include "gpu/renderer_settings.h"
#include "renderer_fixture.h"

namespace qel::gpu::test {
namespace {

// The injected clock's time and what its waits saw.
struct Wait {
  // Frame number at the moment the renderer started waiting.
  uint64_t frame;
  // Fence value read before the wait itself moves the fence on.
  uint64_t completed;
};
// Nanoseconds: the fake waits add their milliseconds times 1000000. The clock lambdas capture
// nothing, so what they share with the tests sits at namespace scope.
int64_t now = 0;
int calls = 0;
std::vector<Wait> waits;

int64_t Now() {
  return now;
}

// Holds the queue once the device exists, so a fence a frame signals stays incomplete until a test
// advances it by hand.
class FrameSlotTest : public RendererTest {
 protected:
  void SetUp() override {
    RendererTest::SetUp();
    ASSERT_TRUE(InitDevice());
    d3d12_standin::SetQueueHeld(State().queue.Get(), true);
  }
  void TearDown() override {
    // Put back before the base teardown, so nothing there runs on a test's fake wait.
    seam::SetRendererClock(SystemRendererClock());
    RendererTest::TearDown();
  }
  // One whole frame: take the slot, then submit. A failed assertion here ends only this helper,
  // not the test that called it.
  void Frame() {
    CompleteFrameSlot();
    ASSERT_TRUE(SubmitFrame());
  }
};

// With three slots, frames 0 to 2 find theirs unused and do not wait; frame 3 comes back to slot 0
// and frame 4 to slot 1.
TEST_F(FrameSlotTest, SlotWaitsForTheFrameThreeBack) {
  seam::SetRendererClock({Now, [](HANDLE, DWORD) {
                            const uint64_t completed = State().fence->GetCompletedValue();
                            waits.push_back({State().frameNumber, completed});
                            // One step per wait: a slot that waited for a later fence than its own
                            // would need more waits and add records.
                            d3d12_standin::AdvanceFence(State().fence.Get(), completed + 1);
                            return DWORD{WAIT_OBJECT_0};
                          }});
  for (int i = 0; i < 5; ++i)
    Frame();
  ASSERT_EQ(waits.size(), 2u);
  EXPECT_EQ(waits[0].frame, 3u);
  EXPECT_EQ(waits[0].completed, 0u) << "frame 3 waits for frame 0's fence 1";
  EXPECT_EQ(waits[1].frame, 4u);
  EXPECT_EQ(waits[1].completed, 1u) << "frame 4 waits for frame 1's fence 2";
  // Frame 4 used slot 1 and signalled 5, one more than its number; the next slot is 5 % 3 = 2.
  EXPECT_EQ(State().frameSlots[1].fenceValue, 5u);
  EXPECT_EQ(State().currentSlot, 2u);
  EXPECT_EQ(State().slots_completed, 5u);
}

TEST_F(FrameSlotTest, LongWaitIsReportedEveryTwoSeconds) {
  Frame();
  seam::SetRendererClock({Now, [](HANDLE, DWORD ms) {
                            // Time moves only by what each wait asked for, so the reported seconds
                            // are exact however slow the machine is.
                            now += int64_t{ms} * 1000000;
                            if (++calls == 3) {
                              d3d12_standin::AdvanceFence(State().fence.Get(), 1);
                              return DWORD{WAIT_OBJECT_0};
                            }
                            return DWORD{WAIT_TIMEOUT};
                          }});
  WaitForFence(1);
  EXPECT_TRUE(
      LogHas("GPU wait for fence 1: 2s, completed 0, device 00000000\n"
             "GPU wait for fence 1: 4s, completed 0, device 00000000\n"));
  // The third wait reaches 6 s but completes the fence, so the loop ends without another report.
  // The time waited is still the full 3 x 2 s.
  EXPECT_FALSE(LogHas("6s"));
  EXPECT_EQ(State().gpu_wait_ns[0], 6000000000u);
  EXPECT_EQ(State().gpu_wait_ns[1], 6000000000u);
}

// Two frames leave fences 1 and 2 pending. The wait for 1 ends through the fence's value after a
// timeout, so the event's signal is never consumed.
TEST_F(FrameSlotTest, EventLeftSetByALateFenceDoesNotEndTheNextWait) {
  Frame();
  Frame();
  seam::SetRendererClock({Now, [](HANDLE event, DWORD ms) {
                            ++calls;
                            if (calls == 1) {
                              // Fence 1 completes just after the wait timed out: its event stays
                              // set.
                              now += int64_t{ms} * 1000000;
                              d3d12_standin::AdvanceFence(State().fence.Get(), 1);
                              return DWORD{WAIT_TIMEOUT};
                            }
                            if (calls == 2)
                              return WaitForSingleObject(event, 0);
                            d3d12_standin::AdvanceFence(State().fence.Get(), 2);
                            return DWORD{WAIT_OBJECT_0};
                          }});
  WaitForFence(1);
  EXPECT_TRUE(LogHas("GPU wait for fence 1: 2s, completed 1, device 00000000\n"));
  WaitForFence(2);
  EXPECT_EQ(calls, 3) << "the stale wake is waited past";
  EXPECT_GE(State().fence->GetCompletedValue(), 2u) << "the wait ended before its fence";
}

TEST_F(FrameSlotTest, ReleasedObjectLivesUntilItsFence) {
  ComPtr<ID3D12Resource> kept = State().frameSlots[0].readbackBuffer;
  ComPtr<ID3D12Resource> given;
  D3D12_HEAP_PROPERTIES props = {};
  props.Type = D3D12_HEAP_TYPE_DEFAULT;
  D3D12_RESOURCE_DESC desc = kept->GetDesc();
  ASSERT_EQ(State().device->CreateCommittedResource(&props, D3D12_HEAP_FLAG_NONE, &desc,
                                                    D3D12_RESOURCE_STATE_COMMON, nullptr,
                                                    IID_PPV_ARGS(&given)),
            S_OK);
  ID3D12Resource* raw = given.Get();
  raw->AddRef();  // the test's own reference, to watch the count
  ReleaseAfterFence(given);
  EXPECT_EQ(given, nullptr);
  ReleaseAfterFence(given);  // an empty pointer does nothing
  ASSERT_EQ(State().deferredReleases.size(), 1u);
  // Nothing has been submitted yet, so the object is tied to the first fence, the one the next
  // frame signals.
  EXPECT_EQ(State().deferredReleases[0].fenceValue, 1u);
  Frame();  // signals 1 on the held queue
  Frame();
  Frame();
  // Three references: the deferred list's, the test's own and the one this AddRef takes, which is
  // given back at once.
  EXPECT_EQ(raw->AddRef(), 3u) << "still held: fence 1 has not completed";
  raw->Release();
  // Must come before the next slot is taken: that is slot 0 again, which waits for fence 1 on a
  // queue that is still held.
  d3d12_standin::AdvanceFence(State().fence.Get(), 1);
  CompleteFrameSlot();
  EXPECT_TRUE(State().deferredReleases.empty());
  EXPECT_EQ(raw->Release(), 0u) << "the renderer let go after the fence";
}

TEST_F(FrameSlotTest, EarlySubmitsEveryEightDrawsFromTheSetting) {
  // Early submits are tried here against a GPU that finishes its work, unlike the fixture's held
  // queue.
  d3d12_standin::SetQueueHeld(State().queue.Get(), false);
  CompleteFrameSlot();
  std::vector<uint32_t> submitted_at;
  for (uint32_t draw = 1; draw <= 64; ++draw) {
    const uint64_t before = State().midFrameSubmits;
    MaybeSubmitEarly();
    // The counter shows which call submitted. The 16 calls left after draw 48 are too few to reach
    // 48 again.
    if (State().midFrameSubmits != before)
      submitted_at.push_back(draw);
  }
  // With the GPU idle the first check (draw 48) submits, and the count starts again from 0.
  EXPECT_EQ(submitted_at, std::vector<uint32_t>({48}));
  EXPECT_EQ(State().early_submits[0], 1u);
  EXPECT_EQ(State().early_submits[1], 1u);
}

TEST_F(FrameSlotTest, NoEarlySubmitsWhenTheSettingIsOff) {
  FLAGS_qel_native_gpu_submit_draws_storage_().Store(0);
  CompleteFrameSlot();
  // Well past the 48 calls that bring a submit in the test above.
  for (int i = 0; i < 100; ++i)
    MaybeSubmitEarly();
  EXPECT_EQ(State().midFrameSubmits, 0u);
}

TEST_F(FrameSlotTest, TransitionToTheTrackedStateRecordsNothing) {
  CompleteFrameSlot();
  D3D12_RESOURCE_STATES tracked = D3D12_RESOURCE_STATE_COPY_DEST;
  ID3D12Resource* buffer = State().frameSlots[0].readbackBuffer.Get();
  TransitionResource(buffer, tracked, D3D12_RESOURCE_STATE_COPY_DEST);
  auto calls = d3d12_standin::RecordedCalls(State().commandList.Get());
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "ResourceBarrier"), 0);
}

TEST_F(FrameSlotTest, CloseFailureDropsTheListAndPrintsRecentOperations) {
  CompleteFrameSlot();
  D3D12_RESOURCE_STATES tracked = D3D12_RESOURCE_STATE_COMMON;
  // The two states differ, so a barrier is recorded and the failure report has an operation to
  // list.
  TransitionResource(State().guestMemoryBuffer.Get(), tracked, D3D12_RESOURCE_STATE_COPY_DEST);
  d3d12_standin::FailNextCall("ID3D12GraphicsCommandList::Close", E_FAIL);
  EXPECT_FALSE(CloseCommandList());
  EXPECT_TRUE(
      LogHas("command list Close failed (0x80004005) in frame 0, dropping it; recent "
             "operations:\n  barrier "));
}

}  // namespace
}  // namespace qel::gpu::test
