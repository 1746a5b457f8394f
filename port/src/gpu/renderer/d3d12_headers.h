// The Direct3D 12, DXGI and COM headers every renderer file includes, in the one order they need,
// and the calls of Direct3D 12's methods that return a structure.
#pragma once

#include <windows.h>

#include <d3d12.h>
#include <d3d12sdklayers.h>
#include <dxgi1_6.h>
#include <wrl/client.h>

namespace qel::gpu {
using Microsoft::WRL::ComPtr;

// Methods that return a structure are declared with a hidden result pointer for Windows
// compilers other than MSVC, whose ABI returns such structures differently; the renderer calls
// them through these, so each file reads the same on every compiler.
#if defined(_MSC_VER) || !defined(_WIN32)
inline D3D12_RESOURCE_DESC DescOf(ID3D12Resource* resource) {
  return resource->GetDesc();
}
inline D3D12_HEAP_DESC DescOf(ID3D12Heap* heap) {
  return heap->GetDesc();
}
inline D3D12_DESCRIPTOR_HEAP_DESC DescOf(ID3D12DescriptorHeap* heap) {
  return heap->GetDesc();
}
inline D3D12_CPU_DESCRIPTOR_HANDLE CpuHeapStart(ID3D12DescriptorHeap* heap) {
  return heap->GetCPUDescriptorHandleForHeapStart();
}
inline D3D12_GPU_DESCRIPTOR_HANDLE GpuHeapStart(ID3D12DescriptorHeap* heap) {
  return heap->GetGPUDescriptorHandleForHeapStart();
}
inline D3D12_RESOURCE_ALLOCATION_INFO AllocationInfoOf(ID3D12Device* device,
                                                       const D3D12_RESOURCE_DESC& desc) {
  return device->GetResourceAllocationInfo(0, 1, &desc);
}
inline LUID AdapterLuidOf(ID3D12Device* device) {
  return device->GetAdapterLuid();
}
#else
inline D3D12_RESOURCE_DESC DescOf(ID3D12Resource* resource) {
  D3D12_RESOURCE_DESC desc;
  resource->GetDesc(&desc);
  return desc;
}
inline D3D12_HEAP_DESC DescOf(ID3D12Heap* heap) {
  D3D12_HEAP_DESC desc;
  heap->GetDesc(&desc);
  return desc;
}
inline D3D12_DESCRIPTOR_HEAP_DESC DescOf(ID3D12DescriptorHeap* heap) {
  D3D12_DESCRIPTOR_HEAP_DESC desc;
  heap->GetDesc(&desc);
  return desc;
}
inline D3D12_CPU_DESCRIPTOR_HANDLE CpuHeapStart(ID3D12DescriptorHeap* heap) {
  D3D12_CPU_DESCRIPTOR_HANDLE handle;
  heap->GetCPUDescriptorHandleForHeapStart(&handle);
  return handle;
}
inline D3D12_GPU_DESCRIPTOR_HANDLE GpuHeapStart(ID3D12DescriptorHeap* heap) {
  D3D12_GPU_DESCRIPTOR_HANDLE handle;
  heap->GetGPUDescriptorHandleForHeapStart(&handle);
  return handle;
}
inline D3D12_RESOURCE_ALLOCATION_INFO AllocationInfoOf(ID3D12Device* device,
                                                       const D3D12_RESOURCE_DESC& desc) {
  D3D12_RESOURCE_ALLOCATION_INFO info;
  device->GetResourceAllocationInfo(&info, 0, 1, &desc);
  return info;
}
inline LUID AdapterLuidOf(ID3D12Device* device) {
  LUID luid;
  device->GetAdapterLuid(&luid);
  return luid;
}
#endif

// A row-major buffer of size bytes.
inline D3D12_RESOURCE_DESC BufferDesc(uint64_t size,
                                      D3D12_RESOURCE_FLAGS flags = D3D12_RESOURCE_FLAG_NONE) {
  D3D12_RESOURCE_DESC desc = {};
  desc.Dimension = D3D12_RESOURCE_DIMENSION_BUFFER;
  desc.Width = size;
  desc.Height = 1;
  desc.DepthOrArraySize = 1;
  desc.MipLevels = 1;
  desc.Format = DXGI_FORMAT_UNKNOWN;
  desc.SampleDesc = {1, 0};
  desc.Layout = D3D12_TEXTURE_LAYOUT_ROW_MAJOR;
  desc.Flags = flags;
  return desc;
}

}  // namespace qel::gpu
