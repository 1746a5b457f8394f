// The renderer interface's calls on the Direct3D 12 renderer. Draw execution, resolves, the
// present pass and occlusion queries are not part of this renderer yet: their calls create the
// device and go no further, and a frame end submits what was recorded and turns the frame slot.
#include "gpu/renderer/native_renderer.h"

#include "gpu/renderer/frame_slots.h"
#include "gpu/renderer/init_device.h"
#include "gpu/renderer_interface.h"

namespace qel::gpu {
namespace {

class NativeRenderer final : public Renderer {
 public:
  void EndFrame(uint32_t, uint32_t, uint32_t) override {
    if (!InitDevice())
      return;
    CompleteFrameSlot();
    SubmitFrame();
  }
  void ExecuteDraw(CommandProcessor&, const DrawPacket&, ShaderCache&) override { InitDevice(); }
  void ExecuteResolve(CommandProcessor&, const DrawPacket&) override { InitDevice(); }
  bool FlushAndPollQueries() override { return SubmitAndPollQueries(); }
  bool OcclusionQueryEvent(uint32_t, bool, uint32_t) override { return false; }
  void SignalOcclusionPublished() override {}
  void UpdateGammaRamp(const std::array<uint32_t, 256>&,
                       const std::array<std::array<uint32_t, 3>, 128>&, uint32_t) override {}
};

}  // namespace

void InstallNativeRenderer() {
  static NativeRenderer renderer;
  SetRenderer(&renderer);
}

}  // namespace qel::gpu
