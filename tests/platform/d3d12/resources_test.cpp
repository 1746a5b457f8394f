// Resources of the CPU device: footprints, copies through them, placed resources, lazy
// backing, file-mapping heaps and GPU virtual addresses.
#include <sys/mman.h>
#include <unistd.h>

#include "fixture.h"

namespace d3d12_test {
namespace {

using d3d12_standin::GpuAddressTarget;
using d3d12_standin::ResolveGpuAddress;
using d3d12_standin::SubresourceBytes;

// One expected footprint layout. The vectors run in parallel, one entry per subresource, and the
// length of offsets decides how many subresources the test asks for, so the others must be at
// least as long or the test reads past their ends.
struct FootprintCase {
  const char* name;
  D3D12_RESOURCE_DESC desc;
  UINT64 base;
  std::vector<UINT64> offsets;
  std::vector<UINT> rowPitches;
  std::vector<UINT> rows;
  std::vector<UINT64> rowSizes;
  std::vector<UINT> widths;
  // Counted from base, not from zero, and it stops at the last byte of the last row without
  // padding to the pitch. With base 4096, 30 rows of 800 bytes at pitch 1024 give 1024 * 29 + 800
  // = 30496.
  UINT64 total;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case name in failures
// instead of a raw byte dump of the struct.
void PrintTo(const FootprintCase& c, std::ostream* os) {
  *os << c.name;
}

class FootprintTest : public DeviceTest, public ::testing::WithParamInterface<FootprintCase> {};

// Asks for the whole layout in one call and compares it per subresource. The trailing index in
// each message tells which mip failed, since the checks share one loop.
TEST_P(FootprintTest, FollowsPitchAndPlacementRules) {
  const FootprintCase& c = GetParam();
  const UINT n = static_cast<UINT>(c.offsets.size());
  std::vector<D3D12_PLACED_SUBRESOURCE_FOOTPRINT> f(n);
  std::vector<UINT> rows(n);
  std::vector<UINT64> sizes(n);
  UINT64 total = 0;
  device->GetCopyableFootprints(&c.desc, 0, n, c.base, f.data(), rows.data(), sizes.data(), &total);
  for (UINT i = 0; i < n; ++i) {
    EXPECT_EQ(f[i].Offset, c.offsets[i]) << i;
    EXPECT_EQ(f[i].Footprint.RowPitch, c.rowPitches[i]) << i;
    EXPECT_EQ(f[i].Footprint.Width, c.widths[i]) << i;
    EXPECT_EQ(rows[i], c.rows[i]) << i;
    EXPECT_EQ(sizes[i], c.rowSizes[i]) << i;
  }
  EXPECT_EQ(total, c.total);
}

// For bc3_mips the first mip is 3 blocks of 16 bytes, so 48 bytes a row at the 256-byte pitch.
// Three such rows take 768 bytes, and the next mip starts at the following multiple of 512, which
// is 1024. Widths are rounded up to whole blocks, so 10 becomes 12 and 1 becomes 4. The last mip
// adds one 16-byte row at 2048, hence 2064. The lambda turns the case name into the test name, so
// names must be unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Formats, FootprintTest,
    ::testing::Values(
        // 10x10 BC3, full chain: 10, 5, 2, 1 texels wide; 3, 2, 1, 1 blocks.
        FootprintCase{"bc3_mips",
                      TextureDesc(DXGI_FORMAT_BC3_UNORM, 10, 10, 0),
                      0,
                      {0, 1024, 1536, 2048},
                      {256, 256, 256, 256},
                      {3, 2, 1, 1},
                      {48, 32, 16, 16},
                      {12, 8, 4, 4},
                      2064},
        FootprintCase{"rgba16_base",
                      TextureDesc(DXGI_FORMAT_R16G16B16A16_UNORM, 100, 30),
                      4096,
                      {4096},
                      {1024},
                      {30},
                      {800},
                      {100},
                      1024 * 29 + 800},
        FootprintCase{"buffer", BufferDesc(1000), 0, {0}, {1024}, {1}, {1000}, {1000}, 1000}),
    [](const auto& info) { return info.param.name; });

// Each plane is a subresource of its own with its own copy format: four bytes a texel for depth,
// one for stencil. Depth takes 64 * 4 = 256 bytes a row over 8 rows, so stencil starts at 2048. A
// stencil row holds 64 bytes but still steps by the 256-byte pitch, except the last one, which
// ends the total.
TEST_F(DeviceTest, FootprintsOfDepthStencilPlanes) {
  const D3D12_RESOURCE_DESC d = TextureDesc(DXGI_FORMAT_D24_UNORM_S8_UINT, 64, 8);
  D3D12_PLACED_SUBRESOURCE_FOOTPRINT f[2];
  UINT64 total = 0;
  // The row count and row size outputs are optional; null skips them while the footprints and the
  // total are still filled in.
  device->GetCopyableFootprints(&d, 0, 2, 0, f, nullptr, nullptr, &total);
  EXPECT_EQ(f[0].Footprint.Format, DXGI_FORMAT_R32_TYPELESS);
  EXPECT_EQ(f[0].Footprint.RowPitch, 256u);
  EXPECT_EQ(f[1].Footprint.Format, DXGI_FORMAT_R8_TYPELESS);
  EXPECT_EQ(f[1].Offset, 2048u);
  EXPECT_EQ(total, 2048u + 256 * 7 + 64);
}

// Volumes keep their slices in one footprint; arrays (cube faces among them) order their
// subresources mip first, then slice, each at the next 512-byte boundary.
TEST_F(DeviceTest, FootprintsOfVolumesAndArrays) {
  // Mip 0 has 8 rows of 64 bytes at pitch 256 in each of 4 slices, 8192 bytes in all. Unlike an
  // array, a volume also halves its depth, so mip 1 is 4x4x2.
  D3D12_RESOURCE_DESC volume = TextureDesc(DXGI_FORMAT_R16G16B16A16_FLOAT, 8, 8, 2);
  volume.Dimension = D3D12_RESOURCE_DIMENSION_TEXTURE3D;
  volume.DepthOrArraySize = 4;
  D3D12_PLACED_SUBRESOURCE_FOOTPRINT f[6];
  UINT rows[6];
  UINT64 total = 0;
  device->GetCopyableFootprints(&volume, 0, 2, 0, f, rows, nullptr, &total);
  EXPECT_EQ(f[0].Footprint.Depth, 4u);
  EXPECT_EQ(f[1].Footprint.Depth, 2u);
  EXPECT_EQ(f[1].Offset, 256u * 8 * 4);
  // The row count is for one slice, not the whole volume: 4 here, although mip 1 stores 4 * 2
  // rows. Callers have to multiply by the depth themselves, as RoundTrip does.
  EXPECT_EQ(rows[1], 4u);
  EXPECT_EQ(total, 8192u + 256 * (4 * 2 - 1) + 32);

  // With 2 mips and 3 slices the order is slice 0 mip 0, slice 0 mip 1, slice 1 mip 0 and so on.
  // Mip 0 fills 6 * 256 = 1536 bytes, already a multiple of 512. Mip 1 fills 3 * 256 = 768, ending
  // at 2304, so the next slice is pushed to 2560.
  D3D12_RESOURCE_DESC array = TextureDesc(DXGI_FORMAT_R16_FLOAT, 6, 6, 2);
  array.DepthOrArraySize = 3;
  device->GetCopyableFootprints(&array, 0, 6, 0, f, rows, nullptr, &total);
  const UINT64 offsets[6] = {0, 1536, 2560, 4096, 5120, 6656};
  for (UINT i = 0; i < 6; ++i) {
    EXPECT_EQ(f[i].Offset, offsets[i]) << i;
    EXPECT_EQ(f[i].Footprint.Format, DXGI_FORMAT_R16_FLOAT) << i;
    EXPECT_EQ(f[i].Footprint.Depth, 1u) << i;
    EXPECT_EQ(f[i].Footprint.Width, i % 2 ? 3u : 6u) << i;
  }
  EXPECT_EQ(total, 6656u + 256 * 2 + 6);
  // The one subresource of the middle slice's second mip, from a base offset.
  device->GetCopyableFootprints(&array, 3, 1, 1024, f, rows, nullptr, &total);
  // Index 3 is mip 1 of slice 1 (1 + 1 * 2 mips). The base only shifts the offset: the
  // subresources before it take no room, and the total leaves out the 1024.
  EXPECT_EQ(f[0].Offset, 1024u);
  EXPECT_EQ(total, 256u * 2 + 6);
}

// The texture has a single subresource, so asking for index 1 is out of range. The call returns no
// HRESULT, which leaves the all-ones total as the sign of failure.
TEST_F(DeviceTest, InvalidFootprintRequestReportsMaximum) {
  const D3D12_RESOURCE_DESC d = TextureDesc(DXGI_FORMAT_R8G8B8A8_UNORM, 16, 16);
  UINT64 total = 0;
  device->GetCopyableFootprints(&d, 1, 1, 0, nullptr, nullptr, nullptr, &total);
  EXPECT_EQ(total, UINT64_MAX);
}

// Uploads every subresource through its footprint, copies the texture back to a readback
// buffer through the same footprints, and compares each row.
void RoundTrip(DeviceTest& t, ComPtr<ID3D12Device>& device, const D3D12_RESOURCE_DESC& desc,
               UINT subresources) {
  // The subresource count passed in must equal mips * slices * planes of desc, because the copies
  // are indexed by it and the footprints are computed for exactly that many.
  std::vector<D3D12_PLACED_SUBRESOURCE_FOOTPRINT> f(subresources);
  std::vector<UINT> rows(subresources);
  std::vector<UINT64> rowSizes(subresources);
  UINT64 total = 0;
  device->GetCopyableFootprints(&desc, 0, subresources, 0, f.data(), rows.data(), rowSizes.data(),
                                &total);
  // Both buffers start in the state their heap type demands and keep it, so only the texture needs
  // a barrier. It is created as a copy destination, ready for the first loop.
  auto upload = t.Buffer(D3D12_HEAP_TYPE_UPLOAD, total, D3D12_RESOURCE_STATE_GENERIC_READ);
  auto readback = t.Buffer(D3D12_HEAP_TYPE_READBACK, total, D3D12_RESOURCE_STATE_COPY_DEST);
  auto texture = t.Texture(desc, D3D12_RESOURCE_STATE_COPY_DEST);
  uint8_t* up = t.Mapped(upload.Get());
  // 131 is odd, so any 256 bytes in a row hold 256 different values, and a copy shifted by a
  // smaller distance cannot match.
  for (UINT64 i = 0; i < total; ++i)
    up[i] = static_cast<uint8_t>(i * 131 + 7);
  for (UINT s = 0; s < subresources; ++s) {
    const D3D12_TEXTURE_COPY_LOCATION dst = At(texture.Get(), s);
    const D3D12_TEXTURE_COPY_LOCATION src = At(upload.Get(), f[s]);
    t.list->CopyTextureRegion(&dst, 0, 0, 0, &src, nullptr);
  }
  // The texture changes from destination to source between the two loops. The transition has to be
  // recorded here, after the last upload copy and before the first readback copy.
  D3D12_RESOURCE_BARRIER b = {};
  b.Type = D3D12_RESOURCE_BARRIER_TYPE_TRANSITION;
  b.Transition = {texture.Get(), D3D12_RESOURCE_BARRIER_ALL_SUBRESOURCES,
                  D3D12_RESOURCE_STATE_COPY_DEST, D3D12_RESOURCE_STATE_COPY_SOURCE};
  t.list->ResourceBarrier(1, &b);
  for (UINT s = 0; s < subresources; ++s) {
    const D3D12_TEXTURE_COPY_LOCATION dst = At(readback.Get(), f[s]);
    const D3D12_TEXTURE_COPY_LOCATION src = At(texture.Get(), s);
    t.list->CopyTextureRegion(&dst, 0, 0, 0, &src, nullptr);
  }
  // Until this point the copies are only recorded, so the readback buffer may be compared only
  // after Run. The list must be recording again afterwards, since one test calls RoundTrip three
  // times on the same fixture.
  t.Run();
  const uint8_t* back = t.Mapped(readback.Get());
  for (UINT s = 0; s < subresources; ++s) {
    // Slices of a volume follow each other at rows * pitch, so one flat loop over rows * depth
    // visits them all. For arrays and planes the depth is 1.
    for (UINT r = 0; r < rows[s] * f[s].Footprint.Depth; ++r) {
      const UINT64 at = f[s].Offset + UINT64{r} * f[s].Footprint.RowPitch;
      // Only the used part of each row is compared. The padding up to the row pitch is not texel
      // data and is not carried through the texture: a 12-texel BC3 row uses 48 of its 256 bytes.
      ASSERT_EQ(std::memcmp(back + at, up + at, rowSizes[s]), 0)
          << "subresource " << s << " row " << r;
    }
  }
}

TEST_F(DeviceTest, Bc3TextureRoundTripsThroughFootprints) {
  RoundTrip(*this, device, TextureDesc(DXGI_FORMAT_BC3_UNORM, 12, 12, 0), 4);  // 12, 6, 3, 1
}

// Odd sizes exercise rounding in both directions. A row of 37 texels is 296 bytes and needs a
// 512-byte pitch, while the mips below round down to 18x9 and 9x4.
TEST_F(DeviceTest, Rgba16TextureRoundTripsThroughFootprints) {
  RoundTrip(*this, device, TextureDesc(DXGI_FORMAT_R16G16B16A16_FLOAT, 37, 19, 3), 3);
}

// Covers the three ways a texture gets more subresources or slices: a block-compressed volume
// whose depth falls from 3 to 1, a six-slice array with 6 * 3 = 18 subresources, and a two-plane
// format with one mip, giving 2.
TEST_F(DeviceTest, VolumeArrayAndDepthPlanesRoundTripThroughFootprints) {
  D3D12_RESOURCE_DESC volume = TextureDesc(DXGI_FORMAT_BC1_UNORM, 12, 8, 2);
  volume.Dimension = D3D12_RESOURCE_DIMENSION_TEXTURE3D;
  volume.DepthOrArraySize = 3;
  RoundTrip(*this, device, volume, 2);
  D3D12_RESOURCE_DESC cube = TextureDesc(DXGI_FORMAT_R8G8B8A8_TYPELESS, 16, 16, 3);
  cube.DepthOrArraySize = 6;
  RoundTrip(*this, device, cube, 18);
  RoundTrip(*this, device, TextureDesc(DXGI_FORMAT_R32G8X24_TYPELESS, 20, 9), 2);
}

TEST_F(DeviceTest, WriteAndReadSubresourceBoxes) {
  D3D12_RESOURCE_DESC desc = TextureDesc(DXGI_FORMAT_BC1_UNORM, 16, 8, 2);
  desc.Dimension = D3D12_RESOURCE_DIMENSION_TEXTURE3D;
  desc.DepthOrArraySize = 2;
  // The CPU writes a texture only on a CPU-visible custom heap, while it is mapped.
  const D3D12_HEAP_PROPERTIES props = device->GetCustomHeapProperties(0, D3D12_HEAP_TYPE_READBACK);
  ComPtr<ID3D12Resource> tex;
  ASSERT_EQ(
      device->CreateCommittedResource(&props, D3D12_HEAP_FLAG_NONE, &desc,
                                      D3D12_RESOURCE_STATE_COMMON, nullptr, IID_PPV_ARGS(&tex)),
      S_OK);
  // A texture hands out no pointer here, so the data argument is null. The map only opens the
  // resource for the subresource calls below.
  ASSERT_EQ(tex->Map(0, nullptr, nullptr), S_OK);
  uint8_t in[2][2][16];  // two slices of two block rows of two 8-byte blocks
  // The bytes run from 1 to 64 and avoid zero, so a byte that was never copied cannot be mistaken
  // for a good one in the zeroed output array.
  for (int i = 0; i < 64; ++i)
    (&in[0][0][0])[i] = static_cast<uint8_t>(i + 1);
  // Box edges are in texels, as left, top, front, right, bottom, back. 4 to 12 is two BC1 blocks
  // of 8 bytes, so the source row pitch is 16, and two block rows make a slice pitch of 32.
  const D3D12_BOX box = {4, 0, 0, 12, 8, 2};
  ASSERT_EQ(tex->WriteToSubresource(0, &box, in, 16, 32), S_OK);
  uint8_t out[2][2][16] = {};
  ASSERT_EQ(tex->ReadFromSubresource(out, 16, 32, 0, &box), S_OK);
  EXPECT_EQ(std::memcmp(in, out, sizeof(in)), 0);
  // A write and a read that shared the same wrong offset would still agree, so the stored bytes
  // are also checked directly. Value 33 is byte 32 of the input, the first of its second slice.
  SubresourceBytes s;
  ASSERT_TRUE(d3d12_standin::GetSubresourceBytes(tex.Get(), 0, &s));
  EXPECT_EQ(s.data[8], 1);                    // block 1 of row 0, slice 0
  EXPECT_EQ(s.data[2 * s.rowPitch + 8], 33);  // slice 1 starts after two block rows
  // The left edge of 2 falls inside a 4x4 block, and a block cannot be written in part, so the box
  // is refused.
  const D3D12_BOX unaligned = {2, 0, 0, 12, 8, 1};
  EXPECT_EQ(tex->WriteToSubresource(0, &unaligned, in, 16, 32), E_INVALIDARG);
  const D3D12_BOX outside = {0, 0, 0, 4, 4, 2};
  EXPECT_EQ(tex->ReadFromSubresource(out, 16, 32, 1, &outside), E_INVALIDARG);  // mip 1 is 1 deep
}

TEST_F(DeviceTest, TextureToTextureCopyTakesTheBox) {
  const auto desc = TextureDesc(DXGI_FORMAT_R16G16B16A16_UNORM, 8, 8);
  auto a = Texture(desc);
  auto b = Texture(desc);
  // These point straight at the textures' storage, so the test fills the source and inspects the
  // destination without upload or readback buffers. dst is fetched before the copy and read after
  // it.
  SubresourceBytes src, dst;
  ASSERT_TRUE(d3d12_standin::GetSubresourceBytes(a.Get(), 0, &src));
  ASSERT_TRUE(d3d12_standin::GetSubresourceBytes(b.Get(), 0, &dst));
  for (int i = 0; i < 8 * 8 * 8; ++i)
    src.data[i] = static_cast<uint8_t>(i);
  const D3D12_TEXTURE_COPY_LOCATION to = At(b.Get(), 0);
  const D3D12_TEXTURE_COPY_LOCATION from = At(a.Get(), 0);
  const D3D12_BOX box = {2, 3, 0, 5, 5, 1};  // 3x2 texels from (2, 3)
  list->CopyTextureRegion(&to, 4, 1, 0, &from, &box);
  Run();
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 8; ++x) {
      // The box's 3x2 texels land at (4, 1), covering x 4 to 6 and y 1 to 2. The box's right and
      // bottom edges are exclusive.
      const bool inside = x >= 4 && x < 7 && y >= 1 && y < 3;
      const uint8_t* got = dst.data + y * dst.rowPitch + x * 8;
      if (inside) {
        // Undoes the destination offset and adds the box origin, so destination texel (4, 1) is
        // compared with source texel (2, 3). Each texel is 8 bytes.
        const uint8_t* want = src.data + (y - 1 + 3) * src.rowPitch + (x - 4 + 2) * 8;
        EXPECT_EQ(std::memcmp(got, want, 8), 0) << x << "," << y;
      } else {
        // The rest of the destination must keep the zeros it was created with.
        EXPECT_EQ(got[0], 0) << x << "," << y;
      }
    }
  }
}

