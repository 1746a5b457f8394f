// The graphics system the runtime drives: the application chooses one (its own, or a GPU
// plug-in of the runtime) and hands it over in the runtime config. Presentation: a system may
// offer a presenter for the window and a provider of immediate drawers for the ImGui layer. The
// guest side: the runtime hands it the dispatcher and kernel while it sets up the guest, and the
// guest kernel's graphics functions (VdSetGraphicsInterruptCallback, VdInitializeRingBuffer,
// VdEnableRingBufferRPtrWriteBack) reach it. The operations keep this order; a system without a
// guest GPU side (a presentation-only one) keeps the defaults of those, which do nothing.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string_view>

namespace rex::ui {
class ImmediateDrawer;
class Presenter;
class WindowedAppContext;
}  // namespace rex::ui

namespace rex::runtime {
class FunctionDispatcher;
}

namespace rex::system {

class KernelState;

class GraphicsProvider {
 public:
  virtual ~GraphicsProvider() = default;
  virtual std::unique_ptr<ui::ImmediateDrawer> CreateImmediateDrawer() = 0;
};

class IGraphicsSystem {
 public:
  virtual ~IGraphicsSystem() = default;
  // Status: 0 success, 0x40000000 and above failure.
  virtual uint32_t Setup(ui::WindowedAppContext* app_context) = 0;
  // While the runtime sets up the guest: the GPU side of the guest kernel starts here.
  virtual uint32_t SetupGuestGpu(runtime::FunctionDispatcher* /*dispatcher*/,
                                 KernelState* /*kernel_state*/) {
    return 0;
  }
  virtual bool AlwaysTrue() { return true; }
  virtual GraphicsProvider* GetProvider() = 0;
  virtual ui::Presenter* GetPresenter() = 0;
  // The guest's graphics interrupt routine and the value handed to it with every interrupt.
  virtual void SetInterruptCallback(uint32_t /*callback*/, uint32_t /*user_data*/) {}
  // The ring buffer at a guest address, 2^(size_log2 + 3) bytes.
  virtual void InitializeRingBuffer(uint32_t /*address*/, uint32_t /*size_log2*/) {}
  // The guest address that receives the ring's read pointer.
  virtual void EnableReadPointerWriteBack(uint32_t /*address*/, uint32_t /*block_size_log2*/) {}
  virtual void InitializeShaderStorage(const std::filesystem::path& cache_root, uint32_t title_id,
                                       bool blocking) = 0;
  virtual void Shutdown() {}
};

// Loads the GPU plug-in of that name for the backend ("any", "d3d12", "vulkan"); null (logged)
// when there is no such plug-in. Plug-ins are shared libraries "rexgpu_<name>.so" beside the
// program exporting "rex_gpu_plugin_create"; this build ships none.
std::unique_ptr<IGraphicsSystem> LoadGpuPlugin(std::string_view name, std::string_view backend);

}  // namespace rex::system
