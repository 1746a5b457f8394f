// The texture cache over guest memory written by real CPU faults: revalidation once per frame
// against the pages of the base and mip ranges, readable ranges behind a 64 KB bitmap, textures
// whose ranges are partly unreadable, and keyboard-key pictures with their alpha-weighted mips.
#include <gtest/gtest.h>
#include <rex/cvar.h>
#include <rex/guest_access.h>
#include <rex/memory.h>

#include <array>
#include <cstring>
#include <vector>

#include "gpu/guest_physical.h"
#include "gpu/renderer/frame_slots.h"
#include "gpu/renderer/guest_memory_gpu.h"
#include "gpu/renderer/init_device.h"
#include "gpu/renderer/renderer_neighbours.h"
#include "gpu/renderer/texture_cache.h"
#include "gpu/renderer/texture_upload.h"
#include "renderer_fixture.h"

namespace qel::gpu::test {
namespace {

TEST(GuestRangeReadable, LimitsNeedNoMemory) {
  struct Case {
    uint32_t address;
    uint32_t size;
    bool readable;
  };
  // No guest memory exists here: only answers that need no query can be true.
  const Case cases[] = {
      {0x30000000u, 0, true},        // size 0 is true anywhere
      {0x1FFFF000u, 0x1001, false},  // past the top
      {0x20000000u, 1, false},       // above physical memory
      {0x00000000u, 0x20000001u, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(IsGuestRangeReadable(c.address, c.size), c.readable) << std::hex << c.address;
}

TEST(PictureLevels, AlphaWeightedHalving) {
  struct Case {
    uint32_t w, h;
    std::vector<uint8_t> texels;
    std::vector<uint8_t> level1;
    size_t levels;
  };
  const Case cases[] = {
      // Only the opaque texel's colour counts; alpha is the mean.
      {2, 2, {200, 100, 50, 255, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255, 0, 0}, {200, 100, 50, 64}, 2},
      // Two half-transparent texels of different colours mix evenly (a 2 x 1 level repeats
      // its row).
      {2, 1, {200, 0, 0, 128, 0, 0, 100, 128}, {100, 0, 50, 128}, 2},
      // Nothing visible: black and transparent.
      {2, 2, std::vector<uint8_t>(16, 0), {0, 0, 0, 0}, 2},
      // An odd edge repeats its last column.
      {3, 1, {10, 10, 10, 255, 30, 30, 30, 255, 90, 90, 90, 255}, {20, 20, 20, 255}, 2},
  };
  for (const Case& c : cases) {
    const auto levels = PictureLevels(c.texels, c.w, c.h);
    ASSERT_EQ(levels.size(), c.levels);
    EXPECT_EQ(levels[0], c.texels);
    EXPECT_EQ(levels[1], c.level1) << c.w << "x" << c.h;
  }
  EXPECT_EQ(PictureLevels(std::vector<uint8_t>(4, 7), 1, 1).size(), 1u);
  EXPECT_EQ(PictureLevels(std::vector<uint8_t>(8 * 2 * 4, 7), 8, 2).size(), 4u);  // 8x2 4x1 2x1 1x1
}

// A 64 x 64 8_8_8_8 linear texture with its mips, its base, its mips and a watched page outside
// both in 256 KB blocks of their own (a CPU write marks its whole block).
class TextureCacheTest : public RendererTest {
 protected:
  static constexpr uint32_t kSize = 64;
  static constexpr uint32_t kBaseOffset = 0x100000;
  static constexpr uint32_t kMipOffset = 0x200000;
  static constexpr uint32_t kElsewhereOffset = 0x300000;

  void SetUp() override {
    RendererTest::SetUp();
    rex::cvar::SetFlagByName("qel_native_gpu_upload_threads", "1");
    ASSERT_TRUE(InitDevice());
    CompleteFrameSlot();
    guest_ = env_.AllocPhysical(0x400000);
    ASSERT_NE(guest_, 0u);
    physical_ = rex::memory::GuestToPhysical(guest_);
    fetch_[0] = 2;
    fetch_[1] = 6 | ((physical_ + kBaseOffset) & 0x1FFFF000);  // no byte swap
    fetch_[2] = (kSize - 1) | ((kSize - 1) << 13);
    fetch_[4] = 6u << 6;  // levels 0..6
    fetch_[5] = (1u << 9) | ((physical_ + kMipOffset) & 0x1FFFF000);
    for (uint32_t i = 0; i < kSize * kSize; ++i)
      rex::memory::StoreGuest32(env_.base(), guest_ + kBaseOffset + 4 * i, 0x11223344);
  }

  void CpuWrite(uint32_t offset, uint32_t value) {
    rex::memory::StoreGuest32(env_.base(), guest_ + offset, value);
  }
  void NextFrame() { ++State().frameNumber; }
  // Changes the protection of a page of the GPU's view of guest memory and reports it as the
  // runtime reports a protection change: exactly.
  bool HostProtect(uint32_t offset, DWORD protect) {
    DWORD old = 0;
    if (!VirtualProtect(PhysicalMembase() + physical_ + offset, 0x1000, protect, &old))
      return false;
    OnPhysicalMemoryInvalidated(nullptr, physical_ + offset, 0x1000, true);
    return true;
  }
  uint64_t Uploads() const { return GetTextureUploadStatistics().uploads; }
  // The first texel of the host texture's level 0, once the GPU has run.
  std::array<uint8_t, 4> FirstTexel(TextureEntry* entry) {
    uint64_t flushes = 0;
    FlushGpu(flushes);
    d3d12_standin::SubresourceBytes bytes;
    EXPECT_TRUE(d3d12_standin::GetSubresourceBytes(entry->texture.Get(), 0, &bytes));
    std::array<uint8_t, 4> texel{};
    std::memcpy(texel.data(), bytes.data, 4);
    return texel;
  }

  uint32_t guest_ = 0;
  uint32_t physical_ = 0;
  uint32_t fetch_[6] = {};
};

TEST_F(TextureCacheTest, PagesWrittenSinceTheUploadAreSeenAtTheNextFrame) {
  TextureEntry* entry = UploadTexture(fetch_);
  ASSERT_NE(entry, nullptr);
  EXPECT_TRUE(entry->uploaded);
  EXPECT_EQ(Uploads(), 1u);
  EXPECT_EQ(FirstTexel(entry), (std::array<uint8_t, 4>{0x11, 0x22, 0x33, 0x44}));

  // Another watched range, outside the texture.
  WatchGuestRange(physical_ + kElsewhereOffset, 0x1000);
  struct Step {
    const char* what;
    uint32_t offset;  // 0: no write
    bool reuploads;
  };
  const Step steps[] = {
      {"a write elsewhere", kElsewhereOffset, false},
      {"a write to a mip page", kMipOffset + 0x40, true},
      {"no write", 0, false},
      {"a write to the base", kBaseOffset, true},
  };
  for (const Step& step : steps) {
    const uint32_t counter = State().writeCounter.load();
    if (step.offset) {
      CpuWrite(step.offset, 0x55667788);
      EXPECT_NE(State().writeCounter.load(), counter) << step.what << ": the fault was reported";
    }
    const uint64_t before = Uploads();
    // Within the frame that already validated it, the texture is not looked at again.
    EXPECT_EQ(UploadTexture(fetch_), entry);
    EXPECT_EQ(Uploads(), before) << step.what;
    NextFrame();
    EXPECT_EQ(UploadTexture(fetch_), entry);
    EXPECT_EQ(UploadTexture(fetch_), entry);
    EXPECT_EQ(Uploads(), before + (step.reuploads ? 1 : 0)) << step.what;
    EXPECT_EQ(entry->checkedStamp, State().writeCounter.load()) << step.what;
  }
  EXPECT_EQ(FirstTexel(entry), (std::array<uint8_t, 4>{0x55, 0x66, 0x77, 0x88}));
  EXPECT_EQ(GetTextureCacheStatistics().textures, 1u);
}

// A list that fails to close never ran its texture uploads: the texture is converted and uploaded
// again at its next use, even in the same frame and with no CPU write; uploads of a list that
// closed are kept.
TEST_F(TextureCacheTest, UploadsOfAListThatFailedToCloseAreMadeAgain) {
  TextureEntry* entry = UploadTexture(fetch_);
  ASSERT_NE(entry, nullptr);
  SubmitMidFrame();
  NextFrame();
  EXPECT_EQ(UploadTexture(fetch_), entry);
  EXPECT_EQ(Uploads(), 1u) << "uploaded by a list that closed";

  CpuWrite(kBaseOffset, 0x55667788);
  NextFrame();
  EXPECT_EQ(UploadTexture(fetch_), entry);
  EXPECT_EQ(Uploads(), 2u);
  d3d12_standin::FailNextCall("ID3D12GraphicsCommandList::Close", E_FAIL);
  SubmitMidFrame();
  EXPECT_TRUE(LogHas("command list Close failed"));
  EXPECT_FALSE(entry->uploaded);
  EXPECT_EQ(UploadTexture(fetch_), entry);
  EXPECT_EQ(Uploads(), 3u);
  EXPECT_EQ(FirstTexel(entry), (std::array<uint8_t, 4>{0x55, 0x66, 0x77, 0x88}));
}

TEST_F(TextureCacheTest, APartlyUnreadableRangeKeepsTheOldContents) {
  TextureEntry* entry = UploadTexture(fetch_);
  ASSERT_NE(entry, nullptr);
  EXPECT_TRUE(IsGuestRangeReadable(physical_ + kBaseOffset, kSize * kSize * 4));
  CpuWrite(kBaseOffset, 0x55667788);
  // The last page of the base goes away, and the runtime reports it exactly.
  ASSERT_TRUE(HostProtect(kBaseOffset + 0x3000, PAGE_NOACCESS));
  EXPECT_FALSE(IsGuestRangeReadable(physical_ + kBaseOffset, kSize * kSize * 4));
  EXPECT_TRUE(IsGuestRangeReadable(physical_ + kBaseOffset, 0x3000));

  const uint64_t before = Uploads();
  NextFrame();
  EXPECT_EQ(UploadTexture(fetch_), entry) << "the old contents are still shown";
  EXPECT_EQ(UploadTexture(fetch_), entry);
  EXPECT_EQ(Uploads(), before) << "not retried in the same frame";
  EXPECT_EQ(FirstTexel(entry), (std::array<uint8_t, 4>{0x11, 0x22, 0x33, 0x44}));

  ASSERT_TRUE(HostProtect(kBaseOffset + 0x3000, PAGE_READWRITE));
  NextFrame();
  EXPECT_EQ(UploadTexture(fetch_), entry);
  EXPECT_EQ(Uploads(), before + 1);
  EXPECT_EQ(FirstTexel(entry), (std::array<uint8_t, 4>{0x55, 0x66, 0x77, 0x88}));
}

TEST_F(TextureCacheTest, ANeverUploadedTextureOverUnreadablePagesIsNull) {
  ASSERT_TRUE(HostProtect(kMipOffset, PAGE_NOACCESS));
  EXPECT_EQ(UploadTexture(fetch_), nullptr);
  EXPECT_EQ(UploadTexture(fetch_), nullptr);
  EXPECT_EQ(Uploads(), 0u);
}

TEST_F(TextureCacheTest, ReadablePagesAreRememberedUntilAWriteReportsThem) {
  const uint32_t page = physical_ + kElsewhereOffset;
  EXPECT_TRUE(IsGuestRangeReadable(page, 0x10000));
  // Protected without a report: the bitmap still answers from what it knew.
  DWORD old = 0;
  ASSERT_TRUE(VirtualProtect(PhysicalMembase() + page, 0x1000, PAGE_NOACCESS, &old));
  EXPECT_TRUE(IsGuestRangeReadable(page, 0x10000));
  ForgetGuestRangeReadable(page, 1);
  EXPECT_FALSE(IsGuestRangeReadable(page, 0x10000));
  EXPECT_FALSE(IsGuestRangeReadable(page + 0xFFF, 2));
  EXPECT_TRUE(IsGuestRangeReadable(page + 0x1000, 0x1000));
  ASSERT_TRUE(VirtualProtect(PhysicalMembase() + page, 0x1000, PAGE_READWRITE, &old));
}

// A prompt source that recognises the test texture's shape and draws a 2 x 2 picture.
struct FakePrompts {
  static inline uint32_t generation = 1;
  static inline bool recognised = true;
  static bool Shape(uint32_t format, uint32_t w, uint32_t h) {
    return format == 6 && w == 64 && h == 64;
  }
  static int32_t Match(uint32_t, uint32_t, uint32_t, const void* base, uint32_t size) {
    return recognised && base && size > 0 ? 3 : -1;
  }
  static bool Build(int32_t row, const void*, std::vector<uint8_t>* picture, uint32_t* w,
                    uint32_t* h) {
    if (row != 3)
      return false;
    *picture = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 0, 0, 0, 0};
    *w = *h = 2;
    return true;
  }
  static uint32_t Generation() { return generation; }
  static bool Rects(float first[4], float second[4]) {
    const float a[4] = {0, 0, 0.5f, 1};
    const float b[4] = {0.5f, 0, 1, 1};
    std::memcpy(first, a, sizeof(a));
    std::memcpy(second, b, sizeof(b));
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

TEST_F(TextureCacheTest, AButtonPictureIsReplacedAndTurnsBackWhenNoLongerRecognised) {
  FakePrompts::Install();
  const uint64_t created = State().created_resources;
  TextureEntry* entry = UploadTexture(fetch_);
  ASSERT_NE(entry, nullptr);
  EXPECT_TRUE(entry->replaced);
  EXPECT_EQ(entry->formatInfo, &GetTextureFormatInfo(kPictureFormatRow));
  EXPECT_EQ(entry->levelCount, 2u);
  EXPECT_TRUE(LogHas("replaced by our picture (2x2)"));
  EXPECT_EQ(State().created_resources, created + 1)
      << "the picture's texture is a created resource";
  uint64_t flushes = 0;
  FlushGpu(flushes);
  d3d12_standin::SubresourceBytes mip;
  ASSERT_TRUE(d3d12_standin::GetSubresourceBytes(entry->texture.Get(), 1, &mip));
  EXPECT_EQ(std::vector<uint8_t>(mip.data, mip.data + 4), (std::vector<uint8_t>{85, 85, 85, 191}));

  // The guest rewrites the picture with something the module does not know: the same call
  // gives the game's own contents in a new host texture.
  FakePrompts::recognised = false;
  CpuWrite(kBaseOffset, 0x55667788);
  NextFrame();
  TextureEntry* again = UploadTexture(fetch_);
  ASSERT_EQ(again, entry);
  EXPECT_FALSE(entry->replaced);
  EXPECT_TRUE(entry->uploaded);
  EXPECT_EQ(entry->levelCount, 7u);
  EXPECT_EQ(FirstTexel(entry), (std::array<uint8_t, 4>{0x55, 0x66, 0x77, 0x88}));
  SetRendererNeighbours({});
}

TEST_F(TextureCacheTest, APictureGenerationChangeReuploadsOnlyButtonShapes) {
  FakePrompts::Install();
  FakePrompts::recognised = false;
  TextureEntry* button = UploadTexture(fetch_);
  ASSERT_NE(button, nullptr);
  uint32_t other[6];
  std::memcpy(other, fetch_, sizeof(other));
  other[2] = 31 | (31u << 13);  // 32 x 32: not a button shape
  TextureEntry* plain = UploadTexture(other);
  ASSERT_NE(plain, nullptr);
  ASSERT_NE(plain, button);
  const uint64_t before = Uploads();
  FakePrompts::recognised = true;
  ++FakePrompts::generation;
  NextFrame();
  EXPECT_EQ(UploadTexture(other), plain);
  EXPECT_EQ(Uploads(), before);
  EXPECT_EQ(UploadTexture(fetch_), button);
  EXPECT_TRUE(button->replaced) << "uploaded again and recognised this time";
  SetRendererNeighbours({});
}

TEST_F(TextureCacheTest, AFailedCreationIsFinal) {
  d3d12_standin::FailWhen("ID3D12Device::CreatePlacedResource", E_OUTOFMEMORY, [] { return true; });
  d3d12_standin::FailWhen("ID3D12Device::CreateCommittedResource", E_OUTOFMEMORY,
                          [] { return true; });
  EXPECT_EQ(UploadTexture(fetch_), nullptr);
  d3d12_standin::ClearFaults();
  NextFrame();
  EXPECT_EQ(UploadTexture(fetch_), nullptr);
  EXPECT_EQ(Uploads(), 0u);
}

}  // namespace
}  // namespace qel::gpu::test