TEST_F(DebugDeviceTest, CopiesOutOfBoundsAreRejected) {
  auto a = Buffer(D3D12_HEAP_TYPE_UPLOAD, 256);
  auto b = Buffer(D3D12_HEAP_TYPE_READBACK, 256);
  // The range ends at 200 + 100 = 300 in a 256-byte buffer. Recording calls return nothing, so the
  // error surfaces in the result of Close and in the debug messages.
  list->CopyBufferRegion(b.Get(), 200, a.Get(), 0, 100);
  EXPECT_EQ(list->Close(), E_INVALIDARG);
  EXPECT_EQ(CountMessages(D3D12_MESSAGE_SEVERITY_ERROR, "destination range"), 1);
  ID3D12CommandList* lists[] = {list.Get()};
  queue->ExecuteCommandLists(1, lists);  // a list that failed to close never runs
  EXPECT_EQ(CountMessages(D3D12_MESSAGE_SEVERITY_ERROR, "failed to close"), 1);

  // The list above is unusable after its failed Close, so the second case records into a fresh
  // one.
  ReplaceList();
  auto tex = Texture(TextureDesc(DXGI_FORMAT_R8G8B8A8_UNORM, 16, 16));
  const D3D12_TEXTURE_COPY_LOCATION to = At(tex.Get(), 0);
  // The last row ends at 256 * 15 + 64 = 3904 bytes, while the upload buffer holds 256.
  const D3D12_TEXTURE_COPY_LOCATION from =
      At(a.Get(), {0, {DXGI_FORMAT_R8G8B8A8_UNORM, 16, 16, 1, 256}});  // needs 4 KB
  list->CopyTextureRegion(&to, 0, 0, 0, &from, nullptr);
  EXPECT_EQ(list->Close(), E_INVALIDARG);
  EXPECT_EQ(CountMessages(D3D12_MESSAGE_SEVERITY_ERROR, "past the end"), 1);
}

