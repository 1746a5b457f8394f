// The device part of the renderer's state record: the factory, device, queue, the one command
// list and fence, the descriptor heaps and null views, the resolution scale, and the wait
// statistics. InitDevice fills it; every other renderer file reads it through the record.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

#include "base/unique_handle.h"
#include "gpu/renderer/d3d12_headers.h"

namespace qel::gpu {

// Indices of the descriptor increments.
enum DescriptorKind : uint32_t {
  kViewDescriptor,
  kSamplerDescriptor,
  kRtvDescriptor,
  kDsvDescriptor
};

inline constexpr uint32_t kViewHeapSize = 196624;  // 3 x 65536 per slot + 16 null views
inline constexpr uint32_t kSamplerHeapSize = 2048;
inline constexpr uint32_t kCpuViewHeapSize = 16384;
inline constexpr uint32_t kCpuSamplerHeapSize = 1024;
inline constexpr uint32_t kRtvHeapSize = 1024;
inline constexpr uint32_t kDsvHeapSize = 256;
inline constexpr uint32_t kCopyRtvHeapSize = 64;

struct DeviceState {
  uint8_t initAttempted = 0;
  uint8_t initFailed = 0;
  ComPtr<IDXGIFactory6> factory;
  ComPtr<ID3D12Device> device;
  ComPtr<ID3D12InfoQueue> infoQueue;
  uint64_t debug_messages_written = 0;
  ComPtr<ID3D12CommandQueue> queue;
  ComPtr<ID3D12GraphicsCommandList> commandList;
  ComPtr<ID3D12GraphicsCommandList1> commandList1;
  ComPtr<ID3D12Fence> fence;
  handles::UniqueHandle fenceEvent;
  uint64_t lastSignaledFence = 0;
  uint8_t tearingSupported = 0;

  ComPtr<ID3D12DescriptorHeap> viewHeap;
  ComPtr<ID3D12DescriptorHeap> samplerHeap;
  ComPtr<ID3D12DescriptorHeap> cpuViewHeap;
  ComPtr<ID3D12DescriptorHeap> rtvHeap;
  ComPtr<ID3D12DescriptorHeap> dsvHeap;
  std::array<uint32_t, 4> descriptor_increments{};
  uint32_t cpuViewNext = 0;
  uint32_t next_sampler = 0;
  D3D12_CPU_DESCRIPTOR_HANDLE nullSrv2D{0};
  D3D12_CPU_DESCRIPTOR_HANDLE nullSrv3D{0};
  D3D12_CPU_DESCRIPTOR_HANDLE nullSrvCube{0};
  ComPtr<ID3D12DescriptorHeap> cpuSamplerHeap;
  ComPtr<ID3D12DescriptorHeap> copy_rtv_heap;

  uint32_t scaleQuarters = 4;
  uint32_t scaleQuartersCeil = 4;
  uint32_t smallTargetWidth = 0;
  std::atomic<uint8_t> drawRootBound{0};
  // Incremented by every full flush; the occlusion results thread reads it.
  std::atomic<uint64_t> flush_epoch{0};

  int64_t startTime = 0;
  std::array<uint64_t, 3> texture_wait_ns{};
  std::array<uint64_t, 2> gpu_wait_ns{};
  double max_gpu_frame_ms = 0.0;
};

}  // namespace qel::gpu
