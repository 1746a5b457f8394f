// The font movie atlas that the Russian font package rebuilds, as the renderer uploads a console
// DXT5 texture: tiled, 16-bit swapped, converted into a BC3 host texture whose alpha is the one
// the package rebuild decoded.
#include <gtest/gtest.h>
#include <rex/cvar.h>
#include <rex/memory.h>

#include <cstdlib>
#include <cstring>

#include "gpu/guest_physical.h"
#include "gpu/renderer/frame_slots.h"
#include "gpu/renderer/init_device.h"
#include "gpu/renderer/texture_upload.h"
#include "renderer_fixture.h"
#include "support/font_package.h"
#include "support/overlay_raster.h"
#include "text/cyrillic_fonts.h"
#include "text/cyrillic_fonts_internal.h"

namespace qel::gpu::test {
namespace {

uint32_t Be32(const std::string& s, size_t at) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i)
    v = (v << 8) | static_cast<uint8_t>(s.at(at + i));
  return v;
}

class FontAtlasUploadTest : public RendererTest {};

TEST_F(FontAtlasUploadTest, TheRebuiltAtlasUploadsWithTheAlphaItWasBuiltWith) {
  std::string package;
  cyrillic::BuildFontPackage(package, qel::test::BuildFontPackageFile().file, {});
  ASSERT_FALSE(package.empty());
  uint32_t size = 0, offset = 0;
  ASSERT_TRUE(qel::test::FindPackageExport(package, "Shared_Font_UnitedSans_F0", size, offset));
  const std::string texture = package.substr(offset, size);
  const uint32_t width = Be32(texture, texture.size() - 8);
  const uint32_t height = Be32(texture, texture.size() - 4);
  ASSERT_EQ(width, 256u);
  ASSERT_EQ(height, 512u);
  constexpr size_t kBulk = 4 + 28 + 28 + 28 + 8;  // the generator's three properties and "None"
  const std::string texels = texture.substr(kBulk + 16, Be32(texture, kBulk + 8));
  ASSERT_EQ(texels.size(), size_t{width} * height);
  const cyrillic::Atlas atlas =
      cyrillic::DecodeAtlas(reinterpret_cast<const uint8_t*>(texels.data()), texels.size(),
                            int32_t(width), int32_t(height));

  rex::cvar::SetFlagByName("qel_native_gpu_upload_threads", "2");
  ASSERT_TRUE(InitDevice());
  CompleteFrameSlot();
  const uint32_t guest = env_.AllocPhysical(static_cast<uint32_t>(texels.size()) + 0x1000);
  ASSERT_NE(guest, 0u);
  const uint32_t base = rex::memory::GuestToPhysical(guest) + 0x1000;
  std::memcpy(PhysicalMembase() + base, texels.data(), texels.size());
  std::array<uint32_t, 6> fetch{};
  fetch[0] = 2 | (1u << 31);                        // tiled
  fetch[1] = 20 | (1u << 6) | (base & 0x1FFFF000);  // DXT4_5, 8-in-16 swap
  fetch[2] = (width - 1) | ((height - 1) << 13);
  fetch[5] = 1u << 9;
  TextureLayout layout{};
  ASSERT_TRUE(ParseTextureFetch(fetch.data(), layout));
  HostTexture host;
  ASSERT_TRUE(CreateHostTexture(layout, GetTextureFormatInfo(layout.format), host));
  ASSERT_TRUE(ConvertAndUpload(layout, host));
  uint64_t flushes = 0;
  FlushGpu(flushes);
  d3d12_standin::SubresourceBytes bytes;
  ASSERT_TRUE(d3d12_standin::GetSubresourceBytes(host.texture.Get(), 0, &bytes));
  ASSERT_EQ(bytes.rows, height / 4);

  // Each host block's alpha, as a BC3 decoder reads it, against the rebuild's own decoding.
  qel::test::Picture picture(width, height, 0);
  int worst = 0;
  for (uint32_t by = 0; by < height / 4; ++by) {
    for (uint32_t bx = 0; bx < width / 4; ++bx) {
      const uint8_t* b = bytes.data + by * bytes.rowPitch + bx * 16;
      const int a0 = b[0], a1 = b[1];
      int palette[8] = {a0, a1};
      for (int j = 1; j <= 6; ++j)
        palette[j + 1] = a0 > a1 ? ((7 - j) * a0 + j * a1) / 7 : ((5 - j) * a0 + j * a1) / 5;
      if (a0 <= a1) {
        palette[6] = 0;
        palette[7] = 255;
      }
      uint64_t bits = 0;
      for (int i = 0; i < 6; ++i)
        bits |= uint64_t{b[2 + i]} << (8 * i);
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
  EXPECT_LE(worst, 2);
  if (const char* folder = std::getenv("QEL_PICTURES"))
    qel::test::WritePng(picture, std::string(folder) + "/uploaded_UnitedSans_atlas.png");
}

}  // namespace
}  // namespace qel::gpu::test
