/*
 * Decodes six-word fetch constants into a TextureLayout and checks the fields, sizes and limits
 * that come out, then the format table, swizzle composition and the identity key. FetchBuilder
 * starts as a valid texture, a test changes a few fields, and Parse packs and decodes the result.
 * Tests often reuse one layout for several parses, so values have to be read before the next call.
 */
#include "gpu/textures/texture_layout.h"

#include <gtest/gtest.h>

#include <array>

#include "gpu/textures/texture_formats.h"

namespace qel::gpu {
namespace {

// Unchanged, this is a tiled 64 x 64 two-dimensional texture with a base level and no mips, and it
// parses. A pitch of 2 means 64 texels, just the width.
struct FetchBuilder {
  uint32_t type = 2;
  uint32_t format = 6;
  uint32_t endian = 2;
  bool tiled = true;
  uint32_t pitch = 2;  // in 32 texels
  uint32_t dimension = 1;
  uint32_t width = 64;
  uint32_t height = 64;
  uint32_t baseAddress = 0x100000;
  uint32_t mipAddress = 0;
  uint32_t mipMin = 0;
  uint32_t mipMax = 0;
  bool packed = false;
  // Three bits per component, lowest first: 0x688 holds 0, 1, 2, 3, the identity.
  uint32_t swizzle = 0x688;
  uint32_t filters = 0;

