// Fault injection by method name, refusable interfaces, and private data.
#include <algorithm>
#include <cstring>
#include <deque>

#include "objects.h"

namespace d3d12_standin {
namespace {

// Every fallible method that checks for an injected fault.
constexpr const char* kFaultable[] = {
    "D3D12CreateDevice",
    "D3D12GetDebugInterface",
    "D3D12SerializeRootSignature",
    "CreateDXGIFactory1",
    "CreateDXGIFactory2",
    "ID3D12Device::CreateCommandQueue",
    "ID3D12Device::CreateCommandAllocator",
    "ID3D12Device::CreateCommandList",
    "ID3D12Device::CreateCommittedResource",
    "ID3D12Device::CreateHeap",
    "ID3D12Device::CreatePlacedResource",
    "ID3D12Device::CreateDescriptorHeap",
    "ID3D12Device::CreateQueryHeap",
    "ID3D12Device::CreateFence",
    "ID3D12Device::CreateRootSignature",
    "ID3D12Device::CreateGraphicsPipelineState",
    "ID3D12Device3::OpenExistingHeapFromFileMapping",
    "ID3D12Resource::Map",
    "ID3D12Fence::SetEventOnCompletion",
    "ID3D12Fence::Signal",
    "ID3D12CommandQueue::Signal",
    "ID3D12CommandQueue::Wait",
    "ID3D12CommandQueue::GetTimestampFrequency",
    "ID3D12CommandQueue::ExecuteCommandLists",
    "ID3D12CommandAllocator::Reset",
    "ID3D12GraphicsCommandList::Close",
    "ID3D12GraphicsCommandList::Reset",
    "IDXGIFactory6::EnumAdapterByGpuPreference",
    "IDXGIFactory5::CheckFeatureSupport",
    "IDXGIFactory::MakeWindowAssociation",
    "IDXGIFactory2::CreateSwapChainForHwnd",
    "IDXGIAdapter1::GetDesc1",
    "IDXGISwapChain::Present",
    "IDXGISwapChain::GetBuffer",
    "IDXGISwapChain::ResizeBuffers",
};

// An armed fault, matched by exact method name. InjectedFault scans in insertion order and stops
// at the first match, so while a FailWhen entry is armed, a later FailNextCall for the same method
// is not reached, even when the predicate says no.
struct Fault {
  std::string method;
  HRESULT hr;
  std::function<bool()> predicate;  // empty: the next call only
};

// The mutex guards both lists. The flag is true while either list has an entry, so a change that
// empties one must still look at the other before clearing it.
struct Faults {
  std::mutex mutex;
  std::vector<Fault> faults;
  std::vector<GUID> refused;
  std::atomic<bool> any{false};
};
Faults& State() {
  // Never destroyed: the queue threads may still run work while the program exits.
  static Faults* state = new Faults;
  return *state;
}

}  // namespace

HRESULT InjectedFault(const char* method) {
  Faults& s = State();
  // With nothing armed, calls skip the lock. Relaxed order is enough because the lists themselves
  // are read under the mutex.
  if (!s.any.load(std::memory_order_relaxed))
    return S_OK;
  std::function<bool()> predicate;
  HRESULT hr = S_OK;
  {
    std::lock_guard lock(s.mutex);
    for (auto it = s.faults.begin(); it != s.faults.end(); ++it) {
      if (it->method != method)
        continue;
      // A one-shot entry is erased as it fires, so two FailNextCall calls for one method fail its
      // next two calls, in the order they were armed.
      if (!it->predicate) {
        hr = it->hr;
        s.faults.erase(it);
        s.any = !s.faults.empty() || !s.refused.empty();
        return hr;
      }
      // Copied rather than referenced: once the lock is dropped, ClearFaults on another thread may
      // destroy the entry.
      predicate = it->predicate;
      hr = it->hr;
      break;
    }
  }
  // The predicate runs outside the lock: it may call into the device.
  return predicate && predicate() ? hr : S_OK;
}

void FailNextCall(const std::string& method, HRESULT hr) {
  std::lock_guard lock(State().mutex);
  State().faults.push_back({method, hr, nullptr});
  State().any = true;
}

// The entry stays armed, whatever the predicate answers, until ClearFaults. An empty predicate
// makes it a one-shot fault instead.
void FailWhen(const std::string& method, HRESULT hr, std::function<bool()> predicate) {
  std::lock_guard lock(State().mutex);
  State().faults.push_back({method, hr, std::move(predicate)});
  State().any = true;
}

// Drops faults only; refused interfaces stay refused and keep the flag set.
void ClearFaults() {
  std::lock_guard lock(State().mutex);
  State().faults.clear();
  State().any = !State().refused.empty();
}

std::vector<std::string> FaultableMethods() {
  return {std::begin(kFaultable), std::end(kFaultable)};
}

// Unlike a one-shot fault, a refusal is not used up by being asked about; it lasts until
// AllowInterface.
bool InterfaceRefused(REFIID riid) {
  Faults& s = State();
  if (!s.any.load(std::memory_order_relaxed))
    return false;
  std::lock_guard lock(s.mutex);
  return std::any_of(s.refused.begin(), s.refused.end(),
                     [&](const GUID& g) { return SameIid(g, riid); });
}

void RefuseInterface(REFIID riid) {
  std::lock_guard lock(State().mutex);
  State().refused.push_back(riid);
  State().any = true;
}

// Removes every matching entry, so one call undoes repeated refusals of the same interface.
void AllowInterface(REFIID riid) {
  std::lock_guard lock(State().mutex);
  auto& r = State().refused;
  r.erase(std::remove_if(r.begin(), r.end(), [&](const GUID& g) { return SameIid(g, riid); }),
          r.end());
  State().any = !State().faults.empty() || !r.empty();
}

namespace {
// The length is passed explicitly because the 16 raw bytes of a GUID may include zeros, which
// would end a C string early.
std::string Key(REFGUID guid) {
  return std::string(reinterpret_cast<const char*>(&guid), sizeof(GUID));
}
}  // namespace

// An entry that holds an interface owns one reference to it, given back here.
PrivateData::~PrivateData() {
  for (auto& [key, entry] : entries_) {
    if (entry.object)
      entry.object->Release();
  }
}

// With null data this is a size query. Too small a buffer gets DXGI_ERROR_MORE_DATA and the size
// needed, with nothing copied.
HRESULT PrivateData::Get(REFGUID guid, UINT* size, void* data) {
  if (!size)
    return E_INVALIDARG;
  std::lock_guard lock(mutex_);
  auto it = entries_.find(Key(guid));
  if (it == entries_.end()) {
    *size = 0;
    return DXGI_ERROR_NOT_FOUND;
  }
  const Entry& e = it->second;
  const UINT needed = e.object ? sizeof(IUnknown*) : static_cast<UINT>(e.bytes.size());
  if (!data) {
    *size = needed;
    return S_OK;
  }
  if (*size < needed) {
    *size = needed;
    return DXGI_ERROR_MORE_DATA;
  }
  if (e.object) {
    // The caller receives its own reference, taken under the lock so that a concurrent Set cannot
    // drop the stored one first.
    e.object->AddRef();
    std::memcpy(data, &e.object, sizeof(IUnknown*));
  } else {
    std::memcpy(data, e.bytes.data(), needed);
  }
  *size = needed;
  return S_OK;
}

HRESULT PrivateData::Set(REFGUID guid, UINT size, const void* data) {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(Key(guid));
  // The old interface is released before either path below, since erasing or overwriting the entry
  // loses the pointer.
  if (it != entries_.end() && it->second.object)
    it->second.object->Release();
  if (!data || !size) {
    if (it != entries_.end())
      entries_.erase(it);
    return S_OK;
  }
  Entry& e = entries_[Key(guid)];
  // Cleared so that Get returns the bytes and the destructor does not release the old interface
  // again.
  e.object = nullptr;
  e.bytes.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
  return S_OK;
}

HRESULT PrivateData::SetInterface(REFGUID guid, const IUnknown* object) {
  std::lock_guard lock(mutex_);
  Entry& e = entries_[Key(guid)];
  if (e.object)
    e.object->Release();
  // An entry is either bytes or an interface, so earlier bytes go.
  e.bytes.clear();
  e.object = const_cast<IUnknown*>(object);
  if (e.object)
    e.object->AddRef();
  return S_OK;
}

}  // namespace d3d12_standin
