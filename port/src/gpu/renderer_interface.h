// What the GPU front end hands to the renderer above it: draws, resolves, frame ends, gamma ramps
// and occlusion queries. The renderer's entries are a table that the app fills when it chooses
// the Direct3D 12 renderer (NativeRendererCalls); an empty entry counts the call and answers as
// a renderer with nothing to do: it draws nothing, presents nothing and takes no occlusion query,
// so the command processor answers queries itself. All calls come on the command thread.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

#include "gpu/registers.h"

namespace qel::gpu {

struct CommandProcessor;
struct DrawPacket;
class ShaderCache;

struct RendererCalls {
  // The guest's swap of a front buffer of that size.
  void (*end_native_frame)(uint32_t front_buffer, uint32_t width, uint32_t height) = nullptr;
  void (*execute_native_draw)(CommandProcessor& processor, const DrawPacket& packet,
                              ShaderCache& shaders) = nullptr;
  void (*execute_resolve)(const GuestRegisters& registers) = nullptr;
  // Submits and polls; true while occlusion queries are outstanding (false).
  bool (*submit_and_poll_queries)() = nullptr;
  // True when the renderer takes the query and fills the report itself (false).
  bool (*native_occlusion_query_event)(uint32_t report_address, bool is_end,
                                       uint32_t fallback_samples) = nullptr;
  // A report was written by the command processor with the fallback count.
  void (*signal_native_occlusion_published)() = nullptr;
  void (*update_native_gamma_ramp)(const std::array<uint32_t, 256>& ramp,
                                   const std::array<std::array<uint32_t, 3>, 128>& pwl,
                                   uint32_t luta_control) = nullptr;
  // The program's end, after the command thread has stopped: waits at most that long for the
  // GPU work the renderer submitted; true when it finished (true: nothing was submitted).
  bool (*finish_gpu_work)(uint32_t timeout_ms) = nullptr;
};

// Set while the command thread does not run (at start-up, or by a test before its first
// packet); {} puts the counting answers back.
void SetRendererCalls(const RendererCalls& calls);

// Calls that reached an empty entry since the start of the process.
struct RendererCallCounts {
  std::atomic<uint64_t> end_frames{0};
  std::atomic<uint64_t> draws{0};
  std::atomic<uint64_t> resolves{0};
  std::atomic<uint64_t> query_polls{0};
  std::atomic<uint64_t> occlusion_events{0};
  std::atomic<uint64_t> occlusion_published{0};
  std::atomic<uint64_t> gamma_updates{0};
  std::atomic<uint64_t> gpu_finishes{0};
};
const RendererCallCounts& DefaultRendererCalls();

// The renderer's entry points as the front end calls them.
void EndFrame(uint32_t front_buffer, uint32_t width, uint32_t height);
void ExecuteDraw(CommandProcessor& processor, const DrawPacket& packet, ShaderCache& shaders);
void ExecuteResolve(CommandProcessor& processor, const DrawPacket& packet);
bool FlushAndPollQueries();
bool OcclusionQueryEvent(uint32_t report_address, bool is_end, uint32_t fallback_samples);
void SignalOcclusionPublished();
void UpdateGammaRamp(const std::array<uint32_t, 256>& ramp,
                     const std::array<std::array<uint32_t, 3>, 128>& pwl, uint32_t luta_control);
bool FinishGpuWork(uint32_t timeout_ms);

}  // namespace qel::gpu
