// The GPU timeline: queue threads, fences that complete when the work has run, GPU-side waits
// between queues, held and stepped queues, the lagging GPU, and what a renderer that forgets a
// fence wait sees under it.
#include <cstring>
#include <string>
#include <thread>

#include "fixture.h"

namespace d3d12_test {
namespace {

class TimelineTest : public DeviceTest {
 public:
  ComPtr<ID3D12CommandQueue> Queue(D3D12_COMMAND_LIST_TYPE type) {
    D3D12_COMMAND_QUEUE_DESC qd = {};
    qd.Type = type;
    ComPtr<ID3D12CommandQueue> q;
    EXPECT_EQ(device->CreateCommandQueue(&qd, IID_PPV_ARGS(&q)), S_OK);
    return q;
  }

  // Copies bytes from an upload buffer to a readback buffer on the queue.
  void CopyOn(ID3D12CommandQueue* on, ID3D12Resource* to, uint64_t toOffset, ID3D12Resource* from,
              uint64_t fromOffset, uint64_t bytes) {
    ComPtr<ID3D12CommandAllocator> a;
    ComPtr<ID3D12GraphicsCommandList> l;
    const D3D12_COMMAND_LIST_TYPE type = on->GetDesc().Type;
    ASSERT_EQ(device->CreateCommandAllocator(type, IID_PPV_ARGS(&a)), S_OK);
    ASSERT_EQ(device->CreateCommandList(0, type, a.Get(), nullptr, IID_PPV_ARGS(&l)), S_OK);
    l->CopyBufferRegion(to, toOffset, from, fromOffset, bytes);
    ASSERT_EQ(l->Close(), S_OK);
    ID3D12CommandList* lists[] = {l.Get()};
    on->ExecuteCommandLists(1, lists);
  }

