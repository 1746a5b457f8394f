// The command queue: lists run at once when submitted (and signals complete at once), or wait
// in order while a test holds the queue. Allocators and list creation live here too.
#include "execute.h"

namespace d3d12_standin {

HRESULT CommandAllocator::Reset() {
  return InjectedFault("ID3D12CommandAllocator::Reset");  // lists own their commands
}

CommandQueue::~CommandQueue() {
  for (QueuedWork& work : pending_) {
    if (work.fence)
      work.fence->Unpin();
  }
  device()->TrackQueue(this, false);
}

void ExecuteList(CommandQueue* queue, const ListRecording& list) {
  for (Pinnable* object : list.held) {
    if (object->RefCount() == 0) {
      AddMessage(D3D12_MESSAGE_CATEGORY_EXECUTION, D3D12_MESSAGE_SEVERITY_ERROR,
                 D3D12_MESSAGE_ID_OBJECT_DELETED_WHILE_STILL_IN_USE,
                 "ExecuteCommandLists: an object (0x%p) the command list uses was released "
                 "before the GPU ran the list",
                 static_cast<void*>(object));
    }
  }
  ExecContext context;
  context.queue = queue;
  for (const Command& command : list.commands) {
    command(context);
    TickGpuClock(kGpuTicksPerCommand);
  }
  if (!context.openOcclusion.empty()) {
    AddMessage(D3D12_MESSAGE_CATEGORY_EXECUTION, D3D12_MESSAGE_SEVERITY_ERROR,
               D3D12_MESSAGE_ID_CLOSE_COMMAND_LIST_OPEN_QUERY,
               "ExecuteCommandLists: %zu occlusion queries left open by a command list",
               context.openOcclusion.size());
  }
}

void CommandQueue::Run(QueuedWork& work) {
  for (const std::shared_ptr<ListRecording>& list : work.lists)
    ExecuteList(this, *list);
  if (work.task)
    work.task();
  if (work.fence) {
    work.fence->Complete(work.value);
    work.fence->Unpin();
  }
}

void CommandQueue::ExecuteCommandLists(UINT count, ID3D12CommandList* const* lists) {
  if (FAILED(InjectedFault("ID3D12CommandQueue::ExecuteCommandLists")))
    return;
  if (FAILED(device()->removedReason()) || !lists)
    return;
  QueuedWork work;
  for (UINT i = 0; i < count; ++i) {
    auto* list = static_cast<CommandList*>(static_cast<ID3D12GraphicsCommandList1*>(
        static_cast<ID3D12GraphicsCommandList*>(lists[i])));
    if (!list || list->open()) {
      AddMessage(D3D12_MESSAGE_CATEGORY_EXECUTION, D3D12_MESSAGE_SEVERITY_ERROR,
                 D3D12_MESSAGE_ID_EXECUTECOMMANDLISTS_OPENCOMMANDLIST,
                 "ExecuteCommandLists: command list %u is still open (or null); nothing runs", i);
      return;
    }
    if (list->failed()) {
      AddMessage(D3D12_MESSAGE_CATEGORY_EXECUTION, D3D12_MESSAGE_SEVERITY_ERROR,
                 D3D12_MESSAGE_ID_EXECUTECOMMANDLISTS_FAILEDCOMMANDLIST,
                 "ExecuteCommandLists: command list %u failed to close; nothing runs", i);
      return;
    }
    work.lists.push_back(list->recording());
  }
  std::lock_guard lock(mutex_);
  if (held_) {
    pending_.push_back(std::move(work));
  } else {
    Run(work);
  }
}

HRESULT CommandQueue::Signal(ID3D12Fence* fence, UINT64 value) {
  if (HRESULT hr = InjectedFault("ID3D12CommandQueue::Signal"); FAILED(hr))
    return hr;
  auto* f = static_cast<Fence*>(fence);
  if (!f)
    return E_INVALIDARG;
  if (FAILED(device()->removedReason()))
    return DXGI_ERROR_DEVICE_REMOVED;
  std::lock_guard lock(mutex_);
  if (held_) {
    f->Pin();  // a queued signal takes no reference of the application's
    QueuedWork work;
    work.fence = f;
    work.value = value;
    pending_.push_back(std::move(work));
  } else {
    f->Complete(value);
  }
  return S_OK;
}

HRESULT CommandQueue::Wait(ID3D12Fence* fence, UINT64 value) {
  if (HRESULT hr = InjectedFault("ID3D12CommandQueue::Wait"); FAILED(hr))
    return hr;
  // One queue: work never waits on another queue's progress, so a GPU-side wait for a value
  // the CPU has not signalled yet is reported rather than deadlocking.
  if (fence && fence->GetCompletedValue() < value && !held_) {
    AddMessage(D3D12_MESSAGE_CATEGORY_EXECUTION, D3D12_MESSAGE_SEVERITY_WARNING,
               D3D12_MESSAGE_ID_COMMAND_LIST_SYNC,
               "ID3D12CommandQueue::Wait: value %llu not reached; the queue continues",
               static_cast<unsigned long long>(value));
  }
  return fence ? S_OK : E_INVALIDARG;
}

HRESULT CommandQueue::GetClockCalibration(UINT64* gpu, UINT64* cpu) {
  if (!gpu || !cpu)
    return E_INVALIDARG;
  *gpu = GpuClock();
  *cpu = 0;  // no CPU clock correlation: the GPU clock is synthetic
  return S_OK;
}

void CommandQueue::UpdateTileMappings(ID3D12Resource*, UINT, const D3D12_TILED_RESOURCE_COORDINATE*,
                                      const D3D12_TILE_REGION_SIZE*, ID3D12Heap*, UINT,
                                      const D3D12_TILE_RANGE_FLAGS*, const UINT*, const UINT*,
                                      D3D12_TILE_MAPPING_FLAGS) {}  // tiled resources: not used

void CommandQueue::CopyTileMappings(ID3D12Resource*, const D3D12_TILED_RESOURCE_COORDINATE*,
                                    ID3D12Resource*, const D3D12_TILED_RESOURCE_COORDINATE*,
                                    const D3D12_TILE_REGION_SIZE*, D3D12_TILE_MAPPING_FLAGS) {
}  // tiled resources: not used

void CommandQueue::SetMarker(UINT, const void*, UINT) {}  // markers are for GPU captures
void CommandQueue::BeginEvent(UINT, const void*, UINT) {}
void CommandQueue::EndEvent() {}

void CommandQueue::Enqueue(std::function<void()> task) {
  std::lock_guard lock(mutex_);
  if (held_) {
    QueuedWork work;
    work.task = std::move(task);
    pending_.push_back(std::move(work));
  } else {
    task();
  }
}

void CommandQueue::SetHeld(bool held) {
  std::lock_guard lock(mutex_);
  held_ = held;
}

size_t CommandQueue::HeldCount() {
  std::lock_guard lock(mutex_);
  return pending_.size();
}

size_t CommandQueue::RunHeld(size_t items) {
  size_t ran = 0;
  std::lock_guard lock(mutex_);
  while (ran < items && !pending_.empty()) {
    QueuedWork work = std::move(pending_.front());
    pending_.pop_front();
    Run(work);
    ++ran;
  }
  return ran;
}

void CommandQueue::RunHeldUntil(Fence* fence, UINT64 value) {
  std::lock_guard lock(mutex_);
  bool found = false;
  for (const QueuedWork& work : pending_) {
    if (work.fence == fence && work.value >= value)
      found = true;
  }
  if (!found)
    return;
  while (!pending_.empty()) {
    QueuedWork work = std::move(pending_.front());
    pending_.pop_front();
    const bool last = work.fence == fence && work.value >= value;
    Run(work);
    if (last)
      break;
  }
}

void SetQueueHeld(ID3D12CommandQueue* queue, bool held) {
  static_cast<CommandQueue*>(queue)->SetHeld(held);
}

size_t HeldWorkCount(ID3D12CommandQueue* queue) {
  return static_cast<CommandQueue*>(queue)->HeldCount();
}

void RunHeldWork(ID3D12CommandQueue* queue, size_t items) {
  static_cast<CommandQueue*>(queue)->RunHeld(items);
}

HRESULT Device::CreateCommandQueue(const D3D12_COMMAND_QUEUE_DESC* desc, REFIID riid, void** out) {
  if (out)
    *out = nullptr;
  if (HRESULT hr = InjectedFault("ID3D12Device::CreateCommandQueue"); FAILED(hr))
    return hr;
  if (FAILED(removedReason()))
    return DXGI_ERROR_DEVICE_REMOVED;
  if (!desc || desc->Type != D3D12_COMMAND_LIST_TYPE_DIRECT)
    return E_INVALIDARG;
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
  if (type != D3D12_COMMAND_LIST_TYPE_DIRECT)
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
  if (type != D3D12_COMMAND_LIST_TYPE_DIRECT || !allocator)
    return E_INVALIDARG;
  auto* list = new CommandList(this, type);
  list->Open(pipeline);
  return HandOut(list, riid, out);
}

}  // namespace d3d12_standin
