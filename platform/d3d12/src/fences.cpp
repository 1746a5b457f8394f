// Fences: a completed value, events set when it reaches their value, and the signaller that
// sets a Windows event.
#include <algorithm>
#include <mutex>

#include "d3d12_standin/seams.h"
#include "objects.h"

// The Windows services stand-in provides SetEvent once it has events; until then a test or
// another stand-in installs a signaller.
extern "C" BOOL SetEvent(HANDLE event) __attribute__((weak));

namespace d3d12_standin {
namespace {

struct EventSeam {
  std::mutex mutex;
  std::function<void(HANDLE)> signal;
};
EventSeam& Events() {
  // Never destroyed: the queue threads may still run work while the program exits.
  static EventSeam* seam = new EventSeam;
  return *seam;
}

}  // namespace

void SetEventSignaller(std::function<void(HANDLE)> signal) {
  std::lock_guard lock(Events().mutex);
  Events().signal = std::move(signal);
}

void SignalEvent(HANDLE event) {
  std::function<void(HANDLE)> signal;
  {
    std::lock_guard lock(Events().mutex);
    signal = Events().signal;
  }
  if (signal) {
    signal(event);
  } else if (SetEvent) {
    SetEvent(event);
  }
}

HRESULT Fence::SetEventOnCompletion(UINT64 value, HANDLE event) {
  if (HRESULT hr = InjectedFault("ID3D12Fence::SetEventOnCompletion"); FAILED(hr))
    return hr;
  std::unique_lock lock(mutex_);
  if (completed_.load() >= value) {
    lock.unlock();
    if (event)
      SignalEvent(event);
    return S_OK;
  }
  if (event) {
    waits_.emplace_back(value, event);
  } else {
    ++blockedCalls_;
    blockedFor_ = std::min(blockedFor_, value);
  }
  // The queues' lock is never taken under the fence's: a queue asks the fence for waiters
  // while it holds its own.
  lock.unlock();
  device()->DemandFence(this, value);
  if (event)
    return S_OK;
  // No event: the call itself waits, as Direct3D 12 does.
  lock.lock();
  changed_.wait(lock, [&] { return completed_.load() >= value; });
  if (--blockedCalls_ == 0)
    blockedFor_ = UINT64_MAX;
  return S_OK;
}

bool Fence::HasWaiterUpTo(UINT64 value) {
  std::lock_guard lock(mutex_);
  if (blockedCalls_ && blockedFor_ <= value)
    return true;
  if (!queueWaits_.empty() && *queueWaits_.begin() <= value)
    return true;
  for (const auto& [wanted, event] : waits_) {
    if (wanted <= value)
      return true;
  }
  return false;
}

bool Fence::WaitFor(UINT64 value, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return completed_.load() >= value; });
}

void Fence::AddQueueWait(UINT64 value) {
  std::lock_guard lock(mutex_);
  queueWaits_.insert(value);
}

void Fence::RemoveQueueWait(UINT64 value) {
  std::lock_guard lock(mutex_);
  queueWaits_.erase(queueWaits_.find(value));
}

HRESULT Fence::Signal(UINT64 value) {
  if (HRESULT hr = InjectedFault("ID3D12Fence::Signal"); FAILED(hr))
    return hr;
  Complete(value);
  return S_OK;
}

void Fence::Complete(UINT64 value) {
  std::vector<HANDLE> ready;
  {
    std::lock_guard lock(mutex_);
    completed_.store(value);
    for (auto it = waits_.begin(); it != waits_.end();) {
      if (it->first <= value) {
        ready.push_back(it->second);
        it = waits_.erase(it);
      } else {
        ++it;
      }
    }
  }
  changed_.notify_all();
  for (HANDLE event : ready)
    SignalEvent(event);
}

HRESULT Device::CreateFence(UINT64 initial, D3D12_FENCE_FLAGS, REFIID riid, void** out) {
  if (out)
    *out = nullptr;
  if (HRESULT hr = InjectedFault("ID3D12Device::CreateFence"); FAILED(hr))
    return hr;
  if (FAILED(removedReason()))
    return DXGI_ERROR_DEVICE_REMOVED;
  auto* fence = new Fence(this, initial);
  TrackFence(fence, true);
  return HandOut(fence, riid, out);
}

}  // namespace d3d12_standin

namespace d3d12_standin {

Fence::~Fence() {
  device()->TrackFence(this, false);
}

void AdvanceFence(ID3D12Fence* fence, uint64_t value) {
  auto* f = static_cast<Fence*>(fence);
  for (CommandQueue* queue : f->device()->Queues())
    queue->RunHeldUntil(f, value);
  if (f->GetCompletedValue() < value)
    f->Complete(value);
}

}  // namespace d3d12_standin
