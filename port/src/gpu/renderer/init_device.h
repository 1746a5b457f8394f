// Lazy creation of the Direct3D 12 device and everything the renderer draws with, at the first
// draw, resolve or swap; attempted once, a failure turns every renderer entry point into a
// no-op. Also the runtime memory accessor and the clocks the renderer times itself with.
#pragma once

#include <cstdint>

#include "gpu/renderer/d3d12_headers.h"

namespace rex::memory {
class Memory;
}

namespace qel::gpu {

bool InitDevice();
bool CreateDescriptorHeap(D3D12_DESCRIPTOR_HEAP_TYPE type, uint32_t count, bool shader_visible,
                          ComPtr<ID3D12DescriptorHeap>& heap);
rex::memory::Memory* GuestPhysicalMemory();
// Nanoseconds per time-stamp-counter tick, measured once for the process over 5 ms of the steady
// clock (at the first call).
double CycleCounterNanoseconds();
// The steady clock: the performance counter in nanoseconds.
int64_t SteadyNanoseconds();
int64_t NanosecondsSince(int64_t start);
void AddGpuWaitTime(int64_t start);
// Scale in quarters of a resolution-scale setting (4 = 1.0, at most 16).
uint32_t ScaleQuartersOf(double scale);

}  // namespace qel::gpu
