/*
 * Turns the renderer's counters into log lines over three windows: the frame, the hitch check and
 * the report period. Totals owned by the upload, heap, cache and bind code are not reset here;
 * MarksNow copies them and a window's value is the difference between two copies. Counters kept in
 * RendererState are zeroed when their window closes. EndFrameStatistics writes the block when it
 * is due and then resets the frame counters, in that order, because the block still reads them.
 * CheckForHitch keeps a window of its own, and DrainDebugLayerMessages shares just the frame and
 * draw numbers with the rest.
 */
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

// The two limits differ in unit: preparation time is compared in nanoseconds, the interval in
// milliseconds.
constexpr int64_t kHitchPreparationNs = 8000000;
constexpr double kHitchIntervalMs = 50.0;
constexpr double kMegabyte = 1048576.0;

// Read with the same index as phase_ticks, so a name's place must match its phase's number.
constexpr const char* kGpuPhaseNames[kPhaseCount] = {"draw",   "transfer", "resolve", "clear",
                                                     "upload", "copy",     "present"};

double Ms(uint64_t ns) {
  return static_cast<double>(ns) / 1e6;
}

// A later copy minus the copy stored at a window's start gives the window's value: 120 uploads at
// the start and 135 now are 15 uploads. New fields must be filled here, or their differences stay
// 0.
CounterMarks MarksNow() {
  const TextureUploadStatistics uploads = GetTextureUploadStatistics();
  const PlacedHeapStatistics heaps = GetPlacedHeapStatistics();
  CounterMarks marks;
  marks.convert_ns = uploads.convert_ns;
  marks.ring_full_stalls = uploads.ring_full_stalls;
  marks.ring_full_ns = uploads.ring_full_ns;
  marks.uploads = uploads.uploads;
  marks.upload_bytes = uploads.upload_bytes;
  marks.create_ns = heaps.create_ns;
  marks.resources_created = heaps.resources_created;
  const TextureCacheStatistics cache = GetTextureCacheStatistics();
  marks.texture_check_ns = cache.check_ns;
  marks.texture_upload_ns = cache.upload_ns;
  const TextureBindStatistics binds = GetTextureBindStatistics();
  marks.binds_texture = binds.guest_binds;
  marks.binds_resolved = binds.resolved_binds;
  marks.binds_null = binds.null_binds;
  return marks;
}

