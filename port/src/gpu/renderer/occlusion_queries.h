// Occlusion queries: the guest's begin and end events around a group of draws, counted with one
// Direct3D 12 occlusion query per recorded draw, and the results written into the guest's
// 32-byte report once the GPU has finished, in the order of the end events, from the command
// thread or the "Native GPU occlusion" thread, whichever gets there first. Host counts are
// brought back to the guest resolution. Queries that cannot be counted report a fixed count.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <stop_token>

#include "gpu/renderer/d3d12_headers.h"

namespace qel::gpu {

struct BoxCapture;

struct OcclusionQueryRecord {
  uint32_t reportAddress = 0;
  uint32_t slot = 0;
  uint32_t firstIndex = 0;
  uint32_t queryCount = 0;
  uint64_t generation = 0;
  uint64_t fence = 0;
  uint32_t draws = 0;
  uint32_t counted = 0;
  uint32_t fallbackSamples = 1000;
  uint8_t unknown = 0;
  uint8_t reportSnapshot[32] = {};
  uint64_t frameFirst = 0;
  uint64_t frameEnd = 0;
  uint64_t fenceFirst = 0;
  uint64_t flushFirst = 0;
  uint64_t flushEnd = 0;
  ID3D12Resource* depthTarget = nullptr;  // printed only
  uint32_t vertexAddress = 0;
  uint32_t vertexSize = 0;
  uint32_t indexAddress = 0;
  uint32_t indexSize = 0;
  uint64_t vertexHash = 0;
  uint64_t indexHash = 0;
  std::shared_ptr<BoxCapture> capture;
  // The resolution scale in quarters the batch's draws ran at, taken at hand-over on the
  // command thread: the results thread must not read the renderer's scale, which the frame end
  // may change while earlier batches still wait for their fences.
  uint32_t scaleQuarters = 4;
};

struct OcclusionCounters {
  std::atomic<uint64_t> published{0};
  std::atomic<uint64_t> visible{0};
  std::atomic<uint64_t> unknown{0};
  std::atomic<uint64_t> stale{0};
};

// The renderer interface's occlusion event: true when this renderer counts the query (the
// device exists and has its occlusion query heap).
bool NativeOcclusionQueryEvent(uint32_t reportAddress, bool is_end, uint32_t fallbackSamples);
// Adds one to the publication counter and wakes every thread waiting on it.
void SignalNativeOcclusionPublished();
// The draw path, for every draw while a query is open (recorded or not).
void NoteOcclusionDraw();
// The draw path, right after a draw that AllocateOcclusionQuery gave a query.
void EndDrawOcclusionQuery(uint32_t query);
bool OcclusionQueryOpen();
// The record of the open guest query, null when none is open. Command thread only.
OcclusionQueryRecord* OpenOcclusionQueryRecord();
void WriteOcclusionResult(uint32_t reportAddress, uint64_t samples, const uint8_t snapshot[32]);
// Guest samples of a host count at the resolution scale in quarters, rounded up.
uint64_t GuestOcclusionSamples(uint64_t host_samples, uint32_t scaleQuarters);
// The results thread's body: publishes the results as their fences complete, until a stop is
// asked.
void RunOcclusionThread(std::stop_token stop);
// Stops and joins the results thread; results still waiting stay for the command thread's polls,
// and the next hand-over starts the thread again.
void StopOcclusionThread();
// Results threads running (0 or 1).
size_t OcclusionThreadsRunning();
OcclusionCounters& GetOcclusionCounters();
// The counter that SignalNativeOcclusionPublished and every publication move (WaitOnAddress on
// it sees them).
const std::atomic<uint64_t>& OcclusionPublicationCounter();

// Publishes the occlusion results whose fences have completed.
void PublishOcclusionResults();
// Ended occlusion queries wait for the next submission.
bool OcclusionQueriesPending();
// Stamps the pending ended queries with the fence value the caller signals next (failed when the
// list did not close) and moves them to the results queue.
void HandOverOcclusionQueries(uint64_t fence_value, bool failed);
// Occlusion batches still wait for their results.
bool OcclusionResultsWaiting();

}  // namespace qel::gpu
