// The font movie atlas that the Russian font package rebuilds, and the engine fonts' pages that
// the startup font package rebuild writes back, as the renderer uploads a console DXT5 texture:
// tiled, 16-bit swapped, converted into a BC3 host texture that draws what the rebuild decoded.
#include <d3dcompiler.h>
#include <gtest/gtest.h>
#include <rex/cvar.h>
#include <rex/memory.h>

#include <cstdlib>
#include <cstring>

#include "gpu/guest_physical.h"
#include "gpu/renderer/frame_slots.h"
#include "gpu/renderer/init_device.h"
#include "gpu/renderer/renderer_state.h"
#include "gpu/renderer/texture_upload.h"
#include "renderer_fixture.h"
#include "support/engine_fonts.h"
#include "support/font_package.h"
#include "support/overlay_raster.h"
#include "text/cyrillic_fonts.h"
#include "text/cyrillic_fonts_internal.h"
#include "text/ue3_fonts.h"
#include "text/ue3_fonts_internal.h"

namespace qel::gpu::test {
namespace {

// Big-endian read: the bytes 00 00 01 00 give 256. Each char goes through uint8_t first, because a
// signed char of 0x80 or more would otherwise spread its sign bit over the bytes already gathered.
// at() throws on a read past the end instead of returning stray memory.
uint32_t Be32(const std::string& s, size_t at) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i)
    v = (v << 8) | static_cast<uint8_t>(s.at(at + i));
  return v;
}

// Adds nothing to RendererTest; it gives these tests a suite name of their own while they share
// its guest memory through env_.
class FontAtlasUploadTest : public RendererTest {};

// The host texture drawn 1:1 into an 8-bit RGBA target of its size by a full-screen triangle
// that samples it with a point filter; the target's bytes, rows top first, or empty.
std::vector<uint8_t> DrawPointSampled(ID3D12Resource* texture, uint32_t width, uint32_t height) {
  ID3D12Device* device = State().device.Get();
  // Vertex ids 0, 1 and 2 give uv (0,0), (2,0) and (0,2), so the corners are (-1,1), (3,1) and
  // (-1,-3): one triangle that covers the whole viewport with no vertex buffer. The negative y
  // scale puts v = 0 at the top, which keeps row 0 of the target on top.
  const char* vs_text = R"(
float4 main(uint id : SV_VertexID) : SV_Position {
  float2 uv = float2((id << 1) & 2, id & 2);
  return float4(uv * float2(2.0, -2.0) + float2(-1.0, 1.0), 0.5, 1.0);
}
)";
  // SV_Position holds pixel centres, so pixel 0 of a 256 wide target samples at 0.5 / 256, the
  // centre of texel 0. Each pixel therefore reads exactly one texel, with no neighbour mixed in.
  // The level is given explicitly, so mip 0 is read whatever the derivatives are.
  const char* ps_text = R"(
