// The runtime's graphics-system interface: what the application framework and the guest kernel's
// graphics functions (VdSetGraphicsInterruptCallback, VdInitializeRingBuffer,
// VdEnableRingBufferRPtrWriteBack) call on the GPU implementation the runtime was configured
// with. The operations keep this order.
#pragma once

#include <cstdint>
#include <filesystem>

#include "rex/xobject.h"

namespace rex::ui {
class WindowedAppContext;
class GraphicsProvider;
class Presenter;
}  // namespace rex::ui

namespace rex::runtime {
class FunctionDispatcher;
}

namespace rex::system {

class KernelState;

class IGraphicsSystem {
 public:
  virtual ~IGraphicsSystem() = default;
  // Before the window exists; a status of 0x40000000 or above is a failure.
  virtual X_STATUS Setup(ui::WindowedAppContext* app_context) = 0;
  // While the runtime sets up the guest: the GPU side of the guest kernel starts here.
  virtual X_STATUS SetupGuestGpu(runtime::FunctionDispatcher* dispatcher,
                                 KernelState* kernel_state) = 0;
  virtual bool AlwaysTrue() = 0;
  // The UI graphics provider and presenter of the window, or null.
  virtual ui::GraphicsProvider* GetProvider() = 0;
  virtual ui::Presenter* GetPresenter() = 0;
  // The guest's graphics interrupt routine and the value handed to it with every interrupt.
  virtual void SetInterruptCallback(uint32_t callback, uint32_t user_data) = 0;
  // The ring buffer at a guest address, 2^(size_log2 + 3) bytes.
  virtual void InitializeRingBuffer(uint32_t address, uint32_t size_log2) = 0;
  // The guest address that receives the ring's read pointer.
  virtual void EnableReadPointerWriteBack(uint32_t address, uint32_t block_size_log2) = 0;
  virtual void InitializeShaderStorage(const std::filesystem::path& cache_root, uint32_t title_id,
                                       bool blocking) = 0;
  virtual void Shutdown() = 0;
};

}  // namespace rex::system
