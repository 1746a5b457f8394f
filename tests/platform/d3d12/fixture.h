// A CPU Direct3D 12 device with a queue, a list, a fence and helpers to make buffers and
// textures and to run the list, for the stand-in's own tests.
#pragma once

#include <gtest/gtest.h>
#include <wsl/winadapter.h>
#include <wsl/wrladapter.h>

#include <directx/d3d12.h>
#include <directx/d3d12sdklayers.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <vector>

#include "d3d12_standin/inspect.h"
#include "d3d12_standin/seams.h"
#include "dxgi1_6.h"

namespace d3d12_test {

using Microsoft::WRL::ComPtr;

// A Windows event as the tests see it: the fence's signaller sets it.
struct TestEvent {
  std::mutex mutex;
  std::condition_variable cv;
  // Read and written only with mutex held. Nothing here clears it, so one TestEvent serves one
  // wait, and a signal that comes before WaitFor is still seen.
  bool set = false;
  // The handle is this object's own address, which the signaller casts back. The event must
  // therefore stay where it is and outlive anything that may still signal it.
  HANDLE handle() { return this; }
  bool WaitFor(int ms) {
    std::unique_lock lock(mutex);
    // The predicate is tested before sleeping and after each wake-up, so an early signal returns
    // at once and a spurious wake-up does not end the wait. False means the time ran out with set
    // still false.
    return cv.wait_for(lock, std::chrono::milliseconds(ms), [&] { return set; });
  }
  bool IsSet() {
    std::lock_guard lock(mutex);
    return set;
  }
};

inline void InstallTestEvents() {
  d3d12_standin::SetEventSignaller([](HANDLE h) {
    auto* e = static_cast<TestEvent*>(h);
    std::lock_guard lock(e->mutex);
    e->set = true;
    // Notifying before the lock is released keeps cv alive for the call: a waiter cannot leave
    // WaitFor and destroy a stack event, like the one in WaitForGpu, until it gets the mutex.
    e->cv.notify_all();
  });
}

inline D3D12_HEAP_PROPERTIES HeapProps(D3D12_HEAP_TYPE type) {
  D3D12_HEAP_PROPERTIES p = {};
  p.Type = type;
  return p;
}

// D3D12 wants a buffer described as one row of bytes: every extent but Width is 1, the layout is
// row-major, and Format stays at the zeroed DXGI_FORMAT_UNKNOWN.
inline D3D12_RESOURCE_DESC BufferDesc(uint64_t size) {
  D3D12_RESOURCE_DESC d = {};
  d.Dimension = D3D12_RESOURCE_DIMENSION_BUFFER;
  d.Width = size;
  d.Height = 1;
  d.DepthOrArraySize = 1;
  d.MipLevels = 1;
  d.SampleDesc = {1, 0};
  d.Layout = D3D12_TEXTURE_LAYOUT_ROW_MAJOR;
  return d;
}

inline D3D12_RESOURCE_DESC TextureDesc(DXGI_FORMAT format, uint32_t w, uint32_t h,
                                       uint16_t mips = 1, uint32_t samples = 1,
                                       D3D12_RESOURCE_FLAGS flags = D3D12_RESOURCE_FLAG_NONE) {
  D3D12_RESOURCE_DESC d = {};
  d.Dimension = D3D12_RESOURCE_DIMENSION_TEXTURE2D;
  d.Width = w;
  d.Height = h;
  d.DepthOrArraySize = 1;
  d.MipLevels = mips;
  d.Format = format;
  d.SampleDesc = {samples, 0};
  d.Flags = flags;
  return d;
}

inline D3D12_TEXTURE_COPY_LOCATION At(ID3D12Resource* r, UINT subresource) {
  D3D12_TEXTURE_COPY_LOCATION l = {};
  l.pResource = r;
  l.Type = D3D12_TEXTURE_COPY_TYPE_SUBRESOURCE_INDEX;
  l.SubresourceIndex = subresource;
  return l;
}

// The form for a buffer that holds texture data: the footprint gives the offset, format and row
// pitch that a buffer's own description lacks.
inline D3D12_TEXTURE_COPY_LOCATION At(ID3D12Resource* r,
                                      const D3D12_PLACED_SUBRESOURCE_FOOTPRINT& f) {
  D3D12_TEXTURE_COPY_LOCATION l = {};
  l.pResource = r;
  l.Type = D3D12_TEXTURE_COPY_TYPE_PLACED_FOOTPRINT;
  l.PlacedFootprint = f;
  return l;
}

class DeviceTest : public ::testing::Test {
 public:
  void SetUp() override {
    InstallTestEvents();
    // The debug layer only affects devices created after it is enabled, so this has to come before
    // D3D12CreateDevice.
    if (debugLayer_) {
      ComPtr<ID3D12Debug> debug;
      ASSERT_EQ(D3D12GetDebugInterface(IID_PPV_ARGS(&debug)), S_OK);
      debug->EnableDebugLayer();
    }
    ASSERT_EQ(D3D12CreateDevice(nullptr, D3D_FEATURE_LEVEL_11_0, IID_PPV_ARGS(&device)), S_OK);
    D3D12_COMMAND_QUEUE_DESC qd = {};
    qd.Type = D3D12_COMMAND_LIST_TYPE_DIRECT;
    ASSERT_EQ(device->CreateCommandQueue(&qd, IID_PPV_ARGS(&queue)), S_OK);
    ASSERT_EQ(
        device->CreateCommandAllocator(D3D12_COMMAND_LIST_TYPE_DIRECT, IID_PPV_ARGS(&allocator)),
        S_OK);
    // A new list is already open, so tests record into it straight away and Submit has to close it
    // first.
    ASSERT_EQ(device->CreateCommandList(0, D3D12_COMMAND_LIST_TYPE_DIRECT, allocator.Get(), nullptr,
                                        IID_PPV_ARGS(&list)),
              S_OK);
    ASSERT_EQ(device->CreateFence(0, D3D12_FENCE_FLAG_NONE, IID_PPV_ARGS(&fence)), S_OK);
  }

