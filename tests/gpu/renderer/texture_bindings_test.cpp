// Texture and sampler binding of a draw, read back from the stand-in's descriptor heaps: guest
// textures, null views of each dimension, the split-screen pair of a keyboard picture, the
// per-slot constants, sampler keys and descriptions with forced anisotropy, and the recycling of
// the sampler heaps.
#include <gtest/gtest.h>
#include <rex/cvar.h>
#include <rex/guest_access.h>
#include <rex/memory.h>

#include <cstring>
#include <memory>
#include <vector>

#include "gpu/guest_physical.h"
#include "gpu/registers.h"
#include "gpu/renderer/descriptor_tables.h"
#include "gpu/renderer/frame_slots.h"
#include "gpu/renderer/init_device.h"
#include "gpu/renderer/renderer_neighbours.h"
#include "gpu/renderer/samplers.h"
#include "gpu/renderer/texture_bindings.h"
#include "gpu/renderer/texture_cache.h"
#include "gpu/xenos/ucode.h"
#include "renderer_fixture.h"

namespace qel::gpu::test {
namespace {

using rex::graphics::FetchOpcode;
using rex::graphics::TextureDimension;
using rex::graphics::TextureFetchBinding;

// Fetch constants are written to a register array and bound as a draw would bind them, and the
// descriptors are read back from the heap. For textures, BindTextureBindings fills a
// TextureBindingTable and the per-slot info and size arrays, and GetTextureDescriptorTable then
// gives the address of a heap table made from it. For samplers, BindSamplerBindings returns the
// table's handle directly, and MaintainSamplerHeap has to run between draws to take up a changed
// anisotropy setting or recycle the heap. Tests change register words between draws to get new
// textures or samplers.
TextureFetchBinding Binding(int32_t slot, uint32_t constant, TextureDimension dimension,
                            FetchOpcode opcode = FetchOpcode::kTextureFetch) {
  TextureFetchBinding b;
  b.binding_index = slot;
  b.fetch_constant = constant;
  b.fetch.opcode = opcode;
  b.fetch.dimension = dimension;
  return b;
}

float AsFloat(uint32_t bits) {
  float f;
  // Copying the bytes reinterprets the bits without breaking the aliasing rules, as a pointer cast
  // would.
  std::memcpy(&f, &bits, 4);
  return f;
}

TEST(ForcedAnisotropy, SettingsToAppliedValues) {
  // Settings round down to 2, 4, 8 or 16: 7 gives 4, 15 gives 8, and 40 is capped at 16. Anything
  // below 2, negative values included, gives 0, which forces nothing.
  const std::pair<int32_t, uint32_t> cases[] = {{0, 0},  {1, 0},   {2, 2},   {3, 2},
                                                {4, 4},  {5, 4},   {7, 4},   {8, 8},
                                                {15, 8}, {16, 16}, {40, 16}, {-3, 0}};
  for (const auto& [setting, applied] : cases)
    EXPECT_EQ(ForcedAnisotropy(setting), applied) << setting;
}

TEST(SamplerKey, FieldsOfTheConstantAndTheInstruction) {
  uint32_t fetch[6] = {};
  fetch[0] = (6u << 10) | (2u << 13) | (1u << 16);  // clamp x border, y clamp, z mirror
  fetch[3] = (1u << 19) | (1u << 21) | (1u << 23) | (3u << 25);
  fetch[4] = (0x3E0u << 12);  // bias -32/32
  fetch[5] = 1;               // white border
  // The instruction is left at its defaults, and the first key then takes its filters from the
  // constant.
  rex::graphics::DecodedTextureFetch instruction;
  const uint32_t key = SamplerKey(fetch, instruction);
  // The key is packed from the low end: three clamp modes of 3 bits, mag and min filter bits at 9
  // and 10, mip filter at 11, anisotropy at 13, border at 16 and bias at 17. The clamp part here
  // is 6 + 16 + 64 = 86.
  EXPECT_EQ(key & 0x1FF, (6u | (2u << 3) | (1u << 6)));
  EXPECT_EQ((key >> 9) & 3, 3u);
  EXPECT_EQ((key >> 11) & 3, 1u);
  EXPECT_EQ((key >> 13) & 7, 3u);
  EXPECT_EQ((key >> 16) & 1, 1u);
  // The bias keeps its raw 10 bits. 0x3E0 is 992, which read as a signed field is 992 - 1024 =
  // -32.
  EXPECT_EQ((key >> 17) & 0x3FF, 0x3E0u);
  // The instruction's own filters win over the constant's; anisotropy 6 or more is none.
  instruction.mag_filter = 0;
  instruction.mip_filter = 2;
  instruction.aniso_filter = 6;
  const uint32_t own = SamplerKey(fetch, instruction);
  EXPECT_EQ((own >> 9) & 1, 0u);
  EXPECT_EQ((own >> 11) & 3, 2u);
  EXPECT_EQ((own >> 13) & 7, 0u);
}

// Each test gets a device, an open frame slot and zeroed registers. Bind writes its results to the
// members below, which pile up over several calls in one test; a test that needs a clean draw
// makes its own table.
class BindingTest : public RendererTest {
 protected:
  void SetUp() override {
    RendererTest::SetUp();
    rex::cvar::SetFlagByName("qel_native_gpu_upload_threads", "1");
    ASSERT_TRUE(InitDevice());
    CompleteFrameSlot();
    regs_ = std::make_unique<GuestRegisters>();
    regs_->fill(0);
  }
  // A constant takes six consecutive words from 0x4800 on, so constant 9 starts at 0x4800 + 54 =
  // 0x4836.
  uint32_t* Fetch(uint32_t constant) { return &(*regs_)[0x4800 + 6 * constant]; }

