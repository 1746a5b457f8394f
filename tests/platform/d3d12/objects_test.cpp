// COM behaviour, root signatures, pipelines, descriptor heaps and fault injection.
#include <map>
#include <thread>

#include "fixture.h"

namespace d3d12_test {
namespace {

// Compares the numbers that AddRef and Release return: relative ones for the shared device, exact
// ones for a resource that only this test holds.
TEST_F(DeviceTest, ReferenceCountsAreReal) {
  const ULONG up = device->AddRef();
  EXPECT_EQ(device->Release(), up - 1);
  // A raw pointer, so no ComPtr adds or drops references behind the test's back. Creation leaves
  // the count at 1, and the calls below must return 2, 1 and 0; after the 0 the pointer must not
  // be used.
  ID3D12Resource* raw = nullptr;
  const auto props = HeapProps(D3D12_HEAP_TYPE_UPLOAD);
  const auto desc = BufferDesc(256);
  ASSERT_EQ(device->CreateCommittedResource(&props, D3D12_HEAP_FLAG_NONE, &desc,
                                            D3D12_RESOURCE_STATE_GENERIC_READ, nullptr,
                                            IID_PPV_ARGS(&raw)),
            S_OK);
  EXPECT_EQ(raw->AddRef(), 2u);
  EXPECT_EQ(raw->Release(), 1u);
  EXPECT_EQ(raw->Release(), 0u);
  // Children keep the device alive.
  ID3D12Device* child = nullptr;
  // GetDevice adds a reference for the caller, as COM getters do, so the Release below has to pair
  // with it. The fence must name the very device that made it, not a wrapper with another address.
  ASSERT_EQ(fence->GetDevice(IID_PPV_ARGS(&child)), S_OK);
  EXPECT_EQ(child, device.Get());
  child->Release();
}

// Lists, placed resources and children keep what they use without a reference of the
// application's: Release returns the same counts as on Windows, which callers read to learn
// whether they held the last reference.
TEST_F(DebugDeviceTest, InternalReferencesDoNotShowInCounts) {
  ComPtr<ID3D12Resource> src = Buffer(D3D12_HEAP_TYPE_UPLOAD, 256);
  ComPtr<ID3D12Resource> dst = Buffer(D3D12_HEAP_TYPE_DEFAULT, 256);
  // Recorded now but executed only at the end of the test, so both buffers are in use by a closed
  // list while the counts are read.
  list->CopyBufferRegion(dst.Get(), 0, src.Get(), 0, 256);
  ASSERT_EQ(list->Close(), S_OK);
  ID3D12Resource* raw = dst.Get();
  // dst holds the one visible reference, so AddRef must return exactly 2. A reference taken by the
  // recorded copy would make it 3.
  EXPECT_EQ(raw->AddRef(), 2u);
  EXPECT_EQ(raw->Release(), 1u);  // the recorded copy took no reference
  ID3D12Device* rawDevice = device.Get();
  EXPECT_EQ(rawDevice->AddRef(), 2u);  // the queue, list, fence and buffers take none either
  EXPECT_EQ(rawDevice->Release(), 1u);

  D3D12_HEAP_DESC hd = {};
  hd.SizeInBytes = 1 << 20;
  hd.Properties.Type = D3D12_HEAP_TYPE_DEFAULT;
  ComPtr<ID3D12Heap> heap;
  ASSERT_EQ(device->CreateHeap(&hd, IID_PPV_ARGS(&heap)), S_OK);
  const auto desc = BufferDesc(4096);
  ComPtr<ID3D12Resource> placed;
  ASSERT_EQ(device->CreatePlacedResource(heap.Get(), 0, &desc, D3D12_RESOURCE_STATE_COMMON, nullptr,
                                         IID_PPV_ARGS(&placed)),
            S_OK);
  // Detach hands over the reference without releasing it, so the Release below gives back the last
  // one and its result can be checked. From then on only the placed resource is used.
  ID3D12Heap* rawHeap = heap.Detach();
  EXPECT_EQ(rawHeap->Release(), 0u);  // the placed resource keeps the heap alive regardless
  EXPECT_EQ(placed->GetDesc().Width, 4096u);

  // Releasing what a list uses before the GPU ran it is reported when the list runs.
  dst.Reset();
  ID3D12CommandList* lists[] = {list.Get()};
  queue->ExecuteCommandLists(1, lists);
  // The message comes from running the list, which may not have happened when ExecuteCommandLists
  // returns. Counting before the queue is idle could find nothing.
  ASSERT_TRUE(d3d12_standin::WaitForQueueIdle(queue.Get(), kGpuTimeoutMs));
  // Exactly one, for dst: src is still held by its ComPtr and must not be reported.
  EXPECT_EQ(CountMessages(D3D12_MESSAGE_SEVERITY_ERROR, "was released before the GPU ran"), 1);
}

// Shows that a test can take an interface away, as on a system whose runtime lacks it. Both
// queries succeed first, so the later failures can only come from the refusal.
TEST_F(DeviceTest, QueryInterfaceCanBeRefused) {
  ComPtr<ID3D12Device3> device3;
  ComPtr<ID3D12GraphicsCommandList1> list1;
  EXPECT_EQ(device.As(&device3), S_OK);
  EXPECT_EQ(list.As(&list1), S_OK);
  device3.Reset();
  list1.Reset();
  // The refusal names an interface and not an object, yet it takes effect on a device and a list
  // that already exist.
  d3d12_standin::RefuseInterface(__uuidof(ID3D12Device3));
  d3d12_standin::RefuseInterface(__uuidof(ID3D12GraphicsCommandList1));
  EXPECT_EQ(device.As(&device3), E_NOINTERFACE);
  EXPECT_EQ(list.As(&list1), E_NOINTERFACE);
  EXPECT_EQ(device3.Get(), nullptr);
  // Lifting the refusal is enough for the same device to answer again; it need not be created
  // anew.
  d3d12_standin::AllowInterface(__uuidof(ID3D12Device3));
  EXPECT_EQ(device.As(&device3), S_OK);
  // A queue is no fence, so this query fails with no refusal set for ID3D12Fence.
  ComPtr<ID3D12Fence> notAFence;
  EXPECT_EQ(queue.As(&notAFence), E_NOINTERFACE);
}

// Fills the caller's storage and returns a description that points into it. The two vectors and
// the sampler must outlive every use of the result, and the vectors must not be resized meanwhile.
// RootSignatureSizeAndTableRules relies on the sharing: it edits params and ranges and serializes
// the same description again.
D3D12_ROOT_SIGNATURE_DESC SampleRootDesc(std::vector<D3D12_ROOT_PARAMETER>& params,
                                         std::vector<D3D12_DESCRIPTOR_RANGE>& ranges,
                                         D3D12_STATIC_SAMPLER_DESC& sampler) {
  // Sixteen SRVs at t0 to t15 take table slots 0 to 15. The two CBVs at b3 and b4 are appended, so
  // they follow in slots 16 and 17, clear of b0 and b1, which the root parameters below use.
  ranges = {{D3D12_DESCRIPTOR_RANGE_TYPE_SRV, 16, 0, 0, 0},
            {D3D12_DESCRIPTOR_RANGE_TYPE_CBV, 2, 3, 0, D3D12_DESCRIPTOR_RANGE_OFFSET_APPEND}};
  params.resize(4);
  params[0].ParameterType = D3D12_ROOT_PARAMETER_TYPE_DESCRIPTOR_TABLE;
  params[0].DescriptorTable = {2, ranges.data()};
  params[0].ShaderVisibility = D3D12_SHADER_VISIBILITY_PIXEL;
  params[1].ParameterType = D3D12_ROOT_PARAMETER_TYPE_32BIT_CONSTANTS;
  // Register, space, count: ten 32-bit values at b0.
  params[1].Constants = {0, 0, 10};
  params[1].ShaderVisibility = D3D12_SHADER_VISIBILITY_ALL;
  params[2].ParameterType = D3D12_ROOT_PARAMETER_TYPE_SRV;
  // Register 0 of space 1, apart from the table's t0 in space 0.
  params[2].Descriptor = {0, 1};
  params[2].ShaderVisibility = D3D12_SHADER_VISIBILITY_VERTEX;
  params[3].ParameterType = D3D12_ROOT_PARAMETER_TYPE_CBV;
  params[3].Descriptor = {1, 0};
  params[3].ShaderVisibility = D3D12_SHADER_VISIBILITY_ALL;
  // Callers pass the sampler uninitialised, and RootSignatureRoundTrips compares it byte for byte,
  // so each field that is not set below has to be zero.
  sampler = {};
  sampler.Filter = D3D12_FILTER_ANISOTROPIC;
  sampler.AddressU = sampler.AddressV = sampler.AddressW = D3D12_TEXTURE_ADDRESS_MODE_CLAMP;
  sampler.MaxAnisotropy = 16;
  sampler.MaxLOD = D3D12_FLOAT32_MAX;
  sampler.ShaderRegister = 2;
  D3D12_ROOT_SIGNATURE_DESC d = {};
  d.NumParameters = 4;
  d.pParameters = params.data();
  d.NumStaticSamplers = 1;
  d.pStaticSamplers = &sampler;
  d.Flags = D3D12_ROOT_SIGNATURE_FLAG_ALLOW_INPUT_ASSEMBLER_INPUT_LAYOUT;
  return d;
}

// Builds the sample signature for tests that only need some valid one. The description points into
// three locals, which may go when this returns, because the signature is created from the
// serialized blob and not from them.
ComPtr<ID3D12RootSignature> MakeRoot(ID3D12Device* device) {
  std::vector<D3D12_ROOT_PARAMETER> params;
  std::vector<D3D12_DESCRIPTOR_RANGE> ranges;
  D3D12_STATIC_SAMPLER_DESC sampler;
  const auto desc = SampleRootDesc(params, ranges, sampler);
  ComPtr<ID3DBlob> blob;
  EXPECT_EQ(D3D12SerializeRootSignature(&desc, D3D_ROOT_SIGNATURE_VERSION_1, &blob, nullptr), S_OK);
  ComPtr<ID3D12RootSignature> root;
  EXPECT_EQ(device->CreateRootSignature(0, blob->GetBufferPointer(), blob->GetBufferSize(),
                                        IID_PPV_ARGS(&root)),
            S_OK);
  return root;
}

TEST_F(DeviceTest, RootSignatureRoundTrips) {
  std::vector<D3D12_ROOT_PARAMETER> params;
  std::vector<D3D12_DESCRIPTOR_RANGE> ranges;
  D3D12_STATIC_SAMPLER_DESC sampler;
  const auto desc = SampleRootDesc(params, ranges, sampler);
  ComPtr<ID3DBlob> blob;
  ASSERT_EQ(D3D12SerializeRootSignature(&desc, D3D_ROOT_SIGNATURE_VERSION_1, &blob, nullptr), S_OK);
  ComPtr<ID3D12RootSignature> root;
  ASSERT_EQ(device->CreateRootSignature(0, blob->GetBufferPointer(), blob->GetBufferSize(),
                                        IID_PPV_ARGS(&root)),
            S_OK);
  const D3D12_ROOT_SIGNATURE_DESC* got = d3d12_standin::RootSignatureDesc(root.Get());
  // The counts are asserted and not just expected, since the lines below index the arrays and
  // would read past a shorter one.
  ASSERT_EQ(got->NumParameters, 4u);
  EXPECT_EQ(got->Flags, desc.Flags);
  ASSERT_EQ(got->pParameters[0].DescriptorTable.NumDescriptorRanges, 2u);
  // The range struct is five 32-bit fields with no padding, so comparing bytes is sound. It also
  // demands that D3D12_DESCRIPTOR_RANGE_OFFSET_APPEND comes back as given and not resolved to slot
  // 16.
  EXPECT_EQ(std::memcmp(got->pParameters[0].DescriptorTable.pDescriptorRanges, ranges.data(),
                        2 * sizeof(D3D12_DESCRIPTOR_RANGE)),
            0);
  EXPECT_EQ(got->pParameters[0].ShaderVisibility, D3D12_SHADER_VISIBILITY_PIXEL);
  EXPECT_EQ(got->pParameters[1].Constants.Num32BitValues, 10u);
  EXPECT_EQ(got->pParameters[2].ParameterType, D3D12_ROOT_PARAMETER_TYPE_SRV);
  // The SRV was given as {0, 1} and the CBV as {1, 0}, so a reader that swapped register and space
  // would fail on both lines.
  EXPECT_EQ(got->pParameters[2].Descriptor.RegisterSpace, 1u);
  EXPECT_EQ(got->pParameters[3].Descriptor.ShaderRegister, 1u);
  ASSERT_EQ(got->NumStaticSamplers, 1u);
  EXPECT_EQ(std::memcmp(got->pStaticSamplers, &sampler, sizeof(sampler)), 0);
}

// The root arguments' 64-DWORD budget and the rule that samplers have tables of their own.
TEST_F(DeviceTest, RootSignatureSizeAndTableRules) {
  std::vector<D3D12_ROOT_PARAMETER> params;
  std::vector<D3D12_DESCRIPTOR_RANGE> ranges;
  D3D12_STATIC_SAMPLER_DESC sampler;
  // The description points at params and ranges, so each edit below is seen by the next serialize
  // call without building it again.
  auto desc = SampleRootDesc(params, ranges, sampler);  // 1 + 10 + 2 + 2 DWORDs
  ComPtr<ID3DBlob> blob, error;
  params[1].Constants.Num32BitValues = 59;  // 64 in all
  EXPECT_EQ(D3D12SerializeRootSignature(&desc, D3D_ROOT_SIGNATURE_VERSION_1, &blob, &error), S_OK);
  // One more constant makes 1 + 60 + 2 + 2 = 65 DWORDs, the smallest size over the limit.
  params[1].Constants.Num32BitValues = 60;
  EXPECT_EQ(D3D12SerializeRootSignature(&desc, D3D_ROOT_SIGNATURE_VERSION_1, &blob, &error),
            E_INVALIDARG);
  ASSERT_NE(error.Get(), nullptr);
  EXPECT_NE(std::strstr(static_cast<const char*>(error->GetBufferPointer()), "64 DWORDs"), nullptr);
  // Back to 15 DWORDs, so the next refusal can only be due to the table.
  params[1].Constants.Num32BitValues = 10;
  // The first range still holds SRVs, so this one table now mixes views and samplers.
  ranges[1].RangeType = D3D12_DESCRIPTOR_RANGE_TYPE_SAMPLER;
  EXPECT_EQ(D3D12SerializeRootSignature(&desc, D3D_ROOT_SIGNATURE_VERSION_1, &blob, &error),
            E_INVALIDARG);
  ranges[0].RangeType = D3D12_DESCRIPTOR_RANGE_TYPE_SAMPLER;  // a table of samplers only
  EXPECT_EQ(D3D12SerializeRootSignature(&desc, D3D_ROOT_SIGNATURE_VERSION_1, &blob, &error), S_OK);
}

// Each blob here differs from a good one in a single way, so each refusal tests one check of the
// parser: length, leading bytes, leftover bytes and the empty case.
TEST_F(DeviceTest, DamagedRootSignatureBlobsAreRefused) {
  std::vector<D3D12_ROOT_PARAMETER> params;
  std::vector<D3D12_DESCRIPTOR_RANGE> ranges;
  D3D12_STATIC_SAMPLER_DESC sampler;
  const auto desc = SampleRootDesc(params, ranges, sampler);
  ComPtr<ID3DBlob> blob;
  ASSERT_EQ(D3D12SerializeRootSignature(&desc, D3D_ROOT_SIGNATURE_VERSION_1, &blob, nullptr), S_OK);
  const auto* bytes = static_cast<const uint8_t*>(blob->GetBufferPointer());
  std::vector<uint8_t> good(bytes, bytes + blob->GetBufferSize());
  // In order: one byte short, two whole copies that are damaged below, and an empty blob.
  std::vector<std::vector<uint8_t>> bad = {
      std::vector<uint8_t>(good.begin(), good.end() - 1), good, good, {}};
  bad[1][0] ^= 0xFF;    // magic
  bad[2].push_back(0);  // trailing byte
  for (const auto& b : bad) {
    ComPtr<ID3D12RootSignature> root;
    // For the empty vector data() may be null, so this can also cover a null pointer with a size
    // of 0.
    EXPECT_EQ(device->CreateRootSignature(0, b.data(), b.size(), IID_PPV_ARGS(&root)),
              E_INVALIDARG);
  }
  ComPtr<ID3DBlob> error;
  // Here the writer is tested and not the reader: the description is good but version 1.1 is
  // refused. The text is compared whole, so changing its wording breaks this test.
  EXPECT_EQ(D3D12SerializeRootSignature(&desc, D3D_ROOT_SIGNATURE_VERSION_1_1, &blob, &error),
            E_INVALIDARG);
  ASSERT_NE(error.Get(), nullptr);
  EXPECT_STREQ(static_cast<const char*>(error->GetBufferPointer()), "unsupported version");
}

// Builds a small valid pipeline description that borrows all it points to: the root signature, the
// shader bytes and the input elements must live until the create call returns.
D3D12_GRAPHICS_PIPELINE_STATE_DESC PipelineDesc(ID3D12RootSignature* root,
                                                const std::vector<uint8_t>& vs,
                                                const D3D12_INPUT_ELEMENT_DESC* elements) {
  D3D12_GRAPHICS_PIPELINE_STATE_DESC d = {};
  d.pRootSignature = root;
  d.VS = {vs.data(), vs.size()};
  // The pixel shader is the first four bytes of the vertex shader's buffer, so vs needs at least
  // four. The bytes are no real shader code. With six bytes in vs, the lengths 6 and 4 tell the
  // two stages apart.
  d.PS = {vs.data(), 4};
  // Only one element is passed, whatever the length of the caller's array.
  d.InputLayout = {elements, 1};
  d.PrimitiveTopologyType = D3D12_PRIMITIVE_TOPOLOGY_TYPE_TRIANGLE;
  d.NumRenderTargets = 1;
  d.RTVFormats[0] = DXGI_FORMAT_R8G8B8A8_UNORM;
  d.SampleDesc = {1, 0};
  // Enables all samples; the zeroed default would mask every one of them out.
  d.SampleMask = UINT_MAX;
  return d;
}

TEST_F(DeviceTest, PipelineKeepsADeepCopy) {
  auto root = MakeRoot(device.Get());
  ComPtr<ID3D12PipelineState> pso;
  {
    // The shader bytes and the name belong to this block and are freed at its end, before the
    // pipeline is inspected.
    auto vs = std::make_unique<std::vector<uint8_t>>(std::vector<uint8_t>{1, 2, 3, 4, 5, 6});
    std::string name = "POSITION";
    D3D12_INPUT_ELEMENT_DESC element = {name.c_str(),
                                        0,
                                        DXGI_FORMAT_R32G32B32_FLOAT,
                                        0,
                                        0,
                                        D3D12_INPUT_CLASSIFICATION_PER_VERTEX_DATA,
                                        0};
    const auto desc = PipelineDesc(root.Get(), *vs, &element);
    ASSERT_EQ(device->CreateGraphicsPipelineState(&desc, IID_PPV_ARGS(&pso)), S_OK);
    // Freed memory often still holds its old bytes, so a pipeline that had kept the pointers could
    // pass by luck. Overwriting first makes a shallow copy show 0xEE here. The new name is as long
    // as POSITION, eight characters, so it fits the string's existing storage.
    std::fill(vs->begin(), vs->end(), 0xEE);
    name = "garbage!";
  }
  const D3D12_GRAPHICS_PIPELINE_STATE_DESC* kept = d3d12_standin::PipelineDesc(pso.Get());
  ASSERT_EQ(kept->VS.BytecodeLength, 6u);
  // The sixth and last byte, so a copy that stopped short would be noticed.
  EXPECT_EQ(static_cast<const uint8_t*>(kept->VS.pShaderBytecode)[5], 6);
  EXPECT_EQ(kept->PS.BytecodeLength, 4u);
  EXPECT_STREQ(kept->InputLayout.pInputElementDescs[0].SemanticName, "POSITION");
  // The root signature is the exception to the deep copy: the pipeline refers to the same object.
  EXPECT_EQ(kept->pRootSignature, root.Get());
}

// Two threads create 200 pipelines each from one device and one shared description, which neither
// of them changes.
TEST_F(DeviceTest, PipelinesCanBeCreatedFromTwoThreads) {
  auto root = MakeRoot(device.Get());
  const std::vector<uint8_t> vs(64, 3);
  D3D12_INPUT_ELEMENT_DESC element = {
      "TEXCOORD", 0, DXGI_FORMAT_R32G32_FLOAT, 0, 0, D3D12_INPUT_CLASSIFICATION_PER_VERTEX_DATA, 0};
  const auto desc = PipelineDesc(root.Get(), vs, &element);
  std::atomic<int> failures{0};
  auto make = [&] {
    for (int i = 0; i < 200; ++i) {
      // Released at the end of each pass, so the threads take and return references on the shared
      // root signature at the same time.
      ComPtr<ID3D12PipelineState> pso;
      if (FAILED(device->CreateGraphicsPipelineState(&desc, IID_PPV_ARGS(&pso))))
        ++failures;
    }
  };
  std::thread a(make), b(make);
  a.join();
  b.join();
  EXPECT_EQ(failures.load(), 0);
  ID3D12RootSignature* raw = root.Get();
  // The joins come first, so no pipeline is left and root holds the only reference: AddRef makes
  // 2, Release must return 1. A lost or surplus count from the threads would show here.
  raw->AddRef();
  EXPECT_EQ(raw->Release(), 1u);  // every pipeline gave its reference back
}

// Writes descriptors through CPU handles and reads them back through GPU handles, which must reach
// the same slot at the same offset from their heap's start. Handles that hit no slot must be
// refused.
TEST_F(DeviceTest, DescriptorSlotsRememberWhatTheyDescribe) {
  const UINT inc[4] = {
      device->GetDescriptorHandleIncrementSize(D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV),
      device->GetDescriptorHandleIncrementSize(D3D12_DESCRIPTOR_HEAP_TYPE_SAMPLER),
      device->GetDescriptorHandleIncrementSize(D3D12_DESCRIPTOR_HEAP_TYPE_RTV),
      device->GetDescriptorHandleIncrementSize(D3D12_DESCRIPTOR_HEAP_TYPE_DSV)};
  // All six pairs must differ, so code that steps through a heap with another type's increment
  // lands off its slots and is caught.
  for (int i = 0; i < 4; ++i)
    for (int j = i + 1; j < 4; ++j)
      EXPECT_NE(inc[i], inc[j]);

  D3D12_DESCRIPTOR_HEAP_DESC vd = {D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV, 64,
                                   D3D12_DESCRIPTOR_HEAP_FLAG_SHADER_VISIBLE, 0};
  ComPtr<ID3D12DescriptorHeap> views, cpuSamplers, samplers, rtvs;
  ASSERT_EQ(device->CreateDescriptorHeap(&vd, IID_PPV_ARGS(&views)), S_OK);
  auto tex = Texture(TextureDesc(DXGI_FORMAT_BC1_UNORM, 64, 64));
  D3D12_SHADER_RESOURCE_VIEW_DESC srv = {};
  srv.Format = DXGI_FORMAT_BC1_UNORM;
  srv.ViewDimension = D3D12_SRV_DIMENSION_TEXTURE2D;
  srv.Shader4ComponentMapping = D3D12_DEFAULT_SHADER_4_COMPONENT_MAPPING;
  srv.Texture2D.MipLevels = 1;
  // Slot 3 and not 0, so that the increment takes part in the address.
  device->CreateShaderResourceView(tex.Get(), &srv,
                                   {views->GetCPUDescriptorHandleForHeapStart().ptr + 3 * inc[0]});
  d3d12_standin::Descriptor d;
  ASSERT_TRUE(d3d12_standin::DescribeDescriptor(
      D3D12_GPU_DESCRIPTOR_HANDLE{views->GetGPUDescriptorHandleForHeapStart().ptr + 3 * inc[0]},
      &d));
  EXPECT_EQ(d.kind, d3d12_standin::Descriptor::kSrv);
  EXPECT_EQ(d.resource, tex.Get());
  EXPECT_EQ(d.srv.Format, DXGI_FORMAT_BC1_UNORM);
  // One byte into slot 3: a handle counts only at the exact start of a slot.
  EXPECT_FALSE(d3d12_standin::DescribeDescriptor(
      D3D12_GPU_DESCRIPTOR_HANDLE{views->GetGPUDescriptorHandleForHeapStart().ptr + 3 * inc[0] + 1},
      &d));
  // The heap has 64 slots, numbered 0 to 63, so this handle is the first one past the end.
  EXPECT_FALSE(d3d12_standin::DescribeDescriptor(
      D3D12_GPU_DESCRIPTOR_HANDLE{views->GetGPUDescriptorHandleForHeapStart().ptr + 64 * inc[0]},
      &d));

  D3D12_DESCRIPTOR_HEAP_DESC cs = {D3D12_DESCRIPTOR_HEAP_TYPE_SAMPLER, 8,
                                   D3D12_DESCRIPTOR_HEAP_FLAG_NONE, 0};
  ASSERT_EQ(device->CreateDescriptorHeap(&cs, IID_PPV_ARGS(&cpuSamplers)), S_OK);
  EXPECT_EQ(cpuSamplers->GetGPUDescriptorHandleForHeapStart().ptr, 0u);
  cs.Flags = D3D12_DESCRIPTOR_HEAP_FLAG_SHADER_VISIBLE;
  ASSERT_EQ(device->CreateDescriptorHeap(&cs, IID_PPV_ARGS(&samplers)), S_OK);
  D3D12_SAMPLER_DESC sd = {};
  sd.Filter = D3D12_FILTER_ANISOTROPIC;
  sd.MaxAnisotropy = 16;
  // Written to slot 1 of the CPU-only heap and copied to slot 5 of the visible one. The differing
  // slots show that source and destination are each honoured.
  device->CreateSampler(&sd, {cpuSamplers->GetCPUDescriptorHandleForHeapStart().ptr + inc[1]});
  device->CopyDescriptorsSimple(1,
                                {samplers->GetCPUDescriptorHandleForHeapStart().ptr + 5 * inc[1]},
                                {cpuSamplers->GetCPUDescriptorHandleForHeapStart().ptr + inc[1]},
                                D3D12_DESCRIPTOR_HEAP_TYPE_SAMPLER);
  ASSERT_TRUE(d3d12_standin::DescribeDescriptor(
      D3D12_GPU_DESCRIPTOR_HANDLE{samplers->GetGPUDescriptorHandleForHeapStart().ptr + 5 * inc[1]},
      &d));
  EXPECT_EQ(d.kind, d3d12_standin::Descriptor::kSampler);
  EXPECT_EQ(d.sampler.MaxAnisotropy, 16u);

  D3D12_DESCRIPTOR_HEAP_DESC rd = {D3D12_DESCRIPTOR_HEAP_TYPE_RTV, 4,
                                   D3D12_DESCRIPTOR_HEAP_FLAG_SHADER_VISIBLE, 0};
  // Only view and sampler heaps may be shader-visible, so an RTV heap with that flag is refused at
  // creation.
  EXPECT_EQ(device->CreateDescriptorHeap(&rd, IID_PPV_ARGS(&rtvs)), E_INVALIDARG);
}

// Views carry the always-set bit of the component mapping, so a zeroed description is refused
// rather than read as "every component is red".
TEST_F(DebugDeviceTest, ShaderResourceViewsNeedAValidComponentMapping) {
  D3D12_DESCRIPTOR_HEAP_DESC hd = {D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV, 4,
                                   D3D12_DESCRIPTOR_HEAP_FLAG_NONE, 0};
  ComPtr<ID3D12DescriptorHeap> heap;
  ASSERT_EQ(device->CreateDescriptorHeap(&hd, IID_PPV_ARGS(&heap)), S_OK);
  const UINT inc = device->GetDescriptorHandleIncrementSize(hd.Type);
  const SIZE_T base = heap->GetCPUDescriptorHandleForHeapStart().ptr;
  D3D12_SHADER_RESOURCE_VIEW_DESC v = {};
  v.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
  v.ViewDimension = D3D12_SRV_DIMENSION_TEXTURE2D;
  v.Texture2D.MipLevels = 1;
  // Default; no always-set bit; selector 6 (none); a bit above the mapping; the constant 1.
  const UINT mappings[] = {0x1688, 0x0688, 0x1000 | 0x6, 0x3688, 0x1000 | (5 << 9)};
  // Each component has a 3-bit selector: 0x1688 is 0, 1, 2 and 3 shifted by 0, 3, 6 and 9 bits,
  // which gives 0x688, plus the always-set bit 0x1000. Selectors 0 to 5 are valid, so 6 is
  // refused, while 5 << 9 gives the fourth component the constant 1.
  const bool written[] = {true, false, false, false, true};
  for (UINT i = 0; i < 5; ++i) {
    v.Shader4ComponentMapping = mappings[i];
    // The resource is null, which D3D12 allows when a description is given, so the mapping is the
    // only thing that varies. With five mappings and four slots, the last one overwrites slot 0.
    device->CreateShaderResourceView(nullptr, &v, {base + (i % 4) * inc});
  }
  for (UINT i = 0; i < 3; ++i) {
    d3d12_standin::Descriptor d;
    // A refused view leaves a slot that can still be described, so the lookup succeeds and only
    // the kind tells whether the view was written.
    ASSERT_TRUE(d3d12_standin::DescribeDescriptor(D3D12_CPU_DESCRIPTOR_HANDLE{base + i * inc}, &d));
    EXPECT_EQ(d.kind == d3d12_standin::Descriptor::kSrv, written[i]) << i;
  }
  d3d12_standin::Descriptor last;
  ASSERT_TRUE(d3d12_standin::DescribeDescriptor(D3D12_CPU_DESCRIPTOR_HANDLE{base}, &last));
  EXPECT_EQ(last.srv.Shader4ComponentMapping, mappings[4]);  // slot 0 again, now with a 1
  // One message for each false in written, the view meant for slot 3 included.
  EXPECT_EQ(CountMessages(D3D12_MESSAGE_SEVERITY_ERROR, "invalid Shader4ComponentMapping"), 3);
}

// A copy returns no result, so a refused one shows only in the debug layer's message and in the
// untouched destination.
TEST_F(DebugDeviceTest, DescriptorsAreCopiedOnlyFromCpuHeaps) {
  const UINT inc = device->GetDescriptorHandleIncrementSize(D3D12_DESCRIPTOR_HEAP_TYPE_SAMPLER);
  D3D12_DESCRIPTOR_HEAP_DESC hd = {D3D12_DESCRIPTOR_HEAP_TYPE_SAMPLER, 4,
                                   D3D12_DESCRIPTOR_HEAP_FLAG_SHADER_VISIBLE, 0};
  ComPtr<ID3D12DescriptorHeap> visible, cpu;
  ASSERT_EQ(device->CreateDescriptorHeap(&hd, IID_PPV_ARGS(&visible)), S_OK);
  hd.Flags = D3D12_DESCRIPTOR_HEAP_FLAG_NONE;
  ASSERT_EQ(device->CreateDescriptorHeap(&hd, IID_PPV_ARGS(&cpu)), S_OK);
  D3D12_SAMPLER_DESC sd = {};
  sd.MaxAnisotropy = 8;
  // Creating a descriptor straight into a visible heap is allowed; only using that heap as the
  // source of a copy is not.
  device->CreateSampler(&sd, visible->GetCPUDescriptorHandleForHeapStart());
  device->CopyDescriptorsSimple(1, cpu->GetCPUDescriptorHandleForHeapStart(),
                                visible->GetCPUDescriptorHandleForHeapStart(),
                                D3D12_DESCRIPTOR_HEAP_TYPE_SAMPLER);
  EXPECT_EQ(CountMessages(D3D12_MESSAGE_SEVERITY_ERROR, "is in a shader-visible heap"), 1);
  d3d12_standin::Descriptor d;
  ASSERT_TRUE(d3d12_standin::DescribeDescriptor(cpu->GetCPUDescriptorHandleForHeapStart(), &d));
  EXPECT_NE(d.kind, d3d12_standin::Descriptor::kSampler);  // nothing was copied
  // From a CPU heap into a visible one is the normal way.
  device->CreateSampler(&sd, {cpu->GetCPUDescriptorHandleForHeapStart().ptr + inc});
  device->CopyDescriptorsSimple(1, {visible->GetCPUDescriptorHandleForHeapStart().ptr + inc},
                                {cpu->GetCPUDescriptorHandleForHeapStart().ptr + inc},
                                D3D12_DESCRIPTOR_HEAP_TYPE_SAMPLER);
  // The count covers the whole test, and the earlier message contains this text too. Still 1 means
  // the second copy, from slot 1 to slot 1, added none.
  EXPECT_EQ(CountMessages(D3D12_MESSAGE_SEVERITY_ERROR, "shader-visible"), 1);
}

// Every method that fault injection knows, called the way the renderer calls it. Each returns
// the HRESULT it observed.
class FaultTest : public DeviceTest {
 public:
  // Makes everything the entries of Calls() share before any fault is set, so that an injected
  // failure strikes the call under test and not its preparation.
  void SetUp() override {
    DeviceTest::SetUp();
    InstallTestEvents();
    ASSERT_EQ(CreateDXGIFactory2(0, IID_PPV_ARGS(&factory)), S_OK);
    root = MakeRoot(device.Get());
    D3D12_HEAP_DESC hd = {};
    hd.SizeInBytes = 1 << 20;
    hd.Properties = HeapProps(D3D12_HEAP_TYPE_DEFAULT);
    ASSERT_EQ(device->CreateHeap(&hd, IID_PPV_ARGS(&heap)), S_OK);
    upload = Buffer(D3D12_HEAP_TYPE_UPLOAD, 256);
    down = Buffer(D3D12_HEAP_TYPE_READBACK, 256);
    // This chain belongs to window 1. The CreateSwapChainForHwnd entry in Calls() uses window 2,
    // as a window takes only one flip-model swap chain at a time.
    ASSERT_EQ(factory->CreateSwapChainForHwnd(queue.Get(), 1, &chainDesc, nullptr, nullptr, &chain),
              S_OK);
  }