// Two buffers placed at the same heap offset share memory, so a write through one mapping is
// visible through the other. The copied length of 6 includes the terminator that the string
// comparison relies on.
TEST_F(DeviceTest, PlacedResourcesInOneHeapAlias) {
  D3D12_HEAP_DESC hd = {};
  hd.SizeInBytes = 64ull << 20;
  hd.Properties = HeapProps(D3D12_HEAP_TYPE_UPLOAD);
  ComPtr<ID3D12Heap> heap;
  ASSERT_EQ(device->CreateHeap(&hd, IID_PPV_ARGS(&heap)), S_OK);
  const auto desc = BufferDesc(1 << 20);
  ComPtr<ID3D12Resource> a, b, c;
  ASSERT_EQ(
      device->CreatePlacedResource(heap.Get(), 32ull << 20, &desc,
                                   D3D12_RESOURCE_STATE_GENERIC_READ, nullptr, IID_PPV_ARGS(&a)),
      S_OK);
  ASSERT_EQ(
      device->CreatePlacedResource(heap.Get(), 32ull << 20, &desc,
                                   D3D12_RESOURCE_STATE_GENERIC_READ, nullptr, IID_PPV_ARGS(&b)),
      S_OK);
  std::memcpy(Mapped(a.Get()) + 1000, "alias", 6);
  EXPECT_STREQ(reinterpret_cast<char*>(Mapped(b.Get()) + 1000), "alias");

  // Past the end of the heap, or off the 64 KB alignment: refused.
  EXPECT_EQ(
      device->CreatePlacedResource(heap.Get(), (64ull << 20) - 65536, &desc,
                                   D3D12_RESOURCE_STATE_GENERIC_READ, nullptr, IID_PPV_ARGS(&c)),
      E_INVALIDARG);
  // The offset is well inside the heap, so the alignment alone is at fault: 4096 is not a multiple
  // of 65536.
  EXPECT_EQ(device->CreatePlacedResource(heap.Get(), 4096, &desc, D3D12_RESOURCE_STATE_GENERIC_READ,
                                         nullptr, IID_PPV_ARGS(&c)),
            E_INVALIDARG);
  // The heap lives as long as a resource placed in it.
  a.Reset();
  // With a and the test's own pointer gone, b is the last thing keeping the heap alive. Its bytes
  // must still be there.
  heap.Reset();
  EXPECT_STREQ(reinterpret_cast<char*>(Mapped(b.Get()) + 1000), "alias");
}