  // A buffer in the given state, or in the one its heap type requires.
  static constexpr auto kHeapState = static_cast<D3D12_RESOURCE_STATES>(-1);
  ComPtr<ID3D12Resource> Buffer(D3D12_HEAP_TYPE type, uint64_t size,
                                D3D12_RESOURCE_STATES state = kHeapState) {
    if (state == kHeapState) {
      // D3D12 fixes the initial state of upload and readback buffers, so
      // Buffer(D3D12_HEAP_TYPE_READBACK, 256) starts in COPY_DEST. A state passed by the caller is
      // used unchanged.
      state = type == D3D12_HEAP_TYPE_UPLOAD     ? D3D12_RESOURCE_STATE_GENERIC_READ
              : type == D3D12_HEAP_TYPE_READBACK ? D3D12_RESOURCE_STATE_COPY_DEST
                                                 : D3D12_RESOURCE_STATE_COMMON;
    }
    ComPtr<ID3D12Resource> r;
    const D3D12_HEAP_PROPERTIES props = HeapProps(type);
    const D3D12_RESOURCE_DESC desc = BufferDesc(size);
    // EXPECT and not ASSERT, because ASSERT's bare return does not compile in a function that
    // returns a value. A failure is recorded and the test goes on.
    EXPECT_EQ(device->CreateCommittedResource(&props, D3D12_HEAP_FLAG_NONE, &desc, state, nullptr,
                                              IID_PPV_ARGS(&r)),
              S_OK);
    return r;
  }

  ComPtr<ID3D12Resource> Texture(const D3D12_RESOURCE_DESC& desc,
                                 D3D12_RESOURCE_STATES state = D3D12_RESOURCE_STATE_COMMON) {
    ComPtr<ID3D12Resource> r;
    const D3D12_HEAP_PROPERTIES props = HeapProps(D3D12_HEAP_TYPE_DEFAULT);
    EXPECT_EQ(device->CreateCommittedResource(&props, D3D12_HEAP_FLAG_NONE, &desc, state, nullptr,
                                              IID_PPV_ARGS(&r)),
              S_OK);
    return r;
  }

  // A root signature of the given parameters.
  ComPtr<ID3D12RootSignature> MakeRootSignature(const std::vector<D3D12_ROOT_PARAMETER>& params) {
    D3D12_ROOT_SIGNATURE_DESC desc = {};
    desc.NumParameters = static_cast<UINT>(params.size());
    desc.pParameters = params.data();
    desc.Flags = D3D12_ROOT_SIGNATURE_FLAG_ALLOW_INPUT_ASSEMBLER_INPUT_LAYOUT;
    ComPtr<ID3DBlob> blob;
    EXPECT_EQ(D3D12SerializeRootSignature(&desc, D3D_ROOT_SIGNATURE_VERSION_1, &blob, nullptr),
              S_OK);
    ComPtr<ID3D12RootSignature> root;
    // With no blob the failure is already recorded above, and the caller gets a null root
    // signature.
    if (blob) {
      EXPECT_EQ(device->CreateRootSignature(0, blob->GetBufferPointer(), blob->GetBufferSize(),
                                            IID_PPV_ARGS(&root)),
                S_OK);
    }
    return root;
  }
  // The aggregate's order is register, space, count, so RootConstants(10, 0) becomes {0, 0, 10}.
  // The zeroed ShaderVisibility means all stages.
  static D3D12_ROOT_PARAMETER RootConstants(UINT count, UINT reg) {
    D3D12_ROOT_PARAMETER p = {};
    p.ParameterType = D3D12_ROOT_PARAMETER_TYPE_32BIT_CONSTANTS;
    p.Constants = {reg, 0, count};
    return p;
  }
  // Fills the Descriptor member of the parameter's union, so type must be a root CBV, SRV or UAV.
  static D3D12_ROOT_PARAMETER RootView(D3D12_ROOT_PARAMETER_TYPE type, UINT reg) {
    D3D12_ROOT_PARAMETER p = {};
    p.ParameterType = type;
    p.Descriptor = {reg, 0};
    return p;
  }

