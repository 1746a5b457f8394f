/*
 * Pins down the routines that convert rows of a TextureRowJob from guest to host layout. Fixed
 * values come first, for block addresses, byte swaps and single-texel conversions. The larger
 * tests then run random source bytes through the reference table and the fast table and demand
 * equal output; one of them also checks the reference against ConvertByBlocks, which works from
 * SourceOffset alone. Destinations start filled with 0xCD, so a block written or skipped wrongly
 * shows. seam::UseAvx2 is a switch outside the job, so each comparison sets it before calling the
 * fast routines.
 */
#include "gpu/textures/texture_rows.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <random>
#include <tuple>
#include <vector>

#include "gpu/textures/texture_rows_seam.h"

namespace qel::gpu {
namespace {

struct TiledCase {
  // log2 is that of the block size in bytes, and expected is a byte offset, not a block index.
  uint32_t x, y, pitch_aligned, log2, expected;
};

class TiledOffsetTest : public testing::TestWithParam<TiledCase> {};

TEST_P(TiledOffsetTest, MatchesTheTiledOrder) {
  const TiledCase& c = GetParam();
  EXPECT_EQ(TiledOffset2D(c.x, c.y, c.pitch_aligned, c.log2), c.expected);
  TextureRowJob job{};
  job.tiled = true;
  job.blockBytesLog2 = c.log2;
  job.pitchBlocksAligned = c.pitch_aligned;
  job.arrayBase = 0x10000;
  // Slice 7 makes no difference here: for a tiled job that isn't 3D the slice doesn't enter the
  // offset, and arrayBase is simply added.
  EXPECT_EQ(job.SourceOffset(c.x, c.y, 7), c.expected + 0x10000);
}

// With 4-byte blocks, four neighbours fill 16 bytes and row 1 comes next at 16, so x = 4 lands at
// 32. A macro tile of 32 x 32 such blocks takes 4096 bytes, the offset of x = 32; with a pitch of
// 64, y = 32 lies two tiles on, at 8192.
INSTANTIATE_TEST_SUITE_P(Blocks, TiledOffsetTest,
                         testing::Values(TiledCase{1, 0, 32, 2, 4}, TiledCase{3, 0, 32, 2, 12},
                                         TiledCase{4, 0, 32, 2, 32}, TiledCase{0, 1, 32, 2, 16},
                                         TiledCase{0, 2, 32, 2, 256}, TiledCase{8, 0, 32, 2, 64},
                                         TiledCase{0, 8, 32, 2, 1152},
                                         TiledCase{0, 16, 32, 2, 2048},
                                         TiledCase{32, 0, 64, 2, 4096},
                                         TiledCase{0, 32, 64, 2, 8192}, TiledCase{5, 3, 64, 2, 308},
                                         TiledCase{1, 0, 32, 0, 1}, TiledCase{7, 1, 32, 0, 23},
                                         TiledCase{0, 1, 32, 4, 16}, TiledCase{1, 1, 32, 3, 24}));

TEST(TextureRows, LinearAndPackedOffsets) {
  TextureRowJob job{};
  job.blockBytes = 4;
  job.rowPitch = 256;
  job.sliceStride = 256 * 8;
  job.arrayBase = 0x4000;
  job.offsetX = 2;
  job.offsetY = 1;
  job.offsetZ = 1;
  // The packed offsets are added to the coordinates before scaling: row 2 + 1, column 3 + 2, slice
  // 1 + 1. That gives 768 + 20 + 4096 + 16384 = 21268.
  EXPECT_EQ(job.SourceOffset(3, 2, 1), 3 * 256 + 5 * 4 + 2 * 2048 + 0x4000u);
}

TEST(TextureRows, SwapModes) {
  const uint8_t src[5] = {0x11, 0x22, 0x33, 0x44, 0x55};
  const std::vector<std::vector<uint8_t>> expected = {{0x11, 0x22, 0x33, 0x44, 0x55},
                                                      {0x22, 0x11, 0x44, 0x33, 0xEE},
                                                      {0x44, 0x33, 0x22, 0x11, 0xEE},
                                                      {0x33, 0x44, 0x11, 0x22, 0xEE}};
  // Mode 0 copies all five bytes. The others work in whole units of two or four, so the fifth
  // byte, which can't fill a unit, keeps its 0xEE.
  for (uint32_t mode = 0; mode < 4; ++mode) {
    std::vector<uint8_t> dst(5, 0xEE);
    SwapCopy(mode, dst.data(), src, 5);
    EXPECT_EQ(dst, expected[mode]) << mode;
  }
  uint8_t one = 0xEE;
  // Three bytes don't make one four-byte unit, so nothing may be written; the destination is only
  // one byte long.
  SwapCopy(2, &one, src, 3);
  EXPECT_EQ(one, 0xEE);
}

struct KindCase {
  uint32_t kind;
  uint32_t value;
  std::vector<uint16_t> expected;  // u16 words, or the two halves of a float
};

class ConversionKindTest : public testing::TestWithParam<KindCase> {};

TEST_P(ConversionKindTest, ConvertsOneTexel) {
  const KindCase& c = GetParam();
  uint8_t src[16] = {};
  std::memcpy(src, &c.value, 4);
  uint8_t dst[8] = {};
  ConvertTexel(c.kind, src, dst);
  // The number of expected words sets how much of the output is compared: one for the 16-bit
  // kinds, two for floats, four for the 64-bit kinds.
  std::vector<uint16_t> words(c.expected.size());
  std::memcpy(words.data(), dst, words.size() * 2);
  EXPECT_EQ(words, c.expected);
}

// Low half first, as the bytes of a float lie in memory on a little-endian host.
std::vector<uint16_t> FloatWords(uint32_t bits) {
  return {static_cast<uint16_t>(bits), static_cast<uint16_t>(bits >> 16)};
}

// Kind 2 exchanges the outer five-bit fields and keeps the top bit. Kinds 5 and 6 widen fields to
// 16 bits by repeating their high bits: 0x400 of 11 bits gives 0x8000 | 0x10. Kind 7 ignores the
// low byte and fits (v + top bit of v) / 2^24 for the 24-bit v: 0xFFFFFF gives exactly 1.0, and
// 0x800000 gives 0x3F000001, just above one half.
INSTANTIATE_TEST_SUITE_P(Kinds, ConversionKindTest,
                         testing::Values(KindCase{2, 0x801F, {0xFC00}},
                                         KindCase{2, 0x7C00, {0x001F}},
                                         KindCase{3, 0xF800, {0x001F}},
                                         KindCase{4, 0x1234, {0x1432}},
                                         KindCase{5, 0x000007FF, {0xFFFF, 0, 0, 0xFFFF}},
                                         KindCase{5, 0xFFC00000, {0, 0, 0xFFFF, 0xFFFF}},
                                         KindCase{5, 0x00000400, {0x8010, 0, 0, 0xFFFF}},
                                         KindCase{6, 0x000003FF, {0xFFFF, 0, 0, 0xFFFF}},
                                         KindCase{6, 0x00000200, {0x8020, 0, 0, 0xFFFF}},
                                         KindCase{7, 0xFFFFFF00, FloatWords(0x3F800000)},
                                         KindCase{7, 0xFFFFFF7B, FloatWords(0x3F800000)},
                                         KindCase{7, 0x00000000, FloatWords(0)},
                                         KindCase{7, 0x80000000, FloatWords(0x3F000001)},
                                         KindCase{7, 0x7FFFFF00, FloatWords(0x3EFFFFFE)},
                                         KindCase{8, 0xF0000000, FloatWords(0x3F800000)},
                                         KindCase{8, 0x00000000, FloatWords(0)}));

TEST(TextureRows, NibbleBlock) {
  const uint8_t block[8] = {0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE};
  uint8_t dst[4 * 6] = {};
  // The low nibble of each byte comes first, and n becomes n * 17, so 15 reaches 255. The pitch of
  // 6 is wider than the four texels of a row, which shows that rows advance by the pitch.
  ConvertNibbleBlock(block, dst, 6);
  for (uint32_t i = 0; i < 4; ++i)
    for (uint32_t x = 0; x < 4; ++x)
      EXPECT_EQ(dst[i * 6 + x], (4 * i + x) * 17) << i << " " << x;
}

// What a row routine must produce, block by block from the addressing alone.
void ConvertByBlocks(const TextureRowJob& job, uint32_t mode, uint32_t kind) {
  const uint32_t rows = job.rowsPerSlice * job.slices;
  for (uint32_t r = 0; r < rows; ++r) {
    // Row numbers run on through the slices: with 10 rows per slice, row 23 is row 3 of slice 2.
    const uint32_t s = r / job.rowsPerSlice, y = r % job.rowsPerSlice;
    for (uint32_t x = 0; x < job.rowBlocks; ++x) {
      const uint32_t off = job.SourceOffset(x, y, s);
      // A block that doesn't fit whole before srcExtent is skipped and its destination keeps the
      // fill. The sum is taken in 64 bits so that it can't wrap.
      if (uint64_t{off} + job.blockBytes > job.srcExtent)
        continue;
      uint8_t* dst = job.dst + s * job.dstSliceSize + y * job.dstRowPitch + x * job.dstBlockBytes;
      uint8_t block[16] = {};
      SwapCopy(mode, block, job.src + off, job.blockBytes);
      if (kind == 1)
        std::memcpy(dst, block, job.blockBytes);
      else
        ConvertTexel(kind, block, dst);
    }
  }
}

enum Layout { kLinear, kTiled2D, kTiled3D };

// (swap mode, kind, block bytes, layout)
using RowCase = std::tuple<uint32_t, uint32_t, uint32_t, Layout>;

class RowRoutineTest : public testing::TestWithParam<RowCase> {};

TEST_P(RowRoutineTest, EqualsReferenceAndBlockByBlock) {
  const auto [mode, kind, blockBytes, layout] = GetParam();
  // The seed comes from the parameters, so a failing case repeats with the same sizes and bytes.
  std::mt19937 random(mode * 1000 + kind * 100 + blockBytes * 10 + layout);
  // Kind 1 copies, so its block size is unchanged; kinds 2 to 4 write two bytes, 5 and 6 eight,
  // and 7 and 8 a four-byte float.
  const uint32_t dstBlockBytes = kind == 1 ? blockBytes : (kind <= 4 ? 2 : kind <= 6 ? 8 : 4);
  for (int trial = 0; trial < 8; ++trial) {
    TextureRowJob job{};
    job.blockBytes = blockBytes;
    job.blockBytesLog2 = static_cast<uint32_t>(std::countr_zero(blockBytes));
    job.dstBlockBytes = dstBlockBytes;
    job.rowBlocks = 1 + random() % 80;
    job.rowsPerSlice = 1 + random() % 40;
    job.slices = layout == kTiled3D ? 1 + random() % 3 : 1;
    job.tiled = layout != kLinear;
    job.is3d = layout == kTiled3D;
    // Packed levels also start a whole macro tile in (x of 32 or 64), where tiled rows take
    // their per-row column offsets.
    const uint32_t offsetPick = random() % 4;
    job.offsetX = offsetPick == 0 ? random() % 16 : offsetPick == 1 ? 32 * (1 + random() % 2) : 0;
    job.offsetY = random() % 3 == 0 ? random() % 16 : 0;
    // The pitch includes the packed column offset, or the end of a row would run into the next
    // one.
    job.pitchBlocks = job.rowBlocks + job.offsetX + random() % 40;
    job.pitchBlocksAligned = (job.pitchBlocks + 31) / 32 * 32;
    job.rowPitch = job.pitchBlocks * blockBytes;
    // The row offset counts before rounding, because it can push the last rows into another macro
    // tile: 30 rows from offset 5 need 64, not 32.
    job.sliceBlockRows = (job.rowsPerSlice + job.offsetY + 31) / 32 * 32;
    job.sliceStride = job.rowPitch * job.sliceBlockRows;
    job.arrayBase = layout == kTiled3D ? 0 : (random() % 2) * job.sliceStride;
    // Sized with the aligned pitch, which is at least the plain one, so the buffer holds both the
    // tiled and the linear form, plus the array slice in front.
    const uint32_t full =
        job.pitchBlocksAligned * job.sliceBlockRows * blockBytes * job.slices + job.arrayBase;
    std::vector<uint8_t> src(full);
    for (auto& b : src)
      b = static_cast<uint8_t>(random());
    // Often cut the source short, so that rows end early and tiled rows lose blocks.
    job.srcExtent = random() % 2 ? full : static_cast<uint32_t>(random() % full);
    job.src = src.data();
    job.dstRowPitch = (job.rowBlocks * dstBlockBytes + 255) / 256 * 256;
    job.dstSliceSize = job.dstRowPitch * job.rowsPerSlice;
    const size_t dstBytes = size_t{job.dstSliceSize} * job.slices;

    const uint32_t slot = TextureRowWorkerSlot(mode, kind);
    // Both buffers start with the same fill, so blocks lost to a short extent compare equal only
    // if both sides left them alone.
    std::vector<uint8_t> reference(dstBytes, 0xCD), blocks(dstBytes, 0xCD);
    const uint32_t rows = job.rowsPerSlice * job.slices;
    job.dst = reference.data();
    TextureRowWorkerReferenceTable()[slot](job, 0, rows);
    job.dst = blocks.data();
    ConvertByBlocks(job, mode, kind);
    ASSERT_EQ(reference, blocks) << "trial " << trial;
    // Two ranges, as the splitting pool would run them; without and with the AVX2 paths.
    const uint32_t split = random() % (rows + 1);
    for (bool avx2 : {false, true}) {
      seam::UseAvx2(avx2);
      std::vector<uint8_t> fast(dstBytes, 0xCD);
      job.dst = fast.data();
      TextureRowWorkerTable()[slot](job, 0, split);
      TextureRowWorkerTable()[slot](job, split, rows);
      ASSERT_EQ(fast, reference) << "trial " << trial << (avx2 ? "" : " without AVX2");
    }
  }
}

std::vector<RowCase> RowCases() {
  std::vector<RowCase> cases;
  for (Layout layout : {kLinear, kTiled2D, kTiled3D}) {
    for (uint32_t mode = 0; mode < 4; ++mode) {
      for (uint32_t bytes : {1u, 2u, 4u, 8u, 16u}) {
        // A swap needs a block of at least its own unit, so smaller blocks are left out for that
        // mode. The 16-bit kinds read two bytes and the others four, and the same rule applies to
        // them.
        if (bytes >= SwapUnitBytes(mode))
          cases.emplace_back(mode, 1, bytes, layout);
      }
      for (uint32_t kind = 2; kind <= 8; ++kind) {
        const uint32_t bytes = kind <= 4 ? 2 : 4;
        if (bytes >= SwapUnitBytes(mode))
          cases.emplace_back(mode, kind, bytes, layout);
      }
    }
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(AllRoutines, RowRoutineTest, testing::ValuesIn(RowCases()));

// Levels of 4- to 16-byte blocks (and of 24-bit depth) whose output passes 1 MiB are written around
// the caches when the destination allows 32-byte stores; the results must not differ from the
// reference in either case. Widths and heights are no multiple of a macro tile, packed tails start
// a whole tile in and on odd rows, and a cut extent loses the bottom of the level.
struct LargeCase {
  uint32_t mode, blockBytes, rowBlocks, rows, offsetX, offsetY;
  bool cut;
  uint32_t kind = 1;  // or 7, 24-bit depth to float
};

class LargeTiledLevelTest : public testing::TestWithParam<LargeCase> {};

TEST_P(LargeTiledLevelTest, EqualsReferenceWhereverTheDestinationLies) {
  const LargeCase& c = GetParam();
  std::mt19937 random(c.mode * 100 + c.blockBytes + c.rowBlocks);
  TextureRowJob job{};
  // The sizes are equal for kind 7 as well, since a 24-bit depth texel takes four bytes and so
  // does the float.
  job.blockBytes = job.dstBlockBytes = c.blockBytes;
  job.blockBytesLog2 = static_cast<uint32_t>(std::countr_zero(c.blockBytes));
  job.rowBlocks = c.rowBlocks;
  job.rowsPerSlice = c.rows;
  job.slices = 1;
  job.tiled = true;
  job.offsetX = c.offsetX;
  job.offsetY = c.offsetY;
  job.pitchBlocks = c.rowBlocks + c.offsetX;
  job.pitchBlocksAligned = (job.pitchBlocks + 31) / 32 * 32;
  job.rowPitch = job.pitchBlocks * c.blockBytes;
  job.sliceBlockRows = (c.rows + c.offsetY + 31) / 32 * 32;
  job.sliceStride = job.rowPitch * job.sliceBlockRows;
  const uint32_t full = job.pitchBlocksAligned * job.sliceBlockRows * c.blockBytes;
  std::vector<uint8_t> src(full);
  for (auto& b : src)
    b = static_cast<uint8_t>(random());
  job.src = src.data();
  // The buffer stays whole and only the extent drops by a seventh, so tiles at the end of the
  // level count as absent.
  job.srcExtent = c.cut ? full - full / 7 : full;
  job.dstRowPitch = (c.rowBlocks * c.blockBytes + 255) / 256 * 256;
  job.dstSliceSize = job.dstRowPitch * c.rows;
  // Guards the case list: 600 blocks of 4 bytes give a pitch of 2560, and 437 such rows make
  // 1118720 bytes, just over 1 MiB. A smaller level would pass without reaching the path under
  // test.
  ASSERT_GE(job.dstSliceSize, 1u << 20) << "a level that is written around the caches";
  const uint32_t slot = TextureRowWorkerSlot(c.mode, c.kind);
  std::vector<uint8_t> reference(job.dstSliceSize, 0xCD);
  job.dst = reference.data();
  TextureRowWorkerReferenceTable()[slot](job, 0, c.rows);
  for (bool avx2 : {false, true}) {
    seam::UseAvx2(avx2);
    // The row pitch is a multiple of 256, so each row has the alignment of the first. Offset 0
    // therefore allows 32-byte stores on each row start and offset 16 on none.
    for (uint32_t misalign : {0u, 16u}) {
      std::vector<uint8_t> storage(job.dstSliceSize + 64, 0xCD);
      // Moves up to the next 32-byte boundary; the outer % 32 turns a step of 32 into 0 when the
      // storage is aligned already. At most 31 + 16 bytes are lost, within the 64 spare ones.
      uint8_t* aligned =
          storage.data() + (32 - reinterpret_cast<uintptr_t>(storage.data()) % 32) % 32 + misalign;
      job.dst = aligned;
      // Ranges of 16 rows, as the pool hands them out.
      for (uint32_t r = 0; r < c.rows; r += 16)
        TextureRowWorkerTable()[slot](job, r, std::min(r + 16, c.rows));
      ASSERT_EQ(std::memcmp(aligned, reference.data(), reference.size()), 0)
          << "destination 32-byte aligned + " << misalign << (avx2 ? "" : " without AVX2");
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Levels, LargeTiledLevelTest,
    testing::Values(LargeCase{2, 4, 600, 437, 0, 0, false}, LargeCase{0, 4, 600, 437, 32, 5, true},
                    LargeCase{1, 4, 517, 520, 0, 1, false}, LargeCase{3, 4, 517, 520, 64, 0, true},
                    LargeCase{1, 8, 300, 437, 0, 0, false}, LargeCase{2, 8, 301, 450, 32, 3, true},
                    LargeCase{0, 16, 150, 437, 0, 7, false},
                    LargeCase{3, 16, 151, 450, 32, 0, true},
                    LargeCase{2, 4, 600, 437, 0, 3, false, 7},
                    LargeCase{1, 4, 517, 520, 32, 0, true, 7}));

TEST(TextureRows, TableSlots) {
  // The values fit eight slots per swap mode, indexed by kind - 1, with the modes in the order 1,
  // 2, 3, 0. Mode 0, kind 8 is thus the last slot, 24 + 7 = 31.
  EXPECT_EQ(TextureRowWorkerSlot(2, 1), 8u);
  EXPECT_EQ(TextureRowWorkerSlot(1, 2), 1u);
  EXPECT_EQ(TextureRowWorkerSlot(0, 8), 31u);
  EXPECT_EQ(TextureRowWorkerSlot(3, 1), 16u);
  for (auto worker : TextureRowWorkerTable())
    EXPECT_NE(worker, nullptr);
}

TEST(TextureRows, LinearRowCrossingTheExtentKeepsTheRest) {
  std::vector<uint8_t> src(64);
  for (size_t i = 0; i < src.size(); ++i)
    src[i] = static_cast<uint8_t>(i);
  std::vector<uint8_t> dst(64, 0xEE);
  TextureRowJob job{};
  job.src = src.data();
  job.dst = dst.data();
  job.srcExtent = 10;  // two whole 4-byte blocks and a half
  job.blockBytes = job.dstBlockBytes = 4;
  job.blockBytesLog2 = 2;
  job.rowBlocks = 8;
  job.rowsPerSlice = 2;
  job.slices = 1;
  job.dstRowPitch = 32;
  job.rowPitch = 32;
  // Bytes 0 to 7 hold the two whole blocks. The third would need bytes 8 to 11 and is dropped, and
  // row 1 starts at byte 32, past the extent, so it writes nothing.
  TextureRowWorkerTable()[TextureRowWorkerSlot(0, 1)](job, 0, 2);
  for (size_t i = 0; i < 8; ++i)
    EXPECT_EQ(dst[i], i);
  for (size_t i = 8; i < 64; ++i)
    EXPECT_EQ(dst[i], 0xEE) << i;
  // An empty range writes nothing.
  std::fill(dst.begin(), dst.end(), 0xEE);
  TextureRowWorkerTable()[TextureRowWorkerSlot(0, 1)](job, 1, 1);
  EXPECT_EQ(dst, std::vector<uint8_t>(64, 0xEE));
}

// Tiled levels of 4-, 8- and 16-byte blocks (and 24-bit depth) whose rows start at every row of a
// macro tile (offsets 0 to 31 and whole tiles across), over several macro tile rows, and with
// ranges that end inside a band: the band routines take their line offsets from one macro tile's
// table, which must agree with the scalar reference everywhere, with and without AVX2.
TEST(TextureRows, TiledBandsFromEveryRowOfAMacroTileEqualTheReference) {
  struct Form {
    uint32_t mode, kind, blockBytes;
  };
  const Form forms[] = {{2, 1, 4}, {1, 1, 8}, {0, 1, 16}, {2, 7, 4}};
  std::mt19937 random(7);
  for (const Form& form : forms) {
    for (uint32_t offsetY = 0; offsetY < 32; ++offsetY) {
      TextureRowJob job{};
      job.blockBytes = job.dstBlockBytes = form.blockBytes;
      job.blockBytesLog2 = static_cast<uint32_t>(std::countr_zero(form.blockBytes));
      // Widths and heights vary with the offset so that rows also end inside a macro tile: offset
      // 4 gives 64 + 16 + 4 = 84 blocks.
      job.rowBlocks = 64 + (offsetY % 3) * 16 + offsetY % 5;
      job.rowsPerSlice = 70 + offsetY % 7;
      job.slices = 1;
      job.tiled = true;
      job.offsetX = (offsetY % 2) * 32;
      job.offsetY = offsetY;
      job.pitchBlocks = job.rowBlocks + job.offsetX + 32;
      job.pitchBlocksAligned = (job.pitchBlocks + 31) / 32 * 32;
      job.rowPitch = job.pitchBlocks * form.blockBytes;
      job.sliceBlockRows = (job.rowsPerSlice + offsetY + 31) / 32 * 32;
      job.sliceStride = job.rowPitch * job.sliceBlockRows;
      // Every fourth offset also reads from a second array slice, and below, offsets 5, 13, 21 and
      // 29 lose the last fifth of the source.
      job.arrayBase = (offsetY % 4 == 3) ? job.sliceStride : 0;
      const uint32_t full =
          job.pitchBlocksAligned * job.sliceBlockRows * form.blockBytes + job.arrayBase;
      std::vector<uint8_t> src(full);
      for (auto& b : src)
        b = static_cast<uint8_t>(random());
      job.src = src.data();
      job.srcExtent = offsetY % 8 == 5 ? full - full / 5 : full;
      job.dstRowPitch = (job.rowBlocks * form.blockBytes + 255) / 256 * 256;
      job.dstSliceSize = job.dstRowPitch * job.rowsPerSlice;
      const uint32_t slot = TextureRowWorkerSlot(form.mode, form.kind);
      std::vector<uint8_t> reference(job.dstSliceSize, 0xCD);
      job.dst = reference.data();
      TextureRowWorkerReferenceTable()[slot](job, 0, job.rowsPerSlice);
      for (bool avx2 : {false, true}) {
        seam::UseAvx2(avx2);
        // The whole level at once, then 13 rows, which doesn't divide a macro tile's 32 and so
        // starts ranges at shifting rows, then single rows.
        for (uint32_t range : {job.rowsPerSlice, 13u, 1u}) {
          std::vector<uint8_t> fast(job.dstSliceSize, 0xCD);
          job.dst = fast.data();
          for (uint32_t r = 0; r < job.rowsPerSlice; r += range)
            TextureRowWorkerTable()[slot](job, r, std::min(r + range, job.rowsPerSlice));
          ASSERT_EQ(fast, reference)
              << "blocks of " << form.blockBytes << ", kind " << form.kind << ", offset y "
              << offsetY << ", ranges of " << range << (avx2 ? "" : " without AVX2");
        }
      }
    }
  }
  // The switch outlasts this test, so it is set back on for those that follow.
  seam::UseAvx2(true);
}

TEST(TextureRows, Kind1Swap2ReversesEachHalfOfAnEightByteBlock) {
  const uint8_t src[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  uint8_t dst[8] = {};
  TextureRowJob job{};
  job.src = src;
  job.dst = dst;
  job.srcExtent = 8;
  job.blockBytes = job.dstBlockBytes = 8;
  job.blockBytesLog2 = 3;
  job.rowBlocks = 1;
  job.rowsPerSlice = 1;
  job.slices = 1;
  job.rowPitch = 8;
  // Swap 2 works on four-byte units whatever the block size, so an eight-byte block isn't reversed
  // as a whole. The extent is exactly one block, which must still count as inside.
  TextureRowWorkerTable()[TextureRowWorkerSlot(2, 1)](job, 0, 1);
  const uint8_t expected[8] = {4, 3, 2, 1, 8, 7, 6, 5};
  EXPECT_EQ(std::memcmp(dst, expected, 8), 0);
}

}  // namespace
}  // namespace qel::gpu