// A texture heap made as host textures make theirs (no buffers, no render targets) takes
// plain textures only.
TEST_F(DebugDeviceTest, HeapDenyFlagsRefuseThatKindOfResource) {
  D3D12_HEAP_DESC hd = {};
  hd.SizeInBytes = 4ull << 20;
  hd.Properties = HeapProps(D3D12_HEAP_TYPE_DEFAULT);
  hd.Alignment = 65536;
  hd.Flags = D3D12_HEAP_FLAG_DENY_BUFFERS | D3D12_HEAP_FLAG_DENY_RT_DS_TEXTURES |
             D3D12_HEAP_FLAG_CREATE_NOT_ZEROED;
  ComPtr<ID3D12Heap> heap;
  ASSERT_EQ(device->CreateHeap(&hd, IID_PPV_ARGS(&heap)), S_OK);
  ComPtr<ID3D12Resource> r;
  const auto plain = TextureDesc(DXGI_FORMAT_BC1_UNORM, 64, 64, 7);
  EXPECT_EQ(device->CreatePlacedResource(heap.Get(), 0, &plain, D3D12_RESOURCE_STATE_COPY_DEST,
                                         nullptr, IID_PPV_ARGS(&r)),
            S_OK);
  // The refused requests use an aligned offset within the 4 MB heap, which leaves the deny flags
  // as the reason for the refusal. They also account for the two messages counted below.
  const auto target = TextureDesc(DXGI_FORMAT_R8G8B8A8_TYPELESS, 64, 64, 1, 1,
                                  D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET);
  EXPECT_EQ(
      device->CreatePlacedResource(heap.Get(), 65536, &target, D3D12_RESOURCE_STATE_RENDER_TARGET,
                                   nullptr, IID_PPV_ARGS(&r)),
      E_INVALIDARG);
  const auto buffer = BufferDesc(65536);
  EXPECT_EQ(device->CreatePlacedResource(heap.Get(), 65536, &buffer, D3D12_RESOURCE_STATE_COMMON,
                                         nullptr, IID_PPV_ARGS(&r)),
            E_INVALIDARG);
  EXPECT_EQ(CountMessages(D3D12_MESSAGE_SEVERITY_ERROR, "deny this kind of resource"), 2);
  // The opposite restriction: the same two descriptions now swap outcomes, so the flags are shown
  // to tell render targets from plain textures rather than refuse textures in general.
  hd.Flags = D3D12_HEAP_FLAG_DENY_NON_RT_DS_TEXTURES;
  ASSERT_EQ(device->CreateHeap(&hd, IID_PPV_ARGS(&heap)), S_OK);
  EXPECT_EQ(device->CreatePlacedResource(heap.Get(), 0, &plain, D3D12_RESOURCE_STATE_COPY_DEST,
                                         nullptr, IID_PPV_ARGS(&r)),
            E_INVALIDARG);
  EXPECT_EQ(device->CreatePlacedResource(heap.Get(), 0, &target, D3D12_RESOURCE_STATE_RENDER_TARGET,
                                         nullptr, IID_PPV_ARGS(&r)),
            S_OK);
}

