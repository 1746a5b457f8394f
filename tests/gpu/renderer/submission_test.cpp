// GPU timing phases, occlusion query indices, mid-frame submits, mirror uploads, device removal
// and the renderer behind the interface the command processor calls.
#include <gtest/gtest.h>

#include <algorithm>

#include "gpu/renderer/frame_slots.h"
#include "gpu/renderer/guest_memory_gpu.h"
#include "gpu/renderer/init_device.h"
#include "gpu/renderer/native_renderer.h"
#include "gpu/renderer_interface.h"
#include "renderer_fixture.h"

namespace qel::gpu::test {
namespace {

// Frames are driven by hand here: a test records timestamps, queries or uploads into the current
// slot, submits, and reads the counters in State(). SetUp completes slot 0 after InitDevice, so
// these tests start with an open command list. Three slots take turns, and a slot's timings are
// added only when CompleteFrameSlot reaches it again, which is why the timing tests submit three
// frames before they look. The tests on plain RendererTest are those that must act before the
// device exists.
class SubmissionTest : public RendererTest {
 protected:
  void SetUp() override {
    RendererTest::SetUp();
    ASSERT_TRUE(InitDevice());
    CompleteFrameSlot();
  }
  FrameSlot& Slot() { return State().frameSlots[State().currentSlot]; }
  bool SubmitFrameAfterCompleting() {
    // The last submit moved on to another slot, which has to be completed before a frame is
    // recorded in it and submitted.
    CompleteFrameSlot();
    return SubmitFrame();
  }
  long Count(const char* call) {
    const auto calls = d3d12_standin::RecordedCalls(State().commandList.Get());
    return std::count(calls.begin(), calls.end(), call);
  }
};

TEST_F(SubmissionTest, PhasesAreTimedBetweenTheirTimestamps) {
  MarkGpuPhase(kPhaseUpload);
  MarkGpuPhase(kPhaseUpload);  // the same phase again writes nothing
  EXPECT_EQ(Slot().timestampsWritten, 1u);
  // The result is the index of the timestamp written. The upload mark took 0, so the two draws get
  // 1 and 2, the resolve mark takes 3 and the submit's closing one 4, five in all.
  EXPECT_EQ(WriteDrawTimestamp(kPhaseDraw), 1u);
  EXPECT_EQ(WriteDrawTimestamp(kPhaseDraw), 2u) << "draw timestamps are always written";
  MarkGpuPhase(kPhaseResolve);
  EXPECT_EQ(Slot().phases[3], kPhaseResolve);
  ASSERT_TRUE(SubmitFrame());
  // SubmitFrame has moved currentSlot on, so Slot() would now give the next slot; the submitted
  // one is named by its index.
  const FrameSlot& done = State().frameSlots[0];
  EXPECT_EQ(done.timestampsWritten, 5u) << "the submit's closing timestamp";
  EXPECT_EQ(done.timestampsResolved, 5u);
  EXPECT_EQ(done.phases[4], kPhaseSubmitEnd);
  // Slot 0 comes round after two more frames; its ticks are added then.
  ASSERT_TRUE(SubmitFrameAfterCompleting());
  ASSERT_TRUE(SubmitFrameAfterCompleting());
  CompleteFrameSlot();
  EXPECT_GT(State().phase_ticks[kPhaseUpload], 0u);
  EXPECT_GT(State().phase_ticks[kPhaseDraw], 0u);
  EXPECT_GT(State().phase_ticks[kPhaseResolve], 0u);
  // No present phase was marked, so no interval may be counted towards it.
  EXPECT_EQ(State().phase_ticks[kPhasePresent], 0u);
  EXPECT_GT(State().max_gpu_frame_ms, 0.0);
}

TEST_F(SubmissionTest, OneResolvedTimestampAddsNothing) {
  WriteDrawTimestamp(kPhaseDraw);
  ASSERT_TRUE(SubmitFrame());
  ASSERT_TRUE(SubmitFrameAfterCompleting());
  ASSERT_TRUE(SubmitFrameAfterCompleting());
  // Only the first of slot 0's timestamps counts: a single timestamp is no interval.
  State().frameSlots[0].timestampsResolved = 1;
  CompleteFrameSlot();
  for (uint64_t ticks : State().phase_ticks)
    EXPECT_EQ(ticks, 0u);
  EXPECT_EQ(State().max_gpu_frame_ms, 0.0);
}

TEST_F(SubmissionTest, OcclusionQueriesOfABatchAreConsecutive) {
  // The buffer serves only for its pointer, which the batch stores as depthTarget and the test
  // compares.
  ID3D12Resource* target = Slot().readbackBuffer.Get();
  EXPECT_EQ(AllocateOcclusionQuery(target), 0u);
  EXPECT_EQ(AllocateOcclusionQuery(target), 1u);
  EXPECT_EQ(State().occlusion_batch.queryCount, 2u);
  EXPECT_EQ(State().occlusion_batch.depthTarget, target);
  State().commandList->EndQuery(State().occlusion_heap.Get(), D3D12_QUERY_TYPE_OCCLUSION, 0);
  State().commandList->EndQuery(State().occlusion_heap.Get(), D3D12_QUERY_TYPE_OCCLUSION, 1);
  // A new slot generation breaks the batch.
  ++State().occlusion_generation;
  // The target is the same as before, so the refusal comes from the changed generation alone. It
  // is counted as an overflow.
  EXPECT_EQ(AllocateOcclusionQuery(target), kNoIndex);
  EXPECT_EQ(State().occlusion_batch.overflow, 1);
}

TEST_F(SubmissionTest, OcclusionIndicesRunOutAfter4096PerSlot) {
  // Valid indices are 0 to 4095, so with 4096 begun the next one is past the end. The refused
  // query is not counted as issued.
  Slot().occlusionBegun = 4096;
  EXPECT_EQ(AllocateOcclusionQuery(nullptr), kNoIndex);
  EXPECT_EQ(State().occlusion_batch.overflow, 1);
  EXPECT_EQ(State().occlusion_queries_issued, 0u);
}

TEST_F(SubmissionTest, MidFrameSubmitKeepsTheRingAndTheSlot) {
  // An offset other than zero reveals a rewind. Uploads recorded earlier in the frame still lie in
  // the ring, and later ones must not overwrite them.
  Slot().uploadOffset = 5000;
  const uint64_t fence = Slot().fenceValue;
  SubmitMidFrame();
  EXPECT_EQ(Slot().uploadOffset, 5000u);
  EXPECT_EQ(Slot().fenceValue, fence);
  // The submit signals a fence value of its own, yet the slot's fenceValue stays as it was,
  // because the slot's frame is not over.
  EXPECT_EQ(State().lastSignaledFence, 1u);
  EXPECT_EQ(State().midFrameSubmits, 1u);
  EXPECT_EQ(State().commandListOpen, 1);
  // Resetting a command list drops its descriptor heaps, so they must be set again before a table
  // can be bound.
  EXPECT_EQ(Count("SetDescriptorHeaps"), 1) << "the reopened list has its heaps again";
}

TEST_F(SubmissionTest, MirrorUploadsShareOneBarrier) {
  State().mirrorMode = 1;
  ASSERT_TRUE(CreateGuestMemoryMirror());
  const uint32_t guest = env_.AllocPhysical(0x2000);
  const uint32_t physical = rex::memory::GuestToPhysical(guest);
  env_.Write32(guest, 0x11223344);
  // The flag is carried from call to call: the first upload moves the mirror to COPY_DEST and sets
  // it, and the second sees it and adds no barrier. The mirror stays in COPY_DEST, so it needs
  // another transition before a shader reads it.
  bool barrier = false;
  ASSERT_TRUE(UploadGuestRange(barrier, physical, 0x1000));
  ASSERT_TRUE(UploadGuestRange(barrier, physical + 0x1000, 0x1000));
  EXPECT_TRUE(barrier);
  EXPECT_EQ(Count("ResourceBarrier"), 1);
  EXPECT_EQ(Count("CopyBufferRegion"), 2);
  EXPECT_EQ(State().guestMemoryState, D3D12_RESOURCE_STATE_COPY_DEST);
  EXPECT_EQ(State().uploaded_bytes, 0x2000u);
  // Eight bytes are left for a request of 0x1000. The upload reports failure and does not wrap to
  // the start of the ring.
  Slot().uploadOffset = kUploadRingSize - 8;
  EXPECT_FALSE(UploadGuestRange(barrier, physical, 0x1000)) << "the ring is full";
}

TEST_F(SubmissionTest, DeviceRemovalTurnsTheRendererOff) {
  d3d12_standin::RemoveDevice(State().device.Get(), DXGI_ERROR_DEVICE_HUNG);
  EXPECT_FALSE(SubmitFrame());
  EXPECT_TRUE(LogHas("DEVICE REMOVED (0x887A0006) after native frame 0\n"));
  EXPECT_EQ(State().initFailed, 1);
  // initFailed is lasting: a later InitDevice gives up and does not make a new device.
  EXPECT_FALSE(InitDevice());
  EXPECT_FALSE(SubmitAndPollQueries());
}

TEST_F(SubmissionTest, FailedResetIsLoggedAndRecordingGoesOn) {
  ASSERT_TRUE(SubmitFrame());
  d3d12_standin::FailNextCall("ID3D12CommandAllocator::Reset", E_FAIL);
  CompleteFrameSlot();
  // Each reset has its own result in the line. The allocator shows E_FAIL, while the list's reset
  // was still tried and returned 0.
  EXPECT_TRUE(
      LogHas("command list reset failed: allocator 0x80004005 list 0x00000000 (frame 1)\n"));
  EXPECT_EQ(State().commandListOpen, 1);
}

TEST_F(RendererTest, WithoutTimestampsNothingIsTimed) {
  // The failure must be armed before InitDevice asks for the frequency, so this test cannot use
  // the fixture that initialises in SetUp.
  d3d12_standin::FailNextCall("ID3D12CommandQueue::GetTimestampFrequency", E_FAIL);
  ASSERT_TRUE(InitDevice());
  EXPECT_EQ(State().timestamp_heap, nullptr);
  EXPECT_NE(State().occlusion_heap, nullptr);
  // Four frames bring slot 0 round again, the point where its timings would be added if there were
  // any.
  for (int frame = 0; frame < 4; ++frame) {
    CompleteFrameSlot();
    MarkGpuPhase(kPhaseDraw);
    EXPECT_EQ(WriteDrawTimestamp(kPhaseDraw), kNoIndex);
    ASSERT_TRUE(SubmitFrame());
  }
  for (uint64_t ticks : State().phase_ticks)
    EXPECT_EQ(ticks, 0u);
  EXPECT_EQ(State().max_gpu_frame_ms, 0.0);
  EXPECT_EQ(State().frameSlots[0].timestampsWritten, 0u);
}

TEST_F(RendererTest, InstalledRendererTurnsFramesAndPollsNothingBeforeItsDevice) {
  SetRendererCalls(NativeRendererCalls());
  EXPECT_FALSE(FlushAndPollQueries()) << "no device yet";
  EXPECT_EQ(State().initAttempted, 0);
  // The first EndFrame also creates the device, as initAttempted was still 0 just before. Two
  // frames leave slot 2 current, and slot 1 holds fence 2 from the second frame.
  EndFrame(0x1000, 1280, 720);
  EndFrame(0x1000, 1280, 720);
  EXPECT_EQ(State().initFailed, 0);
  EXPECT_EQ(State().frameNumber, 2u);
  EXPECT_EQ(State().currentSlot, 2u);
  EXPECT_EQ(State().frameSlots[1].fenceValue, 2u);
  EXPECT_FALSE(FlushAndPollQueries());
  EXPECT_TRUE(OcclusionQueryEvent(0x100, false, 1000)) << "the device counts queries now";
  // The installed calls are global and would otherwise stay in place for the tests that follow.
  SetRendererCalls({});
}

}  // namespace
}  // namespace qel::gpu::test
