/*
 * Converts guest texture levels to host rows through RunConvertJob and compares the result with
 * bytes placed at known guest addresses. Fetch packs a six-word constant, Parsed turns it into a
 * TextureLayout, and the extents and pitches of that layout size and address the guest buffer. The
 * tests also pin when a level is split over the worker pool, how many workers and rows a split
 * uses, and how the pool stops and restarts. The pool and its job counter outlive a single test,
 * so counts are compared with a value read beforehand.
 */
#include "gpu/textures/texture_convert_job.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <thread>
#include <vector>

#include "gpu/textures/texture_rows.h"
#include "support/host_threads.h"

namespace qel::gpu {
namespace {

// A fetch constant with the runtime's fields: base at 0x100000, mips at 0x200000.
std::array<uint32_t, 6> Fetch(uint32_t format, uint32_t endian, bool tiled, uint32_t width,
                              uint32_t height, uint32_t mipMax = 0, bool packed = false) {
  std::array<uint32_t, 6> f{};
  // The pitch bits from 22 up stay zero here, so the tests take the row pitch from the parsed
  // layout instead of assuming one.
  f[0] = 2 | (uint32_t{tiled} << 31);
  f[1] = format | (endian << 6) | 0x100000;
  // Format and endian share the word with the base address, which works because the address has
  // its low 12 bits clear.
  f[2] = (width - 1) | ((height - 1) << 13);
  // Sizes are stored less one, 13 bits for the width and the height above it. A width over 8192
  // would spill into the height.
  f[4] = mipMax << 6;
  // The 1 at bit 9 selects a two-dimensional texture. A mip address is given only when there are
  // levels beyond the base.
  f[5] = (1u << 9) | (uint32_t{packed} << 11) | (mipMax ? 0x200000u : 0u);
  return f;
}

// Uses EXPECT because gtest's ASSERT macros can't be used in a function that returns a value;
// after a failed parse the test goes on with whatever the layout holds.
TextureLayout Parsed(const std::array<uint32_t, 6>& fetch) {
  TextureLayout layout{};
  EXPECT_TRUE(ParseTextureFetch(fetch.data(), layout));
  return layout;
}

// Puts x, y and their sum in separate bytes, so swapped axes or a wrong byte order show up: (1, 2)
// gives 0x0102035A. Each of the three wraps at 256.
uint32_t TexelValue(uint32_t x, uint32_t y) {
  return 0x01000000u * (x & 0xFF) + 0x10000u * (y & 0xFF) + 0x100u * ((x + y) & 0xFF) + 0x5A;
}

void PutBigEndian32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

// A tiled big-endian 8_8_8_8 level: the host texels are the guest values in host order.
void CheckTiled8888(uint32_t size) {
  const TextureLayout layout = Parsed(Fetch(6, 2, true, size, size));
  const auto& level = layout.guestLayout.base;
  std::vector<uint8_t> guest(level.level_data_extent_bytes);
  // Tiled addressing counts in macro tiles of 32 x 32 blocks, so the pitch in texels is rounded up
  // to a multiple of 32 before it goes to TiledOffset2D.
  const uint32_t pitch_aligned = (level.row_pitch_bytes / 4 + 31) / 32 * 32;
  for (uint32_t y = 0; y < size; ++y)
    for (uint32_t x = 0; x < size; ++x)
      PutBigEndian32(guest.data() + TiledOffset2D(x, y, pitch_aligned, 2), TexelValue(x, y));
  const uint32_t pitch = size * 4;
  std::vector<uint8_t> dst(size_t{pitch} * size, 0);
  // Level 0 is read through the base pointer, so the mip pointer may be null. A failed ASSERT
  // leaves only this helper; the calling test carries on.
  ASSERT_TRUE(RunConvertJob(layout, 0, 0, guest.data(), nullptr, dst.data(), pitch, pitch * size,
                            size, pitch, true));
  for (uint32_t y = 0; y < size; ++y) {
    for (uint32_t x = 0; x < size; ++x) {
      uint32_t v;
      std::memcpy(&v, dst.data() + size_t{y} * pitch + x * 4, 4);
      ASSERT_EQ(v, TexelValue(x, y)) << x << "," << y;
    }
  }
}

TEST(TextureConvertJob, TiledBigEndian8888OnTheCallingThread) {
  CheckTiled8888(64);
}

// A level of exactly the split size (256 x 256 x 4 bytes) and one of a MiB stay on the caller;
// one of 4 MiB is split over the pool.
TEST(TextureConvertJob, LargeLevelsAreSplitOverThePool) {
  const uint64_t before = TextureConvertPoolJobs();
  CheckTiled8888(256);
  CheckTiled8888(512);
  EXPECT_EQ(TextureConvertPoolJobs(), before);
  // 1024 x 1024 x 4 bytes is 4 MiB and counts as one pool job however many workers help. Where the
  // machine is too small for a pool, the level is converted on the caller and the counter stands
  // still.
  CheckTiled8888(1024);
  if (TextureConvertPoolWorkers(std::thread::hardware_concurrency()) > 0)
    EXPECT_EQ(TextureConvertPoolJobs(), before + 1);
  else
    EXPECT_EQ(TextureConvertPoolJobs(), before);
}

// The pool's stop joins its workers once the level in hand is done; the next split level starts
// them again.
TEST(TextureConvertJob, TheStoppedPoolJoinsItsWorkersAndTheNextSplitLevelStartsThemAgain) {
  const uint32_t workers = TextureConvertPoolWorkers(std::thread::hardware_concurrency());
  if (workers == 0)
    GTEST_SKIP() << "no pool on a machine of this size";
  // Nothing starts the pool explicitly: the first split level creates the workers, and they stay
  // after it is done.
  CheckTiled8888(1024);
  EXPECT_EQ(TextureConvertPoolThreads(), workers);
  EXPECT_TRUE(qel::test::WaitForThreadsNamed("Texture convert", workers));

  StopTextureConvertPool();
  EXPECT_EQ(TextureConvertPoolThreads(), 0u);
  EXPECT_TRUE(qel::test::WaitForThreadsNamed("Texture convert", 0));

  const uint64_t before = TextureConvertPoolJobs();
  CheckTiled8888(1024);
  EXPECT_EQ(TextureConvertPoolJobs(), before + 1);
  EXPECT_EQ(TextureConvertPoolThreads(), workers);
  // Stops the restarted workers again, so none are left running for later tests.
  StopTextureConvertPool();
}

TEST(TextureConvertJob, PoolSizeAndChunks) {
  // The expected counts fit half the hardware threads less two, at most 6, with no pool below 8
  // threads: 10 gives 3, 15 gives 5, 64 is held at 6.
  const std::pair<uint32_t, uint32_t> workers[] = {{1, 0},  {7, 0},  {8, 2},  {9, 2},  {10, 3},
                                                   {12, 4}, {14, 5}, {15, 5}, {16, 6}, {64, 6}};
  for (const auto& [threads, count] : workers)
    EXPECT_EQ(TextureConvertPoolWorkers(threads), count) << threads;
  // A chunk holds about 64 KiB of output: 65536 / 1024 is 64 rows. Longer rows still go one at a
  // time, and a row size of 0 must not divide by zero.
  EXPECT_EQ(TextureConvertChunkRows(1024), 64u);
  EXPECT_EQ(TextureConvertChunkRows(65536), 1u);
  EXPECT_EQ(TextureConvertChunkRows(65537), 1u);
  EXPECT_EQ(TextureConvertChunkRows(0), 65536u);
  // Workers that help with one level: one per 2 MiB of output beyond the first 2 MiB.
  const std::pair<uint64_t, uint32_t> helpers[] = {
      {262143, 0},        {262144, 0},  {262145, 0},        {1 << 20, 0},       {(1 << 20) + 1, 0},
      {(2 << 20) + 1, 1}, {4 << 20, 1}, {(4 << 20) + 1, 2}, {(8 << 20) + 1, 4}, {64ull << 20, 6}};
  // The size is rounded up to whole 2 MiB parts and the caller takes one: 8 MiB and one byte make
  // five parts, so four workers. 64 MiB would ask for 31 and is limited to the 6 passed in.
  for (const auto& [bytes, count] : helpers)
    EXPECT_EQ(TextureConvertJobWorkers(bytes, 6), count) << bytes;
  EXPECT_EQ(TextureConvertJobWorkers(64ull << 20, 0), 0u);
}

TEST(TextureConvertJob, Bc1BlocksAreSwappedCopies) {
  const TextureLayout layout = Parsed(Fetch(18, 1, false, 16, 8));
  const auto& level = layout.guestLayout.base;
  std::vector<uint8_t> guest(level.level_data_extent_bytes);
  for (size_t i = 0; i < guest.size(); ++i)
    guest[i] = static_cast<uint8_t>(i * 7 + 3);
  const uint32_t pitch = 256;  // 4 blocks of 8 bytes written per row
  std::vector<uint8_t> dst(pitch * 2, 0xEE);
  ASSERT_TRUE(RunConvertJob(layout, 0, 0, guest.data(), nullptr, dst.data(), pitch, pitch * 2, 2,
                            32, true));
  // A 16 x 8 texture is 4 x 2 blocks, so two rows of 32 bytes. Endian 1 exchanges the bytes of
  // each pair, hence i ^ 1: host byte 0 is guest byte 1. Byte 32 keeps its fill, as the padding up
  // to the pitch isn't written.
  for (uint32_t y = 0; y < 2; ++y) {
    for (uint32_t i = 0; i < 32; ++i)
      EXPECT_EQ(dst[y * pitch + i], guest[y * level.row_pitch_bytes + (i ^ 1)]) << y << " " << i;
    EXPECT_EQ(dst[y * pitch + 32], 0xEE);
  }
}

// 8-bit texels with a 32-bit swap: each texel is the guest byte its address names in the
// swapped word, not left unset.
TEST(TextureConvertJob, SmallBlocksSwapByAddress) {
  for (uint32_t endian : {1u, 2u, 3u}) {
    const TextureLayout layout = Parsed(Fetch(2, endian, false, 16, 4));
    const auto& level = layout.guestLayout.base;
    std::vector<uint8_t> guest(level.level_data_extent_bytes);
    for (size_t i = 0; i < guest.size(); ++i)
      guest[i] = static_cast<uint8_t>(i + 1);
    std::vector<uint8_t> dst(64 * 4, 0);
    ASSERT_TRUE(
        RunConvertJob(layout, 0, 0, guest.data(), nullptr, dst.data(), 64, 256, 4, 16, true));
    // The mask turns a texel's address into that of its byte in the swapped word. For endian 2,
    // texel 0 comes from byte 3; for endian 3, where the halves change places, from byte 2.
    const uint32_t mask = endian == 1 ? 1 : endian == 2 ? 3 : 2;
    for (uint32_t y = 0; y < 4; ++y)
      for (uint32_t x = 0; x < 16; ++x)
        EXPECT_EQ(dst[y * 64 + x], guest[(y * level.row_pitch_bytes + x) ^ mask])
            << endian << " " << x << "," << y;
  }
}

TEST(TextureConvertJob, NibbleBlocksNeedFourRows) {
  const TextureLayout layout = Parsed(Fetch(58, 0, false, 8, 8));
  std::vector<uint8_t> guest(layout.guestLayout.base.level_data_extent_bytes, 0xFF);
  std::vector<uint8_t> dst(64 * 8, 0);
  // A block expands to four host rows. With room for two nothing is written, yet the call
  // succeeds; with six the first block row fits and the second, needing rows 4 to 7, is left out
  // whole.
  ASSERT_TRUE(RunConvertJob(layout, 0, 0, guest.data(), nullptr, dst.data(), 64, 512, 2, 8, true));
  EXPECT_EQ(dst, std::vector<uint8_t>(64 * 8, 0));
  ASSERT_TRUE(RunConvertJob(layout, 0, 0, guest.data(), nullptr, dst.data(), 64, 512, 6, 8, true));
  for (uint32_t y = 0; y < 8; ++y)
    for (uint32_t x = 0; x < 8; ++x)
      EXPECT_EQ(dst[y * 64 + x], y < 4 ? 0xFF : 0) << x << "," << y;
}

TEST(TextureConvertJob, PackedLevelsReadTheTail) {
  const TextureLayout layout = Parsed(Fetch(6, 0, true, 64, 64, 6, true));
  const auto& guest = layout.guestLayout;
  ASSERT_EQ(guest.packed_level, 2u);
  std::vector<uint8_t> mips(guest.mip_total_extent_bytes);
  // From level 2 (16 x 16) on, the levels share one tail, so level 3 is found inside the storage
  // of level 2. The fill covers 32 rows of that tail, with each value naming its own position.
  const auto& tail = guest.mips[2];
  const uint32_t pitch_aligned = (tail.row_pitch_bytes / 4 + 31) / 32 * 32;
  for (uint32_t y = 0; y < 32; ++y) {
    for (uint32_t x = 0; x < pitch_aligned; ++x) {
      const uint32_t v = TexelValue(x, y);
      std::memcpy(mips.data() + guest.mip_offsets_bytes[2] + TiledOffset2D(x, y, pitch_aligned, 2),
                  &v, 4);
    }
  }
  std::vector<uint8_t> dst(256 * 8, 0);
  // Host level 3 is 8 x 8 and lies after the 16 columns of level 2 in the tail.
  ASSERT_TRUE(
      RunConvertJob(layout, 3, 0, nullptr, mips.data(), dst.data(), 256, 256 * 8, 8, 32, true));
  for (uint32_t y = 0; y < 8; ++y) {
    for (uint32_t x = 0; x < 8; ++x) {
      uint32_t v;
      std::memcpy(&v, dst.data() + y * 256 + x * 4, 4);
      EXPECT_EQ(v, TexelValue(16 + x, y)) << x << "," << y;
    }
  }
  // A mip level without a mip pointer is refused, though the same call with one succeeds.
  EXPECT_FALSE(
      RunConvertJob(layout, 3, 0, nullptr, nullptr, dst.data(), 256, 256 * 8, 8, 32, true));
}

TEST(TextureConvertJob, BlockPathEqualsRowRoutines) {
  for (uint32_t format : {3u, 6u, 16u, 22u, 23u, 18u}) {
    for (bool tiled : {false, true}) {
      const TextureLayout layout = Parsed(Fetch(format, 1, tiled, 40, 24));
      std::vector<uint8_t> guest(layout.guestLayout.base.level_data_extent_bytes);
      for (size_t i = 0; i < guest.size(); ++i)
        guest[i] = static_cast<uint8_t>(i * 131 + 17);
      std::vector<uint8_t> rows(512 * 24, 0), blocks(512 * 24, 0);
      ASSERT_TRUE(RunConvertJob(layout, 0, 0, guest.data(), nullptr, rows.data(), 512, 512 * 24, 24,
                                512, true));
      // The last argument chooses between the row routines (true) and the block-by-block path
      // (false). Both must give the same bytes, including the zeros left where nothing is written.
      ASSERT_TRUE(RunConvertJob(layout, 0, 0, guest.data(), nullptr, blocks.data(), 512, 512 * 24,
                                24, 512, false));
      EXPECT_EQ(rows, blocks) << format << " " << tiled;
    }
  }
}

}  // namespace
}  // namespace qel::gpu