// Upload buffers must start as GENERIC_READ and readback buffers as COPY_DEST; a default heap
// leaves the choice open.
TEST_F(DebugDeviceTest, UploadAndReadbackHeapsFixTheInitialState) {
  const auto desc = BufferDesc(256);
  struct Case {
    D3D12_HEAP_TYPE heap;
    D3D12_RESOURCE_STATES state;
    HRESULT result;
  };
  const Case cases[] = {
      {D3D12_HEAP_TYPE_UPLOAD, D3D12_RESOURCE_STATE_GENERIC_READ, S_OK},
      {D3D12_HEAP_TYPE_UPLOAD, D3D12_RESOURCE_STATE_COMMON, E_INVALIDARG},
      {D3D12_HEAP_TYPE_UPLOAD, D3D12_RESOURCE_STATE_COPY_DEST, E_INVALIDARG},
      {D3D12_HEAP_TYPE_READBACK, D3D12_RESOURCE_STATE_COPY_DEST, S_OK},
      {D3D12_HEAP_TYPE_READBACK, D3D12_RESOURCE_STATE_GENERIC_READ, E_INVALIDARG},
      {D3D12_HEAP_TYPE_DEFAULT, D3D12_RESOURCE_STATE_COPY_DEST, S_OK},
  };
  for (const Case& c : cases) {
    const auto props = HeapProps(c.heap);
    ComPtr<ID3D12Resource> r;
    EXPECT_EQ(device->CreateCommittedResource(&props, D3D12_HEAP_FLAG_NONE, &desc, c.state, nullptr,
                                              IID_PPV_ARGS(&r)),
              c.result)
        << c.heap << " " << c.state;
  }
  // One message for each refused row of the table, so a new E_INVALIDARG case needs this count
  // raised too.
  EXPECT_EQ(CountMessages(D3D12_MESSAGE_SEVERITY_ERROR, "must start in state"), 3);
}