  // Maps each method's name, spelled as fault injection spells it, to a call of that method. The
  // test runs each entry twice, with the fault and without, so an entry must leave the shared
  // objects fit for another call. Most entries ignore the argument; it is there for methods that
  // return nothing. The lambdas capture this, so the map must not outlive the fixture.
  std::map<std::string, std::function<HRESULT(HRESULT injected)>> Calls() {
    std::map<std::string, std::function<HRESULT(HRESULT)>> c;
    c["D3D12CreateDevice"] = [](HRESULT) {
      ComPtr<ID3D12Device> d;
      return D3D12CreateDevice(nullptr, D3D_FEATURE_LEVEL_11_0, IID_PPV_ARGS(&d));
    };
    c["D3D12GetDebugInterface"] = [](HRESULT) {
      ComPtr<ID3D12Debug> d;
      return D3D12GetDebugInterface(IID_PPV_ARGS(&d));
    };
    c["D3D12SerializeRootSignature"] = [](HRESULT) {
      // A zeroed description is a valid, empty root signature.
      D3D12_ROOT_SIGNATURE_DESC d = {};
      ComPtr<ID3DBlob> b;
      return D3D12SerializeRootSignature(&d, D3D_ROOT_SIGNATURE_VERSION_1, &b, nullptr);
    };
    c["CreateDXGIFactory2"] = [](HRESULT) {
      ComPtr<IDXGIFactory6> f;
      return CreateDXGIFactory2(0, IID_PPV_ARGS(&f));
    };
    c["CreateDXGIFactory1"] = [](HRESULT) {
      ComPtr<IDXGIFactory1> f;
      return CreateDXGIFactory1(IID_PPV_ARGS(&f));
    };
    c["ID3D12Device::CreateCommandQueue"] = [this](HRESULT) {
      D3D12_COMMAND_QUEUE_DESC d = {};
      ComPtr<ID3D12CommandQueue> q;
      return device->CreateCommandQueue(&d, IID_PPV_ARGS(&q));
    };
    c["ID3D12Device::CreateCommandAllocator"] = [this](HRESULT) {
      ComPtr<ID3D12CommandAllocator> a;
      return device->CreateCommandAllocator(D3D12_COMMAND_LIST_TYPE_DIRECT, IID_PPV_ARGS(&a));
    };
    c["ID3D12Device::CreateCommandList"] = [this](HRESULT) {
      ComPtr<ID3D12GraphicsCommandList> l;
      return device->CreateCommandList(0, D3D12_COMMAND_LIST_TYPE_DIRECT, allocator.Get(), nullptr,
                                       IID_PPV_ARGS(&l));
    };
    c["ID3D12Device::CreateCommittedResource"] = [this](HRESULT) {
      const auto props = HeapProps(D3D12_HEAP_TYPE_UPLOAD);
      const auto desc = BufferDesc(256);
      ComPtr<ID3D12Resource> r;
      return device->CreateCommittedResource(&props, D3D12_HEAP_FLAG_NONE, &desc,
                                             D3D12_RESOURCE_STATE_GENERIC_READ, nullptr,
                                             IID_PPV_ARGS(&r));
    };
    c["ID3D12Device::CreateHeap"] = [this](HRESULT) {
      D3D12_HEAP_DESC hd = {};
      hd.SizeInBytes = 65536;
      hd.Properties = HeapProps(D3D12_HEAP_TYPE_DEFAULT);
      ComPtr<ID3D12Heap> h;
      return device->CreateHeap(&hd, IID_PPV_ARGS(&h));
    };
    c["ID3D12Device::CreatePlacedResource"] = [this](HRESULT) {
      const auto desc = BufferDesc(4096);
      ComPtr<ID3D12Resource> r;
      return device->CreatePlacedResource(heap.Get(), 0, &desc, D3D12_RESOURCE_STATE_COMMON,
                                          nullptr, IID_PPV_ARGS(&r));
    };
    c["ID3D12Device::CreateDescriptorHeap"] = [this](HRESULT) {
      D3D12_DESCRIPTOR_HEAP_DESC d = {D3D12_DESCRIPTOR_HEAP_TYPE_RTV, 4,
                                      D3D12_DESCRIPTOR_HEAP_FLAG_NONE, 0};
      ComPtr<ID3D12DescriptorHeap> h;
      return device->CreateDescriptorHeap(&d, IID_PPV_ARGS(&h));
    };
    c["ID3D12Device::CreateQueryHeap"] = [this](HRESULT) {
      D3D12_QUERY_HEAP_DESC d = {D3D12_QUERY_HEAP_TYPE_OCCLUSION, 16, 0};
      ComPtr<ID3D12QueryHeap> h;
      return device->CreateQueryHeap(&d, IID_PPV_ARGS(&h));
    };
    c["ID3D12Device::CreateFence"] = [this](HRESULT) {
      ComPtr<ID3D12Fence> f;
      return device->CreateFence(0, D3D12_FENCE_FLAG_NONE, IID_PPV_ARGS(&f));
    };
    c["ID3D12Device::CreateRootSignature"] = [this](HRESULT) {
      D3D12_ROOT_SIGNATURE_DESC d = {};
      ComPtr<ID3DBlob> b;
      // Serialized outside the call under test, because the fault is set on CreateRootSignature
      // alone.
      D3D12SerializeRootSignature(&d, D3D_ROOT_SIGNATURE_VERSION_1, &b, nullptr);
      ComPtr<ID3D12RootSignature> r;
      return device->CreateRootSignature(0, b->GetBufferPointer(), b->GetBufferSize(),
                                         IID_PPV_ARGS(&r));
    };
    c["ID3D12Device::CreateGraphicsPipelineState"] = [this](HRESULT) {
      const std::vector<uint8_t> vs(16, 1);
      D3D12_INPUT_ELEMENT_DESC e = {"POSITION", 0, DXGI_FORMAT_R32G32_FLOAT,
                                    0,          0, D3D12_INPUT_CLASSIFICATION_PER_VERTEX_DATA,
                                    0};
      const auto desc = PipelineDesc(root.Get(), vs, &e);
      ComPtr<ID3D12PipelineState> p;
      return device->CreateGraphicsPipelineState(&desc, IID_PPV_ARGS(&p));
    };
    c["ID3D12Device3::OpenExistingHeapFromFileMapping"] = [this](HRESULT) {
      ComPtr<ID3D12Device3> d3;
      device.As(&d3);
      ComPtr<ID3D12Heap> h;
      // The handle is made up. That is enough, because the test only asks that the second call
      // returns something other than the injected result, be it success or another error.
      return d3->OpenExistingHeapFromFileMapping(reinterpret_cast<HANDLE>(0x99), IID_PPV_ARGS(&h));
    };
    c["ID3D12Resource::Map"] = [this](HRESULT) {
      void* p = nullptr;
      return upload->Map(0, nullptr, &p);
    };
    c["ID3D12Fence::SetEventOnCompletion"] = [this](HRESULT) {
      // The fence starts at 0, so this value is already reached and no GPU work is needed.
      return fence->SetEventOnCompletion(0, event.handle());
    };
    c["ID3D12Fence::Signal"] = [this](HRESULT) { return fence->Signal(5); };
    c["ID3D12CommandQueue::Signal"] = [this](HRESULT) { return queue->Signal(fence.Get(), 6); };
    // Also already reached, so the queue is not held up for the entries that run after this one.
    c["ID3D12CommandQueue::Wait"] = [this](HRESULT) { return queue->Wait(fence.Get(), 0); };
    c["ID3D12CommandQueue::GetTimestampFrequency"] = [this](HRESULT) {
      UINT64 f;
      return queue->GetTimestampFrequency(&f);
    };
    // No result of its own: the observed result is whether the list ran.
    c["ID3D12CommandQueue::ExecuteCommandLists"] = [this](HRESULT injected) {
      // The source gets a known byte and the destination is cleared, so a 0x5A left by an earlier
      // run cannot pass for this one's copy.
      Mapped(upload.Get())[0] = 0x5A;
      Mapped(down.Get())[0] = 0;
      list->CopyBufferRegion(down.Get(), 0, upload.Get(), 0, 1);
      list->Close();
      ID3D12CommandList* lists[] = {list.Get()};
      queue->ExecuteCommandLists(1, lists);
      // The copy runs on the queue's own time, so the byte may be read and the list reset only
      // after the queue is idle.
      EXPECT_TRUE(d3d12_standin::WaitForQueueIdle(queue.Get(), kGpuTimeoutMs));
      list->Reset(allocator.Get(), nullptr);
      // The byte arrived: the list ran, so report S_OK. It is still 0: the call was dropped, so
      // report the injected result as if the method had returned it.
      return Mapped(down.Get())[0] == 0x5A ? S_OK : injected;
    };
    c["ID3D12CommandAllocator::Reset"] = [this](HRESULT) { return allocator->Reset(); };
    c["ID3D12GraphicsCommandList::Close"] = [this](HRESULT) {
      const HRESULT hr = list->Close();
      // Reopens the list so that later entries find it recording. After a failed Close it is left
      // as it is.
      if (SUCCEEDED(hr))
        list->Reset(allocator.Get(), nullptr);
      return hr;
    };
    c["ID3D12GraphicsCommandList::Reset"] = [this](HRESULT) {
      // Reset needs a closed list. After an injected failure the list is still closed when this
      // entry runs again, so the result of Close is ignored.
      list->Close();
      return list->Reset(allocator.Get(), nullptr);
    };
    c["IDXGIFactory6::EnumAdapterByGpuPreference"] = [this](HRESULT) {
      ComPtr<IDXGIAdapter1> a;
      return factory->EnumAdapterByGpuPreference(0, DXGI_GPU_PREFERENCE_HIGH_PERFORMANCE,
                                                 IID_PPV_ARGS(&a));
    };
    c["IDXGIFactory5::CheckFeatureSupport"] = [this](HRESULT) {
      BOOL tearing = FALSE;
      return factory->CheckFeatureSupport(DXGI_FEATURE_PRESENT_ALLOW_TEARING, &tearing,
                                          sizeof(tearing));
    };
    c["IDXGIFactory::MakeWindowAssociation"] = [this](HRESULT) {
      return factory->MakeWindowAssociation(1, DXGI_MWA_NO_WINDOW_CHANGES | DXGI_MWA_NO_ALT_ENTER);
    };
    c["IDXGIFactory2::CreateSwapChainForHwnd"] = [this](HRESULT) {
      ComPtr<IDXGISwapChain1> c1;
      return factory->CreateSwapChainForHwnd(queue.Get(), 2, &chainDesc, nullptr, nullptr, &c1);
    };
    c["IDXGIAdapter1::GetDesc1"] = [this](HRESULT) {
      ComPtr<IDXGIAdapter1> a;
      // Fetched before the call under test; the fault is set on GetDesc1, not on the enumeration.
      factory->EnumAdapterByGpuPreference(0, DXGI_GPU_PREFERENCE_HIGH_PERFORMANCE,
                                          IID_PPV_ARGS(&a));
      DXGI_ADAPTER_DESC1 d;
      return a->GetDesc1(&d);
    };
    c["IDXGISwapChain::Present"] = [this](HRESULT) { return chain->Present(1, 0); };
    c["IDXGISwapChain::GetBuffer"] = [this](HRESULT) {
      // Gives the buffer back on return. ResizeBuffers fails while references to back buffers are
      // still held, so keeping it would break the entry below.
      ComPtr<ID3D12Resource> b;
      return chain->GetBuffer(0, IID_PPV_ARGS(&b));
    };
    c["IDXGISwapChain::ResizeBuffers"] = [this](HRESULT) {
      return chain->ResizeBuffers(3, 320, 200, DXGI_FORMAT_R8G8B8A8_UNORM, 0);
    };
    return c;
  }

