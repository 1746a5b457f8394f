/*
 * Turns guest begin and end events into records that travel through two queues and finish as
 * sample counts in guest memory. The end event merges the open record with the batch kept in the
 * renderer state; a query with host queries goes to the pending list, one without is answered at
 * once. HandOverOcclusionQueries moves pending records to the mutex-guarded results queue with a
 * fence value, and PublishOcclusionResults drains that queue from the front as fences complete.
 * Both the command thread and the results thread may drain, so the mutex is held for the whole
 * pass.
 */
#include "gpu/renderer/occlusion_queries.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "base/owned_threads.h"
#include "base/thread_name.h"
#include "gpu/guest_physical.h"
#include "gpu/native_gpu_log.h"
#include "gpu/renderer/frame_slots.h"
#include "gpu/renderer/occlusion_diagnostics.h"
#include "gpu/renderer/renderer_diagnostics.h"
#include "gpu/renderer/renderer_state.h"

namespace qel::gpu {
namespace {

constexpr DWORD kResultWaitMs = 100;
constexpr uint32_t kReportBytes = 32;

// The open record, its flag, the pending list and thread_started are used without the mutex and
// belong to the command thread. The mutex guards results and results_thread, which both threads
// touch.
struct Occlusion {
  OcclusionQueryRecord open;
  bool is_open = false;
  std::vector<OcclusionQueryRecord> pending;  // command thread only
  std::mutex mutex;
  std::condition_variable_any results_ready;
  std::deque<OcclusionQueryRecord> results;
  bool thread_started = false;  // command thread only
  std::thread::id results_thread;
};

threads::Group results_threads;

// Never destroyed: the command thread reads it up to the process's end.
Occlusion& Queries() {
  static Occlusion* occlusion = new Occlusion();
  return *occlusion;
}

OcclusionCounters counters;
std::atomic<uint64_t> publications{0};

// Record and batch are cleared together, so a new query can't inherit the slot, indices or
// overflow flag of an earlier batch.
void ResetOpenRecord(Occlusion& q) {
  q.open = OcclusionQueryRecord{};
  State().occlusion_batch = OcclusionBatch{};
}

// The counter moves before the wake because WaitOnAddress compares values: a waiter woken with the
// old value would go back to sleep.
void Publish() {
  publications.fetch_add(1);
  WakeByAddressAll(&publications);
}

void StartResultsThread(Occlusion& q) {
  if (q.thread_started)
    return;
  // Set before the start is tried, so a failed start isn't repeated at each hand-over; only
  // StopOcclusionThread clears it.
  q.thread_started = true;
  const bool started =
      threads::Start(results_threads, "occlusion results", [](std::stop_token stop) {
        NameCurrentThread(L"Native GPU occlusion");
        SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_ABOVE_NORMAL);
        RunOcclusionThread(stop);
      });
  if (!started) {
    // The command thread still publishes at every poll and slot reuse.
    NativeGpuLog("occlusion results thread could not be started\n");
  }
}

}  // namespace

uint64_t GuestOcclusionSamples(uint64_t host_samples, uint32_t scaleQuarters) {
  // Quarters squared over 16 is the number of host samples per guest sample. At 8 quarters q2 is
  // 64, so 101 host samples give (1616 + 63) / 64 = 26, and a single one still gives 1 rather than
  // 0. At 4 quarters the count is unchanged.
  const uint64_t q2 = uint64_t{scaleQuarters} * scaleQuarters;
  if (q2 == 0)
    return host_samples;
  return (16 * host_samples + q2 - 1) / q2;
}