// A clear value is accepted only with a resource that can be a render target or depth target. The
// typed depth-stencil format in it may go with a typeless resource of the same family.
TEST_F(DebugDeviceTest, OptimizedClearValuesOnlyForTargets) {
  const auto props = HeapProps(D3D12_HEAP_TYPE_DEFAULT);
  D3D12_CLEAR_VALUE clear = {};
  clear.Format = DXGI_FORMAT_D24_UNORM_S8_UINT;
  clear.DepthStencil = {1.0f, 0};
  const auto depth = TextureDesc(DXGI_FORMAT_R24G8_TYPELESS, 16, 16, 1, 1,
                                 D3D12_RESOURCE_FLAG_ALLOW_DEPTH_STENCIL);
  ComPtr<ID3D12Resource> r;
  EXPECT_EQ(
      device->CreateCommittedResource(&props, D3D12_HEAP_FLAG_NONE, &depth,
                                      D3D12_RESOURCE_STATE_DEPTH_WRITE, &clear, IID_PPV_ARGS(&r)),
      S_OK);
  const auto plain = TextureDesc(DXGI_FORMAT_R8G8B8A8_UNORM, 16, 16);
  EXPECT_EQ(
      device->CreateCommittedResource(&props, D3D12_HEAP_FLAG_NONE, &plain,
                                      D3D12_RESOURCE_STATE_COPY_DEST, &clear, IID_PPV_ARGS(&r)),
      E_INVALIDARG);
  // r held the depth texture from the successful call. A failed creation must leave null there,
  // not the earlier object.
  EXPECT_EQ(r.Get(), nullptr);
  const auto buffer = BufferDesc(256);
  EXPECT_EQ(device->CreateCommittedResource(&props, D3D12_HEAP_FLAG_NONE, &buffer,
                                            D3D12_RESOURCE_STATE_COMMON, &clear, IID_PPV_ARGS(&r)),
            E_INVALIDARG);
  EXPECT_EQ(CountMessages(D3D12_MESSAGE_SEVERITY_ERROR, "optimized clear value"), 2);
}