  // A 64 x 64 linear 8_8_8_8 texture with its mips in guest memory, as fetch constant n.
  void GuestTexture(uint32_t constant, uint32_t texel) {
    // One allocation holds both parts: the base level at offset 0x1000 and the mips at 0x10000.
    // The 64 x 64 x 4 = 0x4000 bytes of the base level end well before the mips.
    const uint32_t guest = env_.AllocPhysical(0x20000);
    ASSERT_NE(guest, 0u);
    const uint32_t physical = rex::memory::GuestToPhysical(guest);
    uint32_t* f = Fetch(constant);
    f[0] = 2;
    // Format and address share the word: the low bits hold format 6, and the mask keeps the
    // page-aligned address bits, so the base must start on a 4 KiB boundary.
    f[1] = 6 | ((physical + 0x1000) & 0x1FFFF000);  // no byte swap
    // Sizes are stored minus one, width in the low bits and height from bit 13, so 63 means 64.
    f[2] = 63 | (63u << 13);
    // The swizzle has 3 bits per channel, lowest first: 0x688 is 011 010 001 000 in binary, which
    // reads 0, 1, 2, 3 for x to w.
    f[3] = (0x688u << 1) | (1u << 19) | (1u << 21) | (1u << 23);  // identity swizzle, trilinear
    // The highest mip level is 6. Levels 0 to 6 run from 64 down to 1, the 7 mips expected of the
    // view.
    f[4] = 6u << 6;
    f[5] = (1u << 9) | ((physical + 0x10000) & 0x1FFFF000);
    for (uint32_t i = 0; i < 64 * 64; ++i)
      rex::memory::StoreGuest32(env_.base(), guest + 0x1000 + 4 * i, texel);
  }

  d3d12_standin::Descriptor ViewSlot(uint64_t table, uint32_t slot) {
    d3d12_standin::Descriptor d;
    // The distance between descriptors depends on the device and the heap type, so slots are
    // reached through the recorded increment.
    const D3D12_GPU_DESCRIPTOR_HANDLE handle{
        table + uint64_t{slot} * State().descriptor_increments[kViewDescriptor]};
    EXPECT_TRUE(d3d12_standin::DescribeDescriptor(handle, &d));
    return d;
  }
  d3d12_standin::Descriptor SamplerSlot(D3D12_GPU_DESCRIPTOR_HANDLE table, uint32_t slot) {
    d3d12_standin::Descriptor d;
    table.ptr += uint64_t{slot} * State().descriptor_increments[kSamplerDescriptor];
    EXPECT_TRUE(d3d12_standin::DescribeDescriptor(table, &d));
    EXPECT_EQ(d.kind, d3d12_standin::Descriptor::kSampler);
    return d;
  }
  uint32_t SamplerIndex(D3D12_GPU_DESCRIPTOR_HANDLE table) {
    // This undoes the handle arithmetic: the distance from the heap's start divided by the
    // increment is the slot where the table begins.
    return static_cast<uint32_t>((table.ptr - GpuHeapStart(State().samplerHeap.Get()).ptr) /
                                 State().descriptor_increments[kSamplerDescriptor]);
  }
  void Bind(const std::vector<TextureFetchBinding>& bindings) {
    BindTextureBindings(bindings, *regs_, table_, texInfo_, texSize_, written_, false);
  }

