// The stand-in's objects: each class implements one Direct3D 12 interface; its methods are
// spread over the source files by feature (resources, descriptors, recording, execution...).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "com.h"
#include "d3d12_standin/inspect.h"
#include "format_table.h"

namespace d3d12_standin {

// CPU memory behind heaps and resources: anonymous memory reserved without commitment, or a
// shared file mapping. Pages cost nothing until touched.
struct Backing {
  uint8_t* base = nullptr;
  uint64_t size = 0;
  bool fileMapping = false;  // other views of the mapping write these bytes at any time
  ~Backing();
};
std::shared_ptr<Backing> ReserveBacking(uint64_t size);
// The bytes every backing alive holds: what the adapter reports as its memory in use.
uint64_t BackingBytes();
std::shared_ptr<Backing> MapFileBacking(int fd);
uint64_t ResidentBytesOf(const uint8_t* data, uint64_t size);
// The Vulkan side learns of a resource, and lets go of what it made for a resource or backing
// (vk_resources.cpp).
void VkNoteResource(const class Resource* resource);
void VkForgetResource(const class Resource* resource);
void VkForgetBacking(const Backing* backing);
// A texture's CPU bytes are about to be read: what the Vulkan device wrote into it since the
// last exchange comes back first. Nothing for a buffer (its bytes are the device's own).
void VkBytesForCpuRead(const class Resource* resource);
// A texture's CPU bytes are about to be written (a copy, a clear, a map): they are brought up
// to date first, and the device takes them again before its next use of the texture.
void VkBytesForCpuWrite(const class Resource* resource);
// One CopyTextureRegion as the queue runs it: each side a texture subresource or a footprint in
// a buffer; the source box in texels, rounded out to whole blocks.
struct TextureCopy {
  const D3D12_TEXTURE_COPY_LOCATION* dst = nullptr;  // resources not referenced
  const D3D12_TEXTURE_COPY_LOCATION* src = nullptr;
  UINT dstX = 0, dstY = 0, dstZ = 0;
  D3D12_BOX box = {};
};
// Runs the copy on the Vulkan device when one side's newest contents are there (a target the
// draws rendered, a texture the device holds in step with its bytes); false when the CPU bytes
// should be copied instead (nothing was done).
bool VkCopyTextureOnDevice(const TextureCopy& copy);

// The internal place of one subresource inside a resource's bytes.
struct SubresourceLayout {
  uint64_t offset = 0;
  uint64_t rowPitch = 0;  // bytes of one row of blocks (all samples)
  uint32_t rows = 0;      // rows of blocks
  uint32_t slices = 0;
  uint32_t width = 0;  // texels
  uint32_t height = 0;
  FormatInfo format;  // of the plane
};

class Heap final : public DeviceChild<ID3D12Heap> {
 public:
  Heap(Device* device, const D3D12_HEAP_DESC& desc, std::shared_ptr<Backing> backing)
      : DeviceChild(device), desc_(desc), backing_(std::move(backing)) {}
  D3D12_HEAP_DESC STDMETHODCALLTYPE GetDesc() override { return desc_; }
  const std::shared_ptr<Backing>& backing() const { return backing_; }

 private:
  D3D12_HEAP_DESC desc_;
  std::shared_ptr<Backing> backing_;
};

class Resource final : public DeviceChild<ID3D12Resource> {
 public:
  Resource(Device* device, const D3D12_RESOURCE_DESC& desc, const D3D12_HEAP_PROPERTIES& props,
           D3D12_HEAP_FLAGS flags, D3D12_RESOURCE_STATES state);
  ~Resource() override;

  HRESULT STDMETHODCALLTYPE Map(UINT subresource, const D3D12_RANGE* readRange,
                                void** data) override;
  void STDMETHODCALLTYPE Unmap(UINT subresource, const D3D12_RANGE* writtenRange) override;
  D3D12_RESOURCE_DESC STDMETHODCALLTYPE GetDesc() override { return desc_; }
  D3D12_GPU_VIRTUAL_ADDRESS STDMETHODCALLTYPE GetGPUVirtualAddress() override { return gpuVa_; }
  HRESULT STDMETHODCALLTYPE WriteToSubresource(UINT dst, const D3D12_BOX* box, const void* src,
                                               UINT rowPitch, UINT depthPitch) override;
  HRESULT STDMETHODCALLTYPE ReadFromSubresource(void* dst, UINT rowPitch, UINT depthPitch, UINT src,
                                                const D3D12_BOX* box) override;
  HRESULT STDMETHODCALLTYPE GetHeapProperties(D3D12_HEAP_PROPERTIES* props,
                                              D3D12_HEAP_FLAGS* flags) override;