// Must run before ResetFrameCounters, since the "native frame" line reads counters of the frame
// that is ending. The caller guarantees that at least kStatisticsPeriodNs has passed, so the
// division by seconds is never by zero.
void WriteStatisticsBlock(int64_t now, uint32_t front_buffer) {
  RendererState& s = State();
  FrameCounters& c = s.frame_stats;
  const double seconds = static_cast<double>(now - s.report_time) / 1e9;
  const uint64_t frames = s.frameNumber - s.report_frame;
  const CounterMarks marks = MarksNow();
  // Heap size, placed count, reused blocks and given-up blocks are logged as they stand, not as
  // differences over the period.
  const PlacedHeapStatistics heaps = GetPlacedHeapStatistics();
  const TextureUploadStatistics uploads = GetTextureUploadStatistics();
  OcclusionCounters& occlusion = GetOcclusionCounters();
  // Milliseconds of work per second of running time: 300 ms spent over a 2 s window is 150.
  auto per_second = [seconds](uint64_t ns) { return Ms(ns) / seconds; };

  // Joins a counter that is zeroed once logged with a running total measured from the report mark.
  // CreateHostTexture raises that total before it tries, so failed creations are included.
  const uint64_t created =
      s.created_resources + (marks.resources_created - s.report_marks.resources_created);
  NativeGpuLog(
      "  %.1f fps | ms/s: pso %.0f (%llu new) tex check %.0f tex upload %.0f | resources created "
      "%llu | texture heaps %llu MB, %zu placed, blocks reused %llu, given up %llu\n",
      static_cast<double>(frames) / seconds, per_second(s.pipeline_stats.period_create_ns),
      static_cast<unsigned long long>(s.pipeline_stats.period_created),
      per_second(marks.texture_check_ns - s.report_marks.texture_check_ns),
      per_second(marks.texture_upload_ns - s.report_marks.texture_upload_ns +
                 s.texture_wait_ns[kWaitReport]),
      static_cast<unsigned long long>(created),
      static_cast<unsigned long long>(heaps.heap_bytes >> 20), heaps.placed,
      static_cast<unsigned long long>(heaps.blocks_reused),
      static_cast<unsigned long long>(heaps.blocks_given_up));
  s.created_resources = 0;

  // Determined at the first block and kept for later ones; 0.0 means it is not known yet.
  if (s.tsc_ns_per_tick == 0.0)
    s.tsc_ns_per_tick = CycleCounterNanoseconds();
  std::string phases;
  char field[48];
  for (uint32_t i = 0; i < kDrawPhaseCount; ++i) {
    // With 1,000,000 ticks of 0.25 ns, the factor of 8 gives 2,000,000 ns; over a 2 s window that
    // prints as 1 ms/s.
    const double ns = static_cast<double>(s.draw_phase_ticks[i]) * 8.0 * s.tsc_ns_per_tick;
    snprintf(field, sizeof(field), " %s %.0f", DrawPhaseName(i), ns / 1e6 / seconds);
    phases += field;
    s.draw_phase_ticks[i] = 0;
  }
  // Reading and zeroing in one atomic step means that time added by another thread lands either in
  // this block or in the next, and is not lost between a read and a reset.
  const uint64_t present_ns = s.present_time_ns.exchange(0);
  NativeGpuLog("  draw phases ms/s:%s | gpu fence wait %.0f present %.0f\n", phases.c_str(),
               per_second(s.gpu_wait_ns[kGpuWaitReport]), per_second(present_ns));

  // A frequency of 0 would be a divisor below, so the whole line is left out then.
  if (s.timestampFrequency != 0) {
    std::string gpu;
    double total = 0.0;
    // At least 1, so that a window without a finished frame does not divide by zero.
    const double divisor = static_cast<double>(std::max<uint64_t>(frames, 1));
    for (uint32_t i = 0; i < kPhaseCount; ++i) {
      // 6,000,000 ticks at 25 MHz are 240 ms; spread over 120 frames that prints as 2.00.
      const double ms = static_cast<double>(s.phase_ticks[i]) * 1000.0 /
                        static_cast<double>(s.timestampFrequency) / divisor;
      snprintf(field, sizeof(field), " %s %.2f", kGpuPhaseNames[i], ms);
      gpu += field;
      total += ms;
      s.phase_ticks[i] = 0;
    }
    NativeGpuLog("  gpu ms/frame:%s | total %.2f\n", gpu.c_str(), total);
  }

  s.gpu_wait_ns[kGpuWaitReport] = 0;
  s.report_frame = s.frameNumber;
  s.pipeline_stats.period_create_ns = 0;
  s.pipeline_stats.period_created = 0;
  s.texture_wait_ns[kWaitReport] = 0;
  // Stores the copy made at the top of the function, the one the lines above were computed from.
  // Whatever the totals gained since then counts in the next block instead of vanishing between
  // the two.
  s.report_marks = marks;

  // Draws, transfers, resolves and uploaded bytes cover just the frame now ending, either as
  // counters not yet reset or as totals minus frame_marks. Container sizes are current values, and
  // flushes adds three sources without measuring them against a mark.
  NativeGpuLog(
      "native frame %llu: draws=%llu skipped=%llu pending=%llu pipelines=%zu rts=%zu resolved=%zu "
      "front=%08X present=%08X vertex_upload=%.1fMB textures=%zu binds tex/resolved/null="
      "%llu/%llu/%llu uploads=%llu (%.1fMB) flushes=%llu resolves copy/draw=%llu/%llu guest-res "
      "copies=%llu transfers=%llu (skipped %llu, cleared %llu, mirrored tile parts %llu) "
      "writebacks=%llu\n",
      static_cast<unsigned long long>(s.frameNumber),
      static_cast<unsigned long long>(s.draw_number),
      static_cast<unsigned long long>(s.draws_skipped),
      static_cast<unsigned long long>(s.draws_pending), s.pipelines.size(), s.renderTargets.size(),
      s.resolvedTextures.size(), front_buffer, s.lastLargeResolve,
      static_cast<double>(s.uploaded_bytes) / kMegabyte, GetTextureCacheStatistics().textures,
      static_cast<unsigned long long>(marks.binds_texture - s.frame_marks.binds_texture),
      static_cast<unsigned long long>(marks.binds_resolved - s.frame_marks.binds_resolved),
      static_cast<unsigned long long>(marks.binds_null - s.frame_marks.binds_null),
      static_cast<unsigned long long>(marks.uploads - s.frame_marks.uploads),
      static_cast<double>(marks.upload_bytes - s.frame_marks.upload_bytes) / kMegabyte,
      static_cast<unsigned long long>(uploads.flushes + GetSamplerStatistics().flushes + c.flushes),
      static_cast<unsigned long long>(s.resolve_counters.copies),
      static_cast<unsigned long long>(s.resolve_counters.draws),
      static_cast<unsigned long long>(s.resolve_counters.guest_copies),
      static_cast<unsigned long long>(s.tile_transfers),
      static_cast<unsigned long long>(s.overwritten_skips),
      static_cast<unsigned long long>(s.tile_clears),
      static_cast<unsigned long long>(s.mirroredPlanes),
      static_cast<unsigned long long>(s.resolve_counters.writebacks_armed));

  // These counts cover the report period. The atomic ones are read and zeroed by exchange;
  // pages_spared, for one, is raised on guest threads in OnPhysicalMemoryInvalidated. The plain
  // ones are zeroed below, after the line has read them.
  NativeGpuLog(
      "  occlusion queries: %llu (%llu visible, %llu unknown, %llu stale), mid-frame submits %llu "
      "(early %llu, %llu of them for an idle GPU) | stale write-back texels %llu | resolve pages "
      "spared from block invalidation %llu, resolved textures dropped %llu\n",
      static_cast<unsigned long long>(occlusion.published.exchange(0)),
      static_cast<unsigned long long>(occlusion.visible.exchange(0)),
      static_cast<unsigned long long>(occlusion.unknown.exchange(0)),
      static_cast<unsigned long long>(occlusion.stale.exchange(0)),
      static_cast<unsigned long long>(s.midFrameSubmits),
      static_cast<unsigned long long>(s.early_submits[0]),
      static_cast<unsigned long long>(s.early_submits[1]),
      static_cast<unsigned long long>(s.stale_writeback_texels),
      static_cast<unsigned long long>(s.pages_spared.exchange(0)),
      static_cast<unsigned long long>(s.resolve_counters.dropped));
  s.midFrameSubmits = 0;
  s.early_submits = {};
  s.stale_writeback_texels = 0;

  // Set to now instead of being advanced by the period, so a late block is still followed by a
  // full period and not by a short one.
  s.report_time = now;
}