Texture2D tex : register(t0);
SamplerState smp : register(s0);
cbuffer size : register(b0) { float4 size; };
float4 main(float4 pos : SV_Position) : SV_Target0 {
  return tex.SampleLevel(smp, pos.xy / size.xy, 0.0);
}
)";
  ComPtr<ID3DBlob> vs, ps, errors;
  // A shader that does not compile is reported with the compiler's text, and the empty result then
  // fails the size check in the calling test. The error blob can be null, hence the test before it
  // is read.
  if (FAILED(D3DCompile(vs_text, strlen(vs_text), "vs", nullptr, nullptr, "main", "vs_5_1", 0, 0,
                        &vs, &errors)) ||
      FAILED(D3DCompile(ps_text, strlen(ps_text), "ps", nullptr, nullptr, "main", "ps_5_1", 0, 0,
                        &ps, &errors))) {
    ADD_FAILURE() << (errors ? static_cast<const char*>(errors->GetBufferPointer()) : "");
    return {};
  }
  // Root parameter 0 is the four constants at b0 and parameter 1 the table with the texture at t0.
  // The SetGraphicsRoot calls further down use these same indices, so reordering the array means
  // changing them too.
  D3D12_DESCRIPTOR_RANGE range = {D3D12_DESCRIPTOR_RANGE_TYPE_SRV, 1, 0, 0, 0};
  D3D12_ROOT_PARAMETER params[2] = {};
  params[0].ParameterType = D3D12_ROOT_PARAMETER_TYPE_32BIT_CONSTANTS;
  params[0].Constants = {0, 0, 4};
  params[1].ParameterType = D3D12_ROOT_PARAMETER_TYPE_DESCRIPTOR_TABLE;
  params[1].DescriptorTable = {1, &range};
  // A static sampler is part of the root signature, so no sampler heap has to be created or bound
  // for s0.
  D3D12_STATIC_SAMPLER_DESC sampler = {};
  sampler.Filter = D3D12_FILTER_MIN_MAG_MIP_POINT;
  sampler.AddressU = sampler.AddressV = sampler.AddressW = D3D12_TEXTURE_ADDRESS_MODE_CLAMP;
  sampler.MaxLOD = 16;
  D3D12_ROOT_SIGNATURE_DESC root_desc = {2, params, 1, &sampler, D3D12_ROOT_SIGNATURE_FLAG_NONE};
  ComPtr<ID3DBlob> root_blob;
  ComPtr<ID3D12RootSignature> root;
  EXPECT_EQ(
      D3D12SerializeRootSignature(&root_desc, D3D_ROOT_SIGNATURE_VERSION_1, &root_blob, &errors),
      S_OK);
  EXPECT_EQ(device->CreateRootSignature(0, root_blob->GetBufferPointer(),
                                        root_blob->GetBufferSize(), IID_PPV_ARGS(&root)),
            S_OK);
  // The zeroed description leaves blending and depth testing off, so all four sampled channels
  // reach the target as they are, alpha included. The fields set below are those where zero would
  // not do: a sample mask of 0, for example, would discard every pixel.
  D3D12_GRAPHICS_PIPELINE_STATE_DESC pso_desc = {};
  pso_desc.pRootSignature = root.Get();
  pso_desc.VS = {vs->GetBufferPointer(), vs->GetBufferSize()};
  pso_desc.PS = {ps->GetBufferPointer(), ps->GetBufferSize()};
  pso_desc.BlendState.RenderTarget[0].RenderTargetWriteMask = D3D12_COLOR_WRITE_ENABLE_ALL;
  pso_desc.SampleMask = UINT_MAX;
  pso_desc.RasterizerState.FillMode = D3D12_FILL_MODE_SOLID;
  pso_desc.RasterizerState.CullMode = D3D12_CULL_MODE_NONE;
  pso_desc.RasterizerState.DepthClipEnable = TRUE;
  pso_desc.PrimitiveTopologyType = D3D12_PRIMITIVE_TOPOLOGY_TYPE_TRIANGLE;
  pso_desc.NumRenderTargets = 1;
  pso_desc.RTVFormats[0] = DXGI_FORMAT_R8G8B8A8_UNORM;
  pso_desc.SampleDesc = {1, 0};
  ComPtr<ID3D12PipelineState> pso;
  EXPECT_EQ(device->CreateGraphicsPipelineState(&pso_desc, IID_PPV_ARGS(&pso)), S_OK);

  D3D12_HEAP_PROPERTIES heap = {};
  heap.Type = D3D12_HEAP_TYPE_DEFAULT;
  D3D12_RESOURCE_DESC target_desc = {};
  target_desc.Dimension = D3D12_RESOURCE_DIMENSION_TEXTURE2D;
  target_desc.Width = width;
  target_desc.Height = height;
  target_desc.DepthOrArraySize = 1;
  target_desc.MipLevels = 1;
  target_desc.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
  target_desc.SampleDesc = {1, 0};
  target_desc.Flags = D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET;
  ComPtr<ID3D12Resource> target;
  // Created directly as a render target, so the list needs no barrier before the draw. It is not
  // cleared either, since the triangle writes every pixel.
  EXPECT_EQ(device->CreateCommittedResource(&heap, D3D12_HEAP_FLAG_NONE, &target_desc,
                                            D3D12_RESOURCE_STATE_RENDER_TARGET, nullptr,
                                            IID_PPV_ARGS(&target)),
            S_OK);
  ComPtr<ID3D12DescriptorHeap> rtvs, views;
  D3D12_DESCRIPTOR_HEAP_DESC rtv_desc = {D3D12_DESCRIPTOR_HEAP_TYPE_RTV, 1,
                                         D3D12_DESCRIPTOR_HEAP_FLAG_NONE, 0};
  D3D12_DESCRIPTOR_HEAP_DESC view_desc = {D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV, 1,
                                          D3D12_DESCRIPTOR_HEAP_FLAG_SHADER_VISIBLE, 0};
  EXPECT_EQ(device->CreateDescriptorHeap(&rtv_desc, IID_PPV_ARGS(&rtvs)), S_OK);
  EXPECT_EQ(device->CreateDescriptorHeap(&view_desc, IID_PPV_ARGS(&views)), S_OK);
  // Null view descriptions take the format and the mip range from the resources themselves, so the
  // texture is sampled in the format it was created with.
  device->CreateRenderTargetView(target.Get(), nullptr, rtvs->GetCPUDescriptorHandleForHeapStart());
  device->CreateShaderResourceView(texture, nullptr, views->GetCPUDescriptorHandleForHeapStart());

  ComPtr<ID3D12CommandAllocator> allocator;
  ComPtr<ID3D12GraphicsCommandList> list;
  EXPECT_EQ(
      device->CreateCommandAllocator(D3D12_COMMAND_LIST_TYPE_DIRECT, IID_PPV_ARGS(&allocator)),
      S_OK);
  EXPECT_EQ(device->CreateCommandList(0, D3D12_COMMAND_LIST_TYPE_DIRECT, allocator.Get(), nullptr,
                                      IID_PPV_ARGS(&list)),
            S_OK);
  // The EXPECT checks above record a failure but carry on, so this is what keeps the recording
  // below from using a null object.
  if (!list || !pso || !target)
    return {};
  list->SetGraphicsRootSignature(root.Get());
  list->SetPipelineState(pso.Get());
  ID3D12DescriptorHeap* heaps[] = {views.Get()};
  // The heap has to be bound before the table is set, because the GPU handle given to the table
  // must point into the currently bound heap.
  list->SetDescriptorHeaps(1, heaps);
  list->SetGraphicsRootDescriptorTable(1, views->GetGPUDescriptorHandleForHeapStart());
  const float size[4] = {float(width), float(height), 0, 0};
  // The pixel shader divides by the first two values; the other two only fill up the float4 of the
  // constant buffer.
  list->SetGraphicsRoot32BitConstants(0, 4, size, 0);
  D3D12_VIEWPORT viewport = {0, 0, float(width), float(height), 0, 1};
  D3D12_RECT scissor = {0, 0, LONG(width), LONG(height)};
  list->RSSetViewports(1, &viewport);
  list->RSSetScissorRects(1, &scissor);
  list->IASetPrimitiveTopology(D3D_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
  D3D12_CPU_DESCRIPTOR_HANDLE rtv = rtvs->GetCPUDescriptorHandleForHeapStart();
  list->OMSetRenderTargets(1, &rtv, FALSE, nullptr);
  list->DrawInstanced(3, 1, 0, 0);
  EXPECT_EQ(list->Close(), S_OK);
  ID3D12CommandList* lists[] = {list.Get()};
  State().queue->ExecuteCommandLists(1, lists);
  ComPtr<ID3D12Fence> fence;
  EXPECT_EQ(device->CreateFence(0, D3D12_FENCE_FLAG_NONE, IID_PPV_ARGS(&fence)), S_OK);
  // The signal is queued behind the draw, so the fence reaches 1 only when the draw is done. The
  // wait also protects the lifetimes: the allocator, heaps, pipeline and target are locals, and
  // must not be released while the queue may still use them.
  State().queue->Signal(fence.Get(), 1);
  // Waited for on an event, as the renderer waits: a queue that lags completes a signal only
  // once somebody waits for it.
  HANDLE done = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  EXPECT_EQ(fence->SetEventOnCompletion(1, done), S_OK);
  EXPECT_EQ(WaitForSingleObject(done, 60000), WAIT_OBJECT_0);
  CloseHandle(done);
  EXPECT_EQ(fence->GetCompletedValue(), 1u);
  d3d12_standin::SubresourceBytes bytes;
  if (!d3d12_standin::GetSubresourceBytes(target.Get(), 0, &bytes))
    return {};
  std::vector<uint8_t> out;
  // Rows in the resource are rowPitch bytes apart, which may be more than width * 4. Only the
  // pixels are copied, so callers can find pixel (x, y) at (y * width + x) * 4.
  for (uint32_t r = 0; r < height; ++r)
    out.insert(out.end(), bytes.data + r * bytes.rowPitch,
               bytes.data + r * bytes.rowPitch + width * 4);
  return out;
}

