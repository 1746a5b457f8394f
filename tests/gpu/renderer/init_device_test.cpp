// Device initialisation on the Direct3D 12 stand-in: the objects with their sizes and flags, the
// resolution-scale rule, the fallbacks and every failure's log line.
#include <gtest/gtest.h>

#include <memory>

#include "gpu/renderer/init_device.h"
#include "gpu/renderer_settings.h"
#include "renderer_fixture.h"

namespace qel::gpu::test {
namespace {

D3D12_HEAP_TYPE HeapOf(ID3D12Resource* resource) {
  D3D12_HEAP_PROPERTIES props = {};
  D3D12_HEAP_FLAGS flags = D3D12_HEAP_FLAG_NONE;
  EXPECT_EQ(resource->GetHeapProperties(&props, &flags), S_OK);
  return props.Type;
}

// The null check is fatal because the heap is used right after it, but it only leaves this helper;
// the calling test goes on to its next heap. The visible flag tells heaps that shaders can read
// from those used only on the CPU side.
void ExpectHeap(ID3D12DescriptorHeap* heap, D3D12_DESCRIPTOR_HEAP_TYPE type, UINT count,
                bool visible) {
  ASSERT_NE(heap, nullptr);
  const D3D12_DESCRIPTOR_HEAP_DESC desc = heap->GetDesc();
  EXPECT_EQ(desc.Type, type);
  EXPECT_EQ(desc.NumDescriptors, count);
  EXPECT_EQ(desc.Flags,
            visible ? D3D12_DESCRIPTOR_HEAP_FLAG_SHADER_VISIBLE : D3D12_DESCRIPTOR_HEAP_FLAG_NONE);
}

TEST_F(RendererTest, InitCreatesTheDeviceObjectsOnce) {
  ASSERT_TRUE(InitDevice());
  RendererState& s = State();
  EXPECT_EQ(s.initAttempted, 1);
  EXPECT_EQ(s.initFailed, 0);
  ASSERT_NE(s.queue, nullptr);
  EXPECT_EQ(s.queue->GetDesc().Type, D3D12_COMMAND_LIST_TYPE_DIRECT);
  EXPECT_EQ(s.queue->GetDesc().Priority, D3D12_COMMAND_QUEUE_PRIORITY_NORMAL);
  EXPECT_EQ(s.queue->GetDesc().Flags, D3D12_COMMAND_QUEUE_FLAG_NONE);
  EXPECT_NE(s.fence, nullptr);
  EXPECT_NE(s.fenceEvent.Get(), nullptr);
  EXPECT_NE(s.commandList1, nullptr);
  EXPECT_EQ(s.commandListOpen, 0) << "the first CompleteFrameSlot opens the list";
  for (const FrameSlot& slot : s.frameSlots) {
    ASSERT_NE(slot.allocator, nullptr);
    ASSERT_NE(slot.uploadBuffer, nullptr);
    // Each frame slot has its own 256 MB upload buffer and 4 MB readback buffer.
    EXPECT_EQ(slot.uploadBuffer->GetDesc().Width, 268435456u);
    EXPECT_EQ(HeapOf(slot.uploadBuffer.Get()), D3D12_HEAP_TYPE_UPLOAD);
    // Direct3D 12 requires buffers on an upload heap to start in GENERIC_READ and those on a
    // readback heap in COPY_DEST, which is why the expected states differ.
    EXPECT_EQ(d3d12_standin::TrackedState(slot.uploadBuffer.Get(), 0),
              D3D12_RESOURCE_STATE_GENERIC_READ);
    // The buffers stay mapped after initialisation, so the CPU pointers must already be set.
    EXPECT_NE(slot.uploadCpu, nullptr);
    ASSERT_NE(slot.readbackBuffer, nullptr);
    EXPECT_EQ(slot.readbackBuffer->GetDesc().Width, 4194304u);
    EXPECT_EQ(HeapOf(slot.readbackBuffer.Get()), D3D12_HEAP_TYPE_READBACK);
    EXPECT_EQ(d3d12_standin::TrackedState(slot.readbackBuffer.Get(), 0),
              D3D12_RESOURCE_STATE_COPY_DEST);
    EXPECT_NE(slot.readbackCpu, nullptr);
    EXPECT_EQ(slot.lastPhase, kPhaseNone);
  }
  ASSERT_NE(s.timestamp_readback, nullptr);
  // Query results are 8 bytes each, so 393216 bytes hold 49152 timestamps, and the 98304 bytes of
  // the occlusion readback hold 12288 results.
  EXPECT_EQ(s.timestamp_readback->GetDesc().Width, 393216u);
  EXPECT_EQ(HeapOf(s.timestamp_readback.Get()), D3D12_HEAP_TYPE_READBACK);
  EXPECT_EQ(d3d12_standin::TrackedState(s.timestamp_readback.Get(), 0),
            D3D12_RESOURCE_STATE_COPY_DEST);
  EXPECT_NE(s.timestamp_heap, nullptr);
  EXPECT_EQ(s.timestampFrequency, d3d12_standin::kGpuTimestampFrequency);
  ASSERT_NE(s.occlusion_readback, nullptr);
  EXPECT_EQ(s.occlusion_readback->GetDesc().Width, 98304u);
  EXPECT_EQ(HeapOf(s.occlusion_readback.Get()), D3D12_HEAP_TYPE_READBACK);
  EXPECT_EQ(d3d12_standin::TrackedState(s.occlusion_readback.Get(), 0),
            D3D12_RESOURCE_STATE_COPY_DEST);
  EXPECT_NE(s.occlusion_heap, nullptr);

  ExpectHeap(s.viewHeap.Get(), D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV, 196624, true);
  ExpectHeap(s.samplerHeap.Get(), D3D12_DESCRIPTOR_HEAP_TYPE_SAMPLER, 2048, true);
  ExpectHeap(s.cpuSamplerHeap.Get(), D3D12_DESCRIPTOR_HEAP_TYPE_SAMPLER, 1024, false);
  ExpectHeap(s.cpuViewHeap.Get(), D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV, 16384, false);
  ExpectHeap(s.rtvHeap.Get(), D3D12_DESCRIPTOR_HEAP_TYPE_RTV, 1024, false);
  ExpectHeap(s.dsvHeap.Get(), D3D12_DESCRIPTOR_HEAP_TYPE_DSV, 256, false);
  ExpectHeap(s.swapChainRtvHeap.Get(), D3D12_DESCRIPTOR_HEAP_TYPE_RTV, 3, false);
  ExpectHeap(s.copy_rtv_heap.Get(), D3D12_DESCRIPTOR_HEAP_TYPE_RTV, 64, false);

  // The three null views take the first indices of the CPU view heap.
  EXPECT_EQ(s.cpuViewNext, 3u);
  // A null view has no resource to take its format and dimension from, so each needs a full
  // description, and there is one for each kind of texture.
  const D3D12_SRV_DIMENSION dimensions[3] = {D3D12_SRV_DIMENSION_TEXTURE2D,
                                             D3D12_SRV_DIMENSION_TEXTURE3D,
                                             D3D12_SRV_DIMENSION_TEXTURECUBE};
  const D3D12_CPU_DESCRIPTOR_HANDLE handles[3] = {s.nullSrv2D, s.nullSrv3D, s.nullSrvCube};
  for (int i = 0; i < 3; ++i) {
    d3d12_standin::Descriptor d;
    ASSERT_TRUE(d3d12_standin::DescribeDescriptor(handles[i], &d));
    EXPECT_EQ(d.kind, d3d12_standin::Descriptor::kSrv);
    EXPECT_EQ(d.resource, nullptr);
    EXPECT_EQ(d.srv.Format, DXGI_FORMAT_R8G8B8A8_UNORM);
    EXPECT_EQ(d.srv.ViewDimension, dimensions[i]);
    // The default component mapping: red, green, blue and alpha are passed through in their own
    // order.
    EXPECT_EQ(d.srv.Shader4ComponentMapping, 0x1688u);
  }

  // The runtime's mapping is there: guest memory is shared, not mirrored.
  EXPECT_EQ(s.mirrorMode, 0);
  ASSERT_NE(s.guestMemoryBuffer, nullptr);
  // 512 MB, the size of the shared range without anything added; the mirror in the fallback tests
  // is larger.
  EXPECT_EQ(s.guestMemoryBuffer->GetDesc().Width, 536870912u);
  EXPECT_NE(s.pageStamps, nullptr);
  EXPECT_NE(s.invalidation_callback, nullptr);
  EXPECT_NE(s.drawRootSignature, nullptr);
  EXPECT_NE(s.blitPipeline, nullptr);
  EXPECT_FALSE(s.rectListGeometryShader.empty());
  EXPECT_EQ(s.resolve_pixel_shaders.size(), 5u);
  EXPECT_EQ(s.transfer_pixel_shaders.size(), 8u);

  const std::string log = Log();
  // rfind with position 0 tests for a prefix, so the scale line must be the very first thing
  // logged.
  EXPECT_EQ(log.rfind("resolution scale 2.00 (render targets up to 480 wide: 2)\n", 0), 0u) << log;
  EXPECT_NE(log.find("native renderer adapter: "), std::string::npos);
  EXPECT_NE(log.find("shared memory buffer created (flags 0x10)\n"), std::string::npos);
  // Guards the subtraction below, which would wrap around on a shorter log. 28 is the length of
  // the closing line with its newline.
  ASSERT_GE(log.size(), 28u);
  EXPECT_EQ(log.substr(log.size() - 28), "native renderer initialized\n");

  // Holding a reference keeps the first device alive, so a newly created one could not turn up at
  // the same address and pass the comparison.
  ComPtr<ID3D12Device> device = s.device;
  EXPECT_TRUE(InitDevice());
  EXPECT_EQ(Log(), log) << "a second call does nothing";
  EXPECT_EQ(s.device, device);
}

// The scale is stored in quarters, and ceil is that value rounded up to a whole scale. A setting
// of 2.125 is 8.5 quarters, rounded to 9, so the scale is 2.25; 9 rounded up to a multiple of four
// is 12, so small targets get 3.
struct ScaleCase {
  double setting;
  uint32_t quarters;
  uint32_t ceil;
  const char* line;
};

class ScaleTest : public RendererTest, public ::testing::WithParamInterface<ScaleCase> {};

TEST_P(ScaleTest, ScaleIsKeptInQuarters) {
  // Stored before InitDevice, which works out the scale. The ends of the range show in the cases:
  // 0.5 is raised to 4 quarters, and 4.5, which would be 18, is held at 16.
  FLAGS_qel_native_gpu_resolution_scale_storage_().Store(GetParam().setting);
  ASSERT_TRUE(InitDevice());
  EXPECT_EQ(State().scaleQuarters, GetParam().quarters);
  EXPECT_EQ(State().scaleQuartersCeil, GetParam().ceil);
  EXPECT_TRUE(LogHas(GetParam().line)) << Log();
}

INSTANTIATE_TEST_SUITE_P(
    Settings, ScaleTest,
    ::testing::Values(
        ScaleCase{0.5, 4, 4, "resolution scale 1.00 (render targets up to 480 wide: 1)\n"},
        ScaleCase{2.1, 8, 8, "resolution scale 2.00 (render targets up to 480 wide: 2)\n"},
        ScaleCase{2.125, 9, 12, "resolution scale 2.25 (render targets up to 480 wide: 3)\n"},
        ScaleCase{4.5, 16, 16, "resolution scale 4.00 (render targets up to 480 wide: 4)\n"}));

TEST_F(RendererTest, NegativeSmallTargetWidthCountsAsZero) {
  // The width is kept unsigned, so without the limit at zero -5 would turn into a huge number and
  // every target would count as small.
  FLAGS_qel_native_gpu_small_target_width_storage_().Store(-5);
  ASSERT_TRUE(InitDevice());
  EXPECT_EQ(State().smallTargetWidth, 0u);
  EXPECT_TRUE(LogHas("(render targets up to 0 wide: 2)\n"));
}

TEST_F(RendererTest, WithoutDevice3GuestMemoryIsMirrored) {
  // Sharing guest memory needs ID3D12Device3. With the interface refused, initialisation still
  // succeeds but uses a buffer of its own.
  d3d12_standin::RefuseInterface(__uuidof(ID3D12Device3));
  ASSERT_TRUE(InitDevice());
  d3d12_standin::AllowInterface(__uuidof(ID3D12Device3));
  EXPECT_EQ(State().mirrorMode, 1);
  ASSERT_NE(State().guestMemoryBuffer, nullptr);
  // 513 MB, one more than the 512 MB named in the log line.
  EXPECT_EQ(State().guestMemoryBuffer->GetDesc().Width, 537919488u);
  EXPECT_EQ(HeapOf(State().guestMemoryBuffer.Get()), D3D12_HEAP_TYPE_DEFAULT);
  EXPECT_TRUE(
      LogHas("shared memory: ID3D12Device3 unavailable\n"
             "using a 512 MB GPU mirror of guest physical memory\n"));
}

TEST_F(RendererTest, WithoutCommandList1TheRendererIsOff) {
  d3d12_standin::RefuseInterface(__uuidof(ID3D12GraphicsCommandList1));
  EXPECT_FALSE(InitDevice());
  // The interface is available again before the second InitDevice, so that call fails because of
  // the remembered failure and not because of the refusal.
  d3d12_standin::AllowInterface(__uuidof(ID3D12GraphicsCommandList1));
  EXPECT_TRUE(
      LogHas("ID3D12GraphicsCommandList1 unavailable\n"
             "native renderer initialization failed\n"));
  EXPECT_EQ(State().initFailed, 1);
  const std::string log = Log();
  EXPECT_FALSE(InitDevice());
  EXPECT_EQ(Log(), log);
}

TEST_F(RendererTest, MissingQueriesLeaveTheRendererRunning) {
  // The predicate is true for each call, so the timestamp heap and the occlusion heap both fail.
  // Neither is required: InitDevice still returns true and the pointers stay null.
  d3d12_standin::FailWhen("ID3D12Device::CreateQueryHeap", E_FAIL, [] { return true; });
  ASSERT_TRUE(InitDevice());
  EXPECT_EQ(State().timestamp_heap, nullptr);
  EXPECT_EQ(State().timestamp_readback, nullptr);
  EXPECT_EQ(State().occlusion_heap, nullptr);
  EXPECT_TRUE(LogHas("occlusion query heap unavailable: queries report fixed counts\n"));
}

TEST_F(RendererTest, DebugLayerIsEnabledOnRequest) {
  // With the layer on, the info queue is there as well, and the debug messages are read from it.
  FLAGS_qel_native_gpu_debug_layer_storage_().Store(true);
  ASSERT_TRUE(InitDevice());
  EXPECT_TRUE(LogHas("D3D12 debug layer enabled\n"));
  EXPECT_NE(State().infoQueue, nullptr);
}

// For rows with an empty line only the general closing line is checked.
struct FailureCase {
  const char* method;
  const char* line;  // the failure's own line before the general one; "" for none
};

class InitFailureTest : public RendererTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(InitFailureTest, FailureIsLoggedAndPermanent) {
  // Only the next call of the method fails, so each row hits the first use: allocator 0, upload
  // buffer 0, the blit pipeline. E_FAIL is the 0x80004005 in the expected lines.
  d3d12_standin::FailNextCall(GetParam().method, E_FAIL);
  EXPECT_FALSE(InitDevice());
  const std::string expected =
      std::string(GetParam().line) + "native renderer initialization failed\n";
  const std::string log = Log();
  ASSERT_GE(log.size(), expected.size());
  EXPECT_EQ(log.substr(log.size() - expected.size()), expected) << log;
  EXPECT_EQ(State().initFailed, 1);
  // With the fault gone the device could be created, yet the second attempt must still return
  // false and leave the log as it was.
  d3d12_standin::ClearFaults();
  EXPECT_FALSE(InitDevice());
  EXPECT_EQ(Log(), log);
}

INSTANTIATE_TEST_SUITE_P(
    Calls, InitFailureTest,
    ::testing::Values(
        FailureCase{"CreateDXGIFactory2", ""},
        FailureCase{"D3D12CreateDevice", "D3D12CreateDevice failed\n"},
        FailureCase{"ID3D12Device::CreateCommandQueue",
                    "command queue creation failed (0x80004005)\n"},
        FailureCase{"ID3D12Device::CreateFence", "fence creation failed (0x80004005)\n"},
        FailureCase{"ID3D12Device::CreateCommandAllocator",
                    "command allocator 0 creation failed (0x80004005)\n"},
        FailureCase{"ID3D12Device::CreateCommandList",
                    "command list creation failed (0x80004005)\n"},
        FailureCase{"ID3D12Resource::Map", "upload buffer 0 map failed (0x80004005)\n"},
        FailureCase{"ID3D12Device::CreateCommittedResource", ""},
        FailureCase{"ID3D12Device::CreateDescriptorHeap", ""},
        FailureCase{"D3D12SerializeRootSignature", "root signature failed: \n"},
        FailureCase{"ID3D12Device::CreateGraphicsPipelineState", "blit pipeline failed\n"}));

}  // namespace
}  // namespace qel::gpu::test