// Runs at every frame end, whether or not a block was written, so the block shows one frame's
// counts and not a sum over the period.
void ResetFrameCounters() {
  RendererState& s = State();
  ResolveCounters& resolves = s.resolve_counters;
  s.uploaded_bytes = 0;
  s.mirroredPlanes = 0;
  s.tile_transfers = 0;
  s.overwritten_skips = 0;
  s.tile_clears = 0;
  resolves.copies = 0;
  resolves.draws = 0;
  resolves.guest_copies = 0;
  resolves.writebacks_armed = 0;
  s.draw_number = 0;
  s.draws_skipped = 0;
  s.draws_pending = 0;
  s.frame_marks = MarksNow();
}

}  // namespace

void DrainDebugLayerMessages() {
  RendererState& s = State();
  ID3D12InfoQueue* queue = s.infoQueue.Get();
  if (!queue)
    return;
  const UINT64 n = queue->GetNumStoredMessages();
  std::vector<unsigned char> buffer;
  // The budget spans the whole run, not one call. Once it is spent the loop does nothing, but the
  // store is still cleared below.
  for (UINT64 i = 0; i < n && s.debug_messages_written < kDebugMessageBudget; ++i) {
    SIZE_T size = 0;
    // The first call passes no buffer and just asks for the size, because a message is followed by
    // its variable-length text. The size check keeps the cast below from reading a struct that is
    // cut short.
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
        // Lower severities are passed over before the count is raised, so they use up none of the
        // budget.
        continue;
    }
    ++s.debug_messages_written;
    NativeGpuLog("D3D12 %s (frame %llu, draws %llu): %s\n", kind,
                 static_cast<unsigned long long>(s.frameNumber),
                 static_cast<unsigned long long>(s.draw_number),
                 message->pDescription ? message->pDescription : "");
  }
  // GetMessage leaves messages in the store; without this they would be written again at the next
  // call.
  queue->ClearStoredMessages();
}

