// Queues, allocators and lists as Windows checks them, and WriteToSubresource.
#include "rules.h"

namespace d3d12_test {
namespace {

// Checks which uses of command queues, allocators and lists are accepted or refused, and when a
// texture can be written or read directly by the CPU. Each helper sets up one situation on the
// RuleTest fixture and returns whether the final call was accepted; the table at the end pairs it
// with the expected answer and, for refusals, a message ID. The fixture's list is already
// recording into the fixture's allocator when a helper starts, so helpers close it when they need
// the allocator or list free. Here a failed queue creation shows only as a null result.
ComPtr<ID3D12CommandQueue> QueueOf(RuleTest& t, D3D12_COMMAND_LIST_TYPE type) {
  D3D12_COMMAND_QUEUE_DESC d = {};
  d.Type = type;
  ComPtr<ID3D12CommandQueue> q;
  t.device->CreateCommandQueue(&d, IID_PPV_ARGS(&q));
  return q;
}

// Resets the allocator once its list has been submitted: after the fence, or at once.
bool AllocatorResetAfterSubmission(RuleTest& t, bool waitForFence) {
  // The queue is held before the submission when no fence wait follows. Otherwise the work could
  // finish before Reset, and the refusal this case looks for would depend on timing.
  d3d12_standin::SetQueueHeld(t.queue.Get(), !waitForFence);
  t.Submit();
  if (waitForFence)
    t.WaitForGpu();
  // The result is taken while the queue is still held; releasing it first would let the GPU finish
  // with the allocator. Both the return code and the absence of errors count.
  const bool reset = t.allocator->Reset() == S_OK && t.CountErrors(D3D12_MESSAGE_ID_UNKNOWN) == 0;
  d3d12_standin::SetQueueHeld(t.queue.Get(), false);
  return reset;
}

// A second list recording into the fixture's allocator while its own list is open.
bool SecondListOnTheAllocator(RuleTest& t, bool closeFirst) {
  if (closeFirst) {
    // Closing ends the recording, which frees the allocator for another list even though nothing
    // was submitted.
    EXPECT_EQ(t.list->Close(), S_OK);
  }
  ComPtr<ID3D12GraphicsCommandList> second;
  // A list made by CreateCommandList is already recording, so creation itself needs an allocator
  // that no other open list uses.
  return t.device->CreateCommandList(0, D3D12_COMMAND_LIST_TYPE_DIRECT, t.allocator.Get(), nullptr,
                                     IID_PPV_ARGS(&second)) == S_OK;
}

// The fixture's list reset onto an allocator another open list records into.
bool ResetOntoABusyAllocator(RuleTest& t, bool otherOpen) {
  ComPtr<ID3D12CommandAllocator> other;
  EXPECT_EQ(t.device->CreateCommandAllocator(D3D12_COMMAND_LIST_TYPE_DIRECT, IID_PPV_ARGS(&other)),
            S_OK);
  ComPtr<ID3D12GraphicsCommandList> recorder;
  // The recorder is open from creation, so it occupies the other allocator until it is closed
  // below.
  EXPECT_EQ(t.device->CreateCommandList(0, D3D12_COMMAND_LIST_TYPE_DIRECT, other.Get(), nullptr,
                                        IID_PPV_ARGS(&recorder)),
            S_OK);
  if (!otherOpen) {
    EXPECT_EQ(recorder->Close(), S_OK);
  }
  // A list must be closed before it can be reset. Without this, Reset would fail for that reason
  // and say nothing about the other allocator.
  EXPECT_EQ(t.list->Close(), S_OK);
  return t.list->Reset(other.Get(), nullptr) == S_OK;
}

// A list that failed to close (a copy out of bounds), then reset or executed.
bool UseAFailedList(RuleTest& t, bool execute) {
  auto a = t.Buffer(D3D12_HEAP_TYPE_UPLOAD, 256);
  auto b = t.Buffer(D3D12_HEAP_TYPE_READBACK, 256);
  // Bytes 200 to 299 of a 256-byte buffer are addressed, 44 past its end. Recording calls return
  // nothing, so the failure comes out as E_INVALIDARG from Close.
  t.list->CopyBufferRegion(b.Get(), 200, a.Get(), 0, 100);
  EXPECT_EQ(t.list->Close(), E_INVALIDARG);
  ComPtr<ID3D12InfoQueue> info;
  t.device.As(&info);
  // Drops the messages of the bad copy, so that what is counted afterwards belongs to the reset or
  // the execution alone.
  info->ClearStoredMessages();
  if (!execute)
    return t.list->Reset(t.allocator.Get(), nullptr) == S_OK;
  ID3D12CommandList* lists[] = {t.list.Get()};
  // ExecuteCommandLists returns void, so a refusal can be seen only in the stored errors.
  t.queue->ExecuteCommandLists(1, lists);
  return t.CountErrors(D3D12_MESSAGE_ID_UNKNOWN) == 0;
}

// Makes an allocator of one type and a list of another or the same type on it. False can come from
// either creation; in the mismatch case the expected message ID points to the list's.
bool ListOfType(RuleTest& t, D3D12_COMMAND_LIST_TYPE listType,
                D3D12_COMMAND_LIST_TYPE allocatorType) {
  ComPtr<ID3D12CommandAllocator> a;
  if (t.device->CreateCommandAllocator(allocatorType, IID_PPV_ARGS(&a)) != S_OK)
    return false;
  ComPtr<ID3D12GraphicsCommandList> l;
  return t.device->CreateCommandList(0, listType, a.Get(), nullptr, IID_PPV_ARGS(&l)) == S_OK;
}

// Runs the fixture's direct list on a new queue of the given type. The list is closed first, as an
// open list cannot be executed, which leaves the queue type as the only thing that varies.
bool ListOnQueue(RuleTest& t, D3D12_COMMAND_LIST_TYPE queueType) {
  auto q = QueueOf(t, queueType);
  EXPECT_EQ(t.list->Close(), S_OK);
  ID3D12CommandList* lists[] = {t.list.Get()};
  q->ExecuteCommandLists(1, lists);
  return t.CountErrors(D3D12_MESSAGE_ID_UNKNOWN) == 0;
}

// WriteToSubresource (or ReadFromSubresource) of a texture on a heap of the type, mapped or
// not, with a box.
bool WriteTexture(RuleTest& t, bool cpuVisible, bool mapped, D3D12_BOX box, bool read = false) {
  // READBACK heaps proper take only buffers. The equivalent custom heap has the same CPU access
  // but can hold a texture, which is what the CPU-visible cases need.
  const D3D12_HEAP_PROPERTIES props =
      cpuVisible ? t.device->GetCustomHeapProperties(0, D3D12_HEAP_TYPE_READBACK)
                 : HeapProps(D3D12_HEAP_TYPE_DEFAULT);
  const auto desc = TextureDesc(DXGI_FORMAT_R8G8B8A8_UNORM, 4, 4);
  ComPtr<ID3D12Resource> tex;
  EXPECT_EQ(
      t.device->CreateCommittedResource(&props, D3D12_HEAP_FLAG_NONE, &desc,
                                        D3D12_RESOURCE_STATE_COMMON, nullptr, IID_PPV_ARGS(&tex)),
      S_OK);
  if (mapped) {
    // Map is given no pointer to fill, since a texture of unknown layout has no address to hand
    // out. The mapping still matters: the read and write calls require it.
    EXPECT_EQ(tex->Map(0, nullptr, nullptr), S_OK);
  }
  uint32_t texels[16] = {0xFFFFFFFF};
  // The pitches describe the full 4x4 texture: 4 texels of 4 bytes make a 16-byte row, and 4 rows
  // make 64 bytes. The same array is the source of a write and the destination of a read.
  const bool ok = read ? tex->ReadFromSubresource(texels, 16, 64, 0, &box) == S_OK
                       : tex->WriteToSubresource(0, &box, texels, 16, 64) == S_OK;
  d3d12_standin::SubresourceBytes bytes;
  EXPECT_TRUE(d3d12_standin::GetSubresourceBytes(tex.Get(), 0, &bytes));
  // Only the horizontal extent is looked at: the box {2, 0, 0, 2, 4, 1} has left 2 and right 2, so
  // it is empty. A box empty in height or depth would not be noticed here.
  const bool empty = box.left >= box.right;
  if (ok && empty) {
    EXPECT_EQ(bytes.data[0], 0);  // an empty box writes nothing
  }
  return ok;
}

// Adds nothing to RuleTest; a class of its own gives this table its own suite, separate from other
// fixtures derived from RuleTest.
class ListRules : public RuleTest {};

TEST_P(ListRules, QueuesAllocatorsAndListsFollowTheDocumentedRules) {
  Check();
}

// The bool after each lambda is the expected answer. Each case that expects false also names the
// message ID of the refusal, which tells the intended failure from an unrelated one.
INSTANTIATE_TEST_SUITE_P(
    Lists, ListRules,
    ::testing::Values(
        RuleCase{"allocator_reset_after_the_fence",
                 [](RuleTest& t) { return AllocatorResetAfterSubmission(t, true); }, true},
        RuleCase{"allocator_reset_while_the_gpu_has_its_work",
                 [](RuleTest& t) { return AllocatorResetAfterSubmission(t, false); }, false,
                 D3D12_MESSAGE_ID_COMMAND_ALLOCATOR_SYNC},
        RuleCase{"allocator_reset_while_a_list_records",
                 [](RuleTest& t) { return t.allocator->Reset() == S_OK; }, false,
                 D3D12_MESSAGE_ID_CANNOT_RESET_COMMAND_POOL_WITH_OPEN_COMMAND_LISTS},
        RuleCase{"second_list_after_the_first_closed",
                 [](RuleTest& t) { return SecondListOnTheAllocator(t, true); }, true},
        RuleCase{"second_list_while_the_first_records",
                 [](RuleTest& t) { return SecondListOnTheAllocator(t, false); }, false,
                 D3D12_MESSAGE_ID_COMMAND_ALLOCATOR_CONTENTION},
        RuleCase{"reset_onto_an_idle_allocator",
                 [](RuleTest& t) { return ResetOntoABusyAllocator(t, false); }, true},
        RuleCase{"reset_onto_an_allocator_another_list_records_into",
                 [](RuleTest& t) { return ResetOntoABusyAllocator(t, true); }, false,
                 D3D12_MESSAGE_ID_COMMAND_ALLOCATOR_CONTENTION},
        RuleCase{"reset_a_list_that_failed_to_close",
                 [](RuleTest& t) { return UseAFailedList(t, false); }, false,
                 D3D12_MESSAGE_ID_COMMAND_LIST_CLOSED},
        RuleCase{"execute_a_list_that_failed_to_close",
                 [](RuleTest& t) { return UseAFailedList(t, true); }, false,
                 D3D12_MESSAGE_ID_EXECUTECOMMANDLISTS_FAILEDCOMMANDLIST},
        RuleCase{"copy_list_on_a_copy_allocator",
                 [](RuleTest& t) {
                   return ListOfType(t, D3D12_COMMAND_LIST_TYPE_COPY, D3D12_COMMAND_LIST_TYPE_COPY);
                 },
                 true},
        RuleCase{"compute_list_on_a_compute_allocator",
                 [](RuleTest& t) {
                   return ListOfType(t, D3D12_COMMAND_LIST_TYPE_COMPUTE,
                                     D3D12_COMMAND_LIST_TYPE_COMPUTE);
                 },
                 true},
        RuleCase{"copy_list_on_a_direct_allocator",
                 [](RuleTest& t) {
                   // The list type comes first and the allocator type second, so this asks for a
                   // copy list on a direct allocator.
                   return ListOfType(t, D3D12_COMMAND_LIST_TYPE_COPY,
                                     D3D12_COMMAND_LIST_TYPE_DIRECT);
                 },
                 false, D3D12_MESSAGE_ID_WRONG_COMMAND_ALLOCATOR_TYPE},
        RuleCase{"copy_queue",
                 [](RuleTest& t) { return QueueOf(t, D3D12_COMMAND_LIST_TYPE_COPY) != nullptr; },
                 true},
        RuleCase{"compute_queue",
                 [](RuleTest& t) { return QueueOf(t, D3D12_COMMAND_LIST_TYPE_COMPUTE) != nullptr; },
                 true},
        RuleCase{"bundle_queue",
                 [](RuleTest& t) { return QueueOf(t, D3D12_COMMAND_LIST_TYPE_BUNDLE) != nullptr; },
                 false, D3D12_MESSAGE_ID_CREATE_QUEUE_INVALID_TYPE},
        RuleCase{"direct_list_on_a_direct_queue",
                 [](RuleTest& t) { return ListOnQueue(t, D3D12_COMMAND_LIST_TYPE_DIRECT); }, true},
        RuleCase{"direct_list_on_a_copy_queue",
                 [](RuleTest& t) { return ListOnQueue(t, D3D12_COMMAND_LIST_TYPE_COPY); }, false,
                 D3D12_MESSAGE_ID_EXECUTECOMMANDLISTS_COMMANDLISTMISMATCH},
        RuleCase{"write_a_mapped_cpu_texture",
                 [](RuleTest& t) {
                   // Box fields run left, top, front, right, bottom, back, so this covers all 4x4
                   // texels in one slice.
                   return WriteTexture(t, true, true, {0, 0, 0, 4, 4, 1});
                 },
                 true},
        RuleCase{"write_an_empty_box",
                 [](RuleTest& t) {
                   return WriteTexture(t, true, true, {2, 0, 0, 2, 4, 1});
                 },
                 true},
        RuleCase{"write_an_unmapped_texture",
                 [](RuleTest& t) {
                   // The heap is CPU-visible here and only the Map is left out, so the resource is
                   // refused, not the heap.
                   return WriteTexture(t, true, false, {0, 0, 0, 4, 4, 1});
                 },
                 false, D3D12_MESSAGE_ID_WRITETOSUBRESOURCE_INVALIDRESOURCE},
        RuleCase{"write_a_gpu_only_texture",
                 [](RuleTest& t) {
                   // Also unmapped, yet the heap is what must be reported, because a DEFAULT heap
                   // gives the CPU no access.
                   return WriteTexture(t, false, false, {0, 0, 0, 4, 4, 1});
                 },
                 false, D3D12_MESSAGE_ID_WRITETOSUBRESOURCE_INVALIDHEAP},
        RuleCase{"write_a_box_past_the_texture",
                 [](RuleTest& t) {
                   // The right edge, 8, lies beyond the texture's width of 4, while heap and
                   // mapping are as in the accepted case.
                   return WriteTexture(t, true, true, {0, 0, 0, 8, 4, 1});
                 },
                 false, D3D12_MESSAGE_ID_WRITETOSUBRESOURCE_INVALIDBOX},
        RuleCase{"read_a_mapped_cpu_texture",
                 [](RuleTest& t) {
                   // The last argument switches to ReadFromSubresource; the read cases repeat the
                   // heap and mapping rules of the writes.
                   return WriteTexture(t, true, true, {0, 0, 0, 4, 4, 1}, true);
                 },
                 true},
        RuleCase{"read_an_unmapped_texture",
                 [](RuleTest& t) {
                   return WriteTexture(t, true, false, {0, 0, 0, 4, 4, 1}, true);
                 },
                 false, D3D12_MESSAGE_ID_READFROMSUBRESOURCE_INVALIDRESOURCE},
        RuleCase{"read_a_gpu_only_texture",
                 [](RuleTest& t) {
                   return WriteTexture(t, false, false, {0, 0, 0, 4, 4, 1}, true);
                 },
                 false, D3D12_MESSAGE_ID_READFROMSUBRESOURCE_INVALIDHEAP}),
    RuleName);

}  // namespace
}  // namespace d3d12_test
