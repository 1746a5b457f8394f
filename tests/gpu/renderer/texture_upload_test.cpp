// Guest textures converted and copied into host textures: a big-endian tiled 8_8_8_8 texture and
// a BC1 texture in guest memory, with conversion threads and on the command thread; the thread
// count rule.
#include <gtest/gtest.h>
#include <rex/cvar.h>
#include <rex/memory.h>

#include <array>
#include <cstring>

#include "gpu/guest_physical.h"
#include "gpu/native_graphics_system.h"
#include "gpu/renderer/frame_end.h"
#include "gpu/renderer/frame_slots.h"
#include "gpu/renderer/init_device.h"
#include "gpu/renderer/texture_upload.h"
#include "gpu/textures/texture_rows.h"
#include "renderer_fixture.h"
#include "support/host_threads.h"

namespace qel::gpu::test {
namespace {

// Guest textures are written byte by byte, converted into host textures and read back, so that
// every swap, untile and row copy can be compared with a value computed by hand. The fixture sets
// the thread flag before it starts the device, so Start comes first in each of its tests. Fetch
// words then pass through ParseTextureFetch into a layout, and Upload creates the host texture,
// converts, flushes and returns the bytes. The same checks run with four conversion threads and
// with one, so both ways must give the same result. The thread count rule is checked alone and
// needs no device.
TEST(TextureUploadThreads, CountRule) {
  EXPECT_EQ(TextureUploadThreadCountFor(1, 64), 1);
  // With 0 as the first argument the count is half the second, held to 6: 13 gives 6, and 16 gives
  // 6 rather than 8.
  EXPECT_EQ(TextureUploadThreadCountFor(0, 2), 1);
  EXPECT_EQ(TextureUploadThreadCountFor(0, 4), 2);
  EXPECT_EQ(TextureUploadThreadCountFor(0, 12), 6);
  EXPECT_EQ(TextureUploadThreadCountFor(0, 13), 6);
  EXPECT_EQ(TextureUploadThreadCountFor(0, 16), 6);
  // A non-zero first argument wins over the second and is held to 16, so 40 becomes 16.
  EXPECT_EQ(TextureUploadThreadCountFor(16, 2), 16);
  EXPECT_EQ(TextureUploadThreadCountFor(40, 2), 16);
}

class TextureUploadTest : public RendererTest {
 protected:
  void Start(const char* threads) {
    rex::cvar::SetFlagByName("qel_native_gpu_upload_threads", threads);
    ASSERT_TRUE(InitDevice());
    CompleteFrameSlot();
  }

  // Guest memory for a texture; its physical address. Physical page 0 would read as "no base
  // level", so the texture starts one page in.
  uint32_t GuestBytes(uint32_t size) {
    // One page more than asked for, so that size bytes are still left after the shift by a page.
    const uint32_t guest = env_.AllocPhysical(size + 0x1000);
    EXPECT_NE(guest, 0u);
    return rex::memory::GuestToPhysical(guest) + 0x1000;
  }

  static std::array<uint32_t, 6> Fetch(uint32_t format, uint32_t endian, bool tiled, uint32_t size,
                                       uint32_t base) {
    // The base must be page aligned: its low 12 bits are masked off, and format and endian share
    // that word. Width and height are stored minus one, so 256 becomes 255 in both fields. The
    // fourth index stays 0, which leaves level 0 as the only level.
    std::array<uint32_t, 6> f{};
    f[0] = 2 | (uint32_t{tiled} << 31);
    f[1] = format | (endian << 6) | (base & 0x1FFFF000);
    f[2] = (size - 1) | ((size - 1) << 13);
    f[5] = 1u << 9;
    return f;
  }

  // Uploads and runs the list; the host texture's bytes of subresource 0.
  std::vector<uint8_t> Upload(const TextureLayout& layout) {
    HostTexture host;
    EXPECT_TRUE(CreateHostTexture(layout, GetTextureFormatInfo(layout.format), host));
    EXPECT_TRUE(ConvertAndUpload(layout, host));
    uint64_t flushes = 0;
    // The copy runs with the command list, so the texture can be read only after this flush.
    FlushGpu(flushes);
    d3d12_standin::SubresourceBytes bytes;
    EXPECT_TRUE(d3d12_standin::GetSubresourceBytes(host.texture.Get(), 0, &bytes));
    std::vector<uint8_t> out;
    // Whole row pitches are appended, padding included, so the size checks in CheckTextures hold
    // only for tightly packed rows. For BC1 a row is a row of blocks.
    for (uint32_t r = 0; r < bytes.rows; ++r)
      out.insert(out.end(), bytes.data + r * bytes.rowPitch,
                 bytes.data + r * bytes.rowPitch + bytes.rowPitch);
    return out;
  }

