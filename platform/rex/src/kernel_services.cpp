#include "rex/kernel/kernel.h"

#include <windows.h>

#include <string>

#include "rex/guest_access.h"
#include "rex/kernel_state.h"
#include "rex/memory.h"
#include "rex/runtime.h"
#include "rex/system/graphics_system.h"
#include "runtime_log.h"

namespace rex::kernel {

void InitializeKernel(Runtime* runtime, system::KernelState* kernel_state) {
  internal::Log(spdlog::level::debug, "kernel: ready for the title ({} runtime, {} kernel)",
                runtime ? "a" : "no", kernel_state ? "a" : "no");
}

}  // namespace rex::kernel

namespace rex::kernel::crt {

bool InitHeap(uint32_t size_mb, memory::Memory* memory) {
  if (!memory || size_mb == 0 || size_mb > 1024)
    return false;
  return memory->Alloc(0x40000000u, size_mb << 20, 0x10000, PAGE_READWRITE) != 0;
}

}  // namespace rex::kernel::crt

extern "C" void __imp__XamLoaderLaunchTitle(PPCContext& ctx, uint8_t* base) {
  std::string path;
  uint32_t address = ctx.r3.u32;
  for (uint32_t i = 0; address && base && i < 260; ++i) {
    char c = static_cast<char>(rex::memory::LoadGuest8(base, address + i));
    if (!c)
      break;
    path.push_back(c);
  }
  rex::internal::Log(spdlog::level::info,
                     "kernel: title launch of '{}' (flags {:08X}): the title ends", path,
                     ctx.r4.u32);
  if (rex::system::KernelState* kernel = rex::system::kernel_state())
    kernel->TerminateTitle();
  ctx.r3.u64 = 0;
}

namespace {

rex::system::IGraphicsSystem* Graphics() {
  rex::Runtime* runtime = rex::Runtime::instance();
  return runtime ? runtime->graphics_system() : nullptr;
}

}  // namespace

extern "C" void __imp__VdSetGraphicsInterruptCallback(PPCContext& ctx, uint8_t*) {
  if (auto* graphics = Graphics())
    graphics->SetInterruptCallback(ctx.r3.u32, ctx.r4.u32);
}

extern "C" void __imp__VdInitializeRingBuffer(PPCContext& ctx, uint8_t*) {
  if (auto* graphics = Graphics())
    graphics->InitializeRingBuffer(ctx.r3.u32, ctx.r4.u32);
  ctx.r3.u64 = 0;
}

extern "C" void __imp__VdEnableRingBufferRPtrWriteBack(PPCContext& ctx, uint8_t*) {
  if (auto* graphics = Graphics())
    graphics->EnableReadPointerWriteBack(ctx.r3.u32, ctx.r4.u32);
}
