// The device: creation, removal, feature answers and the interfaces it does not implement.
// Its creation methods live with the objects they create.
#include <algorithm>

#include "objects.h"

namespace d3d12_standin {

// The one adapter of this machine, as DXGI and the device report it.
extern const LUID kAdapterLuid;

Device::Device() {
  if (DebugLayerEnabled())
    infoQueue_ = CreateInfoQueue(this);
}

Device::~Device() {
  if (infoQueue_)
    DestroyInfoQueue(infoQueue_);
}

bool Device::ExtraInterface(REFIID riid, void** out) {
  if (!infoQueue_ || !SameIid(riid, __uuidof(ID3D12InfoQueue)))
    return false;
  *out = infoQueue_;
  // The info queue shares the device's reference count.
  return true;
}

HRESULT Device::GetPrivateData(REFGUID guid, UINT* size, void* data) {
  return private_.Get(guid, size, data);
}
HRESULT Device::SetPrivateData(REFGUID guid, UINT size, const void* data) {
  return private_.Set(guid, size, data);
}
HRESULT Device::SetPrivateDataInterface(REFGUID guid, const IUnknown* data) {
  return private_.SetInterface(guid, data);
}
HRESULT Device::SetName(LPCWSTR) {
  return S_OK;
}

UINT Device::GetNodeCount() {
  return 1;
}

HRESULT Device::GetDeviceRemovedReason() {
  return removed_.load();
}

void Device::Remove(HRESULT reason) {
  removed_.store(FAILED(reason) ? reason : DXGI_ERROR_DEVICE_REMOVED);
  std::vector<Fence*> fences;
  {
    std::lock_guard lock(trackMutex_);
    fences = fences_;
  }
  // A removed device completes every fence, so no wait hangs.
  for (Fence* fence : fences)
    fence->Complete(UINT64_MAX);
}

void Device::TrackFence(Fence* fence, bool alive) {
  std::lock_guard lock(trackMutex_);
  if (alive) {
    fences_.push_back(fence);
  } else {
    fences_.erase(std::remove(fences_.begin(), fences_.end(), fence), fences_.end());
  }
}

void Device::TrackQueue(CommandQueue* queue, bool alive) {
  std::lock_guard lock(trackMutex_);
  if (alive) {
    queues_.push_back(queue);
  } else {
    queues_.erase(std::remove(queues_.begin(), queues_.end(), queue), queues_.end());
  }
}

std::vector<CommandQueue*> Device::Queues() {
  std::lock_guard lock(trackMutex_);
  return queues_;
}

LUID Device::GetAdapterLuid() {
  return kAdapterLuid;
}

HRESULT Device::CreateComputePipelineState(const D3D12_COMPUTE_PIPELINE_STATE_DESC*, REFIID,
                                           void** out) {
  if (out)
    *out = nullptr;
  return E_NOTIMPL;  // the renderer draws only
}

HRESULT Device::CreateSharedHandle(ID3D12DeviceChild*, const SECURITY_ATTRIBUTES*, DWORD, LPCWSTR,
                                   HANDLE* handle) {
  if (handle)
    *handle = nullptr;
  return E_NOTIMPL;  // sharing between devices is not used
}

HRESULT Device::OpenSharedHandle(HANDLE, REFIID, void** out) {
  if (out)
    *out = nullptr;
  return E_NOTIMPL;  // sharing between devices is not used
}

HRESULT Device::OpenSharedHandleByName(LPCWSTR, DWORD, HANDLE* handle) {
  if (handle)
    *handle = nullptr;
  return E_NOTIMPL;  // sharing between devices is not used
}

HRESULT Device::MakeResident(UINT, ID3D12Pageable* const*) {
  return S_OK;
}  // always resident
HRESULT Device::Evict(UINT, ID3D12Pageable* const*) {
  return S_OK;
}  // residency is not modelled

HRESULT Device::SetStablePowerState(BOOL) {
  return S_OK;
}  // the synthetic clock is stable

HRESULT Device::CreateCommandSignature(const D3D12_COMMAND_SIGNATURE_DESC*, ID3D12RootSignature*,
                                       REFIID, void** out) {
  if (out)
    *out = nullptr;
  return E_NOTIMPL;  // indirect execution is not used
}

void Device::GetResourceTiling(ID3D12Resource*, UINT* tiles, D3D12_PACKED_MIP_INFO*,
                               D3D12_TILE_SHAPE*, UINT* count, UINT, D3D12_SUBRESOURCE_TILING*) {
  // Tiled resources are not used: nothing is tiled.
  if (tiles)
    *tiles = 0;
  if (count)
    *count = 0;
}

HRESULT Device::CreatePipelineLibrary(const void*, SIZE_T, REFIID, void** out) {
  if (out)
    *out = nullptr;
  return E_NOTIMPL;  // the renderer keeps its own pipeline store
}

HRESULT Device::SetEventOnMultipleFenceCompletion(ID3D12Fence* const*, const UINT64*, UINT,
                                                  D3D12_MULTIPLE_FENCE_WAIT_FLAGS, HANDLE) {
  return E_NOTIMPL;  // one fence is enough for the renderer
}

HRESULT Device::SetResidencyPriority(UINT, ID3D12Pageable* const*,
                                     const D3D12_RESIDENCY_PRIORITY*) {
  return S_OK;  // residency is not modelled
}

HRESULT Device::CreatePipelineState(const D3D12_PIPELINE_STATE_STREAM_DESC*, REFIID, void** out) {
  if (out)
    *out = nullptr;
  return E_NOTIMPL;  // pipelines are made from D3D12_GRAPHICS_PIPELINE_STATE_DESC
}

HRESULT Device::EnqueueMakeResident(D3D12_RESIDENCY_FLAGS, UINT, ID3D12Pageable* const*,
                                    ID3D12Fence* fence, UINT64 value) {
  // Everything is resident: the fence is signalled at once.
  if (fence)
    static_cast<Fence*>(fence)->Complete(value);
  return S_OK;
}

void RemoveDevice(ID3D12Device* device, HRESULT reason) {
  static_cast<Device*>(device)->Remove(reason);
}

}  // namespace d3d12_standin

using d3d12_standin::Device;
using d3d12_standin::InjectedFault;

EXTERN_C HRESULT WINAPI D3D12CreateDevice(IUnknown*, D3D_FEATURE_LEVEL level, REFIID riid,
                                          void** out) {
  if (out)
    *out = nullptr;
  if (HRESULT hr = InjectedFault("D3D12CreateDevice"); FAILED(hr))
    return hr;
  if (level > D3D_FEATURE_LEVEL_12_1)
    return E_INVALIDARG;
  if (!out)
    return S_FALSE;  // the adapter supports the level: no device wanted
  return d3d12_standin::HandOut(new Device(), riid, out);
}
