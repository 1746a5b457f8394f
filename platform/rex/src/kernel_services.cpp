/*
 * Answers a title's kernel calls from guest registers: r3 and r4 carry the arguments, and r3 takes
 * the result where there is one. Video mode queries read process-wide settings that SetVideoMode()
 * changes. Ring buffer and interrupt calls go on to the runtime's graphics system and are dropped
 * when there is none.
 */
#include "rex/kernel/kernel.h"

#include <windows.h>

#include <atomic>
#include <bit>
#include <string>

#include <standin/rex_kernel.h>

#include "rex/byte_swap.h"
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
  // The cap keeps the shift below from overflowing: 1024 MB is 0x40000000 bytes, so the heap ends
  // at 0x80000000 at the latest, while 4096 MB would wrap to 0.
  if (!memory || size_mb == 0 || size_mb > 1024)
    return false;
  return memory->Alloc(0x40000000u, size_mb << 20, 0x10000, PAGE_READWRITE) != 0;
}

}  // namespace rex::kernel::crt

namespace {

struct VideoMode {
  std::atomic<uint32_t> width{1280};
  std::atomic<uint32_t> height{720};
  std::atomic<bool> widescreen{true};
  std::atomic<bool> high_definition{true};
};

VideoMode& CurrentVideoMode() {
  // Never destroyed, so threads still running at exit can read it.
  static auto* mode = new VideoMode();
  return *mode;
}

}  // namespace

namespace rex_standin {

void SetVideoMode(uint32_t width, uint32_t height, bool widescreen, bool high_definition) {
  VideoMode& mode = CurrentVideoMode();
  // Each field is atomic by itself, not the four together: a query during this call can see the
  // new width with the old height.
  mode.width = width;
  mode.height = height;
  mode.widescreen = widescreen;
  mode.high_definition = high_definition;
}

}  // namespace rex_standin

namespace rex::kernel::xboxkrnl {

void VdQueryVideoMode(system::X_VIDEO_MODE* video_mode) {
  if (!video_mode)
    return;
  const VideoMode& mode = CurrentVideoMode();
  *video_mode = {};
  // The guest reads big-endian words, so 1280, 0x00000500, is stored as 0x00050000.
  video_mode->display_width = byte_swap(mode.width.load());
  video_mode->display_height = byte_swap(mode.height.load());
  video_mode->interlaced = 0;
  video_mode->widescreen = byte_swap(uint32_t{mode.widescreen.load()});
  video_mode->high_definition = byte_swap(uint32_t{mode.high_definition.load()});
  video_mode->refresh_rate = byte_swap(std::bit_cast<uint32_t>(60.0f));
  video_mode->video_standard = byte_swap(uint32_t{1});
}

}  // namespace rex::kernel::xboxkrnl

extern "C" void __imp__XamLoaderLaunchTitle(PPCContext& ctx, uint8_t* base) {
  std::string path;
  uint32_t address = ctx.r3.u32;
  // Stops at the terminator or after 260 characters; a null address gives an empty path.
  for (uint32_t i = 0; address && base && i < 260; ++i) {
    char c = static_cast<char>(rex::memory::LoadGuest8(base, address + i));
    if (!c)
      break;
    path.push_back(c);
  }
  rex::internal::Log(spdlog::level::info,
                     "kernel: title launch of '{}' (flags {:08X}): the title ends", path,
                     ctx.r4.u32);
  // TerminateTitle() sets a flag and returns, so control goes back to the caller with r3 zero.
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
  // Zero is returned even without a graphics system; the other two graphics calls leave r3 as it
  // was.
  ctx.r3.u64 = 0;
}

extern "C" void __imp__VdEnableRingBufferRPtrWriteBack(PPCContext& ctx, uint8_t*) {
  if (auto* graphics = Graphics())
    graphics->EnableReadPointerWriteBack(ctx.r3.u32, ctx.r4.u32);
}