  // Places the resource's bytes: at offset in a heap's backing (the heap stays alive while the
  // resource does), or in a backing of its own.
  bool Bind(std::shared_ptr<Backing> backing, uint64_t offset, Heap* heap);

  const D3D12_RESOURCE_DESC& desc() const { return desc_; }
  bool IsBuffer() const { return desc_.Dimension == D3D12_RESOURCE_DIMENSION_BUFFER; }
  D3D12_HEAP_TYPE heapType() const { return props_.Type; }
  uint8_t* data() const { return backing_ ? backing_->base + offset_ : nullptr; }
  const std::shared_ptr<Backing>& backing() const { return backing_; }
  uint64_t byteSize() const { return byteSize_; }
  UINT SubresourceCount() const { return static_cast<UINT>(layouts_.size()); }
  const SubresourceLayout* Layout(UINT subresource) const {
    return subresource < layouts_.size() ? &layouts_[subresource] : nullptr;
  }
  UINT samples() const { return desc_.SampleDesc.Count ? desc_.SampleDesc.Count : 1; }
  // Whether the CPU may map the resource's heap.
  bool CpuVisible() const;
  // Whether a Map call is not yet undone by Unmap.
  bool Mapped() const { return maps_.load() != 0; }

  // Tracked states, per subresource.
  D3D12_RESOURCE_STATES State(UINT subresource);
  void SetState(UINT subresource, D3D12_RESOURCE_STATES state);  // all when ~0u

 private:
  D3D12_RESOURCE_DESC desc_;
  D3D12_HEAP_PROPERTIES props_;
  D3D12_HEAP_FLAGS flags_;
  std::shared_ptr<Backing> backing_;
  uint64_t offset_ = 0;
  Heap* heap_ = nullptr;
  uint64_t byteSize_ = 0;
  std::vector<SubresourceLayout> layouts_;
  D3D12_GPU_VIRTUAL_ADDRESS gpuVa_ = 0;
  std::mutex stateMutex_;
  std::vector<D3D12_RESOURCE_STATES> states_;
  std::atomic<int> maps_{0};  // Map calls not yet undone by Unmap
};

// The internal layout of a resource: subresource places and the total size in bytes.
bool ComputeLayout(const D3D12_RESOURCE_DESC& desc, std::vector<SubresourceLayout>* layouts,
                   uint64_t* totalBytes);
// Whether an optimised clear value may go with a description: only render targets and depth
// stencils have one (reported when not).
bool ClearValueFits(const D3D12_RESOURCE_DESC* desc, const D3D12_CLEAR_VALUE* clear);
// GPU virtual addresses: a range per buffer, resolvable back to (resource, offset).
D3D12_GPU_VIRTUAL_ADDRESS RegisterGpuRange(Resource* resource, uint64_t size);
void UnregisterGpuRange(D3D12_GPU_VIRTUAL_ADDRESS va);

class DescriptorHeap final : public DeviceChild<ID3D12DescriptorHeap> {
 public:
  DescriptorHeap(Device* device, const D3D12_DESCRIPTOR_HEAP_DESC& desc, UINT increment);
  ~DescriptorHeap() override;
  D3D12_DESCRIPTOR_HEAP_DESC STDMETHODCALLTYPE GetDesc() override { return desc_; }
  D3D12_CPU_DESCRIPTOR_HANDLE STDMETHODCALLTYPE GetCPUDescriptorHandleForHeapStart() override {
    return {cpuBase_};
  }
  D3D12_GPU_DESCRIPTOR_HANDLE STDMETHODCALLTYPE GetGPUDescriptorHandleForHeapStart() override {
    return {gpuBase_};
  }
  std::vector<Descriptor>& slots() { return slots_; }
  UINT increment() const { return increment_; }
  SIZE_T cpuBase() const { return cpuBase_; }
  UINT64 gpuBase() const { return gpuBase_; }

 private:
  D3D12_DESCRIPTOR_HEAP_DESC desc_;
  UINT increment_;
  SIZE_T cpuBase_ = 0;
  UINT64 gpuBase_ = 0;
  std::vector<Descriptor> slots_;
};
// The slot behind a handle, or null.
Descriptor* FindDescriptor(SIZE_T cpuHandle);
Descriptor* FindGpuDescriptor(UINT64 gpuHandle);

class QueryHeap final : public DeviceChild<ID3D12QueryHeap> {
 public:
  QueryHeap(Device* device, const D3D12_QUERY_HEAP_DESC& desc)
      : DeviceChild(device), desc_(desc), values(desc.Count, 0) {}
  const D3D12_QUERY_HEAP_DESC& desc() const { return desc_; }