  std::string Text(ID3D12Resource* r, uint64_t offset = 0) {
    return reinterpret_cast<const char*>(Mapped(r) + offset);
  }
};

TEST_F(TimelineTest, WorkRunsOnAThreadOfTheQueue) {
  // The copy's bytes come from the queue's own thread, not from the submitting one.
  auto up = Buffer(D3D12_HEAP_TYPE_UPLOAD, 256);
  auto down = Buffer(D3D12_HEAP_TYPE_READBACK, 256);
  std::memcpy(Mapped(up.Get()), "gpu", 4);
  list->CopyBufferRegion(down.Get(), 0, up.Get(), 0, 4);
  Run();
  EXPECT_EQ(Text(down.Get()), "gpu");
  EXPECT_EQ(fence->GetCompletedValue(), 1u);
}

TEST_F(TimelineTest, WorkReadsMemoryWhenItRunsNotWhenRecorded) {
  auto up = Buffer(D3D12_HEAP_TYPE_UPLOAD, 256);
  auto down = Buffer(D3D12_HEAP_TYPE_READBACK, 256);
  std::memcpy(Mapped(up.Get()), "old", 4);
  d3d12_standin::SetQueueHeld(queue.Get(), true);
  list->CopyBufferRegion(down.Get(), 0, up.Get(), 0, 4);
  Submit();
  std::memcpy(Mapped(up.Get()), "new", 4);  // after submission, before the GPU got there
  d3d12_standin::AdvanceFence(fence.Get(), fenceValue);
  EXPECT_EQ(Text(down.Get()), "new");
}

TEST_F(TimelineTest, HeldQueueStepsOnePieceAtATime) {
  auto up = Buffer(D3D12_HEAP_TYPE_UPLOAD, 256);
  auto down = Buffer(D3D12_HEAP_TYPE_READBACK, 256);
  std::memcpy(Mapped(up.Get()), "step", 5);
  d3d12_standin::SetQueueHeld(queue.Get(), true);
  list->CopyBufferRegion(down.Get(), 0, up.Get(), 0, 5);
  Submit();  // the lists, then the signal
  EXPECT_EQ(d3d12_standin::HeldWorkCount(queue.Get()), 2u);
  d3d12_standin::RunHeldWork(queue.Get(), 1);
  EXPECT_EQ(Text(down.Get()), "step");
  EXPECT_EQ(fence->GetCompletedValue(), 0u);  // the signal is still held
  d3d12_standin::RunHeldWork(queue.Get(), 1);
  EXPECT_EQ(fence->GetCompletedValue(), 1u);
  EXPECT_EQ(d3d12_standin::HeldWorkCount(queue.Get()), 0u);
}

TEST_F(TimelineTest, ReleasingTheHoldLetsTheWorkRun) {
  d3d12_standin::SetQueueHeld(queue.Get(), true);
  Submit();
  EXPECT_EQ(fence->GetCompletedValue(), 0u);
  d3d12_standin::SetQueueHeld(queue.Get(), false);
  WaitForGpu();
  EXPECT_EQ(fence->GetCompletedValue(), 1u);
}

TEST_F(TimelineTest, QueueWaitHoldsLaterWorkUntilTheFenceHasTheValue) {
  ComPtr<ID3D12Fence> gate;
  ASSERT_EQ(device->CreateFence(0, D3D12_FENCE_FLAG_NONE, IID_PPV_ARGS(&gate)), S_OK);
  auto up = Buffer(D3D12_HEAP_TYPE_UPLOAD, 256);
  auto down = Buffer(D3D12_HEAP_TYPE_READBACK, 256);
  std::memcpy(Mapped(up.Get()), "late", 5);
  ASSERT_EQ(queue->Wait(gate.Get(), 1), S_OK);
  CopyOn(queue.Get(), down.Get(), 0, up.Get(), 0, 5);
  ASSERT_EQ(queue->Signal(fence.Get(), ++fenceValue), S_OK);
  // Nothing behind the wait may run: the queue is idle only once the gate opens.
  EXPECT_FALSE(d3d12_standin::WaitForQueueIdle(queue.Get(), 50));
  EXPECT_EQ(fence->GetCompletedValue(), 0u);
  EXPECT_EQ(Mapped(down.Get())[0], 0);
  ASSERT_EQ(gate->Signal(1), S_OK);  // the CPU opens the gate
  WaitForGpu();
  EXPECT_EQ(Text(down.Get()), "late");
}

TEST_F(TimelineTest, QueueWaitsForAnotherQueuesSignal) {
  auto copyQueue = Queue(D3D12_COMMAND_LIST_TYPE_COPY);
  ComPtr<ID3D12Fence> copied;
  ASSERT_EQ(device->CreateFence(0, D3D12_FENCE_FLAG_NONE, IID_PPV_ARGS(&copied)), S_OK);
  auto up = Buffer(D3D12_HEAP_TYPE_UPLOAD, 256);
  auto mid = Buffer(D3D12_HEAP_TYPE_DEFAULT, 256);
  auto down = Buffer(D3D12_HEAP_TYPE_READBACK, 256);
  std::memcpy(Mapped(up.Get()), "chain", 6);
  d3d12_standin::SetQueueHeld(copyQueue.Get(), true);
  CopyOn(copyQueue.Get(), mid.Get(), 0, up.Get(), 0, 6);
  ASSERT_EQ(copyQueue->Signal(copied.Get(), 1), S_OK);
  // The direct queue reads what the copy queue wrote, so it must not run before it.
  ASSERT_EQ(queue->Wait(copied.Get(), 1), S_OK);
  list->CopyBufferRegion(down.Get(), 0, mid.Get(), 0, 6);
  Submit();
  EXPECT_FALSE(d3d12_standin::WaitForQueueIdle(queue.Get(), 50));
  EXPECT_EQ(fence->GetCompletedValue(), 0u);
  d3d12_standin::RunHeldWork(copyQueue.Get(), 2);
  WaitForGpu();
  EXPECT_EQ(Text(down.Get()), "chain");
}

TEST_F(TimelineTest, SignalSubmittedToALaggingQueueWhileAnotherQueueWaitsDoesNotLag) {
  auto copyQueue = Queue(D3D12_COMMAND_LIST_TYPE_COPY);
  d3d12_standin::SetQueueLag(copyQueue.Get(), 100);
  ComPtr<ID3D12Fence> copied;
  ASSERT_EQ(device->CreateFence(0, D3D12_FENCE_FLAG_NONE, IID_PPV_ARGS(&copied)), S_OK);
  auto up = Buffer(D3D12_HEAP_TYPE_UPLOAD, 256);
  auto mid = Buffer(D3D12_HEAP_TYPE_DEFAULT, 256);
  auto down = Buffer(D3D12_HEAP_TYPE_READBACK, 256);
  std::memcpy(Mapped(up.Get()), "later", 6);
  ASSERT_EQ(queue->Wait(copied.Get(), 1), S_OK);
  list->CopyBufferRegion(down.Get(), 0, mid.Get(), 0, 6);
  Submit();  // the wait, the lists, the signal
  // The direct queue's thread is in the wait before the copy queue has the signal.
  while (d3d12_standin::HeldWorkCount(queue.Get()) == 3)
    std::this_thread::yield();
  CopyOn(copyQueue.Get(), mid.Get(), 0, up.Get(), 0, 6);
  ASSERT_EQ(copyQueue->Signal(copied.Get(), 1), S_OK);
  TestEvent done;
  ASSERT_EQ(fence->SetEventOnCompletion(fenceValue, done.handle()), S_OK);
  ASSERT_TRUE(done.WaitFor(kGpuTimeoutMs));
  EXPECT_EQ(Text(down.Get()), "later");
}

// A device that records nothing runs the queue's next work on the submitting thread.
class RecordingOffTest : public TimelineTest {
 public:
  void SetUp() override {
    TimelineTest::SetUp();
    d3d12_standin::SetRecordingOff(true);
    // The queue does not lag, whatever D3D12_STANDIN_GPU_LAG says: only such a queue runs its
    // work on the submitting thread.
    if (queue)
      d3d12_standin::SetQueueLag(queue.Get(), 0);
  }
  void TearDown() override {
    d3d12_standin::SetRecordingOff(false);
    TimelineTest::TearDown();
  }
};

TEST_F(RecordingOffTest, SignalOfAnIdleQueueCompletesOnReturn) {
  Submit();  // the lists, then the signal
  EXPECT_EQ(fence->GetCompletedValue(), 1u);
  ASSERT_EQ(queue->Signal(fence.Get(), ++fenceValue), S_OK);
  EXPECT_EQ(fence->GetCompletedValue(), 2u);
  EXPECT_TRUE(d3d12_standin::WaitForQueueIdle(queue.Get(), kGpuTimeoutMs));
}

TEST_F(RecordingOffTest, HeldAndLaggingQueuesStillHoldTheirWork) {
  d3d12_standin::SetQueueHeld(queue.Get(), true);
  Submit();
  EXPECT_EQ(fence->GetCompletedValue(), 0u);
  EXPECT_EQ(d3d12_standin::HeldWorkCount(queue.Get()), 2u);
  d3d12_standin::RunHeldWork(queue.Get(), 2);
  EXPECT_EQ(fence->GetCompletedValue(), 1u);
  d3d12_standin::SetQueueHeld(queue.Get(), false);

  d3d12_standin::SetQueueLag(queue.Get(), 2);
  ASSERT_EQ(queue->Signal(fence.Get(), ++fenceValue), S_OK);
  EXPECT_EQ(fence->GetCompletedValue(), 1u);  // two more submissions have to follow it
  ASSERT_EQ(fence->SetEventOnCompletion(fenceValue, nullptr), S_OK);
  EXPECT_EQ(fence->GetCompletedValue(), 2u);
}

TEST_F(RecordingOffTest, SignalBehindAQueueWaitWaitsForIt) {
  ComPtr<ID3D12Fence> other;
  ASSERT_EQ(device->CreateFence(0, D3D12_FENCE_FLAG_NONE, IID_PPV_ARGS(&other)), S_OK);
  ASSERT_EQ(queue->Wait(other.Get(), 1), S_OK);
  ASSERT_EQ(queue->Signal(fence.Get(), ++fenceValue), S_OK);
  EXPECT_EQ(fence->GetCompletedValue(), 0u);  // in order: behind the wait
  ASSERT_EQ(other->Signal(1), S_OK);
  WaitForGpu();
  EXPECT_EQ(fence->GetCompletedValue(), 1u);
}

TEST_F(TimelineTest, LaggingQueueRunsWorkSubmissionsLate) {
  d3d12_standin::SetQueueLag(queue.Get(), 4);
  auto up = Buffer(D3D12_HEAP_TYPE_UPLOAD, 256);
  auto down = Buffer(D3D12_HEAP_TYPE_READBACK, 256);
  std::memcpy(Mapped(up.Get()), "lag", 4);
  list->CopyBufferRegion(down.Get(), 0, up.Get(), 0, 4);
  Submit();                                                   // pieces 1 (lists) and 2 (signal)
  ASSERT_EQ(queue->Signal(fence.Get(), ++fenceValue), S_OK);  // 3
  ASSERT_EQ(queue->Signal(fence.Get(), ++fenceValue), S_OK);  // 4
  EXPECT_EQ(Mapped(down.Get())[0], 0);  // four more have to come after the lists
  ASSERT_EQ(queue->Signal(fence.Get(), ++fenceValue), S_OK);  // 5: the lists may run
  // The lists' own signal (1) lags until four more pieces follow it, which is not yet.
  TestEvent first;
  ASSERT_EQ(fence->SetEventOnCompletion(1, first.handle()), S_OK);  // a wait moves it
  ASSERT_TRUE(first.WaitFor(kGpuTimeoutMs));
  EXPECT_EQ(Text(down.Get()), "lag");
  EXPECT_TRUE(d3d12_standin::WaitForQueueIdle(queue.Get(), kGpuTimeoutMs));
  EXPECT_EQ(fence->GetCompletedValue(), fenceValue);
}

TEST_F(TimelineTest, WaitWithoutAnEventMovesALaggingQueue) {
  d3d12_standin::SetQueueLag(queue.Get(), 100);
  Submit();
  EXPECT_EQ(fence->GetCompletedValue(), 0u);
  ASSERT_EQ(fence->SetEventOnCompletion(fenceValue, nullptr), S_OK);  // blocks until reached
  EXPECT_EQ(fence->GetCompletedValue(), 1u);
}

TEST_F(TimelineTest, EventSetBeforeTheSignalIsSubmittedDoesNotWaitForTheLag) {
  d3d12_standin::SetQueueLag(queue.Get(), 100);
  TestEvent done;
  ASSERT_EQ(fence->SetEventOnCompletion(1, done.handle()), S_OK);
  Submit();  // the signal of 1 has a waiter already
  EXPECT_TRUE(done.WaitFor(kGpuTimeoutMs));
}

// A renderer's frame slot: an upload ring, a readback buffer and the fence value of its last
// submission. The renderer writes constants into the ring, copies results back and reads
// them; whether it waits for the slot's fence is the question.
class LaggingRendererTest : public TimelineTest {
 public:
  void SetUp() override {
    TimelineTest::SetUp();
    d3d12_standin::SetQueueLag(queue.Get(), 2);
    ring = Buffer(D3D12_HEAP_TYPE_UPLOAD, 64 * 1024);
    readback = Buffer(D3D12_HEAP_TYPE_READBACK, 64 * 1024);
    ringBytes = Mapped(ring.Get());
  }

