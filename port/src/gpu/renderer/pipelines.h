// Graphics pipelines of guest draws: the description a PipelineKey stands for, the map of
// created pipelines (failures kept as null so they are not retried), the set of keys waiting for
// the background pipeline thread, and the collection of its results. Everything but the thread's
// own creation runs on the command thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <stop_token>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "gpu/renderer/d3d12_headers.h"
#include "gpu/renderer/pipeline_key.h"

namespace qel::gpu {

// A key and its whole description, waiting for the pipeline thread. The description points at
// the DXBC of the two host shaders, which live as long as the shader cache.
struct PipelineJob {
  PipelineKey key;
  D3D12_GRAPHICS_PIPELINE_STATE_DESC desc;
};

// What the pipeline thread made of a job: null when the creation failed.
struct CompletedPipeline {
  PipelineKey key;
  ComPtr<ID3D12PipelineState> pipeline;
};

// Read and reset by the frame statistics.
struct PipelineStats {
  uint64_t hitch_create_ns = 0;
  uint64_t hitch_created = 0;
  uint64_t hitch_queued = 0;
  uint64_t period_created = 0;
  uint64_t period_create_ns = 0;
};

struct PipelineState {
  // Command thread only.
  std::unordered_map<PipelineKey, ComPtr<ID3D12PipelineState>, PipelineKeyHasher> pipelines;
  std::unordered_set<PipelineKey, PipelineKeyHasher> pending_pipelines;
  PipelineStats pipeline_stats;
  uint32_t pipelines_collected = 0;
  bool pipeline_thread_started = false;
  // Shared with the pipeline thread under pipeline_lock.
  std::mutex pipeline_lock;
  std::condition_variable_any pipeline_signal;
  std::deque<PipelineJob> pipeline_jobs;
  std::vector<CompletedPipeline> completed_pipelines;
  // A job taken and not finished yet; pipeline_idle tells when it is.
  bool pipeline_busy = false;
  std::condition_variable pipeline_idle;
};

// Guest blend factor (5 bits) to the D3D12 factor for colour and for alpha, guest blend
// operation (3 bits) to the D3D12 operation.
D3D12_BLEND GuestColorBlend(uint32_t factor);
D3D12_BLEND GuestAlphaBlend(uint32_t factor);
D3D12_BLEND_OP GuestBlendOp(uint32_t op);

D3D12_GRAPHICS_PIPELINE_STATE_DESC BuildPipelineDesc(const PipelineKey& key,
                                                     const HostShader* vertex_shader,
                                                     const HostShader* pixel_shader);
// The pipeline of the key, or null: the key failed before, or it has been queued for the
// pipeline thread (the draw is skipped meanwhile).
ID3D12PipelineState* GetOrCreatePipeline(const PipelineKey& key, HostShader* vertex_shader,
                                         HostShader* pixel_shader);
bool IsPipelinePending(const PipelineKey& key);
// The key has an entry in the map (a pipeline, or null after a failure).
bool IsPipelineKnown(const PipelineKey& key);
size_t PipelineCount();
void QueuePipeline(const PipelineKey& key, HostShader* vertex_shader, HostShader* pixel_shader);
// The thread's body: creates the queued pipelines until a stop is asked.
void RunPipelineThread(std::stop_token stop);
// Enters what the pipeline thread finished into the map; the first draw of every frame.
void CollectCompletedPipelines();
// The program's end: the jobs not started are dropped (the next draw that needs one of their keys
// queues it again), and the one in the driver is waited for, at most timeout_ms; false when it is
// still running then.
bool FinishPipelineThread(uint32_t timeout_ms);
// Stops and joins the pipeline thread; the next queued key starts it again.
void StopPipelineThread();
// Pipeline threads running (0 or 1).
size_t PipelineThreadsRunning();

}  // namespace qel::gpu