 private:
  D3D12_QUERY_HEAP_DESC desc_;

 public:
  std::vector<uint64_t> values;  // touched only by the executing queue
};

// A root signature's description with the arrays it points to.
struct RootSignatureData {
  D3D12_ROOT_SIGNATURE_DESC desc = {};
  std::vector<D3D12_ROOT_PARAMETER> params;
  std::vector<std::vector<D3D12_DESCRIPTOR_RANGE>> ranges;
  std::vector<D3D12_STATIC_SAMPLER_DESC> samplers;
};

class RootSignature final : public DeviceChild<ID3D12RootSignature>, public RootSignatureData {
 public:
  explicit RootSignature(Device* device) : DeviceChild(device) {}
};
// Parses a serialized root signature; false on a damaged blob.
bool ParseRootSignature(const void* blob, size_t size, RootSignatureData* out);

class PipelineState final : public DeviceChild<ID3D12PipelineState> {
 public:
  explicit PipelineState(Device* device) : DeviceChild(device) {}
  ~PipelineState() override;
  HRESULT STDMETHODCALLTYPE GetCachedBlob(ID3DBlob** blob) override;
  void CopyFrom(const D3D12_GRAPHICS_PIPELINE_STATE_DESC& desc);
  D3D12_GRAPHICS_PIPELINE_STATE_DESC desc = {};

 private:
  std::vector<std::vector<uint8_t>> shaderBytes_;
  std::vector<std::string> names_;
  std::vector<D3D12_INPUT_ELEMENT_DESC> elements_;
  std::vector<D3D12_SO_DECLARATION_ENTRY> soEntries_;
  std::vector<UINT> soStrides_;
};

class CommandAllocator final : public DeviceChild<ID3D12CommandAllocator> {
 public:
  CommandAllocator(Device* device, D3D12_COMMAND_LIST_TYPE type)
      : DeviceChild(device), type(type) {}
  HRESULT STDMETHODCALLTYPE Reset() override;
  D3D12_COMMAND_LIST_TYPE type;
  // The list recording into the allocator now (one at a time), and the submissions of its
  // recordings that the GPU timeline has not finished.
  std::atomic<void*> recorder{nullptr};
  std::atomic<uint32_t> pendingOnGpu{0};
};

class Fence final : public DeviceChild<ID3D12Fence> {
 public:
  Fence(Device* device, UINT64 initial) : DeviceChild(device), completed_(initial) {}
  ~Fence() override;
  UINT64 STDMETHODCALLTYPE GetCompletedValue() override { return completed_.load(); }
  HRESULT STDMETHODCALLTYPE SetEventOnCompletion(UINT64 value, HANDLE event) override;
  HRESULT STDMETHODCALLTYPE Signal(UINT64 value) override;
  // Sets the completed value (a queue's signal, a test, device removal) and wakes waiters.
  void Complete(UINT64 value);
  // Whether an event or a waiting call wants a value of at most value.
  bool HasWaiterUpTo(UINT64 value);
  // Waits up to the time-out for the completed value to reach value.
  bool WaitFor(UINT64 value, std::chrono::milliseconds timeout);
  // A queue's Wait for value starts or ends running: while it runs, a signal of the value
  // submitted to a lagging queue does not lag.
  void AddQueueWait(UINT64 value);
  void RemoveQueueWait(UINT64 value);

 private:
  std::atomic<UINT64> completed_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::pair<UINT64, HANDLE>> waits_;
  uint32_t blockedCalls_ = 0;  // SetEventOnCompletion calls without an event, waiting
  UINT64 blockedFor_ = UINT64_MAX;
  std::multiset<UINT64> queueWaits_;  // values queues' running Wait calls wait for
};
void SignalEvent(HANDLE event);

class InfoQueue;

// One recorded command: runs when the queue executes the list.
struct ExecContext;
using Command = std::function<void(ExecContext&)>;

// What one recording of a list holds; a submission keeps it alive, so the list may be reset
// and recorded again while the queue still has the old recording to run.
struct ListRecording {
  std::vector<Command> commands;
  // Set for the commands that neither read nor write CPU bytes (draws and barriers): the draws
  // before them stay in one batch on the Vulkan device. Shorter than commands when the last
  // ones are not such.
  std::vector<bool> keepsDraws;
  std::vector<const char*> calls;  // method names: string literals
  std::vector<DrawRecord> draws;
  std::vector<Pinnable*> held;            // kept alive until the recording is gone
  CommandAllocator* allocator = nullptr;  // one of held
  ~ListRecording();
};

class CommandList final : public DeviceChild<ID3D12GraphicsCommandList1> {
 public:
  CommandList(Device* device, D3D12_COMMAND_LIST_TYPE type) : DeviceChild(device), type_(type) {}
  ~CommandList() override;
#include "command_list_methods.inc"