  // One frame's result read back: the frame writes its text into the ring at offset, the GPU
  // copies it to the readback buffer, and the CPU reads it after the submission.
  std::string ReadBackFrame(const char* text, uint64_t offset, bool waitForFence) {
    std::memcpy(ringBytes + offset, text, std::strlen(text) + 1);
    list->CopyBufferRegion(readback.Get(), offset, ring.Get(), offset, std::strlen(text) + 1);
    Submit();
    if (waitForFence)
      WaitForGpu();
    return Text(readback.Get(), offset);
  }

  ComPtr<ID3D12Resource> ring;
  ComPtr<ID3D12Resource> readback;
  uint8_t* ringBytes = nullptr;
};

TEST_F(LaggingRendererTest, ReadingBackWithoutTheFenceWaitSeesStaleBytes) {
  EXPECT_NE(ReadBackFrame("frame 1", 0, false), "frame 1");
}

TEST_F(LaggingRendererTest, ReadingBackAfterTheFenceWaitSeesTheFrame) {
  EXPECT_EQ(ReadBackFrame("frame 1", 0, true), "frame 1");
  ASSERT_EQ(allocator->Reset(), S_OK);
  ASSERT_EQ(list->Reset(allocator.Get(), nullptr), S_OK);
  EXPECT_EQ(ReadBackFrame("frame 2", 256, true), "frame 2");
}

// Two frames share the ring's first bytes: the second may write them only once the first
// frame's copy has run, which its fence says.
std::pair<std::string, std::string> TwoFramesOnOneRingSlot(LaggingRendererTest& t,
                                                           bool waitBeforeReuse) {
  std::memcpy(t.ringBytes, "first", 6);
  t.list->CopyBufferRegion(t.readback.Get(), 0, t.ring.Get(), 0, 6);
  t.Submit();
  const UINT64 firstFrame = t.fenceValue;
  if (waitBeforeReuse) {
    TestEvent done;
    EXPECT_EQ(t.fence->SetEventOnCompletion(firstFrame, done.handle()), S_OK);
    EXPECT_TRUE(done.WaitFor(DeviceTest::kGpuTimeoutMs));
  }
  // The allocator of the first frame is still busy: the second frame has its own.
  ComPtr<ID3D12CommandAllocator> second;
  EXPECT_EQ(t.device->CreateCommandAllocator(D3D12_COMMAND_LIST_TYPE_DIRECT, IID_PPV_ARGS(&second)),
            S_OK);
  EXPECT_EQ(t.list->Reset(second.Get(), nullptr), S_OK);
  std::memcpy(t.ringBytes, "again", 6);  // the ring's first bytes, reused
  t.list->CopyBufferRegion(t.readback.Get(), 256, t.ring.Get(), 0, 6);
  t.Submit();
  t.WaitForGpu();
  return {t.Text(t.readback.Get(), 0), t.Text(t.readback.Get(), 256)};
}

TEST_F(LaggingRendererTest, ReusingUploadMemoryBeforeItsFenceCorruptsTheEarlierFrame) {
  const auto [first, second] = TwoFramesOnOneRingSlot(*this, false);
  EXPECT_NE(first, "first");
  EXPECT_EQ(second, "again");
}

TEST_F(LaggingRendererTest, ReusingUploadMemoryAfterItsFenceKeepsBothFrames) {
  const auto [first, second] = TwoFramesOnOneRingSlot(*this, true);
  EXPECT_EQ(first, "first");
  EXPECT_EQ(second, "again");
}

}  // namespace
}  // namespace d3d12_test