// Closes the hitch window at every call, with or without a line, so each line describes the time
// since the previous check alone.
void CheckForHitch(int64_t now) {
  RendererState& s = State();
  const CounterMarks marks = MarksNow();
  // A reference, not a copy: it changes when hitch_marks is overwritten at the end, so every
  // difference must be taken before that.
  const CounterMarks& last = s.hitch_marks;
  // The first call has no earlier check to measure from; an interval of 0 keeps it from being
  // reported as late.
  const double interval = s.hitch_time != 0 ? static_cast<double>(now - s.hitch_time) / 1e6 : 0.0;
  const uint64_t upload_ns =
      marks.texture_upload_ns - last.texture_upload_ns + s.texture_wait_ns[kWaitHitchUploads];
  const uint64_t preparation_ns = s.pipeline_stats.hitch_create_ns + s.shader_lookup_ns + upload_ns;
  // Pipelines 3 ms, shaders 1 ms and uploads 5 ms make 9 ms, which is logged even at an interval
  // of 16 ms. Both comparisons are strict, so exactly 8 ms or 50 ms is not logged.
  if (preparation_ns > static_cast<uint64_t>(kHitchPreparationNs) || interval > kHitchIntervalMs) {
    // Conversion, ring-full, creation and GPU times are printed to help explain the hitch; they
    // are not added separately to preparation_ns.
    NativeGpuLog(
        "hitch: frame %llu interval %.1f ms | shaders %.1f ms (%u slow) pso %.1f ms (%u new, %u "
        "queued) uploads %.1f ms (%u textures, %.1f MB: convert %.1f ms, ring full %u x %.1f ms) "
        "create %.1f ms | gpu fence wait %.1f ms, gpu frame up to %.1f ms\n",
        static_cast<unsigned long long>(s.frameNumber), interval, Ms(s.shader_lookup_ns),
        static_cast<unsigned>(s.slow_shader_lookups), Ms(s.pipeline_stats.hitch_create_ns),
        static_cast<unsigned>(s.pipeline_stats.hitch_created),
        static_cast<unsigned>(s.pipeline_stats.hitch_queued), Ms(upload_ns),
        static_cast<unsigned>(marks.uploads - last.uploads),
        static_cast<double>(marks.upload_bytes - last.upload_bytes) / kMegabyte,
        Ms(marks.convert_ns - last.convert_ns + s.texture_wait_ns[kWaitHitchConvert]),
        static_cast<unsigned>(marks.ring_full_stalls - last.ring_full_stalls),
        Ms(marks.ring_full_ns - last.ring_full_ns), Ms(marks.create_ns - last.create_ns),
        Ms(s.gpu_wait_ns[kGpuWaitHitch]), s.max_gpu_frame_ms);
  }
  s.shader_lookup_ns = 0;
  s.slow_shader_lookups = 0;
  s.texture_wait_ns[kWaitHitchUploads] = 0;
  s.texture_wait_ns[kWaitHitchConvert] = 0;
  s.pipeline_stats.hitch_create_ns = 0;
  s.pipeline_stats.hitch_created = 0;
  s.pipeline_stats.hitch_queued = 0;
  s.gpu_wait_ns[kGpuWaitHitch] = 0;
  s.max_gpu_frame_ms = 0.0;
  s.hitch_marks = marks;
  s.hitch_time = now;
}

void EndFrameStatistics(int64_t now, uint32_t front_buffer) {
  RendererState& s = State();
  // Without this the first frame end would measure from clock zero and could write a block with
  // rates over a meaningless span.
  if (s.report_time == 0)
    s.report_time = s.startTime;
  if (now - s.report_time >= kStatisticsPeriodNs)
    WriteStatisticsBlock(now, front_buffer);
  ResetFrameCounters();
}

}  // namespace qel::gpu
