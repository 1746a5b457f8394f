#include "gpu/renderer/frame_statistics.h"

#include <algorithm>
#include <string>
#include <vector>

#include "gpu/native_gpu_log.h"
#include "gpu/renderer/draw_execution.h"
#include "gpu/renderer/host_textures.h"
#include "gpu/renderer/init_device.h"
#include "gpu/renderer/occlusion_queries.h"
#include "gpu/renderer/renderer_state.h"
#include "gpu/renderer/samplers.h"
#include "gpu/renderer/texture_bindings.h"
#include "gpu/renderer/texture_cache.h"
#include "gpu/renderer/texture_upload.h"

namespace qel::gpu {
namespace {

// The windows of the texture-wait counter that the frame slots add conversion waits to.
enum TextureWaitWindow : uint32_t { kWaitHitchUploads, kWaitHitchConvert, kWaitReport };
// The windows of the GPU-wait counter.
enum GpuWaitWindow : uint32_t { kGpuWaitHitch, kGpuWaitReport };

constexpr int64_t kHitchPreparationNs = 8000000;
constexpr double kHitchIntervalMs = 50.0;
constexpr double kMegabyte = 1048576.0;

constexpr const char* kGpuPhaseNames[kPhaseCount] = {"draw",   "transfer", "resolve", "clear",
                                                     "upload", "copy",     "present"};

double Ms(uint64_t ns) {
  return static_cast<double>(ns) / 1e6;
}

CounterMarks MarksNow() {
  const TextureUploadStatistics uploads = GetTextureUploadStatistics();
  const PlacedHeapStatistics heaps = GetPlacedHeapStatistics();
  CounterMarks marks;
  marks.convertNs = uploads.convertNs;
  marks.ringFullStalls = uploads.ringFullStalls;
  marks.ringFullNs = uploads.ringFullNs;
  marks.uploads = uploads.uploads;
  marks.uploadBytes = uploads.uploadBytes;
  marks.createNs = heaps.createNs;
  marks.resourcesCreated = heaps.resourcesCreated;
  const TextureCacheStatistics cache = GetTextureCacheStatistics();
  marks.textureCheckNs = cache.checkNs;
  marks.textureUploadNs = cache.uploadNs;
  const TextureBindStatistics binds = GetTextureBindStatistics();
  marks.bindsTexture = binds.guestBinds;
  marks.bindsResolved = binds.resolvedBinds;
  marks.bindsNull = binds.nullBinds;
  return marks;
}

void WriteStatisticsBlock(int64_t now, uint32_t frontBuffer) {
  RendererState& s = State();
  FrameCounters& c = s.frameStats;
  const double seconds = static_cast<double>(now - s.reportTime) / 1e9;
  const uint64_t frames = s.frameNumber - s.reportFrame;
  const CounterMarks marks = MarksNow();
  const PlacedHeapStatistics heaps = GetPlacedHeapStatistics();
  const TextureUploadStatistics uploads = GetTextureUploadStatistics();
  OcclusionCounters& occlusion = GetOcclusionCounters();
  auto perSecond = [seconds](uint64_t ns) { return Ms(ns) / seconds; };

  const uint64_t created =
      s.createdResources + (marks.resourcesCreated - s.reportMarks.resourcesCreated);
  NativeGpuLog(
      "  %.1f fps | ms/s: pso %.0f (%llu new) tex check %.0f tex upload %.0f | resources created "
      "%llu | texture heaps %llu MB, %zu placed, blocks reused %llu, given up %llu\n",
      static_cast<double>(frames) / seconds, perSecond(s.pipelineStats.periodCreateNs),
      static_cast<unsigned long long>(s.pipelineStats.periodCreated),
      perSecond(marks.textureCheckNs - s.reportMarks.textureCheckNs),
      perSecond(marks.textureUploadNs - s.reportMarks.textureUploadNs +
                s.textureWaitNs[kWaitReport]),
      static_cast<unsigned long long>(created),
      static_cast<unsigned long long>(heaps.heapBytes >> 20), heaps.placed,
      static_cast<unsigned long long>(heaps.blocksReused),
      static_cast<unsigned long long>(heaps.blocksGivenUp));
  s.createdResources = 0;

  if (s.tscNsPerTick == 0.0)
    s.tscNsPerTick = CalibrateTsc();
  std::string phases;
  char field[48];
  for (uint32_t i = 0; i < kDrawPhaseCount; ++i) {
    const double ns = static_cast<double>(s.drawPhaseTicks[i]) * 8.0 * s.tscNsPerTick;
    snprintf(field, sizeof(field), " %s %.0f", DrawPhaseName(i), ns / 1e6 / seconds);
    phases += field;
    s.drawPhaseTicks[i] = 0;
  }
  const uint64_t presentNs = s.presentTimeNs.exchange(0);
  NativeGpuLog("  draw phases ms/s:%s | gpu fence wait %.0f present %.0f\n", phases.c_str(),
               perSecond(s.gpuWaitNs[kGpuWaitReport]), perSecond(presentNs));

  if (s.timestampFrequency != 0) {
    std::string gpu;
    double total = 0.0;
    const double divisor = static_cast<double>(std::max<uint64_t>(frames, 1));
    for (uint32_t i = 0; i < kPhaseCount; ++i) {
      const double ms = static_cast<double>(s.phaseTicks[i]) * 1000.0 /
                        static_cast<double>(s.timestampFrequency) / divisor;
      snprintf(field, sizeof(field), " %s %.2f", kGpuPhaseNames[i], ms);
      gpu += field;
      total += ms;
      s.phaseTicks[i] = 0;
    }
    NativeGpuLog("  gpu ms/frame:%s | total %.2f\n", gpu.c_str(), total);
  }

  s.gpuWaitNs[kGpuWaitReport] = 0;
  s.reportFrame = s.frameNumber;
  s.pipelineStats.periodCreateNs = 0;
  s.pipelineStats.periodCreated = 0;
  s.textureWaitNs[kWaitReport] = 0;
  s.reportMarks = marks;

  NativeGpuLog(
      "native frame %llu: draws=%llu skipped=%llu pending=%llu pipelines=%zu rts=%zu resolved=%zu "
      "front=%08X present=%08X vertex_upload=%.1fMB textures=%zu binds tex/resolved/null="
      "%llu/%llu/%llu uploads=%llu (%.1fMB) flushes=%llu resolves copy/draw=%llu/%llu guest-res "
      "copies=%llu transfers=%llu (skipped %llu, cleared %llu, mirrored tile parts %llu) "
      "writebacks=%llu\n",
      static_cast<unsigned long long>(s.frameNumber), static_cast<unsigned long long>(s.drawNumber),
      static_cast<unsigned long long>(s.drawsSkipped),
      static_cast<unsigned long long>(s.drawsPending), s.pipelines.size(), s.renderTargets.size(),
      s.resolvedTextures.size(), frontBuffer, s.lastLargeResolve,
      static_cast<double>(s.uploadedBytes) / kMegabyte, GetTextureCacheStatistics().textures,
      static_cast<unsigned long long>(marks.bindsTexture - s.frameMarks.bindsTexture),
      static_cast<unsigned long long>(marks.bindsResolved - s.frameMarks.bindsResolved),
      static_cast<unsigned long long>(marks.bindsNull - s.frameMarks.bindsNull),
      static_cast<unsigned long long>(marks.uploads - s.frameMarks.uploads),
      static_cast<double>(marks.uploadBytes - s.frameMarks.uploadBytes) / kMegabyte,
      static_cast<unsigned long long>(uploads.flushes + GetSamplerStatistics().flushes + c.flushes),
      static_cast<unsigned long long>(s.resolveCounters.copies),
      static_cast<unsigned long long>(s.resolveCounters.draws),
      static_cast<unsigned long long>(s.resolveCounters.guestCopies),
      static_cast<unsigned long long>(s.tileTransfers),
      static_cast<unsigned long long>(s.overwrittenSkips),
      static_cast<unsigned long long>(s.tileClears),
      static_cast<unsigned long long>(s.mirroredPlanes),
      static_cast<unsigned long long>(s.resolveCounters.writebacksArmed));

  NativeGpuLog(
      "  occlusion queries: %llu (%llu visible, %llu unknown, %llu stale), mid-frame submits %llu "
      "(early %llu, %llu of them for an idle GPU) | stale write-back texels %llu | resolve pages "
      "spared from block invalidation %llu, resolved textures dropped %llu\n",
      static_cast<unsigned long long>(occlusion.published.exchange(0)),
      static_cast<unsigned long long>(occlusion.visible.exchange(0)),
      static_cast<unsigned long long>(occlusion.unknown.exchange(0)),
      static_cast<unsigned long long>(occlusion.stale.exchange(0)),
      static_cast<unsigned long long>(s.midFrameSubmits),
      static_cast<unsigned long long>(s.earlySubmits[0]),
      static_cast<unsigned long long>(s.earlySubmits[1]),
      static_cast<unsigned long long>(s.staleWritebackTexels),
      static_cast<unsigned long long>(s.pagesSpared.exchange(0)),
      static_cast<unsigned long long>(s.resolveCounters.dropped));
  s.midFrameSubmits = 0;
  s.earlySubmits = {};
  s.staleWritebackTexels = 0;

  s.reportTime = now;
}

void ResetFrameCounters() {
  RendererState& s = State();
  ResolveCounters& resolves = s.resolveCounters;
  s.uploadedBytes = 0;
  s.mirroredPlanes = 0;
  s.tileTransfers = 0;
  s.overwrittenSkips = 0;
  s.tileClears = 0;
  resolves.copies = 0;
  resolves.draws = 0;
  resolves.guestCopies = 0;
  resolves.writebacksArmed = 0;
  s.drawNumber = 0;
  s.drawsSkipped = 0;
  s.drawsPending = 0;
  s.frameMarks = MarksNow();
}

}  // namespace

void DrainDebugLayerMessages() {
  RendererState& s = State();
  ID3D12InfoQueue* queue = s.infoQueue.Get();
  if (!queue)
    return;
  const UINT64 n = queue->GetNumStoredMessages();
  std::vector<unsigned char> buffer;
  for (UINT64 i = 0; i < n && s.debugMessagesWritten < kDebugMessageBudget; ++i) {
    SIZE_T size = 0;
    if (FAILED(queue->GetMessage(i, nullptr, &size)) || size < sizeof(D3D12_MESSAGE))
      continue;
    buffer.assign(size, 0);
    D3D12_MESSAGE* message = reinterpret_cast<D3D12_MESSAGE*>(buffer.data());
    if (FAILED(queue->GetMessage(i, message, &size)))
      continue;
    const char* kind = nullptr;
    switch (message->Severity) {
      case D3D12_MESSAGE_SEVERITY_CORRUPTION:
      case D3D12_MESSAGE_SEVERITY_ERROR:
        kind = "ERROR";
        break;
      case D3D12_MESSAGE_SEVERITY_WARNING:
        kind = "warning";
        break;
      default:
        continue;
    }
    ++s.debugMessagesWritten;
    NativeGpuLog("D3D12 %s (frame %llu, draws %llu): %s\n", kind,
                 static_cast<unsigned long long>(s.frameNumber),
                 static_cast<unsigned long long>(s.drawNumber),
                 message->pDescription ? message->pDescription : "");
  }
  queue->ClearStoredMessages();
}

void CheckForHitch(int64_t now) {
  RendererState& s = State();
  const CounterMarks marks = MarksNow();
  const CounterMarks& last = s.hitchMarks;
  const double interval = s.hitchTime != 0 ? static_cast<double>(now - s.hitchTime) / 1e6 : 0.0;
  const uint64_t uploadNs =
      marks.textureUploadNs - last.textureUploadNs + s.textureWaitNs[kWaitHitchUploads];
  const uint64_t preparationNs = s.pipelineStats.hitchCreateNs + s.shaderLookupNs + uploadNs;
  if (preparationNs > static_cast<uint64_t>(kHitchPreparationNs) || interval > kHitchIntervalMs) {
    NativeGpuLog(
        "hitch: frame %llu interval %.1f ms | shaders %.1f ms (%u slow) pso %.1f ms (%u new, %u "
        "queued) uploads %.1f ms (%u textures, %.1f MB: convert %.1f ms, ring full %u x %.1f ms) "
        "create %.1f ms | gpu fence wait %.1f ms, gpu frame up to %.1f ms\n",
        static_cast<unsigned long long>(s.frameNumber), interval, Ms(s.shaderLookupNs),
        static_cast<unsigned>(s.slowShaderLookups), Ms(s.pipelineStats.hitchCreateNs),
        static_cast<unsigned>(s.pipelineStats.hitchCreated),
        static_cast<unsigned>(s.pipelineStats.hitchQueued), Ms(uploadNs),
        static_cast<unsigned>(marks.uploads - last.uploads),
        static_cast<double>(marks.uploadBytes - last.uploadBytes) / kMegabyte,
        Ms(marks.convertNs - last.convertNs + s.textureWaitNs[kWaitHitchConvert]),
        static_cast<unsigned>(marks.ringFullStalls - last.ringFullStalls),
        Ms(marks.ringFullNs - last.ringFullNs), Ms(marks.createNs - last.createNs),
        Ms(s.gpuWaitNs[kGpuWaitHitch]), s.maxGpuFrameMs);
  }
  s.shaderLookupNs = 0;
  s.slowShaderLookups = 0;
  s.textureWaitNs[kWaitHitchUploads] = 0;
  s.textureWaitNs[kWaitHitchConvert] = 0;
  s.pipelineStats.hitchCreateNs = 0;
  s.pipelineStats.hitchCreated = 0;
  s.pipelineStats.hitchQueued = 0;
  s.gpuWaitNs[kGpuWaitHitch] = 0;
  s.maxGpuFrameMs = 0.0;
  s.hitchMarks = marks;
  s.hitchTime = now;
}

void EndFrameStatistics(int64_t now, uint32_t frontBuffer) {
  RendererState& s = State();
  if (s.reportTime == 0)
    s.reportTime = s.startTime;
  if (now - s.reportTime >= kStatisticsPeriodNs)
    WriteStatisticsBlock(now, frontBuffer);
  ResetFrameCounters();
}

}  // namespace qel::gpu
