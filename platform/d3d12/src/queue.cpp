// The command queue's GPU timeline: a thread of its own runs the queue's work in submission
// order (lists, presents, signals and waits), so fences complete when the work is done and
// not when it is submitted. Tests may hold a queue and step it, or let it lag a number of
// submissions behind, so that a missing fence wait reads stale bytes instead of passing by luck.
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <mutex>

#include "execute.h"

namespace d3d12_standin {
namespace {

// Stand-in switch: every new queue lags this many submissions behind (0 by default).
uint32_t DefaultLag() {
  const char* text = std::getenv("D3D12_STANDIN_GPU_LAG");
  return text ? static_cast<uint32_t>(std::strtoul(text, nullptr, 10)) : 0;
}

// How long a waiting queue thread sleeps before it looks at its stop flag again; a completed
// fence wakes it at once.
constexpr std::chrono::milliseconds kWaitSlice{20};

// Set on a queue thread when its own queue is destroyed by the work it runs (a present that
// releases the last reference of a swap chain, which releases the queue).
thread_local bool* ownQueueDestroyed = nullptr;

// The process's end: the exit handlers and then the libraries' finalisers run while the queue
// threads may still have work, and a list run then would reach the Vulkan driver (and load
// more of it) after its libraries were finalised. Once the end begins, lists are no longer run
// (their fences complete, as on a removed device), and the end waits for those already running.
std::atomic<bool> processEnding{false};
std::atomic<int> listsRunning{0};

void OnProcessEnd() {
  processEnding.store(true);
  for (int i = 0; i < 10000 && listsRunning.load() > 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void WatchProcessEnd() {
  static std::once_flag once;
  std::call_once(once, [] { std::atexit(OnProcessEnd); });
}

}  // namespace

CommandQueue::CommandQueue(Device* device, const D3D12_COMMAND_QUEUE_DESC& desc)
    : DeviceChild(device), desc_(desc), lag_(DefaultLag()) {
  WatchProcessEnd();
  worker_ = std::thread([this] { Worker(); });
}

CommandQueue::~CommandQueue() {
  device()->TrackQueue(this, false);
  {
    std::lock_guard lock(mutex_);
    // Work that a test still holds never runs; the rest finishes first, as a released
    // queue's work does on Windows.
    if (held_) {
      for (QueuedWork& work : pending_)
        Finish(work);
      pending_.clear();
    }
    flushTo_ = submitted_;
    stop_ = true;  // under the lock: the worker cannot miss it between its check and its wait
  }
  if (std::this_thread::get_id() == worker_.get_id()) {
    // Destroyed by its own work: what is left runs here, and the thread ends without
    // touching the queue again.
    for (QueuedWork& work : pending_) {
      Run(work);
      Finish(work);
    }
    pending_.clear();
    *ownQueueDestroyed = true;
    worker_.detach();
    return;
  }
  wake_.notify_all();
  worker_.join();
}

void ExecuteList(CommandQueue* queue, const ListRecording& list) {
  for (Pinnable* object : list.held) {
    if (object->RefCount() == 0) {
      AddMessage(D3D12_MESSAGE_CATEGORY_EXECUTION, D3D12_MESSAGE_SEVERITY_ERROR,
                 D3D12_MESSAGE_ID_OBJECT_DELETED_WHILE_STILL_IN_USE,
                 "ExecuteCommandLists: an object (%p) the command list uses was released "
                 "before the GPU ran the list",
                 static_cast<void*>(object));
    }
  }
  ExecContext context;
  context.queue = queue;
  context.copyQueue = queue->GetDesc().Type == D3D12_COMMAND_LIST_TYPE_COPY;
  for (size_t i = 0; i < list.commands.size(); ++i) {
    // Copies, clears and queries see the CPU bytes: what the draws before rendered is written
    // back first.
    if (i >= list.keepsDraws.size() || !list.keepsDraws[i])
      FinishDraws(context);
    list.commands[i](context);
    TickGpuClock(kGpuTicksPerCommand);
  }
  FinishDraws(context);  // the list's work is done when its fence or the next work sees it
  Decay(&context.promotions);
  if (!context.openOcclusion.empty()) {
    AddMessage(D3D12_MESSAGE_CATEGORY_EXECUTION, D3D12_MESSAGE_SEVERITY_ERROR,
               D3D12_MESSAGE_ID_CLOSE_COMMAND_LIST_OPEN_QUERY,
               "ExecuteCommandLists: %zu occlusion queries left open by a command list",
               context.openOcclusion.size());
  }
}

void CommandQueue::Run(QueuedWork& work) {
  const bool removed = FAILED(device()->removedReason());
  if (work.wait) {
    // Other queues' lagging work that signals the fence has to run for this one to go on:
    // the signals already submitted are demanded here, those submitted later see the wait.
    work.fence->AddQueueWait(work.value);
    device()->DemandFence(work.fence, work.value);
    while (!removed && !stop_ && !work.fence->WaitFor(work.value, kWaitSlice)) {
    }
    work.fence->RemoveQueueWait(work.value);
    return;
  }
  if (!removed && !work.lists.empty()) {
    listsRunning.fetch_add(1);
    if (!processEnding.load()) {
      for (const std::shared_ptr<ListRecording>& list : work.lists)
        ExecuteList(this, *list);
    }
    listsRunning.fetch_sub(1);
  }
  if (work.task)
    work.task();
  if (work.fence && !removed)
    work.fence->Complete(work.value);  // a removed device has completed every fence already
}

void CommandQueue::Finish(QueuedWork& work) {
  for (const std::shared_ptr<ListRecording>& list : work.lists) {
    if (list->allocator)
      --list->allocator->pendingOnGpu;
  }
  if (work.fence)
    work.fence->Unpin();
  work.fence = nullptr;
}

bool CommandQueue::Runnable() const {
  if (pending_.empty() || runningHere_)
    return false;
  const uint64_t next = pending_.front().sequence;
  if (held_)
    return next <= allowed_;
  return next <= flushTo_ || submitted_ - next >= lag_ || stop_;
}

void CommandQueue::Worker() {
  bool destroyed = false;
  ownQueueDestroyed = &destroyed;
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [&] { return Runnable() || (stop_ && pending_.empty()); });
    if (pending_.empty())
      return;
    QueuedWork work = std::move(pending_.front());
    pending_.pop_front();
    lock.unlock();
    Run(work);
    Finish(work);
    if (destroyed) {
      lock.release();  // the mutex is gone with the queue
      return;
    }
    lock.lock();
    finished_ = work.sequence;
    done_.notify_all();
  }
}

bool CommandQueue::RunsAtOnce(const QueuedWork& work) const {
  // The worker would take it next and at once: nothing is queued or running before it, the
  // queue is neither held nor lagging nor stopping. Waits and DXGI's tasks keep the thread.
  return RecordingOff() && !work.wait && !work.task && pending_.empty() && !runningHere_ &&
         finished_ + 1 == work.sequence && !held_ && lag_ == 0 && !stop_;
}

void CommandQueue::Submit(QueuedWork work) {
  bool runnable = false;
  {
    std::unique_lock lock(mutex_);
    work.sequence = ++submitted_;
    if (RunsAtOnce(work)) {
      // Later submissions queue behind this one until it is done.
      runningHere_ = true;
      lock.unlock();
      Run(work);
      Finish(work);
      lock.lock();
      runningHere_ = false;
      finished_ = work.sequence;
      done_.notify_all();
      runnable = Runnable();
    } else {
      // A signal somebody already waits for does not lag: the waiter would never see it.
      if (work.fence && !work.wait && work.fence->HasWaiterUpTo(work.value))
        flushTo_ = work.sequence;
      pending_.push_back(std::move(work));
      runnable = Runnable();
    }
  }
  // Only the worker waits for work, and it finds none to run while the queue is held or lags:
  // it is woken when there is, after the lock is let go, so that it does not wait for it.
  if (runnable)
    wake_.notify_one();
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
    if (list->GetType() != desc_.Type) {
      AddMessage(D3D12_MESSAGE_CATEGORY_EXECUTION, D3D12_MESSAGE_SEVERITY_ERROR,
                 D3D12_MESSAGE_ID_EXECUTECOMMANDLISTS_COMMANDLISTMISMATCH,
                 "ExecuteCommandLists: command list %u is of type %d, the queue of type %d; a "
                 "queue runs only lists of its own type",
                 i, list->GetType(), desc_.Type);
      return;
    }
    work.lists.push_back(list->recording());
  }
  for (const std::shared_ptr<ListRecording>& list : work.lists) {
    if (list->allocator)
      ++list->allocator->pendingOnGpu;
  }
  Submit(std::move(work));
}

