// Resolves: the rectangle from the three vertices, copy against draw, the resolved textures with
// their spares and the depth atlas, the clears after a resolve, and the write-back of small
// resolves into guest memory three frames later.
#include "gpu/renderer/resolves.h"

#include <rex/graphics/texture_util.h>

#include <cstdio>
#include <string>
#include <vector>

#include "gpu/command_processor.h"
#include "gpu/renderer/frame_end.h"
#include "gpu/renderer/native_renderer.h"
#include "gpu/renderer/renderer_diagnostics_seam.h"
#include "gpu/renderer/renderer_state.h"
#include "gpu/renderer/resolve_writeback.h"
#include "gpu/renderer_interface.h"
#include "gpu/renderer_settings.h"
#include "resolve_fixture.h"

namespace qel::gpu::test {
namespace {

// One row of inputs and the rectangle wanted from them. The two corners stand for three vertices,
// and the other numbers go into their registers unchanged. The last two numbers of the expected
// value are the window offset as signed pixels, which is returned even where it is 0.
struct RectCase {
  const char* name;
  float vx0, vy0, vx1, vy1;
  uint32_t vtxCntl;
  uint32_t pitch;
  uint32_t windowOffset;
  uint32_t modeCntl;
  uint32_t scissorBr;
  ResolveRect expected;
};

TEST(ResolveRectangle, VerticesBecomeAnAlignedRectangle) {
  // Right edge in the low half, bottom edge in the high half, both 0x3FFF. That lies far beyond
  // the vertices of every row, so the scissor changes a result only in the row that sets its own
  // value.
  constexpr uint32_t kWide = 0x3FFF | 0x3FFFu << 16;
  // Two steps show in the rounding rows: 1280.6 goes to the whole pixel 1281, and the edge then
  // goes out to the next multiple of 8, 1288. With a pitch of 1280 the same vertices stop at 1280.
  // Corners that coincide at 13 still give the 8 x 8 block from 8 to 16. The offset 0x7FF0 is a
  // 15-bit signed -16, so a span of 0 to 64 becomes -16 to 48 and is cut to 0 to 48.
  const RectCase cases[] = {
      {"centres at .5", 0, 0, 1280, 720, 0, 1280, 0, 0, kWide, {0, 0, 1280, 720, 0, 0}},
      {"centres at integers", 0, 0, 1280, 720, 1, 1280, 0, 0, kWide, {0, 0, 1280, 720, 0, 0}},
      {"1280.6 rounds up to 1288",
       0,
       0,
       1280.6f,
       720,
       0,
       2048,
       0,
       0,
       kWide,
       {0, 0, 1288, 720, 0, 0}},
      {"the pitch limits the right edge",
       0,
       0,
       1280.6f,
       720,
       0,
       1280,
       0,
       0,
       kWide,
       {0, 0, 1280, 720, 0, 0}},
      {"aligned outward to 8", 13, 13, 13, 13, 1, 1280, 0, 0, kWide, {8, 8, 16, 16, 0, 0}},
      {"the scissor limits the corners",
       0,
       0,
       1280,
       720,
       0,
       1280,
       0,
       0,
       640 | 360u << 16,
       {0, 0, 640, 360, 0, 0}},
      {"window offset on the vertices and the scissor",
       0,
       0,
       64,
       64,
       1,
       1280,
       16 | 8u << 16,
       1u << 16,
       kWide,
       {16, 8, 80, 72, 16, 8}},
      {"negative window offset raises the scissor to 0",
       0,
       0,
       64,
       64,
       1,
       1280,
       0x7FF0,
       1u << 16,
       kWide,
       {0, 0, 48, 64, -16, 0}},
  };
  for (const RectCase& c : cases) {
    // Value-initialised for each row, so registers the row does not set, such as the scissor's top
    // left corner, are 0 and nothing carries over from the row before.
    GuestRegisters r{};
    r[reg::PA_SU_VTX_CNTL] = c.vtxCntl;
    r[reg::RB_SURFACE_INFO] = c.pitch;
    r[reg::PA_SC_WINDOW_OFFSET] = c.windowOffset;
    r[reg::PA_SU_SC_MODE_CNTL] = c.modeCntl;
    r[reg::PA_SC_WINDOW_SCISSOR_BR] = c.scissorBr;
    // Top left, top right, bottom right: the same vertex order that the fixture's Registers()
    // writes into guest memory. The fourth corner is never given.
    const float v[6] = {c.vx0, c.vy0, c.vx1, c.vy0, c.vx1, c.vy1};
    const ResolveRect got = ComputeResolveRect(r, v);
    EXPECT_EQ(got.x0, c.expected.x0) << c.name;
    EXPECT_EQ(got.y0, c.expected.y0) << c.name;
    EXPECT_EQ(got.x1, c.expected.x1) << c.name;
    EXPECT_EQ(got.y1, c.expected.y1) << c.name;
    EXPECT_EQ(got.window_x, c.expected.window_x) << c.name;
    EXPECT_EQ(got.window_y, c.expected.window_y) << c.name;
  }
}

TEST(ResolveFormats, TableAndTexelSizes) {
  EXPECT_EQ(GetResolveFormat(6, false).format, DXGI_FORMAT_R8G8B8A8_UNORM);
  EXPECT_EQ(GetResolveFormat(2, false).resourceFormat, DXGI_FORMAT_R8_TYPELESS);
  // Format 25 draws through a signed view and carries the fixed16 flag. The copy-or-draw test
  // relies on both: with number format 0 it expects the unsigned format in place of this one.
  EXPECT_EQ(GetResolveFormat(25, false).drawFormat, DXGI_FORMAT_R16G16_SNORM);
  EXPECT_EQ(GetResolveFormat(25, false).fixed16, 1);
  EXPECT_EQ(GetResolveFormat(16, false).swizzle, 1160u);
  EXPECT_EQ(GetResolveFormat(10, false).swizzle, 584u);
  // The second argument asks for the depth variant: the same guest format 6 that gives 8-bit
  // colour channels above is held as a single 32-bit float here.
  EXPECT_EQ(GetResolveFormat(6, true).format, DXGI_FORMAT_R32_FLOAT);
  EXPECT_EQ(BytesPerTexel(DXGI_FORMAT_R8_UNORM), 1u);
  EXPECT_EQ(BytesPerTexel(DXGI_FORMAT_R16_UNORM), 2u);
  EXPECT_EQ(BytesPerTexel(DXGI_FORMAT_R16G16B16A16_UNORM), 8u);
  EXPECT_EQ(BytesPerTexel(DXGI_FORMAT_R32G32B32A32_FLOAT), 16u);
  // The 8 stencil bits and 24 unused bits count as well as the 32-bit depth: 64 bits, 8 bytes.
  EXPECT_EQ(BytesPerTexel(DXGI_FORMAT_R32_FLOAT_X8X24_TYPELESS), 8u);
  EXPECT_EQ(BytesPerTexel(DXGI_FORMAT_R8G8B8A8_UNORM), 4u);
}

TEST(ResolveClears, ColourAndDepthValuesByFormat) {
  struct ColorCase {
    uint32_t clear;
    uint32_t format;
    std::array<float, 4> color;
  };
  // Red sits in the lowest bits and alpha in the highest. Formats 2 and 10 have three 10-bit
  // fractions, so 512 gives 512/1023, and two bits of alpha in thirds. Formats 3 and 12 read the
  // 10 bits as a float with 3 exponent and 7 mantissa bits: 0x180 is exponent 3, mantissa 0, so
  // 1.0; 0x100 is 0.5; 0x3FF is (1 + 127/128) * 16 = 31.875. For the remaining formats a clear
  // value of all ones still gives zeroes.
  const ColorCase colors[] = {
      {0x80402010, 0, {0x10 / 255.0f, 0x20 / 255.0f, 0x40 / 255.0f, 0x80 / 255.0f}},
      {0x80402010, 1, {0x10 / 255.0f, 0x20 / 255.0f, 0x40 / 255.0f, 0x80 / 255.0f}},
      {0x3FFu | 512u << 20 | 3u << 30, 2, {1.0f, 0.0f, 512 / 1023.0f, 1.0f}},
      {0x3FFu | 512u << 20 | 1u << 30, 10, {1.0f, 0.0f, 512 / 1023.0f, 1 / 3.0f}},
      {0x180u | 0x100u << 10 | 0x3FFu << 20 | 1u << 30, 3, {1.0f, 0.5f, 31.875f, 1 / 3.0f}},
      {0x180u | 0x100u << 10 | 0x3FFu << 20 | 2u << 30, 12, {1.0f, 0.5f, 31.875f, 2 / 3.0f}},
      {0xFFFFFFFF, 4, {0, 0, 0, 0}},
      {0xFFFFFFFF, 5, {0, 0, 0, 0}},
      {0xFFFFFFFF, 6, {0, 0, 0, 0}},
      {0xFFFFFFFF, 7, {0, 0, 0, 0}},
      {0xFFFFFFFF, 14, {0, 0, 0, 0}},
      {0xFFFFFFFF, 15, {0, 0, 0, 0}},
  };
  for (const ColorCase& c : colors) {
    const std::array<float, 4> got = ResolveClearColor(c.clear, c.format);
    for (int k = 0; k < 4; ++k)
      EXPECT_FLOAT_EQ(got[k], c.color[k]) << "format " << c.format << " channel " << k;
  }
  struct DepthCase {
    uint32_t clear;
    uint32_t format;
    float depth;
  };
  // Depth is the top 24 bits, so 0xFFFFFF00 and 0xFFFFFFFF give the same result. For format 0 the
  // value is divided by 2^24, and the upper half of the range has 1 added first: 0xFFFFFF + 1
  // makes exactly 1.0, while 0x123456 is divided as it is. For format 1 the top four bits are an
  // exponent, and 0xF00000 is exactly 1.0.
  const DepthCase depths[] = {
      {0xFFFFFF00, 0, 1.0f},
      {0xFFFFFFFF, 0, 1.0f},
      {0x00000000, 0, 0.0f},
      {0x80000000, 0, static_cast<float>((0x800000 + 1) / 16777216.0)},
      {0x12345678, 0, static_cast<float>(0x123456 / 16777216.0)},
      {0xF0000000, 1, 1.0f},
      {0xFFFFFF00, 1, 1.0f},  // 20e4 values above 1 are held at 1
  };
  for (const DepthCase& c : depths)
    EXPECT_FLOAT_EQ(ResolveClearDepth(c.clear, c.format), c.depth) << std::hex << c.clear;
}

// One resolve and the path it should take. The scale and sampleMask fields are compared only when
// a draw is expected, since they are read from the constants of that draw; in the rows that copy
// they have no effect.
struct PathCase {
  const char* name;
  uint32_t color_format;
  uint32_t destFormat;
  int32_t exp_bias;
  uint32_t swap;
  uint32_t msaa;
  uint32_t sample_select;
  bool copy;
  float scale;
  uint32_t sampleMask;
};

TEST_F(ResolveTest, CopyWhenNothingConvertsElseADraw) {
  // The scale is a power of two from the exponent bias, multiplied by 32 for the 16_16 fixed
  // surface: bias -1 gives 0.5, and bias 1 on that surface gives 64. The mask has one bit per
  // sample read: sample 1 alone is 2, samples 0 and 1 are 3, all four are 15.
  const PathCase cases[] = {
      {"same family, no scale", 0, 6, 0, 0, 0, 0, true, 1.0f, 1},
      {"red and blue swapped", 0, 6, 0, 1, 0, 0, false, 1.0f, 1},
      {"exponent bias -1", 0, 6, -1, 0, 0, 0, false, 0.5f, 1},
      {"16_16 fixed surface", 4, 25, 0, 0, 0, 0, false, 32.0f, 1},
      {"16_16 fixed surface with bias 1", 4, 25, 1, 0, 0, 0, false, 64.0f, 1},
      {"multisampled, sample 1", 0, 6, 0, 0, 1, 1, false, 1.0f, 2},
      {"multisampled, samples 0 and 1 averaged", 0, 6, 0, 0, 1, 4, false, 1.0f, 3},
      {"multisampled, all samples averaged", 0, 6, 0, 0, 2, 7, false, 1.0f, 15},
      {"half-float surface into a half-float texture", 3, 32, 0, 0, 0, 0, true, 1.0f, 1},
      // The same 64-bit layout, but half floats read as 16-bit fixed values would be wrong.
      {"half-float surface into 10_11_11", 3, 16, 0, 0, 0, 0, false, 1.0f, 1},
      {"half-float surface into fixed 16_16_16_16", 3, 26, 0, 0, 0, 0, false, 1.0f, 1},
  };
  // Each row resolves to an address of its own, 0x10000 further on, so a texture found there can
  // only come from that row. The largest destinations here, 128 x 64 texels of 8 bytes, fill that
  // distance exactly.
  uint32_t address = destination_;
  for (const PathCase& c : cases) {
    ResolveSpec r;
    r.x1 = 72;  // more texels than a write-back takes: the resolve alone
    r.pitch = 128;
    r.dest_pitch = 128;
    r.color_format = c.color_format;
    r.destFormat = c.destFormat;
    r.exp_bias = c.exp_bias;
    r.swap = c.swap;
    r.msaa = c.msaa;
    r.sample_select = c.sample_select;
    // A copy of the counters, while the one taken after the resolve is a reference to the live
    // ones. All rows record into the same open list, so calls and draws are also compared with
    // their number before the resolve, not with fixed totals.
    const ResolveCounters before = State().resolve_counters;
    const size_t copies = Calls("CopyTextureRegion");
    const size_t draws = Draws().size();
    Resolve(r, address);
    const ResolveCounters& after = State().resolve_counters;
    ASSERT_NE(Resolved(address), nullptr) << c.name;
    if (c.copy) {
      EXPECT_EQ(after.copies, before.copies + 1) << c.name;
      EXPECT_EQ(after.draws, before.draws) << c.name;
      EXPECT_GE(Calls("CopyTextureRegion"), copies + 1) << c.name;
    } else {
      EXPECT_EQ(after.draws, before.draws + 1) << c.name;
      EXPECT_EQ(after.copies, before.copies) << c.name;
      // A surface of another format over the same tiles takes them over by a transfer draw
      // first; the resolve draw is the last one.
      ASSERT_GE(Draws().size(), draws + 1) << c.name;
      const d3d12_standin::DrawRecord draw = Draws().back();
      // Root parameter 1 holds the five constants of the resolve draw: scale, sample mask, number
      // of samples, red and blue swap, and a destination column. The last is checked by the depth
      // atlas test further down.
      ASSERT_GE(draw.state.root.size(), 2u) << c.name;
      ASSERT_EQ(draw.state.root[1].constants.size(), 5u) << c.name;
      EXPECT_EQ(std::bit_cast<float>(draw.state.root[1].constants[0]), c.scale) << c.name;
      EXPECT_EQ(draw.state.root[1].constants[1], c.sampleMask) << c.name;
      EXPECT_EQ(draw.state.root[1].constants[2], 1u << c.msaa) << c.name;
      EXPECT_EQ(draw.state.root[1].constants[3], c.swap) << c.name;
      ResolveFormat f = GetResolveFormat(c.destFormat, false);
      if (f.fixed16)
        f.drawFormat = f.format;  // number format 0: the unsigned view
      // The first argument picks the kind of source: 0 for single-sampled colour, 1 for
      // multisampled colour, and 2 for depth, as the depth atlas test uses it.
      EXPECT_EQ(draw.state.pipeline, GetResolvePipeline(c.msaa ? 1 : 0, f.drawFormat)) << c.name;
      EXPECT_EQ(Resolved(address)->swapRedBlue, c.swap) << c.name;
    }
    address += 0x10000;
  }
}

TEST_F(ResolveTest, SmallColourResolvesAreWrittenBackLargerAndDepthOnesNot) {
  struct Case {
    const char* name;
    float width;
    bool depth;
    uint32_t destFormat;
    bool armed;
  };
  // The limit is on texels: 64 x 64 is 4096 and is armed, 72 x 64 is 4608 and is not. The other
  // two rows keep the small size, so only the depth source or the differing texel size can be what
  // stops them.
  const Case cases[] = {
      {"64 x 64", 64, false, 6, true},
      {"72 x 64", 72, false, 6, false},
      {"depth 64 x 64", 64, true, 6, false},
      {"texel sizes differ (10_11_11 held as 16-bit channels)", 64, false, 16, false},
  };
  uint32_t address = destination_;
  for (const Case& c : cases) {
    ResolveSpec r;
    r.x1 = c.width;
    r.pitch = 128;
    r.dest_pitch = 128;
    r.depth = c.depth;
    r.destFormat = c.destFormat;
    const uint64_t before = State().resolve_counters.writebacks_armed;
    Resolve(r, address);
    EXPECT_EQ(State().resolve_counters.writebacks_armed, before + (c.armed ? 1 : 0)) << c.name;
    address += 0x10000;
  }
}

TEST_F(ResolveTest, ByteSizeCountsTheGuestFormatsTexelSize) {
  struct Case {
    uint32_t destFormat;
    uint32_t bytes;
  };
  // Guest format and bytes per guest texel. The size follows the destination's pitch and height:
  // format 6 at 64 x 32 takes 64 * 32 * 4 = 8192 bytes.
  const Case cases[] = {{2, 1}, {24, 2}, {6, 4}, {26, 8}, {38, 16}};
  uint32_t address = destination_;
  for (const Case& c : cases) {
    ResolveSpec r;
    r.destFormat = c.destFormat;
    r.dest_pitch = 64;
    r.dest_height = 32;
    r.y1 = 32;
    Resolve(r, address);
    ASSERT_NE(Resolved(address), nullptr) << c.destFormat;
    EXPECT_EQ(Resolved(address)->byteSize, 64u * 32u * c.bytes) << c.destFormat;
    // The pages it stands for are marked resolved.
    const uint32_t last = (address + 64 * 32 * c.bytes - 1) >> 12;
    // One bit per 4096-byte page, 64 pages to a word: page 130 is bit 2 of word 2. The page is
    // that of the last byte, not of the address after it, which may already belong to the next
    // page.
    EXPECT_TRUE((State().resolvedPageBits[last >> 6].load() >> (last & 63)) & 1) << c.destFormat;
    address += 0x10000;
  }
}

TEST_F(ResolveTest, TexturesAreReusedAndAtMostFourSparesKeptPerAddress) {
  ResolveSpec r;
  r.pitch = 512;
  r.x1 = 72;  // not written back: no guest-resolution copies beside the textures
  r.dest_pitch = 72;
  Resolve(r, destination_);
  ResolvedTexture* first = Resolved(destination_);
  ASSERT_NE(first, nullptr);
  // A second resolve of the same shape must find the texture in place. The creation counter stays
  // where it was, and generation counts the resolves that went into the texture.
  const uint64_t created = State().created_resources;
  Resolve(r, destination_);
  EXPECT_EQ(Resolved(destination_), first);
  EXPECT_EQ(State().created_resources, created);
  EXPECT_EQ(first->generation, 2u);

  // A displaced texture that is not kept goes into this queue rather than being freed at once: the
  // open list still refers to it, and D3D12 needs the resource alive until that list has run.
  const size_t releases = State().deferredReleases.size();
  // Each wider pitch displaces the texture before it. The ones for 72, 128, 192 and 256 become the
  // spares, the one for 320 is the fifth, and the one for 384 is in use when the loop ends.
  for (uint32_t width : {128u, 192u, 256u, 320u, 384u}) {
    r.dest_pitch = width;
    Resolve(r, destination_);
    ASSERT_NE(Resolved(destination_), nullptr);
    EXPECT_EQ(Resolved(destination_)->width, width);
  }
  EXPECT_EQ(State().spareResolvedTextures.count(destination_), kMaxSparesPerAddress);
  // The fifth displaced texture had no room among the spares.
  EXPECT_EQ(State().deferredReleases.size(), releases + 1);

  // A size that a spare can hold takes it back instead of creating one.
  const uint64_t createdBefore = State().created_resources;
  // The spare that is taken back leaves one place free, and the displaced texture of pitch 384
  // fills it. That is why the number of spares is again at its limit although nothing was created.
  r.dest_pitch = 64;
  Resolve(r, destination_);
  EXPECT_EQ(State().created_resources, createdBefore);
  EXPECT_EQ(State().spareResolvedTextures.count(destination_), kMaxSparesPerAddress);
}

TEST_F(ResolveTest, ADepthResolveBesideAnotherLandsInItsTextureAtColumn32) {
  ResolveSpec r;
  r.depth = true;
  r.x1 = 32;
  r.y1 = 32;
  r.dest_pitch = 64;
  r.dest_height = 32;
  Resolve(r, destination_);
  ResolvedTexture* atlas = Resolved(destination_);
  ASSERT_NE(atlas, nullptr);
  EXPECT_EQ(atlas->isDepth, 1);
  // 32 x 32 texels of 4 bytes are 4096 bytes, one tile, so this address is the second tile of the
  // 64-wide texture and begins at its column 32. No entry is made for the address itself; the
  // resolve shows up as a new generation of the first texture.
  Resolve(r, destination_ + 4096);
  EXPECT_EQ(Resolved(destination_ + 4096), nullptr);
  EXPECT_EQ(atlas->generation, 2u);
  const d3d12_standin::DrawRecord draw = Draws().back();
  // Host pixels per guest pixel, in quarters. With q = 8 the column is (256 + 3) >> 2 = 64, and
  // the scissor runs from 257 >> 2 = 64 to 513 >> 2 = 128. The scissor matters as much as the
  // column: it keeps the draw out of the first tile, which holds the earlier resolve.
  const uint32_t q = atlas->scaleQuarters;
  ASSERT_EQ(draw.state.root[1].constants.size(), 5u);
  EXPECT_EQ(draw.state.root[1].constants[4], (32 * q + 3) >> 2);
  ASSERT_EQ(draw.state.scissors.size(), 1u);
  EXPECT_EQ(draw.state.scissors[0].left, static_cast<LONG>((32 * q + 1) >> 2));
  EXPECT_EQ(draw.state.scissors[0].right, static_cast<LONG>((64 * q + 1) >> 2));
  EXPECT_EQ(draw.state.pipeline, GetResolvePipeline(2, DXGI_FORMAT_R32_FLOAT));

  // Not a whole tile further: a texture of its own.
  Resolve(r, destination_ + 4096 + 256);
  EXPECT_NE(Resolved(destination_ + 4096 + 256), nullptr);
}

TEST_F(ResolveTest, CopyCommandTwoClearsWithoutCopying) {
  ResolveSpec r;
  r.copy_command = 2;
  r.clearColor = true;
  r.clear_depth = true;
  r.color_clear = 0x80402010;
  r.depth_clear = 0xFFFFFF00;
  r.depthBase = 1024;  // tiles of its own: no copy between the two surfaces
  Resolve(r, destination_);
  EXPECT_EQ(Resolved(destination_), nullptr);
  EXPECT_EQ(Calls("ClearRenderTargetView"), 1u);
  EXPECT_EQ(Calls("ClearDepthStencilView"), 1u);
  // The arguments are base, format, depth or colour, pitch and multisampling. They match the
  // registers of the resolve, so this finds the target that was just cleared and not a new one.
  RenderTarget* color = GetOrCreateRenderTarget(0, 0, false, 64, 0);
  ASSERT_NE(color, nullptr);
  // The whole tiles inside the rectangle are known to hold the clear colour.
  EXPECT_TRUE(color->clearedTiles[0].test(0));
  // The register value is kept as it was written, not the four floats it was turned into.
  EXPECT_EQ(color->clearValue[0], 0x80402010u);
}

TEST_F(ResolveTest, NothingIsDoneWithoutAUsableRectangle) {
  struct Case {
    const char* name;
    uint32_t fetch0;
    uint32_t fetch1;
    uint32_t pitch;
    uint32_t scissorBr = 0x3FFF | 0x3FFFu << 16;
  };
  ResolveSpec r;
  r.clearColor = true;
  r.clear_depth = true;
  r.depthBase = 1024;
  // Registers() also writes the vertices into guest memory, so they are in place for every row.
  // Each row changes a copy of these registers.
  const GuestRegisters good = Registers(r, destination_);
  const uint32_t fetch0 = good[reg::SHADER_CONSTANT_FETCH_00_0];
  const uint32_t fetch1 = good[reg::SHADER_CONSTANT_FETCH_00_0 + 1];
  // The low two bits of the first dword mark a vertex fetch. The second holds the dword count from
  // bit 2 upward, 6 for three vertices of x and y, and the endian mode in its low bits. Rows
  // without a fifth value keep the wide scissor.
  const Case cases[] = {
      {"not a vertex fetch", fetch0 & ~3u, fetch1, 64},
      {"not six dwords", fetch0, 8 << 2 | 2, 64},
      {"vertices not readable", 0x1FFF0003, fetch1, 64},
      {"pitch 0", fetch0, fetch1, 0},
      {"an empty rectangle (scissor at the origin)", fetch0, fetch1, 64, 0},
  };
  for (const Case& c : cases) {
    GuestRegisters g = good;
    g[reg::SHADER_CONSTANT_FETCH_00_0] = c.fetch0;
    g[reg::SHADER_CONSTANT_FETCH_00_0 + 1] = c.fetch1;
    g[reg::RB_SURFACE_INFO] = c.pitch;
    g[reg::PA_SC_WINDOW_SCISSOR_BR] = c.scissorBr;
    ExecuteResolve(g);
    EXPECT_EQ(Resolved(destination_), nullptr) << c.name;
    // Nothing at all: not the clears either.
    EXPECT_EQ(Calls("ClearRenderTargetView"), 0u) << c.name;
    EXPECT_EQ(Calls("ClearDepthStencilView"), 0u) << c.name;
  }
  // The same registers with a usable rectangle resolve and clear.
  ExecuteResolve(good);
  // This shows that the rows above failed for their rectangle and not for something else in the
  // setup: the untouched registers give a texture and one clear of each kind.
  EXPECT_NE(Resolved(destination_), nullptr);
  EXPECT_EQ(Calls("ClearRenderTargetView"), 1u);
  EXPECT_EQ(Calls("ClearDepthStencilView"), 1u);
}

TEST_F(ResolveTest, FailedDestinationIsLoggedAndTheSlotRemoved) {
  ResolveSpec r;
  r.clearColor = true;
  // The source has to exist already. The fault below makes every resource creation fail, and
  // without this target the resolve could fail at its source before it reached the destination.
  ASSERT_NE(GetOrCreateRenderTarget(0, 0, false, 64, 0), nullptr);  // made before the fault
  d3d12_standin::FailWhen("ID3D12Device::CreateCommittedResource", E_OUTOFMEMORY,
                          [] { return true; });
  Resolve(r, destination_);
  d3d12_standin::ClearFaults();
  EXPECT_EQ(Resolved(destination_), nullptr);
  // Resolved() also returns null for an entry that holds no texture, so only the empty map proves
  // that the entry itself was removed.
  EXPECT_TRUE(State().resolvedTextures.empty());
  EXPECT_TRUE(LogHas("resolve destination creation failed (64x64 fmt 27)"));
  // The clear was asked for but must not happen: after a failed resolve it would erase the only
  // copy of the picture.
  EXPECT_EQ(Calls("ClearRenderTargetView"), 0u);
}

// The tiled guest address of texel (x, y) of a 4-byte destination of pitch 64.
uint32_t TexelAddress(uint32_t base, int32_t x, int32_t y, uint32_t pitch = 64) {
  // The last argument is the base-2 logarithm of the texel size, so 2 stands for 4 bytes. The test
  // of two-byte texels passes 1.
  return base +
         static_cast<uint32_t>(rex::graphics::texture_util::GetTiledOffset2D(x, y, pitch, 2));
}

TEST_F(ResolveTest, ACopiedResolveIsWrittenBackThreeFramesLaterInTheEndianMode) {
  RenderTarget* target = GetOrCreateRenderTarget(0, 0, false, 64, 0);
  ASSERT_NE(target, nullptr);
  // R, G, B, A bytes 0x11, 0x22, 0x33, 0x44.
  ClearTarget(*target, {0x11 / 255.0f, 0x22 / 255.0f, 0x33 / 255.0f, 0x44 / 255.0f}, nullptr);
  ResolveSpec r;
  r.endian = 2;
  Resolve(r, destination_);
  ASSERT_EQ(State().resolve_counters.copies, 1u);
  ASSERT_EQ(State().frameSlots[0].pendingWritebacks.size(), 1u);

  // Meanwhile the CPU writes one texel of the destination itself (through the guest window).
  const uint32_t cpuTexel = TexelAddress(destination_, 5, 7);
  const uint32_t cpuVirtual = virtual_ + (cpuTexel - physical_);
  // Only the first byte of the texel changes, but the write-back decides per texel: all four bytes
  // of (5, 7) are left alone, which the loop below checks through its second byte.
  env_.base()[cpuVirtual] = 0xEE;

  // Nothing is written before the slot that recorded the resolve comes round again.
  for (int frame = 0; frame < 2; ++frame) {
    ASSERT_TRUE(SubmitFrame());
    CompleteFrameSlot();
    EXPECT_EQ(Guest(TexelAddress(destination_, 0, 0))[0], 0x00) << "frame " << frame;
  }
  ASSERT_TRUE(SubmitFrame());
  CompleteFrameSlot();
  // The texel is found by comparing guest memory with what is remembered from when the write-back
  // was armed. One that differs is counted here and skipped; the rest are written.
  EXPECT_EQ(State().stale_writeback_texels, 1u);
  for (int32_t y = 0; y < 64; ++y) {
    for (int32_t x = 0; x < 64; ++x) {
      const uint8_t* texel = Guest(TexelAddress(destination_, x, y));
      if (x == 5 && y == 7) {
        EXPECT_EQ(texel[0], 0xEE);
        EXPECT_EQ(texel[1], 0x00);
        continue;
      }
      // 8-in-32: the bytes of each dword reversed.
      ASSERT_EQ(texel[0], 0x44) << x << "," << y;
      ASSERT_EQ(texel[1], 0x33) << x << "," << y;
      ASSERT_EQ(texel[2], 0x22) << x << "," << y;
      ASSERT_EQ(texel[3], 0x11) << x << "," << y;
    }
  }
  // The record was changed by the CPU: nothing is kept to compare the next write-back with.
  EXPECT_TRUE(State().writebackSnapshots[destination_].empty());
}

TEST_F(ResolveTest, WhatAWriteBackLeftCountsAsUntouchedForTheNextOne) {
  RenderTarget* target = GetOrCreateRenderTarget(0, 0, false, 64, 0);
  ASSERT_NE(target, nullptr);
  ResolveSpec r;
  r.endian = 0;
  ClearTarget(*target, {1.0f, 0.0f, 0.0f, 1.0f}, nullptr);
  Resolve(r, destination_);
  ASSERT_TRUE(SubmitFrame());
  CompleteFrameSlot();
  // The second resolve is armed over the zeroes the first has not written yet; when it is
  // applied, guest memory holds what the first left there, which is not the CPU's doing.
  ClearTarget(*target, {0.0f, 0.0f, 1.0f, 1.0f}, nullptr);
  Resolve(r, destination_);
  // The first resolve is one frame older, so it is applied at the second of these frame ends and
  // the second resolve at the third.
  RunThreeFrames();
  EXPECT_EQ(State().stale_writeback_texels, 0u);
  const uint8_t* texel = Guest(TexelAddress(destination_, 3, 3));
  // With endian mode 0 the bytes stay in the order red, green, blue, alpha. Red 0x00 and blue 0xFF
  // are the second clear, so the later resolve was applied last.
  EXPECT_EQ(texel[0], 0x00);
  EXPECT_EQ(texel[2], 0xFF);
  EXPECT_EQ(State().writebackSnapshots[destination_].size(), 64u * 64u * 4u);
}

TEST_F(ResolveTest, ADrawnResolveWritesTheDrawnColoursBack) {
  if (!d3d12_standin::DrawsExecute())
    GTEST_SKIP() << "no Vulkan device on this machine: draws are recorded, not executed";
  RenderTarget* target = GetOrCreateRenderTarget(0, 0, false, 64, 0);
  ASSERT_NE(target, nullptr);
  // The clears take host pixels, while the write-back is checked in guest texels. HostRect
  // converts guest column 32 to the target's scale, so the edge between the two colours falls on a
  // guest texel boundary.
  const D3D12_RECT left = HostRect(*target, 0, 0, 32, 64);
  const D3D12_RECT right = HostRect(*target, 32, 0, 64, 64);
  ClearTarget(*target, {0x10 / 255.0f, 0x20 / 255.0f, 0x30 / 255.0f, 1.0f}, &left);
  ClearTarget(*target, {0xA0 / 255.0f, 0xB0 / 255.0f, 0xC0 / 255.0f, 0x80 / 255.0f}, &right);
  ResolveSpec r;
  r.swap = 1;  // red and blue exchanged: the resolve is a draw
  r.endian = 0;
  Resolve(r, destination_);
  ASSERT_EQ(State().resolve_counters.draws, 1u);
  RunThreeFrames();
  // A coarse grid is enough to see both halves. The columns 30 and 35 lie close to the edge on
  // either side, so a shift of a few texels would show.
  for (int32_t y = 0; y < 64; y += 9) {
    for (int32_t x = 0; x < 64; x += 5) {
      const uint8_t* texel = Guest(TexelAddress(destination_, x, y));
      const bool l = x < 32;
      EXPECT_EQ(texel[0], l ? 0x30 : 0xC0) << x << "," << y;
      EXPECT_EQ(texel[1], l ? 0x20 : 0xB0) << x << "," << y;
      EXPECT_EQ(texel[2], l ? 0x10 : 0xA0) << x << "," << y;
      EXPECT_EQ(texel[3], l ? 0xFF : 0x80) << x << "," << y;
    }
  }
}

TEST_F(ResolveTest, TwoByteTexelsAreRecordedButNotWritten) {
  // Guest bytes that no readback holds: a write of any texel would show.
  std::memset(Guest(destination_), 0xAB, 64 * 64 * 2);
  ResolveSpec r;
  r.color_format = 4;  // 16_16
  r.destFormat = 24;   // 16
  r.endian = 1;
  Resolve(r, destination_);
  ASSERT_EQ(State().frameSlots[0].pendingWritebacks.size(), 1u);
  // A reference into the slot's own list, so it is read before RunThreeFrames() brings that slot
  // round and works through it.
  const PendingWriteback& armed = State().frameSlots[0].pendingWritebacks[0];
  EXPECT_EQ(armed.bytes_per_texel, 2u);
  EXPECT_EQ(armed.texel_addresses[1],
            destination_ +
                static_cast<uint32_t>(rex::graphics::texture_util::GetTiledOffset2D(1, 0, 64, 1)));
  RunThreeFrames();
  const uint8_t* guest = Guest(destination_);
  // All 8192 bytes still have the fill value. The snapshot below is filled all the same, with two
  // bytes per texel.
  EXPECT_EQ(std::count(guest, guest + 64 * 64 * 2, 0xAB), 64 * 64 * 2);
  EXPECT_EQ(State().stale_writeback_texels, 0u);
  EXPECT_EQ(State().writebackSnapshots[destination_].size(), 64u * 64u * 2u);
}

TEST_F(ResolveTest, AListThatFailsToCloseAppliesNoWriteBackAndDropsWhatItFilled) {
  RenderTarget* target = GetOrCreateRenderTarget(0, 0, false, 64, 0);
  ASSERT_NE(target, nullptr);
  ClearTarget(*target, {1.0f, 1.0f, 1.0f, 1.0f}, nullptr);
  ResolveSpec r;
  Resolve(r, destination_);
  ASSERT_NE(Resolved(destination_), nullptr);
  // Stands for mirror contents that the failing list was to fill. Bits still set afterwards would
  // claim data that never reached the GPU, so the failure has to bring the word back to 0.
  State().mirrorCurrentBits[3].store(~0ull);
  // Only the next Close fails, which is that of the first frame end below; the later ones succeed.
  // RunThreeFrames() asserts that SubmitFrame() returns true, so a failed Close must not be
  // reported as a failed submit.
  d3d12_standin::FailNextCall("ID3D12GraphicsCommandList::Close", E_FAIL);
  RunThreeFrames();
  EXPECT_EQ(State().writebacks_dropped, 1u);
  EXPECT_EQ(Guest(TexelAddress(destination_, 0, 0))[0], 0x00);
  EXPECT_EQ(Resolved(destination_), nullptr);
  EXPECT_EQ(State().mirrorCurrentBits[3].load(), 0u);
  EXPECT_TRUE(LogHas("command list Close failed"));

  // A resolve in the next, good list works again.
  Resolve(r, destination_);
  RunThreeFrames();
  EXPECT_EQ(Guest(TexelAddress(destination_, 0, 0))[0], 0xFF);
}

TEST_F(ResolveTest, AWriteBackSubmittedMidFrameSurvivesALaterFailedClose) {
  RenderTarget* target = GetOrCreateRenderTarget(0, 0, false, 64, 0);
  ASSERT_NE(target, nullptr);
  ClearTarget(*target, {1.0f, 1.0f, 1.0f, 1.0f}, nullptr);
  ResolveSpec r;
  Resolve(r, destination_);
  SubmitMidFrame();  // the readback copy is executed
  // Set after the mid-frame submit, since that closes a list as well and would otherwise use up
  // the fault. The Close that fails now belongs to the later list, which does not hold the
  // readback copy.
  d3d12_standin::FailNextCall("ID3D12GraphicsCommandList::Close", E_FAIL);
  RunThreeFrames();
  EXPECT_EQ(State().writebacks_dropped, 0u);
  EXPECT_EQ(Guest(TexelAddress(destination_, 0, 0))[0], 0xFF);
  EXPECT_NE(Resolved(destination_), nullptr);
}

TEST_F(ResolveTest, TheCommandProcessorsResolvesReachTheRendererAndTheFrameEndFindsThem) {
  // Connects the command processor to the native renderer, so the resolve below takes the route of
  // a real packet. The connection is undone before the first assertion, because a failed ASSERT
  // leaves the test at once.
  SetRendererCalls(NativeRendererCalls());
  CommandProcessor processor;
  ResolveSpec r;
  r.x1 = 72;
  r.pitch = 128;
  r.dest_pitch = 128;
  processor.regs = Registers(r, destination_);
  qel::gpu::ExecuteResolve(processor, DrawPacket{});
  SetRendererCalls({});
  ASSERT_NE(Resolved(destination_), nullptr);
  EXPECT_EQ(State().resolve_counters.copies, 1u);
  // The frame end looks up the front buffer by address among the resolved textures. The found one
  // has to come first: the log only grows, so the message from the second call would spoil the
  // check that there is none.
  EndNativeFrame(destination_, 72, 64);
  EXPECT_FALSE(LogHas("not resolved"));
  EndNativeFrame(destination_ + 0x10000, 72, 64);
  EXPECT_TRUE(LogHas("not resolved"));
}

TEST_F(ResolveTest, AnOpenFrameTraceGetsOneLinePerResolve) {
  // Static so that the sink's lambda can use it without a capture. It outlives the test body,
  // hence the clear() before use.
  static std::vector<std::string> lines;
  lines.clear();
  seam::DiagnosticsSinks sinks;
  sinks.trace_line = [](const char* line) { lines.emplace_back(line); };
  seam::SetDiagnosticsSinks(sinks);
  ResolveSpec r;
  r.x0 = 13;  // aligned outward to 8
  r.x1 = 72;
  r.pitch = 128;
  r.dest_pitch = 128;
  r.dest_height = 96;
  r.colorBase = 16;
  r.exp_bias = -1;
  r.swap = 1;
  r.clearColor = true;
  r.color_clear = 0x80402010;
  r.depth_clear = 0xFFFFFF00;
  Resolve(r, destination_);
  GuestRegisters depth = Registers(ResolveSpec{.depth = true, .depth_format = 1, .depthBase = 512},
                                   destination_ + 0x10000);
  // 0x7FF8 is -8 as a 15-bit signed number. The mode register stays 0, unlike in the rectangle
  // rows that move the vertices, so the traced rectangle is still 0,0-64,64.
  depth[reg::PA_SC_WINDOW_OFFSET] = 0x7FF8 | 4u << 16;  // -8, 4: traced, not applied
  ExecuteResolve(depth);
  // Removed before the lookups below, so the trace holds nothing but the two resolves and what
  // they caused, and no sink stays installed if an assertion ends the test.
  seam::SetDiagnosticsSinks({});
  // The sources' heights are those of their render targets (as far as the EDRAM reaches).
  const RenderTarget* colorSource = GetOrCreateRenderTarget(16, 0, false, 128, 0);
  const RenderTarget* depthSource = GetOrCreateRenderTarget(512, 1, true, 64, 0);
  ASSERT_NE(colorSource, nullptr);
  ASSERT_NE(depthSource, nullptr);
  char color[256];
  std::snprintf(color, sizeof(color),
                "resolve: color src base 16 fmt 0 128x%u x1 rect 8,0-72,64 (window offset 0,0) -> "
                "%08X pitch 128 height 96 fmt 6 num 0 exp_bias -1 swap 1 sample 0 cmd 0 clear c1 "
                "d0 color 80402010/00000000 depth FFFFFF00\n",
                colorSource->height, destination_);
  char depthLine[256];
  std::snprintf(depthLine, sizeof(depthLine),
                "resolve: depth src base 512 fmt 1 64x%u x1 rect 0,0-64,64 (window offset -8,4) -> "
                "%08X pitch 64 height 64 fmt 6 num 0 exp_bias 0 swap 0 sample 0 cmd 0 clear c0 "
                "d0 color 00000000/00000000 depth 00000000\n",
                depthSource->height, destination_ + 0x10000);
  // The whole line must match, line feed included, but it may stand anywhere in the trace: other
  // lines around it are allowed.
  EXPECT_NE(std::find(lines.begin(), lines.end(), color), lines.end())
      << ::testing::PrintToString(lines);
  EXPECT_NE(std::find(lines.begin(), lines.end(), depthLine), lines.end())
      << ::testing::PrintToString(lines);
}

TEST_F(ResolveTest, AResolutionScaleChangeReleasesEveryResolvedTexture) {
  ResolveSpec r;
  r.x1 = 72;
  r.pitch = 128;
  r.dest_pitch = 128;
  Resolve(r, destination_);
  r.dest_pitch = 256;
  Resolve(r, destination_);  // the first one becomes a spare
  ASSERT_EQ(State().spareResolvedTextures.size(), 1u);
  // A frame end at an unchanged scale keeps the texture in use. Without this step the empty maps
  // at the end could be the work of any frame end and not of the new scale.
  EndNativeFrame(destination_, 128, 64);
  ASSERT_EQ(State().resolvedTextures.size(), 1u);
  // Storing the setting changes nothing by itself; the next frame end picks it up. Textures made
  // at the old scale have the wrong number of host pixels for the new one, so both those in use
  // and the spares must go.
  FLAGS_qel_native_gpu_resolution_scale_storage_().Store(1.0);
  EndNativeFrame(destination_, 128, 64);
  EXPECT_TRUE(LogHas("resolution scale 1.00")) << Log();
  EXPECT_TRUE(State().resolvedTextures.empty());
  EXPECT_TRUE(State().spareResolvedTextures.empty());
}

}  // namespace
}  // namespace qel::gpu::test
