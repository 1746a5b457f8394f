// The renderer interface's calls on the Direct3D 12 renderer.
#include "gpu/renderer/native_renderer.h"

#include "gpu/command_processor.h"
#include "gpu/renderer/draw_execution.h"
#include "gpu/renderer/frame_end.h"
#include "gpu/renderer/frame_slots.h"
#include "gpu/renderer/init_device.h"
#include "gpu/renderer/occlusion_queries.h"
#include "gpu/renderer/present_shader.h"
#include "gpu/renderer/resolves.h"
#include "gpu/renderer_interface.h"

namespace qel::gpu {
namespace {

class NativeRenderer final : public Renderer {
 public:
  void EndFrame(uint32_t front_buffer, uint32_t width, uint32_t height) override {
    qel::gpu::EndNativeFrame(front_buffer, width, height);
  }
  void ExecuteDraw(CommandProcessor& processor, const DrawPacket& packet,
                   ShaderCache& shaders) override {
    ExecuteNativeDraw(processor, packet, shaders);
  }
  void ExecuteResolve(CommandProcessor& processor, const DrawPacket&) override {
    qel::gpu::ExecuteResolve(processor.regs);
  }
  bool FlushAndPollQueries() override { return SubmitAndPollQueries(); }
  bool OcclusionQueryEvent(uint32_t address, bool is_end, uint32_t fallback) override {
    return NativeOcclusionQueryEvent(address, is_end, fallback);
  }
  void SignalOcclusionPublished() override { SignalNativeOcclusionPublished(); }
  void UpdateGammaRamp(const std::array<uint32_t, 256>& ramp,
                       const std::array<std::array<uint32_t, 3>, 128>& pwl,
                       uint32_t control) override {
    qel::gpu::UpdateNativeGammaRamp(ramp, pwl, control);
  }
};

}  // namespace

void InstallNativeRenderer() {
  static NativeRenderer renderer;
  SetRenderer(&renderer);
  InstallResolvedTextureLookup();
}

}  // namespace qel::gpu
