// The runtime's LZX decoder against the test encoder's streams of every block kind, and against
// cut and damaged streams: 0 only for exactly the asked bytes, nothing written past them.
#include <gtest/gtest.h>
#include <rex/lzx.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "support/fuzz_plan.h"
#include "support/lzx_encoder.h"

namespace {

using qel::test::LastLzxStats;
using qel::test::LzxBlocks;
using qel::test::LzxEncode;
using qel::test::LzxOptions;

// 128 KB, a power of two as LZX windows must be. Decode uses it for each stream, so the longest
// copy distance in Sample, 100000, stays inside it.
constexpr uint32_t kWindow = 0x20000;

// Text-like bytes with repeats near and far, some x86 calls (E8 and a target) and noise.
std::string Sample(size_t size, uint32_t seed) {
  // mt19937 gives the same sequence everywhere, so a size and seed name the same bytes on each
  // run.
  std::mt19937 rng(seed);
  std::string out;
  out.reserve(size);
  const char* words[] = {"alpha ", "beta ", "gamma ", "delta ", "[Section]\n", "Key=Value\n"};
  while (out.size() < size) {
    // Out of six outcomes two add words, one a repeat, one a call and two (the default) a random
    // byte.
    switch (rng() % 6) {
      case 0:
      case 1:
        out += words[rng() % 6];
        break;
      case 2:
        // A shorter text adds nothing here and the loop draws again. At 301 bytes the start falls
        // between 1 and 300; in long texts it lies at most 100000 bytes back.
        if (out.size() > 300) {
          const size_t from = out.size() - 1 - rng() % std::min<size_t>(out.size() - 1, 100000);
          // Asks for 3 to 302 bytes, but substr stops at the end of the text, so a start near the
          // end gives a shorter repeat.
          out += out.substr(from, 3 + rng() % 300);
        }
        break;
      case 3: {
        out.push_back('\xE8');
        // Between -100000 and 99999, so calls point both backwards and forwards.
        const int32_t target = static_cast<int32_t>(rng() % 200000) - 100000;
        out.append(reinterpret_cast<const char*>(&target), 4);
        break;
      }
      default:
        out.push_back(static_cast<char>(rng()));
    }
  }
  // The last piece may overshoot the asked size; the excess is cut off.
  out.resize(size);
  return out;
}

// Decodes into a buffer with guard bytes after the asked length.
int32_t Decode(const std::string& stream, size_t size, std::string& out, bool& guard_intact) {
  // The decoder is told only size, so a change in the 64 bytes behind it means it wrote too far.
  std::vector<char> buffer(size + 64, '\x5A');
  const int32_t status =
      lzx_decompress(stream.data(), stream.size(), buffer.data(), size, kWindow, nullptr, 0);
  guard_intact = true;
  for (size_t i = size; i < buffer.size(); ++i)
    guard_intact = guard_intact && buffer[i] == '\x5A';
  // Copied whatever the status is. After a failure out holds whatever was decoded, with 0x5A where
  // nothing was written.
  out.assign(buffer.data(), size);
  return status;
}

// One encoder set-up. block_size is the plain length given to each block and size the length of
// the whole sample; calls switches the E8 translation on.
struct RoundTrip {
  const char* name;
  LzxBlocks blocks;
  bool calls;
  uint32_t block_size;
  size_t size;
};

class LzxRoundTrip : public ::testing::TestWithParam<RoundTrip> {};

TEST_P(LzxRoundTrip, TheDecoderGivesBackTheEncodersBytesExactly) {
  const RoundTrip& c = GetParam();
  const std::string plain = Sample(c.size, 7);
  LzxOptions options;
  options.blocks = c.blocks;
  options.call_translation = c.calls;
  options.block_size = c.block_size;
  const std::string stream = LzxEncode(plain, options);
  std::string out;
  bool guard = false;
  ASSERT_EQ(Decode(stream, plain.size(), out, guard), 0);
  EXPECT_TRUE(guard);
  EXPECT_EQ(out, plain);
}

// The sizes aim at edges. The uncompressed case has odd blocks (0x3001) and an odd total, and LZX
// pads odd uncompressed blocks to an even length. one_long_block puts 0x100000 bytes in a single
// block across 32 frames of 0x8000. Test names may hold only letters, digits and underscores,
// which the name field must respect.
INSTANTIATE_TEST_SUITE_P(
    Lzx, LzxRoundTrip,
    ::testing::Values(RoundTrip{"verbatim", LzxBlocks::kVerbatim, false, 0x8000, 200000},
                      RoundTrip{"aligned", LzxBlocks::kAligned, false, 0x8000, 200000},
                      RoundTrip{"uncompressed_odd", LzxBlocks::kUncompressed, false, 0x3001, 70001},
                      RoundTrip{"mixed", LzxBlocks::kMixed, false, 0x5000, 300000},
                      RoundTrip{"one_long_block", LzxBlocks::kAligned, false, 0x100000, 0x100000},
                      RoundTrip{"calls_verbatim", LzxBlocks::kVerbatim, true, 0x8000, 150000},
                      RoundTrip{"calls_mixed", LzxBlocks::kMixed, true, 0x7000, 1 << 20},
                      RoundTrip{"one_byte", LzxBlocks::kVerbatim, false, 0x8000, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Lzx, TheStreamsUseEveryRepeatOffsetLongLengthsAlignedBitsAndMatchesAcrossFrames) {
  const std::string plain = Sample(400000, 3);
  LzxOptions options;
  options.blocks = LzxBlocks::kAligned;
  options.block_size = 0x10000;
  const std::string stream = LzxEncode(plain, options);
  // The figures belong to the latest LzxEncode call, so they are read before anything else is
  // encoded. Nonzero counts show that the round trip below really exercises these features.
  const qel::test::LzxStats stats = LastLzxStats();
  EXPECT_GT(stats.repeats[0], 0u);
  EXPECT_GT(stats.repeats[1], 0u);
  EXPECT_GT(stats.repeats[2], 0u);
  EXPECT_GT(stats.long_lengths, 0u);
  EXPECT_GT(stats.aligned_offsets, 0u);
  EXPECT_GT(stats.matches_across_frames, 0u);
  std::string out;
  bool guard = false;
  ASSERT_EQ(Decode(stream, plain.size(), out, guard), 0);
  EXPECT_EQ(out, plain);
}

TEST(Lzx, CallTargetsComeBackRelative) {
  // Calls whose targets fall inside and outside the translated range, at frame edges too.
  std::string plain(0x10000, '\x90');
  // Offset 0x7FF0 keeps the five-byte call just inside the first frame, 0x8000 opens the second,
  // and 0xFFF0 lies close to the end of the data.
  for (size_t at : {size_t{0}, size_t{100}, size_t{0x7FF0}, size_t{0x8000}, size_t{0xFFF0}}) {
    plain[at] = '\xE8';
    // Position plus target is 50 for the ordinary calls: at 0x8000 the target is -32768 + 50. The
    // one at 100 points far beyond translation_size, so it must come through unchanged.
    const int32_t target = at == 100 ? 0x7FFFFFF0 : -static_cast<int32_t>(at) + 50;
    std::memcpy(&plain[at + 1], &target, 4);
  }
  LzxOptions options;
  options.call_translation = true;
  options.translation_size = 0x100000;
  std::string out;
  bool guard = false;
  ASSERT_EQ(Decode(LzxEncode(plain, options), plain.size(), out, guard), 0);
  EXPECT_EQ(out, plain);
}

TEST(Lzx, ShortOrLongAskedLengthsAreRefusedWithoutWritingPastThem) {
  const std::string plain = Sample(100000, 11);
  // Coded and stored blocks produce their bytes in different ways, so the length limit is checked
  // for both.
  for (LzxBlocks blocks : {LzxBlocks::kVerbatim, LzxBlocks::kUncompressed}) {
    LzxOptions options;
    options.blocks = blocks;
    const std::string stream = LzxEncode(plain, options);
    std::string out;
    bool guard = false;
    // More than the stream holds: refused.
    EXPECT_NE(Decode(stream, plain.size() + 1, out, guard), 0);
    EXPECT_TRUE(guard);
    // Fewer: the bytes up to the asked length and not one more.
    EXPECT_EQ(Decode(stream, 5000, out, guard), 0);
    EXPECT_TRUE(guard);
    EXPECT_EQ(out, plain.substr(0, 5000));
  }
}

TEST(Lzx, CutStreamsFail) {
  const std::string plain = Sample(90000, 5);
  for (LzxBlocks blocks : {LzxBlocks::kVerbatim, LzxBlocks::kAligned, LzxBlocks::kUncompressed}) {
    LzxOptions options;
    options.blocks = blocks;
    const std::string stream = LzxEncode(plain, options);
    // Nothing at all, less than a block header, half the stream, and everything but the last four
    // bytes.
    for (size_t keep : {size_t{0}, size_t{3}, stream.size() / 2, stream.size() - 4}) {
      SCOPED_TRACE(keep);
      std::string out;
      bool guard = false;
      EXPECT_NE(Decode(stream.substr(0, keep), plain.size(), out, guard), 0);
      EXPECT_TRUE(guard);
    }
  }
}

TEST(Lzx, BadBlockTypesWindowsAndOffsetsFail) {
  std::string out;
  bool guard = false;
  // Block type 0 and 4 (after the translation bit), then a size.
  for (uint8_t head : {0x00, 0x40}) {
    // LZX reads its bits from little-endian 16-bit words, high bit first. Bytes 0x00 0x40 form
    // 0x4000: translation bit 0, then the three type bits 100, which is 4.
    const std::string stream = {static_cast<char>(0x00), static_cast<char>(head), 0, 1, 0, 0};
    EXPECT_NE(Decode(stream, 16, out, guard), 0);
  }
  const std::string good = LzxEncode("hello hello hello");
  // The stream is good and 17 bytes is its true length, so only the window can be at fault: zero,
  // below the smallest LZX window (0x8000), not a power of two, and above the largest (0x200000).
  for (uint32_t window : {0u, 0x1000u, 0x20001u, 0x400000u}) {
    std::vector<char> buffer(17);
    EXPECT_NE(lzx_decompress(good.data(), good.size(), buffer.data(), 17, window, nullptr, 0), 0);
  }
}

TEST(Lzx, DamagedStreamsNeverWritePastTheAskedLength) {
  const qel::test::FuzzPlan plan = qel::test::FuzzPlanFromEnvironment(0x1A2B, 300);
  // The generator runs on from round to round, so a given round's damage can only be repeated by
  // starting from the first round with the same seed.
  std::mt19937 rng(plan.seed);
  const std::string plain = Sample(40000, 9);
  LzxOptions options;
  options.blocks = LzxBlocks::kMixed;
  options.block_size = 0x2000;
  const std::string stream = LzxEncode(plain, options);
  for (uint32_t round = 0; round < plan.rounds; ++round) {
    SCOPED_TRACE(qel::test::DescribeRound(plan, round));
    std::string damaged = stream;
    // One to eight single-bit flips. Two may hit the same bit and cancel out.
    const int flips = 1 + static_cast<int>(rng() % 8);
    for (int k = 0; k < flips; ++k)
      damaged[rng() % damaged.size()] ^= static_cast<char>(1 << (rng() % 8));
    // About one round in four also cuts the stream, possibly down to nothing.
    if (rng() % 4 == 0)
      damaged.resize(rng() % damaged.size());
    std::string out;
    bool guard = false;
    // The status is ignored because a damaged stream may still decode, to other bytes. What must
    // hold is that the guard stays intact.
    Decode(damaged, plain.size(), out, guard);
    EXPECT_TRUE(guard);
  }
}

}  // namespace