// Sizes round up to 64 KB. 256 * 256 * 4 = 262144 is already four such units, while the small BC3
// chain has 15 blocks, 240 bytes, and still takes a whole one.
TEST_F(DeviceTest, AllocationInfoIsDeterministicAndOverridable) {
  const auto rgba = TextureDesc(DXGI_FORMAT_R8G8B8A8_UNORM, 256, 256);
  D3D12_RESOURCE_ALLOCATION_INFO info = device->GetResourceAllocationInfo(0, 1, &rgba);
  EXPECT_EQ(info.SizeInBytes, 262144u);
  EXPECT_EQ(info.Alignment, 65536u);
  const auto small = TextureDesc(DXGI_FORMAT_BC3_UNORM, 10, 10, 0);
  info = device->GetResourceAllocationInfo(0, 1, &small);
  EXPECT_EQ(info.SizeInBytes, 65536u);

  d3d12_standin::SetAllocationInfoOverride([](const D3D12_RESOURCE_DESC&) {
    return D3D12_RESOURCE_ALLOCATION_INFO{40ull << 20, 65536};
  });
  EXPECT_EQ(device->GetResourceAllocationInfo(0, 1, &small).SizeInBytes, 40ull << 20);
  // The override is set through a free function, not on the device, so it has to be cleared here
  // or later tests could see 40 MB. The check before it is an EXPECT, so a failure there does not
  // skip the reset.
  d3d12_standin::SetAllocationInfoOverride(nullptr);
  EXPECT_EQ(device->GetResourceAllocationInfo(0, 1, &small).SizeInBytes, 65536u);
}

// Memory is reserved at creation but backed page by page on first access. Without that, these four
// buffers would need about 1.25 GB.
TEST_F(DeviceTest, LargeBuffersCostNothingUntilTouched) {
  std::vector<ComPtr<ID3D12Resource>> rings;
  for (int i = 0; i < 3; ++i)
    rings.push_back(Buffer(D3D12_HEAP_TYPE_UPLOAD, 256ull << 20));
  auto mirror = Buffer(D3D12_HEAP_TYPE_DEFAULT, 537919488);
  for (auto& r : rings)
    EXPECT_EQ(d3d12_standin::ResidentBytes(r.Get()), 0u);
  EXPECT_EQ(d3d12_standin::ResidentBytes(mirror.Get()), 0u);

  uint8_t* p = Mapped(rings[1].Get());
  // One byte brings in one 4 KB page, and mapping alone brings in none. The figure depends on the
  // host using 4 KB pages.
  p[100 << 20] = 1;
  EXPECT_EQ(d3d12_standin::ResidentBytes(rings[1].Get()), 4096u);
  void* again = nullptr;
  ASSERT_EQ(rings[1]->Map(0, nullptr, &again), S_OK);
  EXPECT_EQ(again, p);                                       // mapped pointers never move
  EXPECT_EQ(mirror->Map(0, nullptr, &again), E_INVALIDARG);  // DEFAULT heaps are not mappable
}

TEST_F(DeviceTest, GpuAddressesResolveToResourceAndOffset) {
  auto a = Buffer(D3D12_HEAP_TYPE_UPLOAD, 1 << 20);
  auto b = Buffer(D3D12_HEAP_TYPE_UPLOAD, 4096);
  GpuAddressTarget t;
  ASSERT_TRUE(ResolveGpuAddress(a->GetGPUVirtualAddress() + 1234, &t));
  EXPECT_EQ(t.resource, a.Get());
  EXPECT_EQ(t.offset, 1234u);
  ASSERT_TRUE(ResolveGpuAddress(b->GetGPUVirtualAddress(), &t));
  EXPECT_EQ(t.resource, b.Get());
  // A resource's address range excludes its end. The check also needs a gap or other unclaimed
  // space after a, since an adjacent buffer would make this address resolve.
  EXPECT_FALSE(ResolveGpuAddress(a->GetGPUVirtualAddress() + (1 << 20), &t));
  // The address is saved first because b cannot be asked once released. Releasing a resource must
  // take its range out of the lookup, or a stale address would resolve to a dead object.
  const D3D12_GPU_VIRTUAL_ADDRESS gone = b->GetGPUVirtualAddress();
  b.Reset();
  EXPECT_FALSE(ResolveGpuAddress(gone, &t));
}

