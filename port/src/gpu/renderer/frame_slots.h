// Frame slots, submission and fences: three sets of per-frame-in-flight resources under the one
// command list, queue and fence; how a slot is recycled and the list reopened, mid-frame, early
// and full submits, fence waits, release of objects after the GPU is done with them, resource
// state transitions, GPU timing phases and occlusion query indices. Command thread only.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "gpu/renderer/d3d12_headers.h"
#include "gpu/renderer/resolve_writeback.h"

namespace qel::gpu {

inline constexpr uint32_t kFrameSlotCount = 3;
inline constexpr uint64_t kUploadRingSize = 268435456;  // 256 MB per slot
inline constexpr uint64_t kUploadReserved = 1024;       // the present pass's gamma ramp
inline constexpr uint64_t kReadbackSize = 4194304;      // 4 MB per slot
inline constexpr uint32_t kViewsPerSlot = 65536;
inline constexpr uint32_t kTimestampsPerSlot = 16384;
inline constexpr uint32_t kTimestampLimit = 16383;  // indices 0..16382 of a slot
inline constexpr uint32_t kOcclusionQueriesPerSlot = 4096;
inline constexpr uint32_t kNoIndex = 0xFFFFFFFFu;

enum GpuPhase : uint8_t {
  kPhaseDraw = 0,
  kPhaseTransfer = 1,
  kPhaseResolve = 2,
  kPhaseClear = 3,
  kPhaseUpload = 4,
  kPhaseCopy = 5,
  kPhasePresent = 6,
  kPhaseSubmitEnd = 254,
  kPhaseNone = 255,
};
inline constexpr uint32_t kPhaseCount = 7;
const char* GpuPhaseName(uint8_t phase);

struct FrameSlot {
  uint32_t occlusionBegun = 0;
  uint32_t occlusionResolved = 0;
  uint32_t timestampsWritten = 0;
  uint32_t timestampsResolved = 0;
  uint8_t lastPhase = kPhaseNone;
  std::array<uint8_t, kTimestampsPerSlot> phases{};
  ComPtr<ID3D12CommandAllocator> allocator;
  ComPtr<ID3D12Resource> uploadBuffer;
  uint8_t* uploadCpu = nullptr;
  uint64_t uploadOffset = 0;
  uint32_t viewsUsed = 0;
  uint64_t fenceValue = 0;
  ComPtr<ID3D12Resource> readbackBuffer;
  uint8_t* readbackCpu = nullptr;
  uint64_t readbackOffset = 0;
  std::vector<PendingWriteback> pendingWritebacks;
};

struct DeferredRelease {
  uint64_t fenceValue = 0;
  ComPtr<IUnknown> object;
};

struct DrawTiming {
  uint64_t draw_number = 0;
  uint64_t vertex_shader_hash = 0;
  uint64_t pixel_shader_hash = 0;
  uint32_t begin_timestamp = 0;
  uint32_t end_timestamp = 0;
  uint32_t viewport_pixels = 0;
};

// The batch of GPU queries that one guest occlusion query is counted with: consecutive indices
// of one slot and one slot generation.
struct OcclusionBatch {
  uint32_t slot = 0;
  uint32_t firstIndex = 0;
  uint32_t queryCount = 0;
  uint64_t generation = 0;
  uint64_t frameFirst = 0;
  uint64_t fenceFirst = 0;
  uint64_t flushFirst = 0;
  ID3D12Resource* depthTarget = nullptr;  // printed only
  uint8_t overflow = 0;
};

struct SubmissionState {
  std::array<FrameSlot, kFrameSlotCount> frameSlots;
  ComPtr<ID3D12QueryHeap> timestamp_heap;
  ComPtr<ID3D12Resource> timestamp_readback;
  const uint64_t* timestamp_cpu = nullptr;
  uint64_t timestampFrequency = 0;
  std::array<uint64_t, kPhaseCount> phase_ticks{};
  ComPtr<ID3D12QueryHeap> occlusion_heap;
  ComPtr<ID3D12Resource> occlusion_readback;
  const uint64_t* occlusion_cpu = nullptr;
  OcclusionBatch occlusion_batch;
  uint64_t occlusion_generation = 0;
  uint64_t occlusion_queries_issued = 0;
  uint64_t stale_writeback_texels = 0;
  uint64_t midFrameSubmits = 0;
  uint32_t drawsSinceSubmit = 0;
  std::array<uint64_t, 2> early_submits{};  // all, and those for an idle GPU
  std::vector<DrawTiming> drawTimings;
  int32_t timingCaptureSlot = -1;
  uint32_t currentSlot = 0;
  uint64_t frameNumber = 0;
  uint64_t slots_completed = 0;
  uint8_t commandListOpen = 0;
  std::vector<DeferredRelease> deferredReleases;
  uint8_t frameEnded = 0;
};

void CompleteFrameSlot();
bool CloseCommandList();
void SubmitMidFrame();
void FlushGpu(uint64_t& flushes);
void MaybeSubmitEarly();
// The command processor's idle poll (FlushAndPollQueries of the renderer interface): submits
// when ended occlusion queries wait, publishes finished results, and answers whether batches
// still wait for theirs. False before the device exists or after it failed.
bool SubmitAndPollQueries();
void WaitForFence(uint64_t value);
// Signals the next fence value behind everything submitted and waits for it on the renderer
// clock, at most timeout_ms; false (with a log line) when the GPU is not done by then.
bool FinishSubmittedWork(uint32_t timeout_ms);
// Keeps the object until the GPU has passed the next fence value to be signalled.
template <class T>
void ReleaseAfterFence(ComPtr<T>& object);
void ReleaseObjectAfterFence(ComPtr<IUnknown> object);
void TransitionResource(ID3D12Resource* resource, D3D12_RESOURCE_STATES& tracked,
                        D3D12_RESOURCE_STATES state);
void MarkGpuPhase(uint8_t phase);
uint32_t WriteDrawTimestamp(uint8_t phase);
uint32_t AllocateOcclusionQuery(ID3D12Resource* render_target);
void AppendDrawTiming(const DrawTiming& timing);
// The submit order of a frame end: close and execute the list, stop when the device reports
// removal (the renderer is off), else signal the slot's fence and move to the next slot. False
// after a device removal.
bool SubmitFrame();
// Its two halves, for a frame end that hands the frame over between them: closing and executing
// the list, then the device check and the fence and slot turn (false after a device removal).
void SubmitFrameList();
bool FinishFrameSlot();

template <class T>
void ReleaseAfterFence(ComPtr<T>& object) {
  if (!object)
    return;
  ComPtr<IUnknown> unknown;
  unknown.Attach(object.Detach());
  ReleaseObjectAfterFence(std::move(unknown));
}

}  // namespace qel::gpu
