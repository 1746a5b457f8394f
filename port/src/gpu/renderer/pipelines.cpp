// Graphics pipelines. Creating a pipeline state can take tens of milliseconds in a driver, so
// keys never seen before go to one background thread while the draw is skipped; the results
// join the map at the first draw of the next frame.
#include "gpu/renderer/pipelines.h"

#include <xxhash.h>

#include <chrono>

#include "base/owned_threads.h"
#include "base/thread_name.h"
#include "gpu/native_gpu_log.h"
#include "gpu/renderer/pipeline_store.h"
#include "gpu/renderer/renderer_clock.h"
#include "gpu/renderer/renderer_diagnostics.h"
#include "gpu/renderer/renderer_state.h"
#include "gpu/renderer_settings.h"
#include "gpu/shaders/shader_cache.h"

namespace qel::gpu {
namespace {

// Turns pipeline keys into D3D12 pipeline states and keeps the results in one map, null entries
// included, so that a key is settled once. A draw looks its key up; on a miss the key is either
// created on the spot or put into the pending set and handed, with its finished description, to
// the background thread. That thread takes jobs and returns results under pipeline_lock and does
// not touch the map or the pending set. Collection later moves the results into the map, clears
// the pending marks and records successful pipelines in the store.
threads::Group pipeline_threads;

// Indexed by the 5-bit guest factor, so there must be 32 entries. Entries 14 and 15 repeat 12 and
// 13, and entries 17 to 31 fall back to ONE, which gives any register value a valid D3D12 factor.
constexpr D3D12_BLEND kColorBlend[32] = {
    D3D12_BLEND_ZERO,          D3D12_BLEND_ONE,
    D3D12_BLEND_ONE,           D3D12_BLEND_ONE,
    D3D12_BLEND_SRC_COLOR,     D3D12_BLEND_INV_SRC_COLOR,
    D3D12_BLEND_SRC_ALPHA,     D3D12_BLEND_INV_SRC_ALPHA,
    D3D12_BLEND_DEST_COLOR,    D3D12_BLEND_INV_DEST_COLOR,
    D3D12_BLEND_DEST_ALPHA,    D3D12_BLEND_INV_DEST_ALPHA,
    D3D12_BLEND_BLEND_FACTOR,  D3D12_BLEND_INV_BLEND_FACTOR,
    D3D12_BLEND_BLEND_FACTOR,  D3D12_BLEND_INV_BLEND_FACTOR,
    D3D12_BLEND_SRC_ALPHA_SAT, D3D12_BLEND_ONE,
    D3D12_BLEND_ONE,           D3D12_BLEND_ONE,
    D3D12_BLEND_ONE,           D3D12_BLEND_ONE,
    D3D12_BLEND_ONE,           D3D12_BLEND_ONE,
    D3D12_BLEND_ONE,           D3D12_BLEND_ONE,
    D3D12_BLEND_ONE,           D3D12_BLEND_ONE,
    D3D12_BLEND_ONE,           D3D12_BLEND_ONE,
    D3D12_BLEND_ONE,           D3D12_BLEND_ONE,
};

// Colour factors have no place in an alpha blend: each becomes its alpha counterpart.
constexpr D3D12_BLEND kAlphaBlend[32] = {
    D3D12_BLEND_ZERO,          D3D12_BLEND_ONE,
    D3D12_BLEND_ONE,           D3D12_BLEND_ONE,
    D3D12_BLEND_SRC_ALPHA,     D3D12_BLEND_INV_SRC_ALPHA,
    D3D12_BLEND_SRC_ALPHA,     D3D12_BLEND_INV_SRC_ALPHA,
    D3D12_BLEND_DEST_ALPHA,    D3D12_BLEND_INV_DEST_ALPHA,
    D3D12_BLEND_DEST_ALPHA,    D3D12_BLEND_INV_DEST_ALPHA,
    D3D12_BLEND_BLEND_FACTOR,  D3D12_BLEND_INV_BLEND_FACTOR,
    D3D12_BLEND_BLEND_FACTOR,  D3D12_BLEND_INV_BLEND_FACTOR,
    D3D12_BLEND_SRC_ALPHA_SAT, D3D12_BLEND_ONE,
    D3D12_BLEND_ONE,           D3D12_BLEND_ONE,
    D3D12_BLEND_ONE,           D3D12_BLEND_ONE,
    D3D12_BLEND_ONE,           D3D12_BLEND_ONE,
    D3D12_BLEND_ONE,           D3D12_BLEND_ONE,
    D3D12_BLEND_ONE,           D3D12_BLEND_ONE,
    D3D12_BLEND_ONE,           D3D12_BLEND_ONE,
    D3D12_BLEND_ONE,           D3D12_BLEND_ONE,
};

// Indexed by 3 bits; the last three entries fall back to ADD so that no guest value yields an
// invalid operation.
constexpr D3D12_BLEND_OP kBlendOp[8] = {
    D3D12_BLEND_OP_ADD,          D3D12_BLEND_OP_SUBTRACT, D3D12_BLEND_OP_MIN, D3D12_BLEND_OP_MAX,
    D3D12_BLEND_OP_REV_SUBTRACT, D3D12_BLEND_OP_ADD,      D3D12_BLEND_OP_ADD, D3D12_BLEND_OP_ADD,
};

// For log lines only: 0 stands for a missing shader, so a failure without a pixel shader can still
// be printed.
uint64_t UcodeHashOf(const HostShader* shader) {
  return shader && shader->shader ? shader->shader->ucode_hash() : 0;
}

// Points into the shader's own vector without copying. The vector must stay unchanged until the
// pipeline has been created, which for a queued job happens later on another thread. A null pair
// leaves the stage out.
D3D12_SHADER_BYTECODE Bytecode(const HostShader* shader) {
  if (!shader || shader->dxbc.empty())
    return {nullptr, 0};
  return {shader->dxbc.data(), shader->dxbc.size()};
}

// The guest's comparison functions and stencil operations are D3D12's, counted from 0.
D3D12_DEPTH_STENCILOP_DESC StencilFace(uint32_t d, uint32_t fail, uint32_t depth_fail,
                                       uint32_t pass, uint32_t func) {
  // The four shifts say where each 3-bit field of d starts, so one function serves both faces. The
  // +1 is needed because D3D12 numbers both enumerations from 1: a function field of 3 becomes 4,
  // LESS_EQUAL, and an operation field of 0 becomes 1, KEEP.
  D3D12_DEPTH_STENCILOP_DESC face = {};
  face.StencilFailOp = static_cast<D3D12_STENCIL_OP>(((d >> fail) & 7) + 1);
  face.StencilDepthFailOp = static_cast<D3D12_STENCIL_OP>(((d >> depth_fail) & 7) + 1);
  face.StencilPassOp = static_cast<D3D12_STENCIL_OP>(((d >> pass) & 7) + 1);
  face.StencilFunc = static_cast<D3D12_COMPARISON_FUNC>(((d >> func) & 7) + 1);
  return face;
}

}  // namespace

// Hashes the raw bytes, so equal keys must agree in any padding too. The key refers to its shaders
// by pointer, which makes the hash meaningful within one run only.
uint64_t HashPipelineKey(const PipelineKey& key) {
  return XXH3_64bits(&key, sizeof(key));
}

D3D12_BLEND GuestColorBlend(uint32_t factor) {
  return kColorBlend[factor & 31];
}

D3D12_BLEND GuestAlphaBlend(uint32_t factor) {
  return kAlphaBlend[factor & 31];
}

D3D12_BLEND_OP GuestBlendOp(uint32_t op) {
  return kBlendOp[op & 7];
}

D3D12_GRAPHICS_PIPELINE_STATE_DESC BuildPipelineDesc(const PipelineKey& key,
                                                     const HostShader* vertex_shader,
                                                     const HostShader* pixel_shader) {
  RendererState& s = State();
  D3D12_GRAPHICS_PIPELINE_STATE_DESC desc = {};
  desc.pRootSignature = s.drawRootSignature.Get();
  desc.VS = Bytecode(vertex_shader);
  desc.PS = Bytecode(pixel_shader);
  // The geometry stage is set for rectangle lists alone, and stays out when its bytecode is empty.
  if (key.rect_list == 1 && !s.rectListGeometryShader.empty())
    desc.GS = {s.rectListGeometryShader.data(), s.rectListGeometryShader.size()};

  desc.BlendState.AlphaToCoverageEnable = FALSE;
  // Without independent blending D3D12 would apply target 0's blend state and write mask to the
  // other targets.
  desc.BlendState.IndependentBlendEnable = TRUE;
  for (uint32_t i = 0; i < 4; ++i) {
    D3D12_RENDER_TARGET_BLEND_DESC& rt = desc.BlendState.RenderTarget[i];
    rt.RenderTargetWriteMask = key.write_masks[i];
    const uint32_t b = key.blend_control[i];
    // A control word of 0 means no blending here; the write mask set above still applies to that
    // target.
    if (b == 0)
      continue;
    rt.BlendEnable = TRUE;
    // Colour uses the low half of the word and alpha the high half. For 0x07060706 the source
    // factor is 6 (SRC_ALPHA), the destination factor 7 (INV_SRC_ALPHA) and the operation 0 (ADD),
    // and the same for alpha.
    rt.SrcBlend = GuestColorBlend(b & 31);
    rt.DestBlend = GuestColorBlend((b >> 8) & 31);
    rt.BlendOp = GuestBlendOp((b >> 5) & 7);
    rt.SrcBlendAlpha = GuestAlphaBlend((b >> 16) & 31);
    rt.DestBlendAlpha = GuestAlphaBlend((b >> 24) & 31);
    rt.BlendOpAlpha = GuestBlendOp((b >> 21) & 7);
  }

  desc.SampleMask = 0xFFFFFFFFu;
  D3D12_RASTERIZER_DESC& r = desc.RasterizerState;
  r.FillMode = D3D12_FILL_MODE_SOLID;
  r.CullMode = D3D12_CULL_MODE_NONE;
  if (key.topology_type == D3D12_PRIMITIVE_TOPOLOGY_TYPE_TRIANGLE && key.rect_list == 0) {
    // With both cull bits set neither comparison matches and the mode stays NONE, as D3D12 has no
    // mode that culls both faces.
    const uint32_t cull = key.raster_flags & (kRasterCullFront | kRasterCullBack);
    if (cull == kRasterCullFront)
      r.CullMode = D3D12_CULL_MODE_FRONT;
    else if (cull == kRasterCullBack)
      r.CullMode = D3D12_CULL_MODE_BACK;
  }
  r.FrontCounterClockwise = (key.raster_flags & kRasterFaceClockwise) ? FALSE : TRUE;
  r.DepthClipEnable = (key.raster_flags & kRasterClipDisabled) ? FALSE : TRUE;
  r.SlopeScaledDepthBias = key.slope_scaled_depth_bias;

  // Without a depth format the zeroed description stands: depth and stencil tests off and no depth
  // view format.
  if (key.depth_format != 0) {
    const uint32_t d = key.depth_control;
    D3D12_DEPTH_STENCIL_DESC& ds = desc.DepthStencilState;
    ds.DepthEnable = (d >> 1) & 1;
    ds.DepthWriteMask = ((d >> 2) & 1) ? D3D12_DEPTH_WRITE_MASK_ALL : D3D12_DEPTH_WRITE_MASK_ZERO;
    ds.DepthFunc = static_cast<D3D12_COMPARISON_FUNC>(((d >> 4) & 7) + 1);
    ds.StencilEnable = d & 1;
    ds.StencilReadMask = key.stencil_read_mask;
    ds.StencilWriteMask = key.stencil_write_mask;
    ds.FrontFace = StencilFace(d, 11, 17, 14, 8);
    // A rectangle has no back face worth its own stencil state: the geometry shader may emit
    // either winding.
    ds.BackFace =
        ((d >> 7) & 1) && key.rect_list == 0 ? StencilFace(d, 23, 29, 26, 20) : ds.FrontFace;
    desc.DSVFormat = static_cast<DXGI_FORMAT>(key.depth_format);
  }

  desc.IBStripCutValue = D3D12_INDEX_BUFFER_STRIP_CUT_VALUE_DISABLED;
  desc.PrimitiveTopologyType = static_cast<D3D12_PRIMITIVE_TOPOLOGY_TYPE>(key.topology_type);
  for (uint32_t i = 0; i < 4; ++i) {
    if (key.color_formats[i] != 0) {
      desc.RTVFormats[i] = static_cast<DXGI_FORMAT>(key.color_formats[i]);
      // The count must reach the last bound target, gaps included: formats in slots 0 and 2 give 3
      // targets, with slot 1 left as an unknown format.
      desc.NumRenderTargets = i + 1;
    }
  }
  desc.SampleDesc = {key.sample_count, 0};
  return desc;
}

// A null found in the map is returned like a pipeline, so a failed key costs one lookup per draw
// and no new attempt. A miss is queued, or created here when the background setting is off or a
// frame trace is open.
ID3D12PipelineState* GetOrCreatePipeline(const PipelineKey& key, HostShader* vertex_shader,
                                         HostShader* pixel_shader) {
  RendererState& s = State();
  const auto found = s.pipelines.find(key);
  if (found != s.pipelines.end())
    return found->second.Get();
  if (FLAGS_qel_native_gpu_async_pipelines_storage_().Load() && !FrameTraceOpen()) {
    QueuePipeline(key, vertex_shader, pixel_shader);
    // Counts skipped draws, not keys: a key already pending is counted again at each draw that
    // asks for it.
    ++s.pipeline_stats.hitch_queued;
    return nullptr;
  }
  const D3D12_GRAPHICS_PIPELINE_STATE_DESC desc =
      BuildPipelineDesc(key, vertex_shader, pixel_shader);
  const RendererClock& clock = CurrentRendererClock();
  const int64_t start = clock.now_ns();
  ComPtr<ID3D12PipelineState> pipeline;
  const HRESULT hr = s.device->CreateGraphicsPipelineState(&desc, IID_PPV_ARGS(&pipeline));
  // The time is added before the result is checked, so failed creations count in the statistics as
  // well.
  const uint64_t elapsed = static_cast<uint64_t>(clock.now_ns() - start);
  s.pipeline_stats.hitch_create_ns += elapsed;
  s.pipeline_stats.hitch_created += 1;
  s.pipeline_stats.period_create_ns += elapsed;
  s.pipeline_stats.period_created += 1;
  if (FAILED(hr)) {
    pipeline.Reset();
    NativeGpuLog("pipeline creation failed (0x%08X) vs=%016llX ps=%016llX\n",
                 static_cast<unsigned>(hr),
                 static_cast<unsigned long long>(UcodeHashOf(vertex_shader)),
                 static_cast<unsigned long long>(UcodeHashOf(pixel_shader)));
  } else {
    // Only a pipeline that was really created goes into the store; the null of a failure is kept
    // for this run alone.
    RecordPipelineEntry(key, vertex_shader, pixel_shader);
  }
  return s.pipelines.emplace(key, std::move(pipeline)).first->second.Get();
}

bool IsPipelinePending(const PipelineKey& key) {
  return State().pending_pipelines.count(key) != 0;
}

bool IsPipelineKnown(const PipelineKey& key) {
  return State().pipelines.count(key) != 0;
}

size_t PipelineCount() {
  return State().pipelines.size();
}

void QueuePipeline(const PipelineKey& key, HostShader* vertex_shader, HostShader* pixel_shader) {
  RendererState& s = State();
  // The pending set filters repeats, so a key drawn a hundred times while it waits makes one job.
  if (!s.pending_pipelines.insert(key).second)
    return;
  if (!s.pipeline_thread_started) {
    // A thread that cannot be started is logged once; its keys stay pending.
    s.pipeline_thread_started = true;
    threads::Start(pipeline_threads, "pipeline", RunPipelineThread);
  }
  // The description is built here, on the command thread, so the pipeline thread need not read the
  // renderer state it depends on.
  PipelineJob job{key, BuildPipelineDesc(key, vertex_shader, pixel_shader)};
  {
    std::lock_guard<std::mutex> lock(s.pipeline_lock);
    s.pipeline_jobs.push_back(job);
  }
  // Signalled after the lock is released, so the woken thread does not run straight into it.
  s.pipeline_signal.notify_one();
}

// Holds pipeline_lock only to take a job and to hand back its result; the slow creation between
// runs unlocked, and draws can go on queueing.
void RunPipelineThread(std::stop_token stop) {
  NameCurrentThread(L"Native GPU pipelines");
  RendererState& s = State();
  while (!stop.stop_requested()) {
    PipelineJob job;
    {
      std::unique_lock<std::mutex> lock(s.pipeline_lock);
      // False means that a stop was asked with an empty queue; the loop condition then ends the
      // thread. With jobs waiting it returns true even then, so one more job may be done first.
      if (!s.pipeline_signal.wait(lock, stop, [&s] { return !s.pipeline_jobs.empty(); }))
        continue;
      job = s.pipeline_jobs.front();
      s.pipeline_jobs.pop_front();
      // Set under the same lock as the removal; otherwise FinishPipelineThread could find an empty
      // queue and no work while a job was in the driver.
      s.pipeline_busy = true;
    }
    ComPtr<ID3D12PipelineState> pipeline;
    if (FAILED(s.device->CreateGraphicsPipelineState(&job.desc, IID_PPV_ARGS(&pipeline))))
      pipeline.Reset();
    std::lock_guard<std::mutex> lock(s.pipeline_lock);
    // Failures are handed back too, as null, because collection has to clear their pending mark.
    s.completed_pipelines.push_back({job.key, std::move(pipeline)});
    s.pipeline_busy = false;
    s.pipeline_idle.notify_all();
  }
}

bool FinishPipelineThread(uint32_t timeout_ms) {
  RendererState& s = State();
  std::unique_lock<std::mutex> lock(s.pipeline_lock);
  // A dropped key leaves the pending set, so that the next draw that needs it queues it again.
  for (const PipelineJob& job : s.pipeline_jobs)
    s.pending_pipelines.erase(job.key);
  s.pipeline_jobs.clear();
  // The wait gives up the lock, which the thread needs to report its result. That result stays in
  // the completed list until the next collection.
  if (s.pipeline_idle.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                               [&s] { return !s.pipeline_busy; }))
    return true;
  NativeGpuLog("GPU work unfinished after %u ms: a pipeline is still being created\n", timeout_ms);
  return false;
}