bool NativeOcclusionQueryEvent(uint32_t reportAddress, bool is_end, uint32_t fallbackSamples) {
  RendererState& s = State();
  if (!s.initAttempted || s.initFailed || !s.occlusion_heap)
    return false;
  Occlusion& q = Queries();
  if (!is_end) {
    ResetOpenRecord(q);
    q.is_open = true;
    if (FrameTraceOpen())
      TracePrintf("occlusion query begin\n");
    return true;
  }
  // An end without a begin is marked unknown on an emptied batch, so it has no host queries and
  // gets the fallback count below.
  if (!q.is_open) {
    ResetOpenRecord(q);
    q.open.unknown = 1;
  }
  q.is_open = false;
  OcclusionQueryRecord r = q.open;
  const OcclusionBatch& batch = s.occlusion_batch;
  r.slot = batch.slot;
  r.firstIndex = batch.firstIndex;
  r.queryCount = batch.queryCount;
  r.counted = batch.queryCount;
  r.generation = batch.generation;
  r.frameFirst = batch.frameFirst;
  r.fenceFirst = batch.fenceFirst;
  r.flushFirst = batch.flushFirst;
  r.depthTarget = batch.depthTarget;
  r.unknown |= batch.overflow;
  s.occlusion_batch = OcclusionBatch{};
  r.reportAddress = reportAddress;
  r.fallbackSamples = fallbackSamples;
  r.frameEnd = s.frameNumber;
  r.flushEnd = s.flush_epoch.load();
  // Kept so that WriteOcclusionResult can tell whether the guest has touched the report in the
  // meantime.
  LoadPhysicalBytes(reportAddress, r.reportSnapshot, kReportBytes);
  // With 5 draws but 4 counted the sum would miss samples, so a mismatch selects the fallback
  // count.
  r.unknown |= static_cast<uint8_t>(r.draws != r.counted);
  TraceEvent(r.unknown ? "occlusion end unknown" : "occlusion end", reportAddress, r.draws,
             r.counted);
  if (FrameTraceOpen()) {
    TracePrintf("occlusion query end %08X: %u draws, %u counted%s\n", reportAddress, r.draws,
                r.counted, r.unknown ? " (unknown)" : "");
  }
  if (r.queryCount > 0) {
    q.pending.push_back(std::move(r));
    return true;
  }
  // A known query without host queries had no draws either, so 0 is its exact result.
  uint64_t samples = 0;
  if (r.unknown) {
    samples = r.fallbackSamples;
    counters.unknown.fetch_add(1);
  }
  WriteOcclusionResult(reportAddress, samples, r.reportSnapshot);
  Publish();
  return true;
}

void SignalNativeOcclusionPublished() {
  Publish();
}

void NoteOcclusionDraw() {
  Occlusion& q = Queries();
  if (q.is_open)
    ++q.open.draws;
}

void EndDrawOcclusionQuery(uint32_t query) {
  RendererState& s = State();
  if (query == kNoIndex || !s.occlusion_heap)
    return;
  s.commandList->EndQuery(s.occlusion_heap.Get(), D3D12_QUERY_TYPE_OCCLUSION, query);
}

bool OcclusionQueryOpen() {
  return Queries().is_open;
}

// The pointer refers to the shared open record, which the end event copies; later writes through
// it don't reach that query.
OcclusionQueryRecord* OpenOcclusionQueryRecord() {
  Occlusion& q = Queries();
  return q.is_open ? &q.open : nullptr;
}

void WriteOcclusionResult(uint32_t reportAddress, uint64_t samples, const uint8_t snapshot[32]) {
  uint8_t now[kReportBytes];
  if (!LoadPhysicalBytes(reportAddress, now, kReportBytes) ||
      std::memcmp(now, snapshot, kReportBytes) != 0) {
    // The guest has reused the report since the query ended (or it is gone).
    counters.stale.fetch_add(1);
    TraceEvent("occlusion result", reportAddress, samples, 1);
    return;
  }
  TraceEvent("occlusion result", reportAddress, samples, 0);
  // Clamped rather than truncated: 0x100000000 would otherwise become 0 and read as fully hidden.
  const auto value = static_cast<uint32_t>(std::min<uint64_t>(samples, 0xFFFFFFFFu));
  uint8_t report[kReportBytes] = {};
  // The value goes little-endian into bytes 0 to 3 and 16 to 19, so 0x1234 is stored as 34 12 00
  // 00; the other bytes become zero.
  for (uint32_t word : {0u, 4u}) {
    for (uint32_t b = 0; b < 4; ++b)
      report[word * 4 + b] = static_cast<uint8_t>(value >> (8 * b));
  }
  StorePhysicalBytes(reportAddress, report, kReportBytes);
  counters.published.fetch_add(1);
  if (value != 0)
    counters.visible.fetch_add(1);
}

bool OcclusionQueriesPending() {
  return !Queries().pending.empty();
}