HRESULT CommandQueue::Signal(ID3D12Fence* fence, UINT64 value) {
  if (HRESULT hr = InjectedFault("ID3D12CommandQueue::Signal"); FAILED(hr))
    return hr;
  auto* f = static_cast<Fence*>(fence);
  if (!f)
    return E_INVALIDARG;
  if (FAILED(device()->removedReason()))
    return DXGI_ERROR_DEVICE_REMOVED;
  f->Pin();  // queued work takes no reference of the application's
  QueuedWork work;
  work.fence = f;
  work.value = value;
  Submit(std::move(work));
  return S_OK;
}

HRESULT CommandQueue::Wait(ID3D12Fence* fence, UINT64 value) {
  if (HRESULT hr = InjectedFault("ID3D12CommandQueue::Wait"); FAILED(hr))
    return hr;
  auto* f = static_cast<Fence*>(fence);
  if (!f)
    return E_INVALIDARG;
  if (FAILED(device()->removedReason()))
    return DXGI_ERROR_DEVICE_REMOVED;
  // Later work on this queue waits on the GPU until the fence reaches the value, signalled by
  // another queue or by the CPU.
  f->Pin();
  QueuedWork work;
  work.fence = f;
  work.value = value;
  work.wait = true;
  Submit(std::move(work));
  return S_OK;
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
  QueuedWork work;
  work.task = std::move(task);
  Submit(std::move(work));
}

