// The runtime object: guest memory and the function dispatcher of the loaded image. There is at
// most one; instance() is null until it is constructed, virtual_membase() null until its guest
// memory is set up.
#pragma once

#include <cstdint>
#include <memory>

#include "rex/function_dispatcher.h"
#include "rex/kernel_state.h"
#include "rex/memory.h"
#include "rex/ppc_image.h"

namespace rex {

class Runtime {
 public:
  Runtime();
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  static Runtime* instance();

  // Creates guest memory, the function dispatcher from the image's function table and the
  // guest kernel. False
  // (logged) when guest memory cannot be reserved or it was already done.
  bool SetupGuest(const PPCImageInfo& image);

  uint8_t* virtual_membase() const;
  memory::Memory* memory() const { return memory_.get(); }
  runtime::FunctionDispatcher* function_dispatcher() const { return dispatcher_.get(); }
  // The guest kernel, created with guest memory; null before.
  system::KernelState* kernel_state() const { return kernel_state_.get(); }
  const PPCImageInfo* image() const { return has_image_ ? &image_ : nullptr; }

 private:
  std::unique_ptr<memory::Memory> memory_;
  std::unique_ptr<runtime::FunctionDispatcher> dispatcher_;
  std::unique_ptr<system::KernelState> kernel_state_;
  PPCImageInfo image_;
  bool has_image_ = false;
};

}  // namespace rex