void StopPipelineThread() {
  threads::Stop(pipeline_threads);
  // Cleared so that QueuePipeline starts a new thread at the next key it accepts.
  State().pipeline_thread_started = false;
}

size_t PipelineThreadsRunning() {
  return threads::Running(pipeline_threads);
}

void CollectCompletedPipelines() {
  RendererState& s = State();
  // The pipeline thread only appends; the list is taken whole so that the store's file writes
  // below do not hold it up.
  std::vector<CompletedPipeline> completed;
  {
    std::lock_guard<std::mutex> lock(s.pipeline_lock);
    completed.swap(s.completed_pipelines);
  }
  for (CompletedPipeline& done : completed) {
    s.pending_pipelines.erase(done.key);
    // The key may have been created directly while its job was waiting. The entry in the map wins,
    // because its raw pointer may already have been handed out, and the late result is released.
    if (s.pipelines.count(done.key) != 0)
      continue;
    if (!done.pipeline) {
      NativeGpuLog("pipeline creation failed (background) vs=%016llX ps=%016llX\n",
                   static_cast<unsigned long long>(UcodeHashOf(done.key.vertex_shader)),
                   static_cast<unsigned long long>(UcodeHashOf(done.key.pixel_shader)));
    } else {
      RecordPipelineEntry(done.key, done.key.vertex_shader, done.key.pixel_shader);
    }
    s.pipelines.emplace(done.key, std::move(done.pipeline));
    // Failures count here as well, since they too gain an entry in the map.
    ++s.pipelines_collected;
  }
}

}  // namespace qel::gpu
