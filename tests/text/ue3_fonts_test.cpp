// The whole-file compressed package: the exact bytes of stored packages, the reader's refusals,
// round trips through both writers, and the store setting.
#include "text/ue3_fonts.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "support/fuzz_plan.h"
#include "support/game_tree.h"

namespace {

using qel::cyrillic::RepackEnginePackage;
using qel::cyrillic::StoreAsLzx;
using qel::cyrillic::StoreLzxBlocks;
using qel::cyrillic::UnpackWholePackage;

std::string Bytes(std::initializer_list<int> bytes) {
  std::string out;
  for (int b : bytes)
    out.push_back(static_cast<char>(b));
  return out;
}

uint32_t Word(const std::string& s, size_t at) {
  return (uint32_t{uint8_t(s[at])} << 24) | (uint32_t{uint8_t(s[at + 1])} << 16) |
         (uint32_t{uint8_t(s[at + 2])} << 8) | uint8_t(s[at + 3]);
}

std::string Plain(size_t n, uint32_t seed = 1) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (char& c : s)
    c = static_cast<char>(rng() % 7 + 'a');
  return s;
}

TEST(Ue3Fonts, AnEmptyPackageIsTheBareHeader) {
  const std::string stored = StoreLzxBlocks("");
  EXPECT_EQ(stored, Bytes({0x9E, 0x2A, 0x83, 0xC1, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  std::string out = "x";
  EXPECT_TRUE(UnpackWholePackage(stored, out));
  EXPECT_EQ(out, "");
}

TEST(Ue3Fonts, FramesAndTableEntriesAreLaidOutExactly) {
  const std::string plain = Plain(0x20001);
  const std::string stored = StoreLzxBlocks(plain);
  // Two blocks: four frames of 0x8010 bytes with short heads, then one of one byte.
  EXPECT_EQ(Word(stored, 12), 0x20001u);
  EXPECT_EQ(Word(stored, 16), 0x20048u);
  EXPECT_EQ(Word(stored, 20), 0x20000u);
  EXPECT_EQ(Word(stored, 24), 0x17u);
  EXPECT_EQ(Word(stored, 28), 1u);
  EXPECT_EQ(Word(stored, 8), 0x20048u + 0x17u);
  const size_t first = 32;
  EXPECT_EQ(stored.substr(first, 6), Bytes({0x80, 0x10, 0x08, 0x30, 0, 0}));
  EXPECT_EQ(stored.substr(first + 0x8012, 6), Bytes({0x80, 0x10, 0x10, 0x60, 0, 0}));
  const size_t second = first + 0x20048;
  EXPECT_EQ(stored.substr(second, 9),
            Bytes({0xFF, 0x00, 0x01, 0x00, 0x12, 0x00, 0x30, 0x10, 0x00}));
  EXPECT_EQ(stored.substr(second + 9, 12), Bytes({1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0}));
  EXPECT_EQ(stored[second + 21], plain.back());
  EXPECT_EQ(stored[second + 22], '\0');
  EXPECT_EQ(stored.size(), second + 0x17);
}

TEST(Ue3Fonts, StoredAndEncodedPackagesOfAnyLengthComeBack) {
  for (size_t n : {size_t{1}, size_t{2}, size_t{0x7FFF}, size_t{0x8001}, size_t{0x20000},
                   size_t{0x20001}, size_t{0x4A3C7}}) {
    SCOPED_TRACE(n);
    const std::string plain = Plain(n, static_cast<uint32_t>(n));
    std::string out;
    ASSERT_TRUE(UnpackWholePackage(StoreLzxBlocks(plain), out));
    EXPECT_EQ(out, plain);
    out.clear();
    ASSERT_TRUE(UnpackWholePackage(qel::test::BuildWholePackage(plain), out));
    EXPECT_EQ(out, plain);
  }
}

TEST(Ue3Fonts, DamagedHeadsTablesAndBlocksAreRefused) {
  const std::string good = StoreLzxBlocks(Plain(0x30000));
  std::string out;
  auto refused = [&](std::string bad) { return !UnpackWholePackage(bad, out); };
  std::string block_size = good;
  block_size[5] = 1;  // 0x10000
  EXPECT_TRUE(refused(block_size));
  std::string tag = good;
  tag[0] = 0;
  EXPECT_TRUE(refused(tag));
  EXPECT_TRUE(refused(good.substr(0, 15)));
  EXPECT_TRUE(refused(good.substr(0, 20)));               // the table is cut
  EXPECT_TRUE(refused(good.substr(0, good.size() - 1)));  // the last block is cut
  std::string more = good;
  more[14] = 4;  // U grows by 1024: the blocks fall short of it
  EXPECT_TRUE(refused(more));
  std::string huge = good;
  huge[12] = '\x7F';  // about 2 GiB announced: refused before anything is sized
  EXPECT_TRUE(refused(huge));
  // A zero frame length ends a block early: the decoder then has too few bytes.
  std::string zero = good;
  zero[32 + 0x8012] = 0;
  zero[32 + 0x8013] = 0;
  EXPECT_TRUE(refused(zero));
}

TEST(Ue3Fonts, AZeroFrameLengthEndsTheFramesOfABlock) {
  // One block of one frame, then a zero head and garbage: the frame before it is decoded.
  std::string stored = StoreLzxBlocks("abc");
  const std::string tail = Bytes({0x00, 0x00, 0x12, 0x34});
  stored += tail;
  stored[19] = static_cast<char>(uint8_t(stored[19]) + tail.size());  // the block's C
  std::string out;
  EXPECT_TRUE(UnpackWholePackage(stored, out));
  EXPECT_EQ(out, "abc");
}

TEST(Ue3Fonts, TheStoreSettingAndTheRepack) {
  const std::string plain = Plain(70000);
  const std::string disc = qel::test::BuildWholePackage(plain);
  for (const char* value : {"raw", "LZX", "lzx ", ""}) {
    FLAGS_qel_ue3_fonts_store_storage_() = value;
    EXPECT_FALSE(StoreAsLzx()) << value;
    std::string out;
    RepackEnginePackage(out, disc);
    EXPECT_EQ(out, plain);
  }
  FLAGS_qel_ue3_fonts_store_storage_() = "lzx";
  EXPECT_TRUE(StoreAsLzx());
  std::string out;
  RepackEnginePackage(out, disc);
  EXPECT_EQ(out, StoreLzxBlocks(plain));
  RepackEnginePackage(out, "not a package");
  EXPECT_EQ(out, "");
  FLAGS_qel_ue3_fonts_store_storage_() = "raw";
}

TEST(Ue3Fonts, DamagedContainersNeverCrashTheReader) {
  const qel::test::FuzzPlan plan = qel::test::FuzzPlanFromEnvironment(0x5EED, 300);
  std::mt19937 rng(plan.seed);
  const std::string good = qel::test::BuildWholePackage(Plain(0x28000));
  for (uint32_t round = 0; round < plan.rounds; ++round) {
    SCOPED_TRACE(qel::test::DescribeRound(plan, round));
    std::string bad = good;
    for (int k = 1 + static_cast<int>(rng() % 6); k > 0; --k) {
      // Mostly the header, table and frame heads, where a reader's sizes come from.
      const size_t at = rng() % 2 ? rng() % 64 : rng() % bad.size();
      bad[at] = static_cast<char>(rng());
    }
    if (rng() % 5 == 0)
      bad.resize(rng() % bad.size());
    std::string out;
    UnpackWholePackage(bad, out);
    EXPECT_LE(out.size(), qel::cyrillic::kMaxPlainPackage);
  }
}

}  // namespace