namespace qel::gpu::test {
namespace {

// The failures field is how many calls in a row fail. Placing the buffer is tried twice, so it
// takes 2 to reach the mirror, while opening the heap gives up after 1.
struct SharedMemoryCase {
  const char* method;
  int failures;
  const char* line;
};

class SharedMemoryFallbackTest : public RendererTest,
                                 public ::testing::WithParamInterface<SharedMemoryCase> {};

TEST_P(SharedMemoryFallbackTest, SharedMemoryFailureFallsBackToTheMirror) {
  auto left = std::make_shared<int>(GetParam().failures);
  d3d12_standin::FailWhen(GetParam().method, E_FAIL, [left] { return (*left)-- > 0; });
  ASSERT_TRUE(InitDevice());
  EXPECT_EQ(State().mirrorMode, 1);
  EXPECT_EQ(State().guestMemoryBuffer->GetDesc().Width, 537919488u);
  EXPECT_TRUE(
      LogHas(std::string(GetParam().line) + "using a 512 MB GPU mirror of guest physical memory\n"))
      << Log();
}

INSTANTIATE_TEST_SUITE_P(
    Calls, SharedMemoryFallbackTest,
    ::testing::Values(
        SharedMemoryCase{"ID3D12Device3::OpenExistingHeapFromFileMapping", 1,
                         "shared memory: OpenExistingHeapFromFileMapping failed (0x80004005)\n"},
        SharedMemoryCase{"ID3D12Device::CreatePlacedResource", 2,
                         "shared memory: CreatePlacedResource failed (0x80004005)\n"}));

TEST_F(RendererTest, PlacementWithoutCrossAdapterIsTheSecondTry) {
  // One failure only, so the second attempt goes through. It is made without the cross-adapter
  // flag, hence flags 0x0 in the log where the normal path has 0x10, and guest memory remains
  // shared.
  auto left = std::make_shared<int>(1);
  d3d12_standin::FailWhen("ID3D12Device::CreatePlacedResource", E_INVALIDARG,
                          [left] { return (*left)-- > 0; });
  ASSERT_TRUE(InitDevice());
  EXPECT_EQ(State().mirrorMode, 0);
  EXPECT_TRUE(LogHas("shared memory buffer created (flags 0x0)\n"));
}

TEST_F(RendererTest, FailedEdramRootSignatureFailsTheInitialisation) {
  // The draw and present root signatures come first; the third is the resolve set's.
  auto calls = std::make_shared<int>(0);
  // The predicate counts calls and fails just the third one. The number depends on the order in
  // which root signatures are serialised, so it has to change if another is added before the
  // resolve set's.
  d3d12_standin::FailWhen("D3D12SerializeRootSignature", E_INVALIDARG,
                          [calls] { return ++*calls == 3; });
  EXPECT_FALSE(InitDevice());
  EXPECT_TRUE(
      LogHas("resolve/transfer pipelines failed\n"
             "native renderer initialization failed\n"))
      << Log();
  EXPECT_EQ(State().initFailed, 1);
}

TEST_F(RendererTest, MissingMirrorFailsTheInitialisation) {
  // Without this refusal guest memory would be shared and no mirror would be created.
  d3d12_standin::RefuseInterface(__uuidof(ID3D12Device3));
  // The mirror is the ninth committed resource: six frame-slot buffers and two query readbacks
  // come first.
  auto calls = std::make_shared<int>(0);
  // 6 + 2 buffers come before it, so the count must reach 9. Another committed resource created
  // earlier would shift it. The mirror is itself the fallback, so its failure ends the
  // initialisation.
  d3d12_standin::FailWhen("ID3D12Device::CreateCommittedResource", E_OUTOFMEMORY,
                          [calls] { return ++*calls == 9; });
  EXPECT_FALSE(InitDevice());
  d3d12_standin::AllowInterface(__uuidof(ID3D12Device3));
  EXPECT_TRUE(
      LogHas("guest memory mirror creation failed\n"
             "native renderer initialization failed\n"))
      << Log();
}

}  // namespace
}  // namespace qel::gpu::test