  bool open() const {
    return open_;
  }
  // Closed after invalid use: executing it would run a list Direct3D 12 refused.
  bool failed() const {
    return !open_ && recordError_;
  }
  // Opens the list for recording into allocator with an initial pipeline.
  void Open(CommandAllocator* allocator, ID3D12PipelineState* pipeline);
  const std::shared_ptr<ListRecording>& recording() const {
    return rec_;
  }

 private:
  void Note(const char* method) {
    rec_->calls.emplace_back(method);
  }
  // Notes the call; false (with a message) when the list is closed.
  bool Recording(const char* method);
  // Invalid use while recording: Close reports E_INVALIDARG.
  void Fail();
  void SetGraphicsRoot32BitConstantsAt(UINT index, UINT count, const void* data, UINT offset);
  void Hold(IUnknown* object);  // kept alive as long as the recording
  void RecordDraw(DrawRecord record);
  // Marks the command just recorded as one that the draws before it may run across.
  void KeepDraws();
  void SetRoot(UINT index, RootArgument::Kind kind, uint64_t value);
  // Whether a root argument fits the bound root signature (reported and failed when not).
  bool RootArgumentFits(const char* method, UINT index, RootArgument::Kind kind, UINT firstConstant,
                        UINT constants);

  D3D12_COMMAND_LIST_TYPE type_;
  CommandAllocator* allocator_ = nullptr;  // of the current recording, which pins it
  bool open_ = false;
  bool recordError_ = false;
  std::shared_ptr<ListRecording> rec_ = std::make_shared<ListRecording>();
  DrawState state_;
};

// One piece of a queue's GPU timeline, in submission order: lists, a task of DXGI's (a
// present), a signal, or a wait for a fence.
struct QueuedWork {
  std::vector<std::shared_ptr<ListRecording>> lists;
  std::function<void()> task;
  Fence* fence = nullptr;  // pinned; a signal, or a wait when wait is set
  UINT64 value = 0;
  bool wait = false;
  uint64_t sequence = 0;  // 1 for the queue's first submission
};

class CommandQueue final : public DeviceChild<ID3D12CommandQueue> {
 public:
  CommandQueue(Device* device, const D3D12_COMMAND_QUEUE_DESC& desc);
  ~CommandQueue() override;
  void STDMETHODCALLTYPE UpdateTileMappings(ID3D12Resource*, UINT,
                                            const D3D12_TILED_RESOURCE_COORDINATE*,
                                            const D3D12_TILE_REGION_SIZE*, ID3D12Heap*, UINT,
                                            const D3D12_TILE_RANGE_FLAGS*, const UINT*, const UINT*,
                                            D3D12_TILE_MAPPING_FLAGS) override;
  void STDMETHODCALLTYPE CopyTileMappings(ID3D12Resource*, const D3D12_TILED_RESOURCE_COORDINATE*,
                                          ID3D12Resource*, const D3D12_TILED_RESOURCE_COORDINATE*,
                                          const D3D12_TILE_REGION_SIZE*,
                                          D3D12_TILE_MAPPING_FLAGS) override;
  void STDMETHODCALLTYPE ExecuteCommandLists(UINT count, ID3D12CommandList* const* lists) override;
  void STDMETHODCALLTYPE SetMarker(UINT, const void*, UINT) override;
  void STDMETHODCALLTYPE BeginEvent(UINT, const void*, UINT) override;
  void STDMETHODCALLTYPE EndEvent() override;
  HRESULT STDMETHODCALLTYPE Signal(ID3D12Fence* fence, UINT64 value) override;
  HRESULT STDMETHODCALLTYPE Wait(ID3D12Fence* fence, UINT64 value) override;
  HRESULT STDMETHODCALLTYPE GetTimestampFrequency(UINT64* frequency) override;
  HRESULT STDMETHODCALLTYPE GetClockCalibration(UINT64* gpu, UINT64* cpu) override;
  D3D12_COMMAND_QUEUE_DESC STDMETHODCALLTYPE GetDesc() override { return desc_; }