  std::array<uint32_t, 6> Build() const {
    std::array<uint32_t, 6> f{};
    f[0] = type | (pitch << 22) | (uint32_t{tiled} << 31);
    // The mask keeps address bits 12 to 28, so lower bits set in a test's address are dropped and
    // can't disturb the format or endian fields.
    f[1] = format | (endian << 6) | (baseAddress & 0x1FFFF000);
    // A one-dimensional texture has no height field, which leaves more bits for the width; in two
    // dimensions each size has 13 bits.
    if (dimension == 0)
      f[2] = width - 1;
    else
      f[2] = (width - 1) | ((height - 1) << 13);
    f[3] = (swizzle << 1) | (filters << 19);
    f[4] = (mipMin << 2) | (mipMax << 6);
    f[5] = (dimension << 9) | (uint32_t{packed} << 11) | (mipAddress & 0x1FFFF000);
    return f;
  }
};

bool Parse(const FetchBuilder& b, TextureLayout& layout) {
  const auto f = b.Build();
  return ParseTextureFetch(f.data(), layout);
}

TEST(TextureFetch, OnlyTextureConstantsParse) {
  TextureLayout layout{};
  for (uint32_t type : {0u, 1u, 3u}) {
    FetchBuilder b;
    b.type = type;
    EXPECT_FALSE(Parse(b, layout)) << type;
  }
  EXPECT_TRUE(Parse(FetchBuilder{}, layout));
  EXPECT_EQ(layout.width, 64u);
  EXPECT_EQ(layout.height, 64u);
  EXPECT_EQ(layout.depth, 1u);
  EXPECT_EQ(layout.baseAddress, 0x100000u);
  EXPECT_EQ(layout.baseSize, layout.guestLayout.base.level_data_extent_bytes);
  EXPECT_NE(layout.baseSize, 0u);
  EXPECT_EQ(layout.mipSize, 0u);
}

TEST(TextureFetch, UnsupportedFormatsAreRejected) {
  TextureLayout layout{};
  // Covers each value of the six-bit format field. The table decides what is expected, so a format
  // that gains a conversion must also start to parse.
  for (uint32_t format = 0; format < 64; ++format) {
    FetchBuilder b;
    b.format = format;
    const bool supported = GetTextureFormatInfo(format).conversion != kConvertUnsupported;
    EXPECT_EQ(Parse(b, layout), supported) << format;
  }
}

TEST(TextureFetch, SizeLimits) {
  TextureLayout layout{};
  FetchBuilder b;
  // One dimension is used because 16384 wouldn't fit the 13-bit width of the two-dimensional form.
  b.dimension = 0;
  b.width = 16384;
  EXPECT_TRUE(Parse(b, layout));
  b.width = 16385;
  EXPECT_FALSE(Parse(b, layout));
}

TEST(TextureFetch, OneDimensionalHasHeightOne) {
  FetchBuilder b;
  b.dimension = 0;
  b.width = 100;
  auto f = b.Build();
  TextureLayout layout{};
  ASSERT_TRUE(ParseTextureFetch(f.data(), layout));
  EXPECT_EQ(layout.height, 1u);
}

TEST(TextureFetch, MipOnlyAndEmptyTextures) {
  TextureLayout layout{};
  FetchBuilder b;
  b.baseAddress = 0;
  b.mipAddress = 0x200000;
  b.mipMax = 3;
  ASSERT_TRUE(Parse(b, layout));
  EXPECT_EQ(layout.baseSize, 0u);
  EXPECT_EQ(layout.mipAddress, 0x200000u);
  EXPECT_NE(layout.mipSize, 0u);
  EXPECT_EQ(layout.mipMax, 3u);
  // With no base address and no level beyond 0, nothing is left to read, so the fetch is rejected
  // even though the mip address is still set.
  b.mipMax = 0;
  EXPECT_FALSE(Parse(b, layout));
  b.mipAddress = 0;
  EXPECT_FALSE(Parse(b, layout));
}

TEST(TextureFetch, MipLevelsAreClampedToTheLayout) {
  TextureLayout layout{};
  FetchBuilder b;
  b.width = 16;
  b.height = 16;
  b.mipAddress = 0x200000;
  // A 16 x 16 texture goes 16, 8, 4, 2, 1, so its last level is 4 and both bounds are pulled down
  // to it. LevelWidth counts from mipMin, which is why its level 0 is one texel wide.
  b.mipMax = 15;
  b.mipMin = 14;
  ASSERT_TRUE(Parse(b, layout));
  EXPECT_EQ(layout.mipMax, 4u);
  EXPECT_EQ(layout.mipMin, 4u);
  EXPECT_EQ(layout.LevelWidth(0), 1u);
}

TEST(TextureFormats, AliasesShareRows) {
  const std::pair<uint32_t, uint32_t> aliases[] = {{8, 2},   {50, 6}, {51, 18}, {52, 19},
                                                   {53, 20}, {54, 7}, {55, 16}, {56, 17}};
  for (const auto& [alias, row] : aliases) {
    const TextureFormatInfo& a = GetTextureFormatInfo(alias);
    const TextureFormatInfo& r = GetTextureFormatInfo(row);
    EXPECT_EQ(a.resourceFormat, r.resourceFormat) << alias;
    EXPECT_EQ(a.unsigned_view_format, r.unsigned_view_format) << alias;
    EXPECT_EQ(a.signed_view_format, r.signed_view_format) << alias;
    EXPECT_EQ(a.conversion, r.conversion) << alias;
    EXPECT_EQ(a.bytes_per_block, r.bytes_per_block) << alias;
    EXPECT_EQ(a.host_swizzle, r.host_swizzle) << alias;
  }
  // 70 finds the row of format 6, so a code beyond the six-bit range wraps round.
  EXPECT_EQ(GetTextureFormatInfo(64 + 6).resourceFormat, GetTextureFormatInfo(6).resourceFormat);
  EXPECT_EQ(GetTextureFormatInfo(18).block_size, 4u);
  EXPECT_EQ(GetTextureFormatInfo(0).block_size, 1u);
  EXPECT_EQ(GetTextureFormatInfo(60).conversion, kConvertCtx1);
  EXPECT_EQ(GetTextureFormatInfo(58).conversion, kConvertNibbleBlock);
}

TEST(TextureSwizzle, Compose) {
  // Guest selectors 0 to 3 look up the host swizzle's entry of that number. 0x488 holds 0, 1, 2,
  // 2, so the identity 0x688 returns just that.
  EXPECT_EQ(ComposeSwizzle(0x688, 0x488), 0u | (1u << 3) | (2u << 6) | (2u << 9));
  for (uint32_t host : {0x0u, 0x248u, 0x488u, 0x688u}) {
    for (uint32_t i = 0; i < 4; ++i) {
      // Selectors from 4 up don't go through the host swizzle: 4 and 6 give 4, 5 and 7 give 5, in
      // each of the four positions.
      EXPECT_EQ((ComposeSwizzle(6u << (3 * i), host) >> (3 * i)) & 7, 4u);
      EXPECT_EQ((ComposeSwizzle(7u << (3 * i), host) >> (3 * i)) & 7, 5u);
      EXPECT_EQ((ComposeSwizzle(4u << (3 * i), host) >> (3 * i)) & 7, 4u);
      EXPECT_EQ((ComposeSwizzle(5u << (3 * i), host) >> (3 * i)) & 7, 5u);
    }
  }
  EXPECT_EQ(ComposeSwizzle(0x688, 0x0), 0u);
}

TEST(TextureIdentity, OnlyTheIdentityFieldsCount) {
  TextureLayout layout{};
  ASSERT_TRUE(Parse(FetchBuilder{}, layout));
  const uint64_t key = TextureIdentityKey(layout);
  // Swizzle and filters affect how a texture is sampled, not its stored texels, so two fetches
  // that differ only there share a key.
  FetchBuilder same;
  same.swizzle = 0x111;
  same.filters = 0x1FF;
  ASSERT_TRUE(Parse(same, layout));
  EXPECT_EQ(TextureIdentityKey(layout), key);

  std::array<FetchBuilder, 6> other;
  other[0].endian = 1;
  other[1].tiled = false;
  other[2].pitch = 4;
  other[3].packed = true;
  other[4].dimension = 3;
  // Format 50 uses the same table row as 6 and still gets another key, so the key holds the
  // guest's format code.
  other[5].format = 50;
  for (size_t i = 0; i < other.size(); ++i) {
    ASSERT_TRUE(Parse(other[i], layout)) << i;
    EXPECT_NE(TextureIdentityKey(layout), key) << i;
  }
}

}  // namespace
}  // namespace qel::gpu