TEST_F(FontAtlasUploadTest, TheRebuiltAtlasUploadsWithTheAlphaItWasBuiltWith) {
  std::string package;
  cyrillic::BuildFontPackage(package, qel::test::BuildFontPackageFile().file, {});
  ASSERT_FALSE(package.empty());
  uint32_t size = 0, offset = 0;
  ASSERT_TRUE(qel::test::FindPackageExport(package, "Shared_Font_UnitedSans_F0", size, offset));
  const std::string texture = package.substr(offset, size);
  // The export ends with its width and height, so both are read backwards from its end.
  const uint32_t width = Be32(texture, texture.size() - 8);
  const uint32_t height = Be32(texture, texture.size() - 4);
  ASSERT_EQ(width, 256u);
  ASSERT_EQ(height, 512u);
  // The sum is 96: the byte count of the texels is read at 104 and the texels themselves start at
  // 112. A property added to the generator moves both and has to be added here.
  constexpr size_t kBulk = 4 + 28 + 28 + 28 + 8;  // the generator's three properties and "None"
  const std::string texels = texture.substr(kBulk + 16, Be32(texture, kBulk + 8));
  // DXT5 packs 4 x 4 texels into 16 bytes, one byte per texel, so 256 x 512 takes 131072 bytes.
  ASSERT_EQ(texels.size(), size_t{width} * height);
  // The expected alpha is decoded from the very bytes that are uploaded below, so a difference can
  // only come from the two ways of reading them.
  const cyrillic::Atlas atlas =
      cyrillic::DecodeAtlas(reinterpret_cast<const uint8_t*>(texels.data()), texels.size(),
                            int32_t(width), int32_t(height));

  rex::cvar::SetFlagByName("qel_native_gpu_upload_threads", "2");
  ASSERT_TRUE(InitDevice());
  CompleteFrameSlot();
  // The extra 0x1000 bytes make room for starting one 4 KiB page into the allocation. The fetch
  // constant keeps only address bits 12 and up, so base has to lie on a page boundary; otherwise
  // the fetch would name other bytes than those copied here.
  const uint32_t guest = env_.AllocPhysical(static_cast<uint32_t>(texels.size()) + 0x1000);
  ASSERT_NE(guest, 0u);
  const uint32_t base = rex::memory::GuestToPhysical(guest) + 0x1000;
  std::memcpy(PhysicalMembase() + base, texels.data(), texels.size());
  std::array<uint32_t, 6> fetch{};
  fetch[0] = 2 | (1u << 31);                        // tiled
  fetch[1] = 20 | (1u << 6) | (base & 0x1FFFF000);  // DXT4_5, 8-in-16 swap
  // Both sizes are stored less one, the height from bit 13 up: 256 x 512 becomes 255 | (511 <<
  // 13), which is 0x3FE0FF.
  fetch[2] = (width - 1) | ((height - 1) << 13);
  fetch[5] = 1u << 9;
  TextureLayout layout{};
  // Each step feeds the next: the parsed layout decides the host texture's format and size, and
  // the conversion then fills that texture from guest memory.
  ASSERT_TRUE(ParseTextureFetch(fetch.data(), layout));
  HostTexture host;
  ASSERT_TRUE(CreateHostTexture(layout, GetTextureFormatInfo(layout.format), host));
  ASSERT_TRUE(ConvertAndUpload(layout, host));
  uint64_t flushes = 0;
  // The upload has to have run on the GPU before the texture's bytes are read below.
  FlushGpu(flushes);
  d3d12_standin::SubresourceBytes bytes;
  ASSERT_TRUE(d3d12_standin::GetSubresourceBytes(host.texture.Get(), 0, &bytes));
  // A row of a block-compressed texture is a row of blocks, so 512 texel rows make 128.
  ASSERT_EQ(bytes.rows, height / 4);

  // Each host block's alpha, as a BC3 decoder reads it, against the rebuild's own decoding.
  qel::test::Picture picture(width, height, 0);
  int worst = 0;
  for (uint32_t by = 0; by < height / 4; ++by) {
    for (uint32_t bx = 0; bx < width / 4; ++bx) {
      // A BC3 block is 16 bytes and its alpha takes the first eight: two end values, then six
      // bytes of indices. The colour half is not looked at here.
      const uint8_t* b = bytes.data + by * bytes.rowPitch + bx * 16;
      const int a0 = b[0], a1 = b[1];
      int palette[8] = {a0, a1};
      // With a0 > a1 six values are interpolated: 255 and 0 give 218 for palette[2] and 36 for
      // palette[7]. Otherwise only four are, 0 and 255 giving 51 for palette[2], and the last two
      // entries computed by this loop are replaced by the fixed 0 and 255 below.
      for (int j = 1; j <= 6; ++j)
        palette[j + 1] = a0 > a1 ? ((7 - j) * a0 + j * a1) / 7 : ((5 - j) * a0 + j * a1) / 5;
      if (a0 <= a1) {
        palette[6] = 0;
        palette[7] = 255;
      }
      // The six bytes form one little-endian 48-bit number holding sixteen 3-bit indices, texel 0
      // in the lowest bits. This reads correctly only if the upload has already undone the
      // console's 16-bit swap.
      uint64_t bits = 0;
      for (int i = 0; i < 6; ++i)
        bits |= uint64_t{b[2 + i]} << (8 * i);
      // Texels run row by row within the block. For block (2, 1), k = 6 is texel (10, 5), and its
      // index sits in bits 18 to 20.
      for (int k = 0; k < 16; ++k) {
        const uint32_t x = 4 * bx + (k & 3), y = 4 * by + k / 4;
        const int host_alpha = palette[(bits >> (3 * k)) & 7];
        worst = std::max(worst, std::abs(host_alpha - atlas.alpha[y * width + x]));
        uint8_t* p = &picture.rgba[(size_t{y} * width + x) * 4];
        p[0] = p[1] = p[2] = static_cast<uint8_t>(host_alpha);
        p[3] = 255;
      }
    }
  }
  // The palette above uses truncating division, so a small tolerance allows for decoders that
  // round differently. This check stands before the skip, so the uploaded bytes are tested even on
  // a machine that cannot draw.
  EXPECT_LE(worst, 2);

  // Drawn 1:1 with point sampling by the device, the alpha is the rebuild's within 2 / 255.
  if (!d3d12_standin::DrawsExecute())
    GTEST_SKIP() << "no Vulkan device on this machine: draws are recorded, not executed";
  const std::vector<uint8_t> drawn = DrawPointSampled(host.texture.Get(), width, height);
  ASSERT_EQ(drawn.size(), size_t{width} * height * 4);
  worst = 0;
  // Only the alpha channel is compared. The picture's grey is overwritten with what was drawn,
  // while its own alpha stays at the 255 set by the block loop.
  for (uint32_t i = 0; i < width * height; ++i) {
    worst = std::max(worst, std::abs(int{drawn[4 * i + 3]} - int{atlas.alpha[i]}));
    uint8_t* p = &picture.rgba[size_t{i} * 4];
    p[0] = p[1] = p[2] = drawn[4 * i + 3];
  }
  EXPECT_LE(worst, 2);
  // The picture is written only if the variable names a folder, and also when the comparison above
  // has failed, which is when it is most useful.
  if (const char* folder = std::getenv("QEL_PICTURES"))
    qel::test::WritePng(picture, std::string(folder) + "/drawn_UnitedSans_atlas.png");
}