  // Leaves the resource mapped, which D3D12 allows, so the pointer can be used while the test
  // holds the resource.
  uint8_t* Mapped(ID3D12Resource* r) {
    void* p = nullptr;
    EXPECT_EQ(r->Map(0, nullptr, &p), S_OK);
    return static_cast<uint8_t*>(p);
  }

  // Closes, executes, signals and waits for the GPU timeline to get there; the allocator and
  // the list are reset for more recording afterwards.
  void Run() {
    Submit();
    WaitForGpu();
    // The allocator's memory may be reused only once the GPU is done with it, hence after the
    // wait. The list comes second, as its Reset starts recording into that allocator.
    ASSERT_EQ(allocator->Reset(), S_OK);
    ASSERT_EQ(list->Reset(allocator.Get(), nullptr), S_OK);
  }

  // A list whose Close failed is never used again: a new one records into the allocator.
  void ReplaceList() {
    // The dot matters: this is ComPtr's Reset, which drops the old list, while list->Reset would
    // reopen it.
    list.Reset();
    ASSERT_EQ(device->CreateCommandList(0, D3D12_COMMAND_LIST_TYPE_DIRECT, allocator.Get(), nullptr,
                                        IID_PPV_ARGS(&list)),
              S_OK);
  }

  // Closes, executes and signals the next fence value, without waiting.
  void Submit() {
    ASSERT_EQ(list->Close(), S_OK);
    ID3D12CommandList* lists[] = {list.Get()};
    queue->ExecuteCommandLists(1, lists);
    // The signal is queued behind the lists, so reaching the value means they have finished. The
    // first Submit signals 1, and fenceValue keeps it for WaitForGpu.
    ASSERT_EQ(queue->Signal(fence.Get(), ++fenceValue), S_OK);
  }

  // Waits for the fence's last signalled value on an event, as an application does.
  void WaitForGpu() {
    TestEvent done;
    ASSERT_EQ(fence->SetEventOnCompletion(fenceValue, done.handle()), S_OK);
    ASSERT_TRUE(done.WaitFor(kGpuTimeoutMs)) << "the GPU timeline did not reach " << fenceValue;
  }
  static constexpr int kGpuTimeoutMs = 10000;

  // Messages in the info queue whose text contains needle, at the given severity.
  int CountMessages(D3D12_MESSAGE_SEVERITY severity, const char* needle) {
    ComPtr<ID3D12InfoQueue> info;
    // Returning -1 sets a missing info queue apart from no match, so a test that expects 0
    // messages cannot pass by accident.
    if (FAILED(device.As(&info)))
      return -1;
    int found = 0;
    for (UINT64 i = 0; i < info->GetNumStoredMessages(); ++i) {
      SIZE_T size = 0;
      // A null message asks only for the size. The description's text lies in the same allocation
      // as the message, so bytes must live until the search is done.
      if (FAILED(info->GetMessage(i, nullptr, &size)))
        continue;
      std::vector<uint8_t> bytes(size);
      auto* m = reinterpret_cast<D3D12_MESSAGE*>(bytes.data());
      if (FAILED(info->GetMessage(i, m, &size)))
        continue;
      if (m->Severity == severity && std::strstr(m->pDescription, needle))
        ++found;
    }
    return found;
  }

  bool debugLayer_ = false;
  ComPtr<ID3D12Device> device;
  ComPtr<ID3D12CommandQueue> queue;
  ComPtr<ID3D12CommandAllocator> allocator;
  ComPtr<ID3D12GraphicsCommandList> list;
  ComPtr<ID3D12Fence> fence;
  // The last value Submit signalled. It starts at the fence's own initial value, 0, so a
  // WaitForGpu before any Submit has nothing to wait for.
  UINT64 fenceValue = 0;
};

class DebugDeviceTest : public DeviceTest {
 public:
  void SetUp() override {
    // Must be set before the base SetUp, which reads it just before creating the device.
    debugLayer_ = true;
    DeviceTest::SetUp();
  }
};

}  // namespace d3d12_test