  // 64 by 32 pixels with three buffers. The flip model asks for at least two buffers and a single
  // sample per pixel.
  DXGI_SWAP_CHAIN_DESC1 chainDesc = {64,
                                     32,
                                     DXGI_FORMAT_R8G8B8A8_UNORM,
                                     FALSE,
                                     {1, 0},
                                     DXGI_USAGE_RENDER_TARGET_OUTPUT,
                                     3,
                                     DXGI_SCALING_STRETCH,
                                     DXGI_SWAP_EFFECT_FLIP_DISCARD,
                                     DXGI_ALPHA_MODE_UNSPECIFIED,
                                     0};
  ComPtr<IDXGIFactory6> factory;
  ComPtr<IDXGISwapChain1> chain;
  ComPtr<ID3D12RootSignature> root;
  ComPtr<ID3D12Heap> heap;
  ComPtr<ID3D12Resource> upload, down;
  // A member and not a local of the lambda, so its address stays good if the signal comes after
  // the call has returned.
  TestEvent event;
};

TEST_F(FaultTest, EveryFaultableMethodFailsOnceWithTheGivenResult) {
  auto calls = Calls();
  // A failure code made up for the test, so that a real error is not mistaken for the injected
  // one.
  const HRESULT injected = static_cast<HRESULT>(0x887A0BADu);
  for (const std::string& method : d3d12_standin::FaultableMethods()) {
    SCOPED_TRACE(method);
    auto it = calls.find(method);
    ASSERT_NE(it, calls.end()) << "no call for " << method;
    d3d12_standin::FailNextCall(method, injected);
    EXPECT_EQ(it->second(injected), injected);
    // The fault is used up by the call above. This one need not succeed, it only must not return
    // the injected result.
    EXPECT_NE(it->second(injected), injected);  // only the next call
  }
}

TEST_F(FaultTest, PredicateFaultsHoldWhileThePredicateDoes) {
  int calls = 0;
  // The counter goes 1, 2, 3, 4, so the predicate is false, true, false, true and every second
  // call fails. The results below also prove that it is asked exactly once per call, since asking
  // twice would shift the pattern.
  d3d12_standin::FailWhen("ID3D12Device::CreateFence", E_OUTOFMEMORY,
                          [&] { return ++calls % 2 == 0; });
  std::vector<HRESULT> results;
  for (int i = 0; i < 4; ++i) {
    ComPtr<ID3D12Fence> f;
    results.push_back(device->CreateFence(0, D3D12_FENCE_FLAG_NONE, IID_PPV_ARGS(&f)));
  }
  EXPECT_EQ(results, (std::vector<HRESULT>{S_OK, E_OUTOFMEMORY, S_OK, E_OUTOFMEMORY}));
  // The predicate refers to the local counter, so the fault has to go before this test returns.
  // The creation below, a fifth call, then succeeds without asking it.
  d3d12_standin::ClearFaults();
  ComPtr<ID3D12Fence> f;
  EXPECT_EQ(device->CreateFence(0, D3D12_FENCE_FLAG_NONE, IID_PPV_ARGS(&f)), S_OK);
}

}  // namespace
}  // namespace d3d12_test
