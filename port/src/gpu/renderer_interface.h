// What the GPU front end hands to the renderer: draws, resolves, frame ends, gamma ramps and
// occlusion queries, through one small interface. The Direct3D 12 renderer replaces the default
// with SetRenderer; until then the default only counts the calls (it draws nothing, presents
// nothing and takes no occlusion query, so the command processor answers queries itself).
// All calls come on the command thread.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

namespace qel::gpu {

struct CommandProcessor;
struct DrawPacket;
class ShaderCache;

class Renderer {
 public:
  virtual ~Renderer() = default;
  virtual void EndFrame(uint32_t front_buffer, uint32_t width, uint32_t height) = 0;
  virtual void ExecuteDraw(CommandProcessor& processor, const DrawPacket& packet,
                           ShaderCache& shaders) = 0;
  virtual void ExecuteResolve(CommandProcessor& processor, const DrawPacket& packet) = 0;
  // True while occlusion queries are outstanding.
  virtual bool FlushAndPollQueries() = 0;
  // True when the renderer takes the query and fills the report itself.
  virtual bool OcclusionQueryEvent(uint32_t report_address, bool is_end,
                                   uint32_t fallback_samples) = 0;
  // A report was written by the command processor with the fallback count.
  virtual void SignalOcclusionPublished() = 0;
  virtual void UpdateGammaRamp(const std::array<uint32_t, 256>& ramp,
                               const std::array<std::array<uint32_t, 3>, 128>& pwl,
                               uint32_t luta_control) = 0;
};

// Calls that reached the default renderer since the start of the process.
struct RendererCallCounts {
  std::atomic<uint64_t> end_frames{0};
  std::atomic<uint64_t> draws{0};
  std::atomic<uint64_t> resolves{0};
  std::atomic<uint64_t> query_polls{0};
  std::atomic<uint64_t> occlusion_events{0};
  std::atomic<uint64_t> occlusion_published{0};
  std::atomic<uint64_t> gamma_updates{0};
};
const RendererCallCounts& DefaultRendererCalls();

// Installs the renderer the calls below reach; null puts the counting default back. The renderer
// must outlive its installation.
void SetRenderer(Renderer* renderer);
Renderer& CurrentRenderer();

// The renderer's entry points as the front end calls them.
inline void EndFrame(uint32_t front_buffer, uint32_t width, uint32_t height) {
  CurrentRenderer().EndFrame(front_buffer, width, height);
}
inline void ExecuteDraw(CommandProcessor& processor, const DrawPacket& packet,
                        ShaderCache& shaders) {
  CurrentRenderer().ExecuteDraw(processor, packet, shaders);
}
inline void ExecuteResolve(CommandProcessor& processor, const DrawPacket& packet) {
  CurrentRenderer().ExecuteResolve(processor, packet);
}
inline bool FlushAndPollQueries() {
  return CurrentRenderer().FlushAndPollQueries();
}
inline bool OcclusionQueryEvent(uint32_t report_address, bool is_end, uint32_t fallback_samples) {
  return CurrentRenderer().OcclusionQueryEvent(report_address, is_end, fallback_samples);
}
inline void SignalOcclusionPublished() {
  CurrentRenderer().SignalOcclusionPublished();
}
inline void UpdateGammaRamp(const std::array<uint32_t, 256>& ramp,
                            const std::array<std::array<uint32_t, 3>, 128>& pwl,
                            uint32_t luta_control) {
  CurrentRenderer().UpdateGammaRamp(ramp, pwl, luta_control);
}

}  // namespace qel::gpu