void CommandQueue::SetHeld(bool held) {
  std::lock_guard lock(mutex_);
  held_ = held;
  // A hold stops the work submitted from now on; what came before still runs.
  allowed_ = submitted_;
  wake_.notify_all();
}

void CommandQueue::SetLag(uint32_t submissions) {
  std::lock_guard lock(mutex_);
  lag_ = submissions;
  wake_.notify_all();
}

size_t CommandQueue::HeldCount() {
  std::lock_guard lock(mutex_);
  return pending_.size();
}

size_t CommandQueue::RunHeld(size_t items) {
  std::unique_lock lock(mutex_);
  const size_t ran = std::min(items, pending_.size());
  if (ran == 0)
    return 0;
  const uint64_t last = pending_[ran - 1].sequence;
  allowed_ = std::max(allowed_, last);
  wake_.notify_all();
  done_.wait(lock, [&] { return finished_ >= last; });
  return ran;
}

void CommandQueue::RunHeldUntil(Fence* fence, UINT64 value) {
  std::unique_lock lock(mutex_);
  uint64_t last = 0;
  for (const QueuedWork& work : pending_) {
    if (work.fence == fence && !work.wait && work.value >= value) {
      last = work.sequence;
      break;
    }
  }
  if (last == 0)
    return;
  allowed_ = std::max(allowed_, last);
  flushTo_ = std::max(flushTo_, last);
  wake_.notify_all();
  done_.wait(lock, [&] { return finished_ >= last; });
}

void CommandQueue::Demand(Fence* fence, UINT64 value) {
  std::lock_guard lock(mutex_);
  for (const QueuedWork& work : pending_) {
    if (work.fence == fence && !work.wait && work.value >= value) {
      flushTo_ = std::max(flushTo_, work.sequence);
      wake_.notify_all();
      return;
    }
  }
}

bool CommandQueue::Drain(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  if (held_)
    return pending_.empty();
  const uint64_t last = submitted_;
  flushTo_ = std::max(flushTo_, last);
  wake_.notify_all();
  return done_.wait_for(lock, timeout, [&] { return finished_ >= last; });
}

void Device::DemandFence(Fence* fence, UINT64 value) {
  std::lock_guard lock(trackMutex_);
  for (CommandQueue* queue : queues_)
    queue->Demand(fence, value);
}

void SetQueueHeld(ID3D12CommandQueue* queue, bool held) {
  static_cast<CommandQueue*>(queue)->SetHeld(held);
}

void SetQueueLag(ID3D12CommandQueue* queue, uint32_t submissions) {
  static_cast<CommandQueue*>(queue)->SetLag(submissions);
}

size_t HeldWorkCount(ID3D12CommandQueue* queue) {
  return static_cast<CommandQueue*>(queue)->HeldCount();
}

void RunHeldWork(ID3D12CommandQueue* queue, size_t items) {
  static_cast<CommandQueue*>(queue)->RunHeld(items);
}

bool WaitForQueueIdle(ID3D12CommandQueue* queue, uint32_t timeoutMs) {
  return static_cast<CommandQueue*>(queue)->Drain(std::chrono::milliseconds(timeoutMs));
}

}  // namespace d3d12_standin
