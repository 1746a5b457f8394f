// Resource, heap, placement and pipeline creation as Windows checks them, and what the device
// answers about its formats.
#include "rules.h"

namespace d3d12_test {
namespace {

// Builds descriptors that keep or break a Direct3D 12 creation rule, hands them to a device and
// compares the outcome with a table. Small helpers start from a valid buffer, texture or pipeline,
// and a case alters the field it is about, so a refusal can be traced to that field. The helpers
// return true for S_OK, and refused cases also name the debug message they expect. The second half
// asks the device which formats and feature levels it supports and ties those answers back to
// creation.
constexpr auto kRt = D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET;
constexpr auto kDs = D3D12_RESOURCE_FLAG_ALLOW_DEPTH_STENCIL;

// Takes the descriptor and heap properties by value, so a case can pass temporaries and the
// changes made here stay local. The created resource is dropped on return; the result of the call
// is what counts.
bool Creates(RuleTest& t, D3D12_RESOURCE_DESC d, D3D12_HEAP_PROPERTIES props = {},
             D3D12_HEAP_FLAGS flags = D3D12_HEAP_FLAG_NONE) {
  // The default argument leaves Type at 0, which is not a heap type, so it becomes the default
  // heap. A case that sets a type, custom included, keeps it.
  if (props.Type == 0)
    props.Type = D3D12_HEAP_TYPE_DEFAULT;
  // An upload heap requires GENERIC_READ as the initial state. Starting such a resource in COMMON
  // would break a second rule and blur which one caused the refusal.
  const D3D12_RESOURCE_STATES state = props.Type == D3D12_HEAP_TYPE_UPLOAD
                                          ? D3D12_RESOURCE_STATE_GENERIC_READ
                                          : D3D12_RESOURCE_STATE_COMMON;
  ComPtr<ID3D12Resource> r;
  return t.device->CreateCommittedResource(&props, flags, &d, state, nullptr, IID_PPV_ARGS(&r)) ==
         S_OK;
}

// The parameter is a plain function pointer, so the lambdas given to it must capture nothing. A
// generic lambda taking auto& still converts, with its parameter deduced as the resource
// descriptor.
D3D12_RESOURCE_DESC Buf(void (*change)(D3D12_RESOURCE_DESC&) = nullptr) {
  D3D12_RESOURCE_DESC d = BufferDesc(65536);
  if (change)
    change(d);
  return d;
}

// Samples and flags come before mips here because more cases vary them, while TextureDesc takes
// mips first. Swapping the two orders would still compile, since integers convert silently.
D3D12_RESOURCE_DESC Tex(DXGI_FORMAT f, uint32_t w, uint32_t h, uint32_t samples = 1,
                        D3D12_RESOURCE_FLAGS flags = D3D12_RESOURCE_FLAG_NONE, uint16_t mips = 1) {
  return TextureDesc(f, w, h, mips, samples, flags);
}

// Works on a copy and returns it, so it can wrap Buf or Tex inside a call. It sets only the
// requested alignment; whether the size and flags permit that value is left to the device.
D3D12_RESOURCE_DESC Aligned(D3D12_RESOURCE_DESC d, uint64_t alignment) {
  d.Alignment = alignment;
  return d;
}

// Tests two alignments at once: the heap's own, and the offset of the resource inside it. A
// placement needs both to suit the resource, so the cases vary one while keeping the other valid.
bool Placed(RuleTest& t, D3D12_RESOURCE_DESC d, uint64_t heapAlignment, uint64_t offset) {
  D3D12_HEAP_DESC hd = {};
  // 16 MiB leaves room for a small multisampled texture at the 4 MiB offset that one case uses.
  hd.SizeInBytes = 16ull << 20;
  hd.Properties.Type = D3D12_HEAP_TYPE_DEFAULT;
  hd.Alignment = heapAlignment;
  ComPtr<ID3D12Heap> heap;
  // Checked separately, so a heap that cannot be created is reported as such and not just as a
  // refused placement.
  EXPECT_EQ(t.device->CreateHeap(&hd, IID_PPV_ARGS(&heap)), S_OK);
  ComPtr<ID3D12Resource> r;
  return t.device->CreatePlacedResource(heap.Get(), offset, &d, D3D12_RESOURCE_STATE_COMMON,
                                        nullptr, IID_PPV_ARGS(&r)) == S_OK;
}

// A pipeline with one render target of the format, changed by change.
bool Pipeline(RuleTest& t, DXGI_FORMAT format,
              void (*change)(D3D12_GRAPHICS_PIPELINE_STATE_DESC&) = nullptr) {
  auto root = t.MakeRootSignature({});
  // Vertex and pixel stage share these bytes. The cases that expect success depend on the device
  // accepting them, so stricter bytecode checks would fail those cases too.
  const uint8_t shader[16] = {1};
  // Zero initialisation matters beyond convenience: it leaves the render target slots from 1
  // upwards at DXGI_FORMAT_UNKNOWN, as slots past NumRenderTargets have to be.
  D3D12_GRAPHICS_PIPELINE_STATE_DESC d = {};
  d.pRootSignature = root.Get();
  d.VS = {shader, sizeof(shader)};
  d.PS = {shader, sizeof(shader)};
  d.PrimitiveTopologyType = D3D12_PRIMITIVE_TOPOLOGY_TYPE_TRIANGLE;
  d.NumRenderTargets = 1;
  d.RTVFormats[0] = format;
  // The sample count has to be set explicitly, because the zero left by the initialiser is itself
  // refused, as pipeline_with_zero_samples shows.
  d.SampleDesc = {1, 0};
  d.SampleMask = UINT_MAX;
  // Runs after the valid defaults are in place, so a case can override any of them and inherits
  // the rest.
  if (change)
    change(d);
  ComPtr<ID3D12PipelineState> p;
  return t.device->CreateGraphicsPipelineState(&d, IID_PPV_ARGS(&p)) == S_OK;
}

class ResourceRules : public RuleTest {};

TEST_P(ResourceRules, CreationFollowsTheDocumentedRules) {
  Check();
}

// A row holds a name, the attempt, whether it should succeed and, for a refusal, the expected
// message. Pairs of rows sit on both sides of a limit, such as widths 16384 and 16385. For
// block-compressed textures the top mip must be a multiple of 4: the BC7 row with 0 mips asks for
// the full chain of 12x8, 6x4, 3x2 and 1x1 and passes although the smaller mips are not multiples,
// while a BC1 width of 10 fails.
INSTANTIATE_TEST_SUITE_P(
    Resources, ResourceRules,
    ::testing::Values(
        RuleCase{"buffer", [](RuleTest& t) { return Creates(t, Buf()); }, true},
        RuleCase{"buffer_with_height",
                 [](RuleTest& t) { return Creates(t, Buf([](auto& d) { d.Height = 2; })); }, false,
                 D3D12_MESSAGE_ID_CREATERESOURCE_INVALIDDIMENSIONS},
        RuleCase{"buffer_with_mips",
                 [](RuleTest& t) { return Creates(t, Buf([](auto& d) { d.MipLevels = 0; })); },
                 false, D3D12_MESSAGE_ID_CREATERESOURCE_INVALIDMIPLEVELS},
        RuleCase{"buffer_with_a_format",
                 [](RuleTest& t) {
                   // A buffer is untyped memory, so its format must stay UNKNOWN; a format belongs
                   // to a view of it.
                   return Creates(t, Buf([](auto& d) { d.Format = DXGI_FORMAT_R32_FLOAT; }));
                 },
                 false, D3D12_MESSAGE_ID_CREATERESOURCE_INVALIDFORMAT},
        RuleCase{"buffer_multisampled",
                 [](RuleTest& t) {
                   return Creates(t, Buf([](auto& d) { d.SampleDesc = {4, 0}; }));
                 },
                 false, D3D12_MESSAGE_ID_CREATERESOURCE_INVALIDSAMPLEDESC},
        RuleCase{"buffer_with_simultaneous_access",
                 [](RuleTest& t) {
                   return Creates(t, Buf([](auto& d) {
                                    // Buffers allow simultaneous access by nature, so the flag is
                                    // not accepted on them.
                                    d.Flags = D3D12_RESOURCE_FLAG_ALLOW_SIMULTANEOUS_ACCESS;
                                  }));
                 },
                 false, D3D12_MESSAGE_ID_CREATERESOURCE_INVALIDMISCFLAGS},
        RuleCase{"buffer_aligned_64kb",
                 [](RuleTest& t) { return Creates(t, Aligned(Buf(), 65536)); }, true},
        RuleCase{"buffer_aligned_4kb", [](RuleTest& t) { return Creates(t, Aligned(Buf(), 4096)); },
                 false, D3D12_MESSAGE_ID_CREATERESOURCE_INVALIDALIGNMENT},
        RuleCase{"texture_with_zero_samples",
                 [](RuleTest& t) { return Creates(t, Tex(DXGI_FORMAT_R8G8B8A8_UNORM, 8, 8, 0)); },
                 false, D3D12_MESSAGE_ID_CREATERESOURCE_INVALIDSAMPLEDESC},
        RuleCase{
            "msaa_render_target",
            [](RuleTest& t) { return Creates(t, Tex(DXGI_FORMAT_R8G8B8A8_UNORM, 8, 8, 4, kRt)); },
            true},
        RuleCase{"msaa_without_a_target_flag",
                 [](RuleTest& t) { return Creates(t, Tex(DXGI_FORMAT_R8G8B8A8_UNORM, 8, 8, 4)); },
                 false, D3D12_MESSAGE_ID_CREATERESOURCE_INVALIDSAMPLEDESC},
        RuleCase{"msaa_with_mips",
                 [](RuleTest& t) {
                   // Four samples and two mips: a multisampled texture may have only one mip
                   // level.
                   return Creates(t, Tex(DXGI_FORMAT_R8G8B8A8_UNORM, 8, 8, 4, kRt, 2));
                 },
                 false, D3D12_MESSAGE_ID_CREATERESOURCE_INVALIDSAMPLEDESC},
        RuleCase{"msaa_with_unordered_access",
                 [](RuleTest& t) {
                   // The render target flag is kept, so the missing-target rule from the case
                   // above is satisfied and unordered access is the cause of the refusal.
                   return Creates(t, Tex(DXGI_FORMAT_R8G8B8A8_UNORM, 8, 8, 4,
                                         kRt | D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS));
                 },
                 false, D3D12_MESSAGE_ID_CREATERESOURCE_INVALIDSAMPLEDESC},
        RuleCase{"msaa_simultaneous_access",
                 [](RuleTest& t) {
                   // Also keeps the render target flag, which isolates the clash between
                   // multisampling and simultaneous access.
                   return Creates(t, Tex(DXGI_FORMAT_R8G8B8A8_UNORM, 8, 8, 4,
                                         kRt | D3D12_RESOURCE_FLAG_ALLOW_SIMULTANEOUS_ACCESS));
                 },
                 false, D3D12_MESSAGE_ID_CREATERESOURCE_INVALIDSAMPLEDESC},
        RuleCase{"render_target_and_depth_stencil",
                 [](RuleTest& t) {
                   // R32_TYPELESS is accepted as a depth buffer in a later case, so the format is
                   // not at fault here; the two flags exclude each other.
                   return Creates(t, Tex(DXGI_FORMAT_R32_TYPELESS, 8, 8, 1, kRt | kDs));
                 },
                 false, D3D12_MESSAGE_ID_CREATERESOURCE_INVALIDMISCFLAGS},
        RuleCase{"render_target_of_bc1",
                 [](RuleTest& t) { return Creates(t, Tex(DXGI_FORMAT_BC1_UNORM, 8, 8, 1, kRt)); },
                 false, D3D12_MESSAGE_ID_CREATERESOURCE_INVALIDFORMAT},
        RuleCase{
            "depth_buffer_of_rgba8",
            [](RuleTest& t) { return Creates(t, Tex(DXGI_FORMAT_R8G8B8A8_UNORM, 8, 8, 1, kDs)); },
            false, D3D12_MESSAGE_ID_CREATERESOURCE_INVALIDFORMAT},
        RuleCase{
            "depth_buffer_of_r32_typeless",
            [](RuleTest& t) { return Creates(t, Tex(DXGI_FORMAT_R32_TYPELESS, 8, 8, 1, kDs)); },
            true},
        RuleCase{"deny_shader_resource_with_depth",
                 [](RuleTest& t) {
                   // Denying shader access is valid only together with the depth-stencil flag. The
                   // next case uses the same flag without it and expects a refusal.
                   return Creates(t, Tex(DXGI_FORMAT_D32_FLOAT, 8, 8, 1,
                                         kDs | D3D12_RESOURCE_FLAG_DENY_SHADER_RESOURCE));
                 },
                 true},
        RuleCase{"deny_shader_resource_alone",
                 [](RuleTest& t) {
                   return Creates(t, Tex(DXGI_FORMAT_R8G8B8A8_UNORM, 8, 8, 1,
                                         D3D12_RESOURCE_FLAG_DENY_SHADER_RESOURCE));
                 },
                 false, D3D12_MESSAGE_ID_CREATERESOURCE_INVALIDMISCFLAGS},
        RuleCase{"row_major_texture",
                 [](RuleTest& t) {
                   auto d = Tex(DXGI_FORMAT_R8G8B8A8_UNORM, 8, 8);
                   // A row-major layout is meant for sharing between adapters, so on an ordinary
                   // heap it is refused.
                   d.Layout = D3D12_TEXTURE_LAYOUT_ROW_MAJOR;
                   return Creates(t, d);
                 },
                 false, D3D12_MESSAGE_ID_CREATERESOURCE_INVALIDLAYOUT},
        RuleCase{"row_major_texture_cross_adapter",
                 [](RuleTest& t) {
                   auto d = Tex(DXGI_FORMAT_R8G8B8A8_UNORM, 8, 8);
                   d.Layout = D3D12_TEXTURE_LAYOUT_ROW_MAJOR;
                   // The empty braces are there to reach the flags parameter; Creates turns them
                   // into a default heap. SHARED_CROSS_ADAPTER has to be combined with SHARED.
                   return Creates(t, d, {},
                                  D3D12_HEAP_FLAG_SHARED | D3D12_HEAP_FLAG_SHARED_CROSS_ADAPTER);
                 },
                 true},
        RuleCase{"texture_2d_at_the_limit",
                 [](RuleTest& t) { return Creates(t, Tex(DXGI_FORMAT_R8_UNORM, 16384, 1)); }, true},
        RuleCase{"texture_2d_past_the_limit",
                 [](RuleTest& t) { return Creates(t, Tex(DXGI_FORMAT_R8_UNORM, 16385, 1)); }, false,
                 D3D12_MESSAGE_ID_CREATERESOURCE_INVALIDDIMENSIONS},
        RuleCase{"small_texture_aligned_4kb",
                 [](RuleTest& t) {
                   // 4 KiB alignment is open to textures whose top mip fits in 64 KiB. Here it
                   // takes 16 * 16 * 4 = 1024 bytes.
                   return Creates(t, Aligned(Tex(DXGI_FORMAT_R8G8B8A8_UNORM, 16, 16), 4096));
                 },
                 true},
        RuleCase{"large_texture_aligned_4kb",
                 [](RuleTest& t) {
                   // 512 * 512 * 4 bytes is 1 MiB, far above the 64 KiB limit for small alignment.
                   return Creates(t, Aligned(Tex(DXGI_FORMAT_R8G8B8A8_UNORM, 512, 512), 4096));
                 },
                 false, D3D12_MESSAGE_ID_CREATERESOURCE_INVALIDALIGNMENT},
        RuleCase{"render_target_aligned_4kb",
                 [](RuleTest& t) {
                   // Small enough for 4 KiB, but the render target flag rules out small alignment
                   // whatever the size.
                   return Creates(t,
                                  Aligned(Tex(DXGI_FORMAT_R8G8B8A8_UNORM, 16, 16, 1, kRt), 4096));
                 },
                 false, D3D12_MESSAGE_ID_CREATERESOURCE_INVALIDALIGNMENT},
        RuleCase{"msaa_aligned_4mb",
                 [](RuleTest& t) {
                   // 4 MiB is the default alignment for multisampled textures, so asking for it
                   // explicitly changes nothing and must pass.
                   return Creates(
                       t, Aligned(Tex(DXGI_FORMAT_R8G8B8A8_UNORM, 16, 16, 4, kRt), 4u << 20));
                 },
                 true},
        RuleCase{"small_msaa_aligned_64kb",
                 [](RuleTest& t) {
                   // Multisampled textures have a small alignment of their own, 64 KiB, for sizes
                   // up to 4 MiB. This one needs about 16 * 16 * 4 bytes * 4 samples = 4096 bytes.
                   return Creates(t,
                                  Aligned(Tex(DXGI_FORMAT_R8G8B8A8_UNORM, 16, 16, 4, kRt), 65536));
                 },
                 true},
        RuleCase{"large_msaa_aligned_64kb",
                 [](RuleTest& t) {
                   // 1024 * 1024 * 4 bytes * 4 samples is 16 MiB, over the 4 MiB limit, so the
                   // same 64 KiB request is refused.
                   return Creates(
                       t, Aligned(Tex(DXGI_FORMAT_R8G8B8A8_UNORM, 1024, 1024, 4, kRt), 65536));
                 },
                 false, D3D12_MESSAGE_ID_CREATERESOURCE_INVALIDALIGNMENT},
        RuleCase{"texture_aligned_8kb",
                 [](RuleTest& t) {
                   // 8 KiB is a power of two but not one of the permitted alignments, which are 4
                   // KiB, 64 KiB and 4 MiB, or 0 for the default.
                   return Creates(t, Aligned(Tex(DXGI_FORMAT_R8G8B8A8_UNORM, 16, 16), 8192));
                 },
                 false, D3D12_MESSAGE_ID_CREATERESOURCE_INVALIDALIGNMENT},
        RuleCase{"page_property_on_a_default_heap",
                 [](RuleTest& t) {
                   D3D12_HEAP_PROPERTIES p = {};
                   p.Type = D3D12_HEAP_TYPE_DEFAULT;
                   // Page property and memory pool may be given for custom heaps only; the named
                   // heap types imply them. The refusal therefore names the heap properties, not
                   // the buffer.
                   p.CPUPageProperty = D3D12_CPU_PAGE_PROPERTY_WRITE_BACK;
                   return Creates(t, Buf(), p);
                 },
                 false, D3D12_MESSAGE_ID_CREATEHEAP_INVALIDPROPERTIES},
        RuleCase{"custom_heap_with_its_fields",
                 [](RuleTest& t) {
                   // The device translates the upload type into a custom heap with page property
                   // and pool filled in. Its type is then CUSTOM, so Creates starts the buffer in
                   // COMMON and not in GENERIC_READ.
                   return Creates(t, Buf(),
                                  t.device->GetCustomHeapProperties(0, D3D12_HEAP_TYPE_UPLOAD));
                 },
                 true},
        RuleCase{"texture_on_an_upload_heap",
                 [](RuleTest& t) {
                   // Upload heaps hold buffers only. Creates picks the state this heap type
                   // requires, so the texture is what gets refused.
                   return Creates(t, Tex(DXGI_FORMAT_R8G8B8A8_UNORM, 8, 8),
                                  HeapProps(D3D12_HEAP_TYPE_UPLOAD));
                 },
                 false, D3D12_MESSAGE_ID_CREATERESOURCEANDHEAP_INVALIDHEAPPROPERTIES},
        RuleCase{
            "bc_top_mip_multiple_of_4",
            [](RuleTest& t) { return Creates(t, Tex(DXGI_FORMAT_BC7_UNORM, 12, 8, 1, {}, 0)); },
            true},
        RuleCase{"bc_top_mip_not_multiple_of_4",
                 [](RuleTest& t) { return Creates(t, Tex(DXGI_FORMAT_BC1_UNORM, 10, 8)); }, false,
                 D3D12_MESSAGE_ID_CREATERESOURCE_INVALIDDIMENSIONS},
        RuleCase{"placed_msaa_in_a_4mb_heap",
                 [](RuleTest& t) {
                   // Both the heap alignment and the offset are 4 MiB, matching the default
                   // alignment of a multisampled texture.
                   return Placed(t, Tex(DXGI_FORMAT_R8G8B8A8_UNORM, 16, 16, 4, kRt), 4u << 20,
                                 4u << 20);
                 },
                 true},
        RuleCase{"placed_msaa_in_a_64kb_heap",
                 [](RuleTest& t) {
                   // Offset 0 is a multiple of every alignment, so the refusal can only come from
                   // the heap, which guarantees just 64 KiB.
                   return Placed(t, Tex(DXGI_FORMAT_R8G8B8A8_UNORM, 16, 16, 4, kRt), 65536, 0);
                 },
                 false, D3D12_MESSAGE_ID_CREATERESOURCE_INVALIDALIGNMENT},
        RuleCase{"placed_msaa_off_its_alignment",
                 [](RuleTest& t) {
                   // The reverse of the case above: the heap is aligned to 4 MiB, but the offset
                   // of 65536 is not a multiple of it.
                   return Placed(t, Tex(DXGI_FORMAT_R8G8B8A8_UNORM, 16, 16, 4, kRt), 4u << 20,
                                 65536);
                 },
                 false, D3D12_MESSAGE_ID_CREATERESOURCE_INVALIDALIGNMENT},
        RuleCase{"placed_small_texture_at_4kb",
                 [](RuleTest& t) {
                   // The descriptor itself must ask for 4 KiB before an offset of 4096 is legal; a
                   // small size alone is not enough, as the next case shows.
                   return Placed(t, Aligned(Tex(DXGI_FORMAT_R8G8B8A8_UNORM, 16, 16), 4096), 65536,
                                 4096);
                 },
                 true},
        RuleCase{"placed_texture_at_4kb",
                 [](RuleTest& t) {
                   return Placed(t, Tex(DXGI_FORMAT_R8G8B8A8_UNORM, 16, 16), 65536, 4096);
                 },
                 false, D3D12_MESSAGE_ID_CREATERESOURCE_INVALIDALIGNMENT},
        RuleCase{"pipeline", [](RuleTest& t) { return Pipeline(t, DXGI_FORMAT_R8G8B8A8_UNORM); },
                 true},
        RuleCase{"pipeline_with_zero_samples",
                 [](RuleTest& t) {
                   return Pipeline(t, DXGI_FORMAT_R8G8B8A8_UNORM, [](auto& d) {
                     d.SampleDesc = {0, 0};
                   });
                 },
                 false, D3D12_MESSAGE_ID_CREATEGRAPHICSPIPELINESTATE_INVALID_SAMPLE_DESC},
        RuleCase{"pipeline_with_3_samples",
                 [](RuleTest& t) {
                   return Pipeline(t, DXGI_FORMAT_R8G8B8A8_UNORM, [](auto& d) {
                     // Counts of 1, 2, 4 and so on are usual; 3 is not a power of two and is
                     // refused although it is not zero.
                     d.SampleDesc = {3, 0};
                   });
                 },
                 false, D3D12_MESSAGE_ID_CREATEGRAPHICSPIPELINESTATE_INVALID_SAMPLE_DESC},
        RuleCase{"pipeline_blending_float",
                 [](RuleTest& t) {
                   return Pipeline(t, DXGI_FORMAT_R16G16B16A16_FLOAT, [](auto& d) {
                     d.BlendState.RenderTarget[0].BlendEnable = TRUE;
                   });
                 },
                 true},
        RuleCase{
            "pipeline_blending_integer",
            [](RuleTest& t) {
              // Same blend setting as the float case above; only the format differs, and integer
              // targets cannot be blended.
              return Pipeline(t, DXGI_FORMAT_R8G8B8A8_UINT,
                              [](auto& d) { d.BlendState.RenderTarget[0].BlendEnable = TRUE; });
            },
            false,
            D3D12_MESSAGE_ID_CREATEGRAPHICSPIPELINESTATE_OM_RENDER_TARGET_DOES_NOT_SUPPORT_BLENDING},
        RuleCase{"pipeline_target_past_its_count",
                 [](RuleTest& t) {
                   // NumRenderTargets stays 1, so slot 1 lies past the count and must be UNKNOWN,
                   // even though the format is valid in itself.
                   return Pipeline(t, DXGI_FORMAT_R8G8B8A8_UNORM,
                                   [](auto& d) { d.RTVFormats[1] = DXGI_FORMAT_R8G8B8A8_UNORM; });
                 },
                 false, D3D12_MESSAGE_ID_CREATEGRAPHICSPIPELINESTATE_RTV_FORMAT_NOT_UNKNOWN}),
    RuleName);

// One expected answer per format. The three flags are compared with single bits of Support1, so
// their order in the table rows matters: render target, blendable, depth-stencil.
struct FormatQuery {
  const char* name;
  DXGI_FORMAT format;
  bool renderTarget, blendable, depthStencil;
  // Zero means the format cannot be used with four samples; 1 means that only quality level 0
  // exists.
  UINT qualityLevelsAt4x;
};

// GoogleTest finds this function through the argument's namespace and prints the name in failures
// instead of the raw bytes of the struct.
void PrintTo(const FormatQuery& q, std::ostream* os) {
  *os << q.name;
}

// Adds the parameter interface to the plain DeviceTest fixture, which the last test of the file
// uses without parameters.
class FormatSupportTest : public DeviceTest, public ::testing::WithParamInterface<FormatQuery> {};

TEST_P(FormatSupportTest, AnswersMatchWhatCreationAccepts) {
  const FormatQuery& q = GetParam();
  D3D12_FEATURE_DATA_FORMAT_SUPPORT s = {};
  // Format is an input of the query and the support fields are its output, so it must be set
  // before the call.
  s.Format = q.format;
  // Fatal on failure, since the bits below would otherwise be compared with the zeros from the
  // initialiser.
  ASSERT_EQ(device->CheckFeatureSupport(D3D12_FEATURE_FORMAT_SUPPORT, &s, sizeof(s)), S_OK);
  EXPECT_EQ((s.Support1 & D3D12_FORMAT_SUPPORT1_RENDER_TARGET) != 0, q.renderTarget);
  EXPECT_EQ((s.Support1 & D3D12_FORMAT_SUPPORT1_BLENDABLE) != 0, q.blendable);
  EXPECT_EQ((s.Support1 & D3D12_FORMAT_SUPPORT1_DEPTH_STENCIL) != 0, q.depthStencil);
  D3D12_FEATURE_DATA_MULTISAMPLE_QUALITY_LEVELS m = {};
  m.Format = q.format;
  m.SampleCount = 4;
  ASSERT_EQ(device->CheckFeatureSupport(D3D12_FEATURE_MULTISAMPLE_QUALITY_LEVELS, &m, sizeof(m)),
            S_OK);
  EXPECT_EQ(m.NumQualityLevels, q.qualityLevelsAt4x);
  // Closes the loop between query and creation: a format reported as a render target with quality
  // levels at four samples must really be creatable that way. Depth and block-compressed rows skip
  // this step.
  if (q.renderTarget) {
    ComPtr<ID3D12Resource> r;
    const auto d = TextureDesc(q.format, 8, 8, 1, 4, D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET);
    const auto props = HeapProps(D3D12_HEAP_TYPE_DEFAULT);
    EXPECT_EQ(
        device->CreateCommittedResource(&props, D3D12_HEAP_FLAG_NONE, &d,
                                        D3D12_RESOURCE_STATE_COMMON, nullptr, IID_PPV_ARGS(&r)),
        S_OK);
  }
}

// The last argument turns the row name into a test name, so names must be unique and use only
// letters, digits and underscores. RGBA8_UINT is the row that can be rendered to but not blended.
INSTANTIATE_TEST_SUITE_P(
    Formats, FormatSupportTest,
    ::testing::Values(FormatQuery{"rgba8", DXGI_FORMAT_R8G8B8A8_UNORM, true, true, false, 1},
                      FormatQuery{"bgra8_srgb", DXGI_FORMAT_B8G8R8A8_UNORM_SRGB, true, true, false,
                                  1},
                      FormatQuery{"r11g11b10", DXGI_FORMAT_R11G11B10_FLOAT, true, true, false, 1},
                      FormatQuery{"rgba8_uint", DXGI_FORMAT_R8G8B8A8_UINT, true, false, false, 1},
                      FormatQuery{"d24s8", DXGI_FORMAT_D24_UNORM_S8_UINT, false, false, true, 1},
                      FormatQuery{"bc7", DXGI_FORMAT_BC7_UNORM, false, false, false, 0},
                      FormatQuery{"bc6h", DXGI_FORMAT_BC6H_UF16, false, false, false, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// The device must answer with the highest requested level it supports, not simply the highest
// requested: 12_2 is on the list, yet 12_1 is expected.
TEST_F(DeviceTest, FeatureLevelsAndUnalignedBlockTextures) {
  const D3D_FEATURE_LEVEL asked[] = {D3D_FEATURE_LEVEL_11_0, D3D_FEATURE_LEVEL_12_0,
                                     D3D_FEATURE_LEVEL_12_1, D3D_FEATURE_LEVEL_12_2};
  D3D12_FEATURE_DATA_FEATURE_LEVELS levels = {};
  // Must equal the length of asked, because the device receives only a pointer to the array.
  levels.NumFeatureLevels = 4;
  levels.pFeatureLevelsRequested = asked;
  ASSERT_EQ(device->CheckFeatureSupport(D3D12_FEATURE_FEATURE_LEVELS, &levels, sizeof(levels)),
            S_OK);
  EXPECT_EQ(levels.MaxSupportedFeatureLevel, D3D_FEATURE_LEVEL_12_1);
  // Starts as TRUE so that the expectation below passes only if the call really writes FALSE.
  D3D12_FEATURE_DATA_D3D12_OPTIONS8 o8 = {TRUE};
  ASSERT_EQ(device->CheckFeatureSupport(D3D12_FEATURE_D3D12_OPTIONS8, &o8, sizeof(o8)), S_OK);
  EXPECT_FALSE(o8.UnalignedBlockTexturesSupported);  // so 10x10 BC textures are refused
}

}  // namespace
}  // namespace d3d12_test
