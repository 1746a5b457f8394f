// Frame slots and submission. One list, one allocator per slot and one fence: a slot is reused
// three frames after it was submitted, so its allocator, upload ring and readback are only
// touched again once the fence says the GPU has finished that frame.
#include "gpu/renderer/frame_slots.h"

#include <algorithm>

#include "gpu/native_gpu_log.h"
#include "gpu/renderer/host_textures.h"
#include "gpu/renderer/init_device.h"
#include "gpu/renderer/occlusion_queries.h"
#include "gpu/renderer/recent_operations.h"
#include "gpu/renderer/renderer_clock.h"
#include "gpu/renderer/renderer_diagnostics.h"
#include "gpu/renderer/renderer_state.h"
#include "gpu/renderer/resolve_writeback.h"
#include "gpu/renderer/resolves.h"
#include "gpu/renderer/texture_cache.h"
#include "gpu/renderer/texture_upload.h"
#include "gpu/renderer_settings.h"

namespace qel::gpu {
namespace {

// Runs the one command list through its cycle. CompleteFrameSlot waits for the current slot's last
// use, collects its results and opens the list; draws then record timestamps, queries and barriers
// into it; CloseCommandList resolves the queries and closes it. After that SubmitMidFrame goes on
// in the same slot, FlushGpu waits and starts the slot afresh, and FinishFrameSlot signals and
// turns to the next. The fence counter lastSignaledFence ties these together. A reset list has no
// descriptor heaps bound, so SetDescriptorHeaps must follow each reset.
void SetDescriptorHeaps() {
  RendererState& s = State();
  ID3D12DescriptorHeap* heaps[2] = {s.viewHeap.Get(), s.samplerHeap.Get()};
  s.commandList->SetDescriptorHeaps(2, heaps);
}

void Execute() {
  ID3D12CommandList* lists[1] = {State().commandList.Get()};
  State().queue->ExecuteCommandLists(1, lists);
}

// The queue runs its work in order, so once the fence reaches the returned value, the lists
// executed before this call are done.
uint64_t SignalNext() {
  RendererState& s = State();
  ++s.lastSignaledFence;
  s.queue->Signal(s.fence.Get(), s.lastSignaledFence);
  return s.lastSignaledFence;
}

// Phase ticks and the frame maximum of a slot whose timestamps have been resolved.
void AccumulateTiming(FrameSlot& slot, uint32_t slot_index) {
  RendererState& s = State();
  if (!s.timestamp_cpu)
    return;
  const uint32_t n = slot.timestampsResolved;
  const uint64_t* t = s.timestamp_cpu + uint64_t{slot_index} * kTimestampsPerSlot;
  if (n > 0) {
    // The time between two marks belongs to the phase of the earlier one: draw at 100, clear at
    // 150 and submit end at 180 add 50 ticks to draw and 30 to clear. The phase check leaves out
    // what follows a submit end, the gap until the next list's first mark; the order check keeps
    // the unsigned difference from wrapping.
    for (uint32_t j = 0; j + 1 < n; ++j) {
      if (slot.phases[j] < kPhaseCount && t[j + 1] >= t[j])
        s.phase_ticks[slot.phases[j]] += t[j + 1] - t[j];
    }
    // Unlike the phase sums, this spans first to last mark, so gaps between mid-frame submits
    // count.
    if (t[n - 1] >= t[0] && s.timestampFrequency) {
      const double ms =
          static_cast<double>(t[n - 1] - t[0]) * 1000.0 / static_cast<double>(s.timestampFrequency);
      s.max_gpu_frame_ms = std::max(s.max_gpu_frame_ms, ms);
    }
  }
  // The draw timings hold timestamp indices, so they can be reported only now that the captured
  // slot's ticks are readable.
  if (s.timingCaptureSlot == static_cast<int32_t>(slot_index) && !s.drawTimings.empty()) {
    WriteDrawTimingReport(slot, t);
    s.drawTimings.clear();
    s.timingCaptureSlot = -1;
  }
}

void ReleaseCompleted() {
  RendererState& s = State();
  const uint64_t completed = s.fence->GetCompletedValue();
  // The predicate does the releasing as well: an entry that RetirePlacedResource lets go drops its
  // object at once, and the erase below removes the emptied entries.
  auto keep = std::remove_if(s.deferredReleases.begin(), s.deferredReleases.end(),
                             [&](DeferredRelease& entry) {
                               if (!RetirePlacedResource(completed, entry))
                                 return false;
                               entry.object.Reset();
                               return true;
                             });
  s.deferredReleases.erase(keep, s.deferredReleases.end());
}

}  // namespace

const char* GpuPhaseName(uint8_t phase) {
  // The order must follow the GpuPhase values 0 to 6; the two marker values 254 and 255 give "?".
  static const char* const kNames[kPhaseCount] = {"draw",   "transfer", "resolve", "clear",
                                                  "upload", "copy",     "present"};
  return phase < kPhaseCount ? kNames[phase] : "?";
}

// Does nothing while the list is open, so it can be called wherever a list is needed. Otherwise it
// takes over the current slot again, which is only allowed once the slot's fence has passed.
void CompleteFrameSlot() {
  RendererState& s = State();
  if (s.commandListOpen == 1)
    return;
  const uint32_t index = s.currentSlot;
  FrameSlot& slot = s.frameSlots[index];
  // Must come first: the steps below read memory the GPU writes and reset the allocator it
  // executes from. A slot not used before has fence value 0 and does not wait.
  WaitForFence(slot.fenceValue);
  // Results are published before the counters go back to zero, because new queries reuse the same
  // heap indices. The new generation makes AllocateOcclusionQuery refuse to go on with a batch
  // from before.
  PublishOcclusionResults();
  slot.occlusionBegun = 0;
  slot.occlusionResolved = 0;
  ++s.occlusion_generation;
  AccumulateTiming(slot, index);
  slot.timestampsWritten = 0;
  slot.timestampsResolved = 0;
  slot.lastPhase = kPhaseNone;
  CompleteWritebacks(slot);
  slot.readbackOffset = 0;
  ReleaseCompleted();
  const HRESULT allocator_hr = slot.allocator->Reset();
  const HRESULT list_hr = s.commandList->Reset(slot.allocator.Get(), nullptr);
  if (FAILED(allocator_hr) || FAILED(list_hr)) {
    NativeGpuLog("command list reset failed: allocator 0x%08X list 0x%08X (frame %llu)\n",
                 static_cast<unsigned>(allocator_hr), static_cast<unsigned>(list_hr),
                 static_cast<unsigned long long>(s.frameNumber));
  }
  // Uploads start behind the first 1024 bytes, which belong to the gamma ramp of the present pass.
  slot.uploadOffset = kUploadReserved;
  ++s.uploadGeneration;
  s.drawRootBound = 0;
  slot.viewsUsed = 0;
  ++s.slots_completed;
  SetDescriptorHeaps();
  s.commandListOpen = 1;
}

bool CloseCommandList() {
  RendererState& s = State();
  const uint32_t index = s.currentSlot;
  FrameSlot& slot = s.frameSlots[index];
  // Conversions write into the upload ring that this list copies from, so they must be done before
  // the list can be executed.
  const int64_t waited = WaitForTextureConversions();
  if (waited > 0) {
    for (uint64_t& counter : s.texture_wait_ns)
      counter += static_cast<uint64_t>(waited);
  }
  if (s.timestamp_heap && slot.timestampsResolved < slot.timestampsWritten) {
    // Closes the last phase. Marks stop at index 16382; with the slot full, the last one simply
    // stays without an end.
    if (slot.timestampsWritten < kTimestampLimit) {
      s.commandList->EndQuery(s.timestamp_heap.Get(), D3D12_QUERY_TYPE_TIMESTAMP,
                              index * kTimestampsPerSlot + slot.timestampsWritten);
      slot.phases[slot.timestampsWritten] = kPhaseSubmitEnd;
      ++slot.timestampsWritten;
    }
    // Forgetting the phase makes the next MarkGpuPhase write a mark even for the same phase, so
    // the list after a mid-frame submit starts with its own.
    slot.lastPhase = kPhaseNone;
    // A slot may be submitted several times in a frame, so only the marks since the last resolve
    // are copied. Slot 2 with 5 resolved starts at 2 * 16384 + 5 = 32773, at byte 262184 of the
    // read-back.
    const uint32_t first = index * kTimestampsPerSlot + slot.timestampsResolved;
    s.commandList->ResolveQueryData(s.timestamp_heap.Get(), D3D12_QUERY_TYPE_TIMESTAMP, first,
                                    slot.timestampsWritten - slot.timestampsResolved,
                                    s.timestamp_readback.Get(), uint64_t{first} * 8);
    slot.timestampsResolved = slot.timestampsWritten;
  }
  if (s.occlusion_heap && slot.occlusionResolved < slot.occlusionBegun) {
    const uint32_t first = index * kOcclusionQueriesPerSlot + slot.occlusionResolved;
    s.commandList->ResolveQueryData(s.occlusion_heap.Get(), D3D12_QUERY_TYPE_OCCLUSION, first,
                                    slot.occlusionBegun - slot.occlusionResolved,
                                    s.occlusion_readback.Get(), uint64_t{first} * 8);
    slot.occlusionResolved = slot.occlusionBegun;
  }
  const HRESULT hr = s.commandList->Close();
  // A list that did not close is never executed: what it recorded (readbacks, resolves, mirror
  // and texture uploads) did not happen, so nothing may count on it.
  SettleWritebacks(slot, SUCCEEDED(hr));
  if (FAILED(hr)) {
    DropResolvesOfFailedList();
    ForgetMirroredPages();
    ForgetUploadsOfFailedList();
  }
  NoteListClosed();
  // The value handed over is the one the caller signals next, after executing the list. Callers
  // must therefore not signal between closing and executing.
  if (OcclusionQueriesPending())
    HandOverOcclusionQueries(s.lastSignaledFence + 1, FAILED(hr));
  if (FAILED(hr)) {
    NativeGpuLog(
        "command list Close failed (0x%08X) in frame %llu, dropping it; recent operations:\n",
        static_cast<unsigned>(hr), static_cast<unsigned long long>(s.frameNumber));
    for (uint32_t i = 0; i < kRecentOperationCount; ++i) {
      const RecentOperation op = RecentOperationFromOldest(i);
      if (!op.label)
        continue;
      NativeGpuLog("  %s %llX %llX %llX %llX\n", op.label,
                   static_cast<unsigned long long>(op.values[0]),
                   static_cast<unsigned long long>(op.values[1]),
                   static_cast<unsigned long long>(op.values[2]),
                   static_cast<unsigned long long>(op.values[3]));
    }
  }
  return SUCCEEDED(hr);
}

// Sends off what is recorded and goes on in the same slot. The allocator is not reset, since the
// GPU may still be executing from it, and the upload ring and view counts carry on.
void SubmitMidFrame() {
  RendererState& s = State();
  if (s.commandListOpen != 1)
    return;
  if (CloseCommandList())
    Execute();
  // Signalled even when the list was dropped, because CloseCommandList may have handed this value
  // to waiting occlusion queries.
  SignalNext();
  const HRESULT hr = s.commandList->Reset(s.frameSlots[s.currentSlot].allocator.Get(), nullptr);
  if (FAILED(hr)) {
    NativeGpuLog("command list reset after a submit failed: 0x%08X (frame %llu)\n",
                 static_cast<unsigned>(hr), static_cast<unsigned long long>(s.frameNumber));
  }
  SetDescriptorHeaps();
  s.drawRootBound = 0;
  s.drawsSinceSubmit = 0;
  ++s.midFrameSubmits;
}

void MaybeSubmitEarly() {
  RendererState& s = State();
  const int32_t threshold = FLAGS_qel_native_gpu_submit_draws_storage_().Load();
  if (threshold < 1)
    return;
  ++s.drawsSinceSubmit;
  // Looks only at each eighth draw, which keeps fence polls rare: a threshold of 20 first passes
  // at draw 24, then at 32.
  if (s.drawsSinceSubmit % 8 != 0 || s.drawsSinceSubmit < static_cast<uint32_t>(threshold))
    return;
  // Waiting queries justify a submit at any time; without them it is worth it only when the GPU
  // has run out of signalled work.
  const bool queries = OcclusionQueriesPending();
  if (!queries && s.fence->GetCompletedValue() < s.lastSignaledFence)
    return;
  SubmitMidFrame();
  ++s.early_submits[0];
  if (!queries)
    ++s.early_submits[1];
}

bool SubmitAndPollQueries() {
  RendererState& s = State();
  if (!s.initAttempted || s.initFailed)
    return false;
  // Queries are resolved when their list is closed, so without this submit a poll could go on for
  // as long as the list stays open.
  if (OcclusionQueriesPending())
    SubmitMidFrame();
  PublishOcclusionResults();
  return OcclusionResultsWaiting();
}

void FlushGpu(uint64_t& flushes) {
  RendererState& s = State();
  if (s.commandListOpen) {
    if (CloseCommandList())
      Execute();
    s.commandListOpen = 0;
  }
  // Signalled even if no list was open, so the wait covers whatever was executed before. With the
  // slot then idle, its fence value goes to 0 and CompleteFrameSlot reopens the same slot with its
  // upload ring and views from the start.
  WaitForFence(SignalNext());
  s.frameSlots[s.currentSlot].fenceValue = 0;
  ++flushes;
  s.flush_epoch.fetch_add(1);
  CompleteFrameSlot();
}

void WaitForFence(uint64_t value) {
  RendererState& s = State();
  if (s.fence->GetCompletedValue() >= value)
    return;
  const RendererClock& clock = CurrentRendererClock();
  const int64_t start = clock.now_ns();
  s.fence->SetEventOnCompletion(value, s.fenceEvent.Get());
  uint32_t seconds = 0;
  for (;;) {
    // Waits in slices of two seconds, so that a stuck GPU shows up in the log with its device
    // state while the wait goes on.
    const DWORD woken = clock.wait_event(s.fenceEvent.Get(), 2000);
    // The event is auto-reset and shared by every wait: a fence that completed just after an
    // earlier wait timed out leaves it set, so a wake only counts once the fence has the value.
    if (woken == WAIT_FAILED || (woken != WAIT_TIMEOUT && s.fence->GetCompletedValue() >= value))
      break;
    // An early wake has used up the stale event, so the next wait sleeps until the real one.
    if (woken != WAIT_TIMEOUT)
      continue;
    const HRESULT reason = s.device->GetDeviceRemovedReason();
    const uint64_t completed = s.fence->GetCompletedValue();
    seconds += 2;
    NativeGpuLog("GPU wait for fence %llu: %us, completed %llu, device %08X\n",
                 static_cast<unsigned long long>(value), seconds,
                 static_cast<unsigned long long>(completed), static_cast<unsigned>(reason));
    // The fence can pass just as the slice runs out, so the value decides and not the event.
    if (completed >= value)
      break;
  }
  AddGpuWaitTime(start);
}

// An open list is not submitted here, so the wait covers executed work alone.
bool FinishSubmittedWork(uint32_t timeout_ms) {
  RendererState& s = State();
  const uint64_t value = SignalNext();
  if (s.fence->GetCompletedValue() >= value)
    return true;
  const RendererClock& clock = CurrentRendererClock();
  const int64_t deadline = clock.now_ns() + int64_t{timeout_ms} * 1000000;
  s.fence->SetEventOnCompletion(value, s.fenceEvent.Get());
  for (;;) {
    // Checked before the deadline, so a fence that passes during the last slice still counts as
    // finished.
    if (s.fence->GetCompletedValue() >= value)
      return true;
    const int64_t left_ns = deadline - clock.now_ns();
    if (left_ns <= 0)
      break;
    // Rounded up to whole milliseconds: 1.2 ms left waits 2. Rounding down would turn the last
    // fraction into waits of 0 and a busy loop.
    const auto slice = static_cast<DWORD>(std::min<int64_t>((left_ns + 999999) / 1000000, 2000));
    if (clock.wait_event(s.fenceEvent.Get(), slice) == WAIT_FAILED)
      break;
  }
  NativeGpuLog("GPU work unfinished after %u ms: fence %llu, completed %llu\n", timeout_ms,
               static_cast<unsigned long long>(value),
               static_cast<unsigned long long>(s.fence->GetCompletedValue()));
  return false;
}

void ReleaseObjectAfterFence(ComPtr<IUnknown> object) {
  if (!object)
    return;
  RendererState& s = State();
  // The last signalled value would be too early: the open list may still use the object, and it
  // runs behind that signal.
  s.deferredReleases.push_back({s.lastSignaledFence + 1, std::move(object)});
}

// The tracked state changes when the barrier is recorded, not when it runs, so it holds for the
// current point in the list. Equal states return early because Direct3D 12 does not allow a
// transition from a state to itself.
void TransitionResource(ID3D12Resource* resource, D3D12_RESOURCE_STATES& tracked,
                        D3D12_RESOURCE_STATES state) {
  if (tracked == state)
    return;
  AppendRecentOperation("barrier", reinterpret_cast<uint64_t>(resource),
                        static_cast<uint64_t>(tracked), static_cast<uint64_t>(state), 0);
  D3D12_RESOURCE_BARRIER barrier = {};
  barrier.Type = D3D12_RESOURCE_BARRIER_TYPE_TRANSITION;
  barrier.Flags = D3D12_RESOURCE_BARRIER_FLAG_NONE;
  barrier.Transition.pResource = resource;
  barrier.Transition.Subresource = D3D12_RESOURCE_BARRIER_ALL_SUBRESOURCES;
  barrier.Transition.StateBefore = tracked;
  barrier.Transition.StateAfter = state;
  State().commandList->ResourceBarrier(1, &barrier);
  tracked = state;
}

// The index returned counts within the slot, as AccumulateTiming reads it; kNoIndex means no heap
// or a full slot.
uint32_t WriteDrawTimestamp(uint8_t phase) {
  RendererState& s = State();
  FrameSlot& slot = s.frameSlots[s.currentSlot];
  if (!s.timestamp_heap || slot.timestampsWritten >= kTimestampLimit)
    return kNoIndex;
  const uint32_t index = slot.timestampsWritten;
  s.commandList->EndQuery(s.timestamp_heap.Get(), D3D12_QUERY_TYPE_TIMESTAMP,
                          s.currentSlot * kTimestampsPerSlot + index);
  slot.phases[index] = phase;
  ++slot.timestampsWritten;
  slot.lastPhase = phase;
  return index;
}

// Marks only a change of phase, so a run of draws shares one timestamp.
void MarkGpuPhase(uint8_t phase) {
  RendererState& s = State();
  if (s.frameSlots[s.currentSlot].lastPhase == phase)
    return;
  WriteDrawTimestamp(phase);
}

uint32_t AllocateOcclusionQuery(ID3D12Resource* render_target) {
  RendererState& s = State();
  const uint32_t index = s.currentSlot;
  FrameSlot& slot = s.frameSlots[index];
  OcclusionBatch& batch = s.occlusion_batch;
  bool fail = slot.occlusionBegun > kOcclusionQueriesPerSlot - 1;
  // A batch must stay consecutive in one slot and generation: one that starts at 10 with 3 queries
  // can only go on at 13. It survives a mid-frame submit, but not FlushGpu, which starts a new
  // generation.
  if (batch.queryCount > 0) {
    fail = fail || batch.generation != s.occlusion_generation || batch.slot != index ||
           batch.firstIndex + batch.queryCount != slot.occlusionBegun;
  } else if (!fail) {
    batch.slot = index;
    batch.firstIndex = slot.occlusionBegun;
    batch.generation = s.occlusion_generation;
    batch.frameFirst = s.frameNumber;
    batch.fenceFirst = s.lastSignaledFence;
    batch.flushFirst = s.flush_epoch.load();
    batch.depthTarget = render_target;
  }
  if (fail || !s.occlusion_heap) {
    batch.overflow = 1;
    return kNoIndex;
  }
  ++batch.queryCount;
  ++s.occlusion_queries_issued;
  // This index counts over the whole heap, unlike that of WriteDrawTimestamp: slot 1 with 13 begun
  // gives 4096 + 13 = 4109. The caller has to end the query in the same list.
  const uint32_t query = index * kOcclusionQueriesPerSlot + slot.occlusionBegun;
  ++slot.occlusionBegun;
  s.commandList->BeginQuery(s.occlusion_heap.Get(), D3D12_QUERY_TYPE_OCCLUSION, query);
  return query;
}

void AppendDrawTiming(const DrawTiming& timing) {
  State().drawTimings.push_back(timing);
}

bool SubmitFrame() {
  SubmitFrameList();
  return FinishFrameSlot();
}

// No fence is signalled here, so FinishFrameSlot must follow before the slot can be waited for.
void SubmitFrameList() {
  RendererState& s = State();
  if (CloseCommandList())
    Execute();
  s.commandListOpen = 0;
  s.drawsSinceSubmit = 0;
}

bool FinishFrameSlot() {
  RendererState& s = State();
  // Asked before the turn: after a removal the slot and frame number stay as they are and
  // initFailed turns the renderer off.
  const HRESULT reason = s.device->GetDeviceRemovedReason();
  if (FAILED(reason)) {
    NativeGpuLog("DEVICE REMOVED (0x%08X) after native frame %llu\n", static_cast<unsigned>(reason),
                 static_cast<unsigned long long>(s.frameNumber));
    s.initFailed = 1;
    return false;
  }
  // Signalled behind the frame's list, so the value covers the slot's last submit. The wait for it
  // comes when the slot is opened again: from slot 2 the turn goes to 0.
  s.frameSlots[s.currentSlot].fenceValue = SignalNext();
  s.currentSlot = (s.currentSlot + 1) % kFrameSlotCount;
  ++s.frameNumber;
  s.frameEnded = 1;
  return true;
}

}  // namespace qel::gpu
