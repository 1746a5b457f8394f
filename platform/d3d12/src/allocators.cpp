// Command allocators and the making of queues, allocators and lists. An allocator holds one
// open list at a time; resetting it while a list records into it fails, and resetting it
// while the GPU timeline still has its work is the application's race, reported as the debug
// layer does.
#include "execute.h"

namespace d3d12_standin {
namespace {

// Queue and list types the renderer may use: direct, compute and copy (no bundles on queues,
// no video).
bool QueueType(D3D12_COMMAND_LIST_TYPE type) {
  return type == D3D12_COMMAND_LIST_TYPE_DIRECT || type == D3D12_COMMAND_LIST_TYPE_COMPUTE ||
         type == D3D12_COMMAND_LIST_TYPE_COPY;
}

}  // namespace

HRESULT CommandAllocator::Reset() {
  if (HRESULT hr = InjectedFault("ID3D12CommandAllocator::Reset"); FAILED(hr))
    return hr;
  if (recorder.load()) {
    AddMessage(D3D12_MESSAGE_CATEGORY_EXECUTION, D3D12_MESSAGE_SEVERITY_ERROR,
               D3D12_MESSAGE_ID_CANNOT_RESET_COMMAND_POOL_WITH_OPEN_COMMAND_LISTS,
               "ID3D12CommandAllocator::Reset: a command list is still recording into the "
               "allocator; close it before the allocator is reset");
    return E_FAIL;
  }
  if (const uint32_t pending = pendingOnGpu.load()) {
    AddMessage(D3D12_MESSAGE_CATEGORY_EXECUTION, D3D12_MESSAGE_SEVERITY_ERROR,
               D3D12_MESSAGE_ID_COMMAND_ALLOCATOR_SYNC,
               "ID3D12CommandAllocator::Reset: %u submission(s) of lists recorded into the "
               "allocator have not finished on the GPU; wait for their fence before the "
               "allocator is reset",
               pending);
  }
  return S_OK;  // lists own their commands: nothing else to free
}

HRESULT Device::CreateCommandQueue(const D3D12_COMMAND_QUEUE_DESC* desc, REFIID riid, void** out) {
  if (out)
    *out = nullptr;
  if (HRESULT hr = InjectedFault("ID3D12Device::CreateCommandQueue"); FAILED(hr))
    return hr;
  if (FAILED(removedReason()))
    return DXGI_ERROR_DEVICE_REMOVED;
  if (!desc || !QueueType(desc->Type)) {
    AddMessage(D3D12_MESSAGE_CATEGORY_STATE_CREATION, D3D12_MESSAGE_SEVERITY_ERROR,
               D3D12_MESSAGE_ID_CREATE_QUEUE_INVALID_TYPE,
               "ID3D12Device::CreateCommandQueue: a queue is direct, compute or copy");
    return E_INVALIDARG;
  }
  auto* queue = new CommandQueue(this, *desc);
  TrackQueue(queue, true);
  return HandOut(queue, riid, out);
}

HRESULT Device::CreateCommandAllocator(D3D12_COMMAND_LIST_TYPE type, REFIID riid, void** out) {
  if (out)
    *out = nullptr;
  if (HRESULT hr = InjectedFault("ID3D12Device::CreateCommandAllocator"); FAILED(hr))
    return hr;
  if (FAILED(removedReason()))
    return DXGI_ERROR_DEVICE_REMOVED;
  if (!QueueType(type))
    return E_INVALIDARG;
  return HandOut(new CommandAllocator(this, type), riid, out);
}

HRESULT Device::CreateCommandList(UINT, D3D12_COMMAND_LIST_TYPE type,
                                  ID3D12CommandAllocator* allocator, ID3D12PipelineState* pipeline,
                                  REFIID riid, void** out) {
  if (out)
    *out = nullptr;
  if (HRESULT hr = InjectedFault("ID3D12Device::CreateCommandList"); FAILED(hr))
    return hr;
  if (FAILED(removedReason()))
    return DXGI_ERROR_DEVICE_REMOVED;
  if (!allocator) {
    AddMessage(D3D12_MESSAGE_CATEGORY_STATE_CREATION, D3D12_MESSAGE_SEVERITY_ERROR,
               D3D12_MESSAGE_ID_CREATECOMMANDLIST_NULL_COMMANDALLOCATOR,
               "ID3D12Device::CreateCommandList: a list needs an allocator to record into");
    return E_INVALIDARG;
  }
  if (!QueueType(type))
    return E_INVALIDARG;
  auto* a = static_cast<CommandAllocator*>(allocator);
  if (a->type != type) {
    AddMessage(D3D12_MESSAGE_CATEGORY_STATE_CREATION, D3D12_MESSAGE_SEVERITY_ERROR,
               D3D12_MESSAGE_ID_WRONG_COMMAND_ALLOCATOR_TYPE,
               "ID3D12Device::CreateCommandList: the allocator is of type %d, the list of type "
               "%d",
               a->type, type);
    return E_INVALIDARG;
  }
  if (a->recorder.load()) {
    AddMessage(D3D12_MESSAGE_CATEGORY_EXECUTION, D3D12_MESSAGE_SEVERITY_ERROR,
               D3D12_MESSAGE_ID_COMMAND_ALLOCATOR_CONTENTION,
               "ID3D12Device::CreateCommandList: another open command list records into the "
               "allocator");
    return E_INVALIDARG;
  }
  auto* list = new CommandList(this, type);
  list->Open(a, pipeline);
  return HandOut(list, riid, out);
}

}  // namespace d3d12_standin