  std::unique_ptr<GuestRegisters> regs_;
  TextureBindingTable table_{};
  uint32_t texInfo_[16][4] = {};
  float texSize_[16][4] = {};
  uint32_t written_ = 0;
};

TEST_F(BindingTest, GuestTexturesAndNullViewsInTheDescriptorHeap) {
  GuestTexture(0, 0x11223344);
  Fetch(1)[0] = 0;             // not a texture constant
  // This must follow GuestTexture, which overwrites the whole word. Six set bits are -1 in the
  // signed 6-bit field.
  Fetch(0)[3] |= 0x3Fu << 13;  // exponent adjust -1
  Bind({
      Binding(0, 0, TextureDimension::k2D), Binding(1, 1, TextureDimension::k2D),
      Binding(2, 0, TextureDimension::kCube),  // a 2D texture fetched as a cube
      Binding(3, 0, TextureDimension::k2D, FetchOpcode::kGetTextureGradients),
      Binding(4, 0, TextureDimension::k3D),
      Binding(0, 1, TextureDimension::k2D),  // the first binding of a slot wins
  });
  EXPECT_TRUE(table_.used);
  // Slots 0, 1, 2 and 4 are set. Null views count as bound, since the shader will still read those
  // slots, while the gradients fetch in slot 3 takes none.
  EXPECT_EQ(table_.slot_mask, 0b10111u);
  EXPECT_EQ(written_, 0b10111u);
  const uint64_t heap = GetTextureDescriptorTable(table_, kPixelTableCache);
  ASSERT_NE(heap, 0u);

  const d3d12_standin::Descriptor guest = ViewSlot(heap, 0);
  ASSERT_EQ(guest.kind, d3d12_standin::Descriptor::kSrv);
  ASSERT_NE(guest.resource, nullptr);
  EXPECT_EQ(guest.srv.Format, DXGI_FORMAT_R8G8B8A8_UNORM);
  EXPECT_EQ(guest.srv.ViewDimension, D3D12_SRV_DIMENSION_TEXTURE2D);
  EXPECT_EQ(guest.srv.Texture2D.MipLevels, 7u);
  EXPECT_EQ(texSize_[0][0], 64.0f);
  EXPECT_EQ(texSize_[0][1], 64.0f);
  EXPECT_EQ(texSize_[0][2], 1.0f);
  // The exponent adjust of -1 arrives as the factor 2^-1 = 0.5, stored as float bits in an integer
  // array.
  EXPECT_EQ(AsFloat(texInfo_[0][1]), 0.5f);
  EXPECT_EQ(AsFloat(texInfo_[0][2]), 1.0f);
  EXPECT_EQ(texInfo_[0][0] >> 16, 0u) << "guest textures carry no resolution scale";

  struct NullCase {
    uint32_t slot;
    D3D12_SRV_DIMENSION dimension;
  };
  // A null view still needs a dimension that fits the shader's declaration, so it comes from the
  // binding. Slot 2 gets a cube although its constant describes a 2D texture.
  for (const NullCase& c :
       {NullCase{1, D3D12_SRV_DIMENSION_TEXTURE2D}, NullCase{2, D3D12_SRV_DIMENSION_TEXTURECUBE},
        NullCase{4, D3D12_SRV_DIMENSION_TEXTURE3D}}) {
    const d3d12_standin::Descriptor d = ViewSlot(heap, c.slot);
    EXPECT_EQ(d.kind, d3d12_standin::Descriptor::kSrv) << c.slot;
    EXPECT_EQ(d.resource, nullptr) << c.slot;
    EXPECT_EQ(d.srv.ViewDimension, c.dimension) << c.slot;
    EXPECT_EQ(texSize_[c.slot][0], 0.0f);
  }
  // The gradients fetch leaves its slot alone.
  EXPECT_EQ(table_.prepared[3].ptr, 0u);
  EXPECT_EQ(texInfo_[3][1], 0u);
  // Slot 0 is the one guest texture and slots 1, 2 and 4 are the nulls. The second binding of slot
  // 0 was skipped before it could count.
  EXPECT_EQ(GetTextureBindStatistics().guest_binds, 1u);
  EXPECT_EQ(GetTextureBindStatistics().null_binds, 3u);
}

TEST_F(BindingTest, LaterDrawsOfTheFrameHitTheFetchLookup) {
  GuestTexture(0, 0x11223344);
  Bind({Binding(0, 0, TextureDimension::k2D)});
  // The second draw gets an empty table and mask. With the first draw's, slot 0 would already
  // count as bound and the lookup would not be reached.
  TextureBindingTable second{};
  uint32_t written = 0;
  BindTextureBindings({Binding(0, 0, TextureDimension::k2D)}, *regs_, second, texInfo_, texSize_,
                      written, false);
  EXPECT_EQ(second.resources[0], table_.resources[0]);
  EXPECT_EQ(GetTextureBindStatistics().lookup_hits, 1u);
}

// Keyboard pictures on: the 64 x 64 8_8_8_8 texture is a button, shown as a 2 x 2 picture, with
// two players on the screen.
struct SplitPrompts {
  static bool Shape(uint32_t format, uint32_t w, uint32_t h) {
    return format == 6 && w == 64 && h == 64;
  }
  // Zero is a valid match here, not a failure: the test expects the texture to be replaced.
  static int32_t Match(uint32_t, uint32_t, uint32_t, const void*, uint32_t) { return 0; }
  static bool Build(int32_t, const void*, std::vector<uint8_t>* picture, uint32_t* w, uint32_t* h) {
    // Sixteen bytes are 2 x 2 pixels of 4 bytes each.
    picture->assign(16, 200);
    *w = *h = 2;
    return true;
  }
  static uint32_t Generation() { return 1; }
  static bool Rects(float first[4], float second[4]) {
    for (int i = 0; i < 4; ++i)
      first[i] = second[i] = 0.5f;
    return true;
  }
  static void Install() {
    RendererNeighbours neighbours;
    neighbours.is_button_texture_shape = Shape;
    neighbours.match_button_texture = Match;
    neighbours.build_picture = Build;
    neighbours.picture_generation = Generation;
    neighbours.keyboard_viewport_rects = Rects;
    SetRendererNeighbours(neighbours);
  }
};

TEST_F(BindingTest, AKeyboardPictureInSplitScreenAlsoCarriesTheGamesPicture) {
  SplitPrompts::Install();
  GuestTexture(0, 0x11223344);
  Bind({Binding(0, 0, TextureDimension::k2D)});
  // The neighbours are global, so they are taken out before the first ASSERT, which could end the
  // test and leave them for the next one.
  SetRendererNeighbours({});
  ASSERT_NE(table_.resources[0], nullptr);
  ASSERT_EQ(table_.replaced_mask, 1u);
  ASSERT_NE(table_.game_resources[0], nullptr);
  EXPECT_NE(table_.game_resources[0], table_.resources[0]);
  // A 2 x 2 picture has one smaller level, 1 x 1, so two in all. The game's own view beside it
  // keeps its seven.
  EXPECT_EQ(table_.views[0].Texture2D.MipLevels, 2u) << "the picture and its mip";
  EXPECT_EQ(table_.game_views[0].Texture2D.MipLevels, 7u);
  // The size given to the shader is that of the picture, not the 64 of the texture it replaces.
  EXPECT_EQ(texSize_[0][0], 2.0f);

  // The second view, as the draw path writes it for the other player's half.
  const uint64_t first = GetTextureDescriptorTable(table_, kPixelTableCache);
  // Only the resource and view of slot 0 differ in the copy. Both tables go through the same
  // cache, which must tell them apart and return separate heap tables.
  TextureBindingTable other = table_;
  other.resources[0] = table_.game_resources[0];
  other.views[0] = table_.game_views[0];
  const uint64_t second = GetTextureDescriptorTable(other, kPixelTableCache);
  EXPECT_EQ(ViewSlot(first, 0).resource, table_.resources[0]);
  EXPECT_EQ(ViewSlot(second, 0).resource, table_.game_resources[0]);
  uint64_t flushes = 0;
  // The texture's bytes arrive through copies on the command list, so the GPU has to run them
  // before they can be read back.
  FlushGpu(flushes);
  d3d12_standin::SubresourceBytes game;
  ASSERT_TRUE(d3d12_standin::GetSubresourceBytes(table_.game_resources[0], 0, &game));
  // Guest memory is big-endian and the constant asks for no byte swap, so 0x11223344 shows up with
  // its high byte first.
  EXPECT_EQ(std::vector<uint8_t>(game.data, game.data + 4),
            (std::vector<uint8_t>{0x11, 0x22, 0x33, 0x44}));
}

TEST_F(BindingTest, SamplerDescriptionsWithForcedAnisotropy) {
  rex::cvar::SetFlagByName("qel_anisotropy", "5");
  // A new setting takes effect, and is logged, in this call; 5 becomes 4.
  MaintainSamplerHeap();
  EXPECT_EQ(AppliedAnisotropy(), 4u);
  EXPECT_TRUE(LogHas("anisotropic filtering: 4\n"));
  struct Case {
    const char* what;
    uint32_t word0, word3, word4, word5;
    D3D12_FILTER filter;
    uint32_t maxAnisotropy;
    float maxLod;
  };
  constexpr uint32_t kMag = 1u << 19, kMin = 1u << 21, kMipLinear = 1u << 23;
  // Forcing touches only trilinear samplers, and only upwards: a constant that asks for 16:1 keeps
  // it over a forced 4. A mip filter of 2 limits sampling to the base level, hence a MaxLOD of 0.
  const Case cases[] = {
      {"bilinear keeps its filter", 0, kMag | kMin, 0, 0, D3D12_FILTER_MIN_MAG_LINEAR_MIP_POINT, 1,
       3.4028235e38f},
      {"trilinear is forced", 0, kMag | kMin | kMipLinear, 0, 0, D3D12_FILTER_ANISOTROPIC, 4,
       3.4028235e38f},
      {"the game's 16:1 beats the forced 4", 0, kMag | kMin | kMipLinear | (5u << 25), 0, 0,
       D3D12_FILTER_ANISOTROPIC, 16, 3.4028235e38f},
      {"base level only", 0, kMag | (2u << 23), 0, 0, D3D12_FILTER_MIN_POINT_MAG_LINEAR_MIP_POINT,
       1, 0.0f},
  };
  int constant = 0;
  for (const Case& c : cases) {
    uint32_t* f = Fetch(constant);
    f[0] = c.word0;
    f[3] = c.word3;
    f[4] = c.word4;
    f[5] = c.word5;
    const D3D12_GPU_DESCRIPTOR_HANDLE table =
        BindSamplerBindings({Binding(0, constant, TextureDimension::k2D)}, *regs_);
    const D3D12_SAMPLER_DESC s = SamplerSlot(table, 0).sampler;
    EXPECT_EQ(s.Filter, c.filter) << c.what;
    EXPECT_EQ(s.MaxAnisotropy, c.maxAnisotropy) << c.what;
    EXPECT_EQ(s.MaxLOD, c.maxLod) << c.what;
    // The draw's root signature declares 16 samplers per table, so the slots without a binding
    // need a valid description too.
    EXPECT_EQ(SamplerSlot(table, 15).sampler.Filter, c.filter) << "unused slots repeat slot 0";
    ++constant;
  }

  // Clamp modes, border and bias.
  uint32_t* f = Fetch(9);
  f[0] = 6u << 10 | (2u << 13) | (3u << 16);
  f[4] = 0x3E0u << 12;
  f[5] = 1;
  const D3D12_SAMPLER_DESC s =
      SamplerSlot(BindSamplerBindings({Binding(0, 9, TextureDimension::k2D)}, *regs_), 0).sampler;
  // Clamp modes 6, 2 and 3 become border, clamp and mirror once. The bias is the signed 10-bit
  // field over 32: -32 / 32 = -1.
  EXPECT_EQ(s.AddressU, D3D12_TEXTURE_ADDRESS_MODE_BORDER);
  EXPECT_EQ(s.AddressV, D3D12_TEXTURE_ADDRESS_MODE_CLAMP);
  EXPECT_EQ(s.AddressW, D3D12_TEXTURE_ADDRESS_MODE_MIRROR_ONCE);
  EXPECT_EQ(s.MipLODBias, -1.0f);
  EXPECT_EQ(s.BorderColor[0], 1.0f);
  EXPECT_EQ(s.BorderColor[3], 1.0f);

  // 8 and 15 both apply 8: one change, one line.
  rex::cvar::SetFlagByName("qel_anisotropy", "8");
  MaintainSamplerHeap();
  rex::cvar::SetFlagByName("qel_anisotropy", "15");
  MaintainSamplerHeap();
  EXPECT_EQ(AppliedAnisotropy(), 8u);
  const std::string log = Log();
  EXPECT_NE(log.find("anisotropic filtering: 8\n"), std::string::npos);
  EXPECT_EQ(log.find("anisotropic filtering: 15"), std::string::npos);
  rex::cvar::SetFlagByName("qel_anisotropy", "1");
  MaintainSamplerHeap();
  EXPECT_EQ(AppliedAnisotropy(), 0u);
  EXPECT_TRUE(LogHas("anisotropic filtering: the game's\n"));
}

TEST_F(BindingTest, AnAnisotropyChangeWritesTheLastTablesAgain) {
  // The tables of the draws just before the change are asked for again: they get samplers of
  // the new filtering, not the slots written before it.
  Fetch(0)[3] = (1u << 19) | (1u << 21) | (1u << 23);  // trilinear
  Fetch(1)[3] = 1u << 19;                              // linear magnification only
  auto table = [&](uint32_t constant) {
    return BindSamplerBindings({Binding(0, constant, TextureDimension::k2D)}, *regs_);
  };
  rex::cvar::SetFlagByName("qel_anisotropy", "1");
  MaintainSamplerHeap();
  EXPECT_EQ(SamplerSlot(table(0), 0).sampler.Filter, D3D12_FILTER_MIN_MAG_MIP_LINEAR);
  // This makes constant 1 the last table bound before the change, so asking for it first
  // afterwards is where a remembered table would show.
  table(1);
  rex::cvar::SetFlagByName("qel_anisotropy", "16");
  MaintainSamplerHeap();
  // Only magnification is linear here, so the sampler is not trilinear and keeps its filter even
  // at 16.
  EXPECT_EQ(SamplerSlot(table(1), 0).sampler.Filter, D3D12_FILTER_MIN_POINT_MAG_LINEAR_MIP_POINT);
  const D3D12_SAMPLER_DESC s = SamplerSlot(table(0), 0).sampler;
  EXPECT_EQ(s.Filter, D3D12_FILTER_ANISOTROPIC);
  EXPECT_EQ(s.MaxAnisotropy, 16u);
  // The setting outlives the test, so it is put back to a value that forces nothing.
  rex::cvar::SetFlagByName("qel_anisotropy", "1");
  MaintainSamplerHeap();
}

TEST_F(BindingTest, TheSamplerHeapIsRecycledOnlyWhenADrawCouldNotFit) {
  // 126 draws of one new table each fill 2016 slots; the next draw still gets both of its tables.
  uint32_t* f = Fetch(0);
  uint32_t* g = Fetch(1);
  auto table = [&](uint32_t constant) {
    return BindSamplerBindings({Binding(0, constant, TextureDimension::k2D)}, *regs_);
  };
  for (uint32_t i = 0; i < 126; ++i) {
    MaintainSamplerHeap();
    // The bias field starts at bit 12. A new value gives a new sampler key, and so a new table of
    // 16 slots on each turn.
    f[4] = i << 12;
    table(0);
  }
  MaintainSamplerHeap();
  f[4] = 200u << 12;
  g[4] = 201u << 12;
  // 126 tables of 16 fill slots 0 to 2015. The 32 left in a heap of 2048 are just enough for a
  // draw's two tables, so the call above did not recycle.
  EXPECT_EQ(SamplerIndex(table(0)), 2016u);
  EXPECT_EQ(SamplerIndex(table(1)), 2032u);
  EXPECT_EQ(GetSamplerStatistics().heap_recycles, 0u);
  // Both tables are in and the heap is full, so this call has to start again from slot 0.
  MaintainSamplerHeap();
  EXPECT_EQ(GetSamplerStatistics().heap_recycles, 1u);
  f[4] = 202u << 12;
  EXPECT_EQ(SamplerIndex(table(0)), 0u);
  EXPECT_EQ(SamplerIndex(table(1)), 16u) << "a table from before the recycle is written again";
  // Repeating both requests must return the tables written since the recycle and use no further
  // slots.
  EXPECT_EQ(SamplerIndex(table(0)), 0u);
  EXPECT_EQ(SamplerIndex(table(1)), 16u);
}

TEST_F(BindingTest, MoreDistinctSamplersThanTheCpuHeapHoldsKeepTheirOwnDescriptions) {
  // 40 draws of two tables with 16 new keys each: 1280 keys through a heap of 1024. Every table
  // must read back the samplers of its own keys, including a new combination of recent keys.
  std::vector<TextureFetchBinding> bindings;
  for (int32_t k = 0; k < 16; ++k)
    bindings.push_back(Binding(k, static_cast<uint32_t>(k), TextureDimension::k2D));
  auto keyFields = [&](uint32_t slot, uint32_t n) {
    uint32_t* f = Fetch(slot);
    // The key number is split over two fields: its low 10 bits go to the bias and the next 3 to
    // the x clamp. Number 1030 gives clamp 1 and bias 6, so numbers beyond 1023 still make
    // distinct keys.
    f[0] = ((n >> 10) & 7) << 10;
    f[4] = (n & 0x3FF) << 12;
  };
  auto check = [&](D3D12_GPU_DESCRIPTOR_HANDLE table, uint32_t firstKey, const char* what) {
    for (uint32_t k = 0; k < 16; ++k) {
      const uint32_t n = firstKey + k;
      // Shifting up by 22 and back down extends the sign of the 10-bit field: 1023 becomes -1, a
      // bias of -1/32.
      const int32_t bias = static_cast<int32_t>((n & 0x3FF) << 22) >> 22;
      const D3D12_SAMPLER_DESC s = SamplerSlot(table, k).sampler;
      ASSERT_EQ(s.MipLODBias, static_cast<float>(bias) / 32.0f) << what << " key " << n;
      // The x clamp is the lowest field of a sampler key, so these three bits alone form a key
      // with the expected AddressU.
      ASSERT_EQ(s.AddressU, SamplerDescFromKey((n >> 10 & 7), 0).AddressU) << what << " key " << n;
    }
  };
  uint32_t next = 0;
  for (int draw = 0; draw < 40; ++draw) {
    // Called once per draw and not per stage, because the room it ensures is for both tables of
    // the draw.
    MaintainSamplerHeap();
    for (int stage = 0; stage < 2; ++stage) {
      for (uint32_t k = 0; k < 16; ++k)
        keyFields(k, next + k);
      check(BindSamplerBindings(bindings, *regs_), next, "new table");
      next += 16;
    }
  }
  // 1280 distinct keys cannot all stay in 1024 places, so the cache must have started over at
  // least once.
  EXPECT_GE(GetSamplerStatistics().cache_resets, 1u);
  // The last 32 keys again, shifted by 8 slots: a new table of cached keys.
  MaintainSamplerHeap();
  // next is 1280, so this starts at 1256, halfway through the table of 1248 to 1263, and ends at
  // 1271 in the last one. The keys are recent, but this set of 16 has not been bound before.
  const uint32_t from = next - 24;
  for (uint32_t k = 0; k < 16; ++k)
    keyFields(k, from + k);
  check(BindSamplerBindings(bindings, *regs_), from, "cached keys");
}

}  // namespace
}  // namespace qel::gpu::test