  // Each call takes new guest memory and new host textures, so a test may call it again after the
  // renderer's end.
  void CheckTextures() {
    constexpr uint32_t kSize = 256;
    // Big-endian tiled 8_8_8_8.
    TextureLayout tiled{};
    {
      const uint32_t base = GuestBytes(kSize * kSize * 4);
      ASSERT_TRUE(ParseTextureFetch(Fetch(6, 2, true, kSize, base).data(), tiled));
      uint8_t* guest = PhysicalMembase() + base;
      for (uint32_t y = 0; y < kSize; ++y) {
        for (uint32_t x = 0; x < kSize; ++x) {
          uint8_t* p = guest + TiledOffset2D(x, y, kSize, 2);
          // With 256 columns and rows, x and y each fit one byte and every texel is unique, so a
          // texel that lands in the wrong place is caught.
          p[0] = static_cast<uint8_t>(x);
          p[1] = static_cast<uint8_t>(y);
          p[2] = static_cast<uint8_t>(x ^ y);
          p[3] = 0xA5;
        }
      }
    }
    // BC1, linear, 16-bit swap.
    TextureLayout bc1{};
    uint32_t bc1Base = 0;
    {
      bc1Base = GuestBytes(kSize * kSize / 2);
      ASSERT_TRUE(ParseTextureFetch(Fetch(18, 1, false, kSize, bc1Base).data(), bc1));
      uint8_t* guest = PhysicalMembase() + bc1Base;
      // Neighbouring bytes differ by 11 modulo 256, so a missing swap within a 16-bit pair shows.
      for (uint32_t i = 0; i < bc1.baseSize; ++i)
        guest[i] = static_cast<uint8_t>(i * 11 + 5);
    }
    const std::vector<uint8_t> tiledTexels = Upload(tiled);
    ASSERT_EQ(tiledTexels.size(), size_t{kSize} * kSize * 4);
    for (uint32_t y = 0; y < kSize; ++y) {
      for (uint32_t x = 0; x < kSize; ++x) {
        const uint8_t* t = &tiledTexels[(size_t{y} * kSize + x) * 4];
        // The swap reverses all four bytes: the texel at x 1, y 2 is stored as 01 02 03 A5 and
        // arrives as A5 03 02 01.
        const uint8_t expected[4] = {0xA5, static_cast<uint8_t>(x ^ y), static_cast<uint8_t>(y),
                                     static_cast<uint8_t>(x)};
        ASSERT_EQ(std::memcmp(t, expected, 4), 0) << x << "," << y;
      }
    }
    const std::vector<uint8_t> blocks = Upload(bc1);
    const uint8_t* guest = PhysicalMembase() + bc1Base;
    // 64 blocks of 8 bytes make 512 bytes a row, and 64 such rows make 32768 bytes.
    const uint32_t rowBytes = kSize / 4 * 8;
    ASSERT_EQ(blocks.size(), size_t{rowBytes} * (kSize / 4));
    for (uint32_t y = 0; y < kSize / 4; ++y)
      for (uint32_t i = 0; i < rowBytes; ++i)
        ASSERT_EQ(blocks[y * rowBytes + i],
                  guest[y * bc1.guestLayout.base.row_pitch_bytes + (i ^ 1)])
            << y << " " << i;
  }
};

TEST_F(TextureUploadTest, ConvertThreadsFillTheTexturesBeforeTheListRuns) {
  Start("4");
  ASSERT_EQ(TextureUploadThreadCount(), 4);
  CheckTextures();
}

// The renderer's end stops and joins the conversion threads, which read guest memory and write
// the upload ring; the next upload starts them again.
TEST_F(TextureUploadTest, TheRenderersEndJoinsTheConvertThreadsAndTheNextUploadStartsThemAgain) {
  Start("4");
  CheckTextures();
  EXPECT_TRUE(qel::test::WaitForThreadsNamed("Native GPU texture convert", 4));

  EXPECT_TRUE(FinishNativeGpuWork(kExitGpuWaitMs));
  // The renderer's own count is checked here, and the threads found by name next, so a thread that
  // is no longer counted but still runs fails the test.
  EXPECT_EQ(TextureConvertThreadsRunning(), 0u);
  EXPECT_TRUE(qel::test::WaitForThreadsNamed("Native GPU texture convert", 0))
      << "the conversion threads outlive the renderer's end";

  CheckTextures();
  EXPECT_EQ(TextureConvertThreadsRunning(), 4u);
}

TEST_F(TextureUploadTest, OneThreadConvertsOnTheCommandThread) {
  Start("1");
  ASSERT_EQ(TextureUploadThreadCount(), 1);
  CheckTextures();
}

TEST_F(TextureUploadTest, AnUnreadableLevelIsLeftZero) {
  Start("1");
  TextureLayout layout{};
  const uint32_t base = GuestBytes(0x10000);
  ASSERT_TRUE(ParseTextureFetch(Fetch(18, 0, false, 256, base).data(), layout));
  // Only the address is changed after parsing, so the layout is otherwise valid. Upload expects
  // ConvertAndUpload to return true, so a level that can't be read counts as success with zero
  // blocks.
  layout.baseAddress = 0x1FF00000;  // no guest pages there
  const std::vector<uint8_t> blocks = Upload(layout);
  EXPECT_EQ(blocks, std::vector<uint8_t>(blocks.size(), 0));
}

}  // namespace
}  // namespace qel::gpu::test
