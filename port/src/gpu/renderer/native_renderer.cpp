// The renderer interface's calls on the Direct3D 12 renderer. Draw execution and occlusion
// queries are not part of this renderer yet: their calls create the device and go no further.
#include "gpu/renderer/native_renderer.h"

#include "gpu/command_processor.h"
#include "gpu/renderer/frame_end.h"
#include "gpu/renderer/frame_slots.h"
#include "gpu/renderer/init_device.h"
#include "gpu/renderer/present_shader.h"
#include "gpu/renderer/resolves.h"
#include "gpu/renderer_interface.h"

namespace qel::gpu {
namespace {

class NativeRenderer final : public Renderer {
 public:
  void EndFrame(uint32_t frontBuffer, uint32_t width, uint32_t height) override {
    qel::gpu::EndNativeFrame(frontBuffer, width, height);
  }
  void ExecuteDraw(CommandProcessor&, const DrawPacket&, ShaderCache&) override { InitDevice(); }
  void ExecuteResolve(CommandProcessor& processor, const DrawPacket&) override {
    qel::gpu::ExecuteResolve(processor.regs);
  }
  bool FlushAndPollQueries() override { return SubmitAndPollQueries(); }
  bool OcclusionQueryEvent(uint32_t, bool, uint32_t) override { return false; }
  void SignalOcclusionPublished() override {}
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
