/*
 * Routes the front end's renderer calls through one process-wide table of function pointers; where
 * an entry is empty, the call is counted instead. Each entry point tests its own pointer on each
 * call, so a table may be filled in part. The table has no lock, so it may be replaced only while
 * the command thread is stopped.
 */
#include "gpu/renderer_interface.h"

#include "gpu/command_processor.h"

namespace qel::gpu {
namespace {

RendererCalls calls;
RendererCallCounts counts;

void Bump(std::atomic<uint64_t>& counter) {
  // Relaxed order is enough: the counters are independent totals and publish no other data.
  counter.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

void SetRendererCalls(const RendererCalls& replacement) {
  // Copies the whole table: an entry left null goes back to counting, and counts gathered so far
  // are kept.
  calls = replacement;
}

const RendererCallCounts& DefaultRendererCalls() {
  return counts;
}

void EndFrame(uint32_t front_buffer, uint32_t width, uint32_t height) {
  if (calls.end_native_frame)
    calls.end_native_frame(front_buffer, width, height);
  else
    Bump(counts.end_frames);
}

void ExecuteDraw(CommandProcessor& processor, const DrawPacket& packet, ShaderCache& shaders) {
  if (calls.execute_native_draw)
    calls.execute_native_draw(processor, packet, shaders);
  else
    Bump(counts.draws);
}

// The packet is ignored; the renderer's entry gets the processor's registers alone.
void ExecuteResolve(CommandProcessor& processor, const DrawPacket&) {
  if (calls.execute_resolve)
    calls.execute_resolve(processor.regs);
  else
    Bump(counts.resolves);
}

bool FlushAndPollQueries() {
  if (calls.submit_and_poll_queries)
    return calls.submit_and_poll_queries();
  Bump(counts.query_polls);
  return false;
}

bool OcclusionQueryEvent(uint32_t report_address, bool is_end, uint32_t fallback_samples) {
  if (calls.native_occlusion_query_event)
    return calls.native_occlusion_query_event(report_address, is_end, fallback_samples);
  Bump(counts.occlusion_events);
  return false;
}

void SignalOcclusionPublished() {
  if (calls.signal_native_occlusion_published)
    calls.signal_native_occlusion_published();
  else
    Bump(counts.occlusion_published);
}

void UpdateGammaRamp(const std::array<uint32_t, 256>& ramp,
                     const std::array<std::array<uint32_t, 3>, 128>& pwl, uint32_t luta_control) {
  if (calls.update_native_gamma_ramp)
    calls.update_native_gamma_ramp(ramp, pwl, luta_control);
  else
    Bump(counts.gamma_updates);
}

bool FinishGpuWork(uint32_t timeout_ms) {
  if (calls.finish_gpu_work)
    return calls.finish_gpu_work(timeout_ms);
  Bump(counts.gpu_finishes);
  return true;
}

}  // namespace qel::gpu