TEST_F(DeviceTest, DepthKeepsStencilPlaneAndMsaaKeepsSamples) {
  auto depth = Texture(TextureDesc(DXGI_FORMAT_D24_UNORM_S8_UINT, 32, 16, 1, 1,
                                   D3D12_RESOURCE_FLAG_ALLOW_DEPTH_STENCIL));
  SubresourceBytes plane0, plane1;
  ASSERT_TRUE(d3d12_standin::GetSubresourceBytes(depth.Get(), 0, &plane0));
  ASSERT_TRUE(d3d12_standin::GetSubresourceBytes(depth.Get(), 1, &plane1));
  EXPECT_EQ(plane0.bytesPerElement, 4u);
  EXPECT_EQ(plane1.bytesPerElement, 1u);
  // One mip, one slice and two planes make indices 0 and 1 the only valid ones.
  EXPECT_FALSE(d3d12_standin::GetSubresourceBytes(depth.Get(), 2, &plane1));

  auto msaa = Texture(TextureDesc(DXGI_FORMAT_R8G8B8A8_UNORM, 16, 16, 1, 4,
                                  D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET));
  EXPECT_EQ(msaa->GetDesc().SampleDesc.Count, 4u);
  SubresourceBytes s;
  ASSERT_TRUE(d3d12_standin::GetSubresourceBytes(msaa.Get(), 0, &s));
  EXPECT_EQ(s.samples, 4u);
  // Every sample has its own storage within the row: 16 texels * 4 samples * 4 bytes = 256.
  EXPECT_EQ(s.rowPitch, 16u * 4 * 4);
}

// Backs a fake file-mapping handle with an in-memory file, so that a heap and plain file calls can
// look at the same bytes. The file spans 4.5 GB, which puts offsets beyond 32 bits in play.
class FileMappingTest : public DeviceTest {
 protected:
  void SetUp() override {
    DeviceTest::SetUp();
    fd = memfd_create("guest", 0);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, (4ull << 30) + (512ull << 20)), 0);  // sparse: nothing is written
    // Translates a handle to a descriptor, with -1 meaning the handle is unknown. The lambda
    // captures this fixture, so it must not stay installed after the fixture is gone.
    d3d12_standin::SetFileMappingResolver([this](HANDLE h) { return h == kHandle ? fd : -1; });
  }
  void TearDown() override {
    // The resolver goes first, so it can no longer hand out the descriptor once that is closed.
    d3d12_standin::SetFileMappingResolver(nullptr);
    close(fd);
  }
  // Only compared by the resolver and never dereferenced, so any value works as long as it differs
  // from the one the unknown-handle test passes.
  HANDLE const kHandle = reinterpret_cast<HANDLE>(0x5150);
  int fd = -1;
};

TEST_F(FileMappingTest, PlacedBufferSeesTheMappingsBytes) {
  ComPtr<ID3D12Device3> device3;
  ASSERT_EQ(device.As(&device3), S_OK);
  ComPtr<ID3D12Heap> heap;
  ASSERT_EQ(device3->OpenExistingHeapFromFileMapping(kHandle, IID_PPV_ARGS(&heap)), S_OK);
  // No size is passed when opening the heap; it comes from the length of the file.
  EXPECT_EQ(heap->GetDesc().SizeInBytes, (4ull << 30) + (512ull << 20));
  const auto desc = BufferDesc(512ull << 20);
  ComPtr<ID3D12Resource> guest;
  // The buffer starts at 4 GB and its 512 MB end exactly at the end of the file. An offset cut to
  // 32 bits would become 0 and show the wrong bytes.
  ASSERT_EQ(
      device->CreatePlacedResource(heap.Get(), 0x100000000ull, &desc, D3D12_RESOURCE_STATE_COMMON,
                                   nullptr, IID_PPV_ARGS(&guest)),
      S_OK);
  // Checks both directions: the file is written and read through the buffer, then the other way
  // round. The second half needs a shared mapping, because with a private one the host's write
  // would never reach pread. Both lengths include the terminator.
  ASSERT_EQ(pwrite(fd, "guest", 6, (4ll << 30) + 0x1000), 6);
  uint8_t* p = Mapped(guest.Get());
  EXPECT_STREQ(reinterpret_cast<char*>(p + 0x1000), "guest");
  std::memcpy(p + 0x2000, "host", 5);
  char back[5] = {};
  ASSERT_EQ(pread(fd, back, 5, (4ll << 30) + 0x2000), 5);
  EXPECT_STREQ(back, "host");
}

// The resolver answers -1 for 0x77, which must come back as an error and a null heap.
TEST_F(FileMappingTest, UnknownHandleIsRefused) {
  ComPtr<ID3D12Device3> device3;
  ASSERT_EQ(device.As(&device3), S_OK);
  ComPtr<ID3D12Heap> heap;
  EXPECT_EQ(
      device3->OpenExistingHeapFromFileMapping(reinterpret_cast<HANDLE>(0x77), IID_PPV_ARGS(&heap)),
      E_INVALIDARG);
  EXPECT_EQ(heap.Get(), nullptr);
}

}  // namespace
}  // namespace d3d12_test