  // Runs task at its place on the queue's timeline, after the work submitted before it.
  void Enqueue(std::function<void()> task);
  void SetHeld(bool held);
  void SetLag(uint32_t submissions);
  size_t HeldCount();
  // Lets up to items pieces of held work run and waits for them; returns how many ran.
  size_t RunHeld(size_t items);
  // Runs held work until fence has been signalled to at least value (or the work runs out).
  void RunHeldUntil(Fence* fence, UINT64 value);
  // A CPU or GPU wait wants fence at value: lagging work up to that signal runs now.
  void Demand(Fence* fence, UINT64 value);
  // Waits until everything submitted so far has run (or the queue is held).
  bool Drain(std::chrono::milliseconds timeout);

 private:
  void Submit(QueuedWork work);
  // While the device records nothing, work the worker would run at once runs on the
  // submitting thread instead, sparing the thread switch.
  bool RunsAtOnce(const QueuedWork& work) const;
  bool Runnable() const;
  void Worker();
  void Run(QueuedWork& work);
  void Finish(QueuedWork& work);
  D3D12_COMMAND_QUEUE_DESC desc_;
  std::mutex mutex_;
  std::condition_variable wake_;  // work, permission or stop for the worker
  std::condition_variable done_;  // a piece of work finished
  bool held_ = false;
  uint32_t lag_ = 0;
  uint64_t submitted_ = 0;  // sequence of the last submission
  uint64_t finished_ = 0;   // sequence of the last piece that ran
  uint64_t allowed_ = 0;    // held: pieces up to this sequence may run
  uint64_t flushTo_ = 0;    // pieces up to this sequence run regardless of the lag
  std::atomic<bool> stop_{false};
  std::deque<QueuedWork> pending_;
  // A submitting thread runs a piece of work (RunsAtOnce); the worker takes none meanwhile.
  bool runningHere_ = false;
  std::thread worker_;
};

// Whether the device records nothing (SetRecordingOff).
bool RecordingOff();

// Executes one list's commands in order on a queue.
void ExecuteList(CommandQueue* queue, const ListRecording& list);

class Device final : public ComObject<ID3D12Device3> {
 public:
  Device();
  ~Device() override;
#include "device_methods.inc"

  HRESULT removedReason() const {
    return removed_.load();
  }
  void Remove(HRESULT reason);
  void TrackFence(Fence* fence, bool alive);
  void TrackQueue(CommandQueue* queue, bool alive);
  std::vector<CommandQueue*> Queues();
  // Every queue runs its lagging work up to the signal of fence at value.
  void DemandFence(Fence* fence, UINT64 value);

 protected:
  bool ExtraInterface(REFIID riid, void** out) override;

 private:
  HRESULT CreateResource(const D3D12_HEAP_PROPERTIES& props, D3D12_HEAP_FLAGS flags,
                         const D3D12_RESOURCE_DESC* desc, D3D12_RESOURCE_STATES state,
                         std::shared_ptr<Backing> backing, uint64_t offset, Heap* heap, REFIID riid,
                         void** out);
  PrivateData private_;
  std::atomic<HRESULT> removed_{S_OK};
  InfoQueue* infoQueue_ = nullptr;  // only with the debug layer
  std::mutex trackMutex_;
  std::vector<Fence*> fences_;
  std::vector<CommandQueue*> queues_;
};

// Hands out obj as riid (taking the reference the caller gets) or releases it.
template <class T>
HRESULT HandOut(T* obj, REFIID riid, void** out) {
  if (!out) {
    obj->Release();
    return S_FALSE;
  }
  HRESULT hr = obj->QueryInterface(riid, out);
  obj->Release();
  return hr;
}

// The debug layer: whether D3D12GetDebugInterface's EnableDebugLayer ran.
bool DebugLayerEnabled();
InfoQueue* CreateInfoQueue(Device* device);
void DestroyInfoQueue(InfoQueue* queue);
// Adds a message to the store that ID3D12InfoQueue reads.
void AddMessage(D3D12_MESSAGE_CATEGORY category, D3D12_MESSAGE_SEVERITY severity,
                D3D12_MESSAGE_ID id, const char* format, ...) __attribute__((format(printf, 4, 5)));

// The blob of serialized data (root signatures, errors).
ID3DBlob* CreateBlob(const void* data, size_t size);

// The synthetic GPU clock.
void TickGpuClock(uint64_t ticks);

// Device child plumbing, now that the device is known.
template <class I>
DeviceChild<I>::DeviceChild(Device* device) : device_(device) {
  device_->Pin();
}
template <class I>
DeviceChild<I>::~DeviceChild() {
  device_->Unpin();
}
template <class I>
HRESULT DeviceChild<I>::GetDevice(REFIID riid, void** out) {
  return device_->QueryInterface(riid, out);
}

}  // namespace d3d12_standin