void HandOverOcclusionQueries(uint64_t fenceValue, bool failed) {
  Occlusion& q = Queries();
  if (q.pending.empty())
    return;
  const uint32_t quarters = State().scaleQuarters;
  {
    std::lock_guard lock(q.mutex);
    for (OcclusionQueryRecord& r : q.pending) {
      r.fence = fenceValue;
      r.scaleQuarters = quarters;
      if (failed)
        r.unknown = 1;
      q.results.push_back(std::move(r));
    }
  }
  q.pending.clear();
  q.results_ready.notify_all();
  StartResultsThread(q);
}

bool OcclusionResultsWaiting() {
  Occlusion& q = Queries();
  std::lock_guard lock(q.mutex);
  return !q.results.empty();
}

void PublishOcclusionResults() {
  RendererState& s = State();
  Occlusion& q = Queries();
  // Held across the writes too, so the two threads can't publish the same record twice or overtake
  // each other.
  std::lock_guard lock(q.mutex);
  if (q.results.empty() || !s.fence)
    return;
  const uint64_t completed = s.fence->GetCompletedValue();
  const bool on_results_thread = std::this_thread::get_id() == q.results_thread;
  bool published = false;
  while (!q.results.empty()) {
    OcclusionQueryRecord& r = q.results.front();
    // Later records wait behind the front one, which keeps the results in queue order.
    if (r.fence > completed)
      break;
    uint64_t samples = 0;
    if (r.unknown || !s.occlusion_cpu) {
      samples = r.fallbackSamples;
      counters.unknown.fetch_add(1);
    } else {
      uint64_t sum = 0;
      // Each slot owns a run of kOcclusionQueriesPerSlot results; slot 2 with firstIndex 5 starts
      // at twice that number plus 5.
      const uint64_t first = uint64_t{r.slot} * kOcclusionQueriesPerSlot + r.firstIndex;
      for (uint32_t i = 0; i < r.queryCount; ++i)
        sum += s.occlusion_cpu[first + i];
      samples = GuestOcclusionSamples(sum, r.scaleQuarters);
      const OcclusionPublication publication{s.frameNumber, s.flush_epoch.load(),
                                             s.lastSignaledFence, completed,
                                             s.occlusion_generation};
      NoteCountedOcclusionResult(r, samples, sum, s.occlusion_cpu + first, publication);
    }
    WriteOcclusionResult(r.reportAddress, samples, r.reportSnapshot);
    if (FrameTraceOpen() && !on_results_thread) {
      TracePrintf("occlusion result %08X: %llu samples%s\n", r.reportAddress,
                  static_cast<unsigned long long>(samples), r.unknown ? " (unknown)" : "");
    }
    r.capture.reset();
    q.results.pop_front();
    published = true;
  }
  // One wake covers the whole pass, after all its reports are written.
  if (published)
    Publish();
}

void RunOcclusionThread(std::stop_token stop) {
  Occlusion& q = Queries();
  RendererState& s = State();
  {
    std::lock_guard lock(q.mutex);
    q.results_thread = std::this_thread::get_id();
  }
  HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  while (!stop.stop_requested()) {
    uint64_t fence = 0;
    {
      std::unique_lock lock(q.mutex);
      // Returns false only when a stop is asked while the queue is empty; the loop condition then
      // ends the thread.
      if (!q.results_ready.wait(lock, stop, [&q] { return !q.results.empty(); }))
        continue;
      fence = q.results.front().fence;
    }
    // The fence wait runs without the mutex, so the command thread can hand over or publish
    // meanwhile. A timeout or a leftover signal from an earlier wait does no harm, since
    // PublishOcclusionResults checks the fence again.
    if (s.fence->GetCompletedValue() < fence && event &&
        SUCCEEDED(s.fence->SetEventOnCompletion(fence, event))) {
      WaitForSingleObject(event, kResultWaitMs);
    }
    PublishOcclusionResults();
  }
  if (event)
    CloseHandle(event);
}

void StopOcclusionThread() {
  // Must come before the lock: the thread being joined takes the same mutex, so holding it here
  // could deadlock.
  threads::Stop(results_threads);
  Occlusion& q = Queries();
  q.thread_started = false;
  std::lock_guard lock(q.mutex);
  q.results_thread = std::thread::id();
}

size_t OcclusionThreadsRunning() {
  return threads::Running(results_threads);
}

OcclusionCounters& GetOcclusionCounters() {
  return counters;
}

const std::atomic<uint64_t>& OcclusionPublicationCounter() {
  return publications;
}

}  // namespace qel::gpu