// A console DXT5 page in guest memory as a host texture, the way a draw's fetch constant has the
// renderer upload it.
bool UploadConsoleDxt5(title::fixtures::GuestEnv& env, const std::string& texels, uint32_t width,
                       uint32_t height, HostTexture& host) {
  // The same page-aligned placement as in the atlas test: the texels start 0x1000 into the
  // allocation, since the fetch constant drops the low 12 address bits.
  const uint32_t guest = env.AllocPhysical(static_cast<uint32_t>(texels.size()) + 0x1000);
  if (guest == 0)
    return false;
  const uint32_t base = rex::memory::GuestToPhysical(guest) + 0x1000;
  std::memcpy(PhysicalMembase() + base, texels.data(), texels.size());
  std::array<uint32_t, 6> fetch{};
  fetch[0] = 2 | (1u << 31);                        // tiled
  fetch[1] = 20 | (1u << 6) | (base & 0x1FFFF000);  // DXT4_5, 8-in-16 swap
  fetch[2] = (width - 1) | ((height - 1) << 13);
  fetch[5] = 1u << 9;
  TextureLayout layout{};
  // The checks short-circuit, so a layout that was not parsed is never used to create or fill a
  // texture. The host texture is ready to be drawn only after true.
  if (!ParseTextureFetch(fetch.data(), layout) ||
      !CreateHostTexture(layout, GetTextureFormatInfo(layout.format), host) ||
      !ConvertAndUpload(layout, host)) {
    return false;
  }
  // Flushed here so that callers can draw the texture at once, in a command list of their own.
  uint64_t flushes = 0;
  FlushGpu(flushes);
  return true;
}

