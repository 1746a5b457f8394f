// The guest kernel's set-up and services the application names: the initialiser handed to the
// runtime, the guest C-runtime heap, and the title launch export.
#pragma once

#include <cstdint>

#include "rex/ppc_context.h"

namespace rex {
class Runtime;
}
namespace rex::memory {
class Memory;
}
namespace rex::system {
class KernelState;
}

namespace rex::system {

// The console's video mode as the guest kernel reports it: twelve 32-bit words in guest byte
// order (big-endian), 48 bytes.
struct X_VIDEO_MODE {
  uint32_t display_width;
  uint32_t display_height;
  uint32_t interlaced;
  uint32_t widescreen;
  uint32_t high_definition;
  uint32_t refresh_rate;  // a float's bits
  uint32_t video_standard;
  uint32_t reserved[5];
};
static_assert(sizeof(X_VIDEO_MODE) == 48);

}  // namespace rex::system

namespace rex::kernel {

// Readies the kernel's services for the title (the default kernel initialiser).
void InitializeKernel(Runtime* runtime, system::KernelState* kernel_state);

}  // namespace rex::kernel

namespace rex::kernel::crt {

// A guest C-runtime heap of size_mb megabytes in the guest's virtual heap; false when it cannot
// be committed.
bool InitHeap(uint32_t size_mb, memory::Memory* memory);

}  // namespace rex::kernel::crt

namespace rex::kernel::xboxkrnl {

// Fills the record with the video mode the runtime presents the title (guest byte order).
void VdQueryVideoMode(system::X_VIDEO_MODE* video_mode);

}  // namespace rex::kernel::xboxkrnl

// The guest kernel's title launch: r3 the guest address of the title's path (0 for none), r4 the
// launch flags. The running title ends (KernelState::TerminateTitle) and r3 is 0.
extern "C" void __imp__XamLoaderLaunchTitle(PPCContext& ctx, uint8_t* base);

// The guest kernel's graphics functions, handed to the runtime's graphics system (nothing without
// one). VdSetGraphicsInterruptCallback: r3 the guest routine, r4 its argument.
// VdInitializeRingBuffer: r3 the ring's guest address, r4 log2 of its size in bytes minus 3.
// VdEnableRingBufferRPtrWriteBack: r3 the guest address that receives the read pointer, r4 log2
// of the write-back block size.
extern "C" void __imp__VdSetGraphicsInterruptCallback(PPCContext& ctx, uint8_t* base);
extern "C" void __imp__VdInitializeRingBuffer(PPCContext& ctx, uint8_t* base);
extern "C" void __imp__VdEnableRingBufferRPtrWriteBack(PPCContext& ctx, uint8_t* base);
