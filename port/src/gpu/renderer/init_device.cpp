// Device initialisation. The order matters: the command list is created against slot 0's
// allocator and closed again, so the first CompleteFrameSlot finds every slot in the same state;
// guest memory comes after the present pipelines because the draw root signature names its root
// view.
#include "gpu/renderer/init_device.h"

#include <rex/memory.h>
#include <rex/runtime.h>

#include <cmath>
#include <cstring>

#include "gpu/native_gpu_log.h"
#include "gpu/renderer/cycle_counter.h"
#include "gpu/renderer/edram_shaders.h"
#include "gpu/renderer/guest_memory_gpu.h"
#include "gpu/renderer/present_pipelines.h"
#include "gpu/renderer/present_thread.h"
#include "gpu/renderer/renderer_clock.h"
#include "gpu/renderer/renderer_state.h"
#include "gpu/renderer_settings.h"

namespace qel::gpu {
namespace {

// Creates the Direct3D 12 device and the objects around it, and keeps them in the shared
// RendererState. InitDevice reads the scale settings, picks an adapter and makes the device, then
// CreateDeviceObjects builds the queue, fence, frame slots, command list, query heaps, descriptor
// heaps, pipelines and guest memory in turn. A required step that fails stops the chain and marks
// the whole initialisation failed, while the query heaps may be absent. The clock functions at the
// end supply the times for measuring waits and for converting cycle counts to nanoseconds.
inline constexpr uint32_t kTimestampQueries = kTimestampsPerSlot * kFrameSlotCount;  // 49152
inline constexpr uint32_t kOcclusionQueries = kOcclusionQueriesPerSlot * kFrameSlotCount;
// A timestamp or an occlusion count resolves to one 64-bit value, hence 8 bytes a query: 49152
// timestamps take 393216 bytes, and 98304 bytes hold 12288 occlusion results.
inline constexpr uint64_t kTimestampReadbackSize = uint64_t{kTimestampQueries} * 8;  // 393216
inline constexpr uint64_t kOcclusionReadbackSize = uint64_t{kOcclusionQueries} * 8;  // 98304

// The state must suit the heap: Direct3D 12 demands GENERIC_READ for an upload buffer and
// COPY_DEST for a readback buffer, and neither may leave that state later.
HRESULT CreateBuffer(D3D12_HEAP_TYPE heap, uint64_t size, D3D12_RESOURCE_STATES state,
                     ComPtr<ID3D12Resource>& out) {
  D3D12_HEAP_PROPERTIES props = {};
  props.Type = heap;
  const D3D12_RESOURCE_DESC desc = BufferDesc(size);
  return State().device->CreateCommittedResource(&props, D3D12_HEAP_FLAG_NONE, &desc, state,
                                                 nullptr, IID_PPV_ARGS(&out));
}

// The readback buffer of a query heap, mapped for the whole run; false leaves both empty.
bool CreateQueryReadback(D3D12_QUERY_HEAP_TYPE type, uint32_t count, uint64_t bytes,
                         ComPtr<ID3D12QueryHeap>& heap, ComPtr<ID3D12Resource>& readback,
                         const uint64_t*& cpu) {
  D3D12_QUERY_HEAP_DESC desc = {};
  desc.Type = type;
  desc.Count = count;
  void* mapped = nullptr;
  const D3D12_RANGE range = {0, static_cast<SIZE_T>(bytes)};
  // The chain stops at the first failure, so Map is reached only with a buffer that exists. The
  // read range covers the whole buffer because the CPU reads results from any part of it.
  if (FAILED(State().device->CreateQueryHeap(&desc, IID_PPV_ARGS(&heap))) ||
      FAILED(CreateBuffer(D3D12_HEAP_TYPE_READBACK, bytes, D3D12_RESOURCE_STATE_COPY_DEST,
                          readback)) ||
      FAILED(readback->Map(0, &range, &mapped))) {
    // Either object may exist by now; both go, and the null pointer tells that there are no
    // results to read.
    heap.Reset();
    readback.Reset();
    cpu = nullptr;
    return false;
  }
  cpu = static_cast<const uint64_t*>(mapped);
  return true;
}

// Step 12: one slot's allocator, upload ring and readback buffer.
bool CreateFrameSlot(uint32_t index) {
  RendererState& s = State();
  FrameSlot& slot = s.frameSlots[index];
  // An allocator may be reset only after the GPU has finished the lists recorded from it, so each
  // slot owns one and recording can go on while other slots are still in flight.
  HRESULT hr = s.device->CreateCommandAllocator(D3D12_COMMAND_LIST_TYPE_DIRECT,
                                                IID_PPV_ARGS(&slot.allocator));
  if (FAILED(hr)) {
    NativeGpuLog("command allocator %u creation failed (0x%08X)\n", index,
                 static_cast<unsigned>(hr));
    return false;
  }
  if (FAILED(CreateBuffer(D3D12_HEAP_TYPE_UPLOAD, kUploadRingSize,
                          D3D12_RESOURCE_STATE_GENERIC_READ, slot.uploadBuffer))) {
    return false;
  }
  void* mapped = nullptr;
  // An empty read range declares that the CPU will only write through this pointer.
  const D3D12_RANGE none = {0, 0};
  hr = slot.uploadBuffer->Map(0, &none, &mapped);
  if (FAILED(hr)) {
    NativeGpuLog("upload buffer %u map failed (0x%08X)\n", index, static_cast<unsigned>(hr));
    return false;
  }
  // The buffer is not unmapped here, so the pointer stays usable as long as the buffer lives.
  slot.uploadCpu = static_cast<uint8_t*>(mapped);
  if (FAILED(CreateBuffer(D3D12_HEAP_TYPE_READBACK, kReadbackSize, D3D12_RESOURCE_STATE_COPY_DEST,
                          slot.readbackBuffer))) {
    return false;
  }
  const D3D12_RANGE all = {0, static_cast<SIZE_T>(kReadbackSize)};
  mapped = nullptr;
  hr = slot.readbackBuffer->Map(0, &all, &mapped);
  if (FAILED(hr)) {
    NativeGpuLog("readback buffer %u map failed (0x%08X)\n", index, static_cast<unsigned>(hr));
    return false;
  }
  slot.readbackCpu = static_cast<uint8_t*>(mapped);
  return true;
}

// Makes both kinds of heap in spite of its name. RTV and DSV heaps must pass false, since Direct3D
// 12 allows the shader-visible flag only on view and sampler heaps.
bool CreateVisibleHeap(D3D12_DESCRIPTOR_HEAP_TYPE type, uint32_t count, bool visible,
                       ComPtr<ID3D12DescriptorHeap>& heap) {
  D3D12_DESCRIPTOR_HEAP_DESC desc = {};
  desc.Type = type;
  desc.NumDescriptors = count;
  desc.Flags =
      visible ? D3D12_DESCRIPTOR_HEAP_FLAG_SHADER_VISIBLE : D3D12_DESCRIPTOR_HEAP_FLAG_NONE;
  return SUCCEEDED(State().device->CreateDescriptorHeap(&desc, IID_PPV_ARGS(&heap)));
}

// Takes three slots of the CPU view heap for good and records their handles, one null view per
// texture dimension. The heap and the view descriptor increment must be set before this runs.
void CreateNullViews() {
  RendererState& s = State();
  const D3D12_SRV_DIMENSION dimensions[3] = {D3D12_SRV_DIMENSION_TEXTURE2D,
                                             D3D12_SRV_DIMENSION_TEXTURE3D,
                                             D3D12_SRV_DIMENSION_TEXTURECUBE};
  D3D12_CPU_DESCRIPTOR_HANDLE* handles[3] = {&s.nullSrv2D, &s.nullSrv3D, &s.nullSrvCube};
  for (int i = 0; i < 3; ++i) {
    const uint32_t index = s.cpuViewNext++;
    D3D12_CPU_DESCRIPTOR_HANDLE handle = CpuHeapStart(s.cpuViewHeap.Get());
    // Descriptors are spaced by a size that the device chooses: with an increment of 32 bytes,
    // index 2 lies 64 bytes after the heap's start.
    handle.ptr += SIZE_T{index} * s.descriptor_increments[kViewDescriptor];
    *handles[i] = handle;
    D3D12_SHADER_RESOURCE_VIEW_DESC view = {};
    // Without a resource there is nothing to derive a view from, so format and dimension have to
    // be spelled out.
    view.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
    view.ViewDimension = dimensions[i];
    view.Shader4ComponentMapping = D3D12_DEFAULT_SHADER_4_COMPONENT_MAPPING;
    // Each dimension reads its own member of the view's union, so the mip count must go into the
    // matching one.
    if (i == 0) {
      view.Texture2D.MipLevels = 1;
    } else if (i == 1) {
      view.Texture3D.MipLevels = 1;
    } else {
      view.TextureCube.MipLevels = 1;
    }
    // A null resource with a valid description gives a view that shaders may sample, and it reads
    // as zero.
    s.device->CreateShaderResourceView(nullptr, &view, handle);
  }
}

void LogAdapterName(IDXGIAdapter1* adapter) {
  char name[128] = {};
  DXGI_ADAPTER_DESC1 desc = {};
  if (adapter && SUCCEEDED(adapter->GetDesc1(&desc))) {
    // The limit of 127 leaves the zeroed last byte alone, so the name stays terminated even if the
    // conversion runs out of room. With no adapter the log line has an empty name.
    WideCharToMultiByte(CP_UTF8, 0, desc.Description, -1, name, 127, nullptr, nullptr);
  }
  NativeGpuLog("native renderer adapter: %s\n", name);
}

// Steps 11 to 20, after the device exists. False fails the initialisation.
bool CreateDeviceObjects() {
  RendererState& s = State();
  D3D12_COMMAND_QUEUE_DESC queue_desc = {};
  queue_desc.Type = D3D12_COMMAND_LIST_TYPE_DIRECT;
  queue_desc.Priority = D3D12_COMMAND_QUEUE_PRIORITY_NORMAL;
  HRESULT hr = s.device->CreateCommandQueue(&queue_desc, IID_PPV_ARGS(&s.queue));
  if (FAILED(hr)) {
    NativeGpuLog("command queue creation failed (0x%08X)\n", static_cast<unsigned>(hr));
    return false;
  }
  // Starting at 0 means a wait for value 0 is already satisfied; only signals above 0 mark real
  // work.
  hr = s.device->CreateFence(0, D3D12_FENCE_FLAG_NONE, IID_PPV_ARGS(&s.fence));
  if (FAILED(hr)) {
    NativeGpuLog("fence creation failed (0x%08X)\n", static_cast<unsigned>(hr));
    return false;
  }
  // An auto-reset event, initially unset: one completed wait clears it for the next. CreateEventW
  // reports failure with a null handle.
  s.fenceEvent.Reset(CreateEventW(nullptr, FALSE, FALSE, nullptr));
  if (!s.fenceEvent.Get()) {
    NativeGpuLog("fence event creation failed (%lu)\n", static_cast<unsigned long>(GetLastError()));
    return false;
  }
  for (uint32_t i = 0; i < kFrameSlotCount; ++i) {
    if (!CreateFrameSlot(i))
      return false;
  }
  hr = s.device->CreateCommandList(0, D3D12_COMMAND_LIST_TYPE_DIRECT,
                                   s.frameSlots[0].allocator.Get(), nullptr,
                                   IID_PPV_ARGS(&s.commandList));
  if (FAILED(hr)) {
    NativeGpuLog("command list creation failed (0x%08X)\n", static_cast<unsigned>(hr));
    return false;
  }

  UINT64 frequency = 0;
  // Timestamps are optional: the result of the readback creation is ignored, and its failure
  // leaves the timestamp heap and pointer empty.
  if (SUCCEEDED(s.queue->GetTimestampFrequency(&frequency))) {
    s.timestampFrequency = frequency;
    CreateQueryReadback(D3D12_QUERY_HEAP_TYPE_TIMESTAMP, kTimestampQueries, kTimestampReadbackSize,
                        s.timestamp_heap, s.timestamp_readback, s.timestamp_cpu);
  }
  // Occlusion queries are optional too; a failure is logged and the initialisation goes on.
  if (!CreateQueryReadback(D3D12_QUERY_HEAP_TYPE_OCCLUSION, kOcclusionQueries,
                           kOcclusionReadbackSize, s.occlusion_heap, s.occlusion_readback,
                           s.occlusion_cpu)) {
    NativeGpuLog("occlusion query heap unavailable: queries report fixed counts\n");
  }

  // A list is created in the recording state, and Reset accepts only a closed one.
  s.commandList->Close();
  // This is a second interface to the same list, not another list: commands through either pointer
  // land in one recording.
  if (FAILED(s.commandList.As(&s.commandList1))) {
    NativeGpuLog("ID3D12GraphicsCommandList1 unavailable\n");
    return false;
  }

  // Only the first two heaps are shader visible, and a command list can have one heap of each of
  // those types bound at a time.
  if (!CreateVisibleHeap(D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV, kViewHeapSize, true, s.viewHeap) ||
      !CreateVisibleHeap(D3D12_DESCRIPTOR_HEAP_TYPE_SAMPLER, kSamplerHeapSize, true,
                         s.samplerHeap) ||
      !CreateVisibleHeap(D3D12_DESCRIPTOR_HEAP_TYPE_SAMPLER, kCpuSamplerHeapSize, false,
                         s.cpuSamplerHeap) ||
      !CreateDescriptorHeap(D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV, kCpuViewHeapSize, false,
                            s.cpuViewHeap) ||
      !CreateDescriptorHeap(D3D12_DESCRIPTOR_HEAP_TYPE_RTV, kRtvHeapSize, false, s.rtvHeap) ||
      !CreateDescriptorHeap(D3D12_DESCRIPTOR_HEAP_TYPE_DSV, kDsvHeapSize, false, s.dsvHeap)) {
    return false;
  }
  // Increments differ between devices, so they are asked for once here and used for all handle
  // arithmetic; CreateNullViews already needs the view entry.
  s.descriptor_increments[kViewDescriptor] =
      s.device->GetDescriptorHandleIncrementSize(D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV);
  s.descriptor_increments[kSamplerDescriptor] =
      s.device->GetDescriptorHandleIncrementSize(D3D12_DESCRIPTOR_HEAP_TYPE_SAMPLER);
  s.descriptor_increments[kRtvDescriptor] =
      s.device->GetDescriptorHandleIncrementSize(D3D12_DESCRIPTOR_HEAP_TYPE_RTV);
  s.descriptor_increments[kDsvDescriptor] =
      s.device->GetDescriptorHandleIncrementSize(D3D12_DESCRIPTOR_HEAP_TYPE_DSV);
  CreateNullViews();

  if (!CreatePresentPipelines())
    return false;
  // The mirror is attempted only when the shared memory can't be opened; either one is enough to
  // go on.
  if (!OpenSharedGuestMemory() && !CreateGuestMemoryMirror())
    return false;
  InitPageTracking();
  if (!CreateDescriptorHeap(D3D12_DESCRIPTOR_HEAP_TYPE_RTV, 3, false, s.swapChainRtvHeap) ||
      !CreateDescriptorHeap(D3D12_DESCRIPTOR_HEAP_TYPE_RTV, kCopyRtvHeapSize, false,
                            s.copy_rtv_heap)) {
    return false;
  }
  if (!CreateResolveShaders() || !CreateTransferShaders()) {
    NativeGpuLog("resolve/transfer pipelines failed\n");
    return false;
  }
  return true;
}

// Nanoseconds per time-stamp-counter tick, measured over 5 ms of the steady clock.
double CalibrateTsc() {
  // The clock is read just outside the counter at both ends, so the two spans differ only by the
  // cost of the reads. A 3 GHz counter advances about 15,000,000 ticks in 5,000,000 ns, which
  // gives about 0.333. The loop spins, so the caller is held for the full 5 ms.
  const int64_t t0 = SteadyNanoseconds();
  const uint64_t c0 = ReadCycleCounter();
  int64_t t1 = t0;
  while (t1 - t0 < 5000000)
    t1 = SteadyNanoseconds();
  const uint64_t c1 = ReadCycleCounter();
  t1 = SteadyNanoseconds();
  return static_cast<double>(t1 - t0) / static_cast<double>(c1 - c0);
}

}  // namespace

// Rounds to the nearest quarter after raising anything below 1.0: 0.5 gives 4, 1.3 gives
// lround(5.2) = 5, that is 1.25, and 5.0 gives 16.
uint32_t ScaleQuartersOf(double scale) {
  const double x = std::max(scale, 1.0);
  if (x > 4.0)
    return 16;
  return static_cast<uint32_t>(std::lround(x * 4.0));
}

bool InitDevice() {
  RendererState& s = State();
  // The flag is set before any work, so a failed attempt is not repeated: later calls just report
  // its outcome.
  if (s.initAttempted)
    return s.initFailed == 0;
  s.initAttempted = 1;

  s.scaleQuarters = ScaleQuartersOf(FLAGS_qel_native_gpu_resolution_scale_storage_().Load());
  // Rounds up to a whole scale in quarters: 5 becomes 8, that is 2x, while 8 stays 8.
  s.scaleQuartersCeil = (s.scaleQuarters + 3) & ~3u;
  const int32_t small = FLAGS_qel_native_gpu_small_target_width_storage_().Load();
  // A negative setting becomes 0; cast directly, it would turn into a huge width.
  s.smallTargetWidth = small < 0 ? 0 : static_cast<uint32_t>(small);
  NativeGpuLog("resolution scale %.2f (render targets up to %u wide: %u)\n", s.scaleQuarters * 0.25,
               s.smallTargetWidth, s.scaleQuartersCeil / 4);

  s.factory.Reset();
  if (FAILED(CreateDXGIFactory2(0, IID_PPV_ARGS(&s.factory)))) {
    s.initFailed = 1;
    NativeGpuLog("native renderer initialization failed\n");
    return false;
  }
  // The debug layer has to be enabled before the device is created, since enabling it afterwards
  // removes the device.
  const bool debug_layer = FLAGS_qel_native_gpu_debug_layer_storage_().Load();
  if (debug_layer) {
    ComPtr<ID3D12Debug> debug;
    if (SUCCEEDED(D3D12GetDebugInterface(IID_PPV_ARGS(&debug)))) {
      debug->EnableDebugLayer();
      NativeGpuLog("D3D12 debug layer enabled\n");
    } else {
      NativeGpuLog("D3D12 debug layer unavailable (Graphics Tools not installed?)\n");
    }
  }

  // A failed adapter query leaves no adapter: the device is then made on the default one.
  ComPtr<IDXGIAdapter1> adapter;
  if (FAILED(s.factory->EnumAdapterByGpuPreference(0, DXGI_GPU_PREFERENCE_HIGH_PERFORMANCE,
                                                   IID_PPV_ARGS(&adapter)))) {
    adapter.Reset();
  }
  BOOL tearing = FALSE;
  // Both must hold: the query is known to the system, and its answer is true.
  s.tearingSupported = SUCCEEDED(s.factory->CheckFeatureSupport(DXGI_FEATURE_PRESENT_ALLOW_TEARING,
                                                                &tearing, sizeof(tearing))) &&
                       tearing;

  // Level 11_0 is the minimum asked for, not a limit on what the device may offer.
  bool ok =
      SUCCEEDED(D3D12CreateDevice(adapter.Get(), D3D_FEATURE_LEVEL_11_0, IID_PPV_ARGS(&s.device)));
  if (!ok) {
    NativeGpuLog("D3D12CreateDevice failed\n");
  } else {
    LogAdapterName(adapter.Get());
    NoteAdapterLuid(AdapterLuidOf(s.device.Get()));
    // The info queue exists only with the debug layer, and its absence does not fail the
    // initialisation.
    if (debug_layer)
      s.device.As(&s.infoQueue);
    ok = CreateDeviceObjects();
  }
  adapter.Reset();
  // Objects made before the failure stay in the state, so initFailed, not a non-null device, tells
  // whether the renderer can be used.
  if (!ok) {
    s.initFailed = 1;
    NativeGpuLog("native renderer initialization failed\n");
    return false;
  }
  NativeGpuLog("native renderer initialized\n");
  return true;
}

// Drops the old heap before making the new one, so after a failure the caller holds none. Handles
// into the old heap are invalid from here on.
bool CreateDescriptorHeap(D3D12_DESCRIPTOR_HEAP_TYPE type, uint32_t count, bool shader_visible,
                          ComPtr<ID3D12DescriptorHeap>& heap) {
  heap.Reset();
  return CreateVisibleHeap(type, count, shader_visible, heap);
}

// The first call's answer is kept for the process, null included, so that call must come after the
// runtime exists.
rex::memory::Memory* GuestPhysicalMemory() {
  static rex::memory::Memory* const memory = [] {
    rex::Runtime* runtime = rex::Runtime::instance();
    return runtime ? runtime->memory() : nullptr;
  }();
  return memory;
}

int64_t SteadyNanoseconds() {
  static const int64_t frequency = [] {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return static_cast<int64_t>(f.QuadPart);
  }();
  // A counter frequency that divides a second into whole nanoseconds (10 MHz, as Windows' is)
  // gives the same figure by one multiplication; the divisions cost more than the counter read.
  static const int64_t nanoseconds_per_tick =
      frequency > 0 && 1000000000 % frequency == 0 ? 1000000000 / frequency : 0;
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  const int64_t ticks = now.QuadPart;
  // At 10 MHz each tick is 100 ns, so 25 ticks give 2500.
  if (nanoseconds_per_tick != 0)
    return ticks * nanoseconds_per_tick;
  // Whole seconds and the remainder are scaled apart, because ticks * 1000000000 would overflow 64
  // bits after about 9.2 billion ticks. With 3,000,000 ticks a second, 7,500,000 ticks give 2 s
  // plus 1,500,000 left over, that is 2,500,000,000 ns.
  return ticks / frequency * 1000000000 + ticks % frequency * 1000000000 / frequency;
}

double CycleCounterNanoseconds() {
  static const double period = CalibrateTsc();
  return period;
}

// The start must come from the same renderer clock; a stamp taken from another clock gives a
// meaningless difference.
int64_t NanosecondsSince(int64_t start) {
  return CurrentRendererClock().now_ns() - start;
}

// Adds the same wait to both totals. The start must not lie after the current time, since the
// difference is added as an unsigned number.
void AddGpuWaitTime(int64_t start) {
  const uint64_t elapsed = static_cast<uint64_t>(NanosecondsSince(start));
  RendererState& s = State();
  s.gpu_wait_ns[0] += elapsed;
  s.gpu_wait_ns[1] += elapsed;
}

}  // namespace qel::gpu