// Every rebuilt page of the four fonts drawn 1:1 by the device: each channel of every pixel within
// 2 / 255 of the rebuild's own decoding of the page, and ink in the cell of every Russian letter.
TEST_F(FontAtlasUploadTest, TheRebuiltEngineFontPagesDrawAsTheRebuildDecodesThem) {
  FLAGS_qel_ue3_fonts_store_storage_() = "raw";
  std::string rebuilt;
  // The rebuilt package is parsed again from its bytes, so the pages and cells compared below are
  // those that were written out, not what the rebuild held in memory.
  cyrillic::BuildEngineFontPackage(
      rebuilt, qel::test::BuildEnginePackage(qel::test::StartupFontsSpec()).file, {});
  ASSERT_FALSE(rebuilt.empty());
  cyrillic::EnginePackage package;
  ASSERT_TRUE(cyrillic::ReadPackageTables(rebuilt, package));
  std::vector<cyrillic::Font> fonts;
  std::vector<cyrillic::FontLocation> locations;
  cyrillic::ReadFonts(package, fonts, locations);
  ASSERT_EQ(fonts.size(), 4u);

  ASSERT_TRUE(InitDevice());
  CompleteFrameSlot();
  // Unlike in the atlas test, every check from here on needs real draws, so the skip comes before
  // the first upload.
  if (!d3d12_standin::DrawsExecute())
    GTEST_SKIP() << "no Vulkan device on this machine: draws are recorded, not executed";
  for (const cyrillic::Font& font : fonts) {
    SCOPED_TRACE(font.name);
    // The rest of the loop looks at page 0 only, and this makes sure that it is the whole font.
    ASSERT_EQ(font.pages.size(), 1u);
    const cyrillic::Image& page = font.pages[0];
    const uint32_t width = uint32_t(page.width), height = uint32_t(page.height);
    HostTexture host;
    ASSERT_TRUE(UploadConsoleDxt5(env_, font.page_data[0], width, height, host));
    const std::vector<uint8_t> drawn = DrawPointSampled(host.texture.Get(), width, height);
    ASSERT_EQ(drawn.size(), size_t{width} * height * 4);
    int worst = 0;
    // The index runs over bytes, not pixels, so colour and alpha are both compared. ColourByte
    // brings the decoded channel to the 8-bit scale of the target.
    for (size_t i = 0; i < drawn.size(); ++i)
      worst = std::max(worst, std::abs(int{drawn[i]} - int{cyrillic::ColourByte(page.pixels[i])}));
    EXPECT_LE(worst, 2);

    // Г at 0x83 and the letters of 0xC0 to 0xFF (В, Е and the slot Г leaves are none of them).
    std::vector<int32_t> slots = {0x83};
    for (int32_t s = 0xC0; s <= 0xFF; ++s) {
      if (s != 0xC2 && s != 0xC3 && s != 0xC5)
        slots.push_back(s);
    }
    for (int32_t s : slots) {
      const cyrillic::CharacterCell& c = font.characters[size_t(s)];
      // An empty cell ends the whole test, later fonts included, as there would be no pixels to
      // search.
      ASSERT_GT(c.u_size, 0) << s;
      uint8_t ink = 0;
      // The cell is clipped to the page, because a start below 0 or an end past the edge would
      // index outside the drawn pixels.
      for (int32_t y = std::max(c.start_v, 0); y < std::min(c.start_v + c.v_size, int32_t(height));
           ++y) {
        for (int32_t x = std::max(c.start_u, 0); x < std::min(c.start_u + c.u_size, int32_t(width));
             ++x) {
          // Keeps the strongest alpha in the cell. One pixel above 200 is enough, so this tells a
          // drawn letter from a blank or faint cell but does not judge its shape.
          ink = std::max(ink, drawn[(size_t(y) * width + x) * 4 + 3]);
        }
      }
      EXPECT_GT(ink, 200) << s;
    }
    if (const char* folder = std::getenv("QEL_PICTURES")) {
      // Over grey, so that the fill, the outline and the shadow all show.
      qel::test::Picture picture(width, height, 0);
      // Ordinary alpha blending over a grey of 112: alpha 0 leaves 112, alpha 255 the drawn
      // colour, and white at alpha 128 gives (255 * 128 + 112 * 127) / 255 = 183.
      for (size_t i = 0; i < size_t{width} * height; ++i) {
        const int a = drawn[4 * i + 3];
        for (int c = 0; c < 3; ++c)
          picture.rgba[4 * i + c] = uint8_t((drawn[4 * i + c] * a + 112 * (255 - a)) / 255);
        picture.rgba[4 * i + 3] = 255;
      }
      qel::test::WritePng(picture, std::string(folder) + "/drawn_" + font.name + "_page0.png");
    }
  }
}

}  // namespace
}  // namespace qel::gpu::test
