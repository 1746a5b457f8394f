// Random texts through the ratio parser and random guest formats and argument words through the
// debug-print renderer (run under scripts/sanitize as well): every result stays in its bounds and
// nothing reads memory the probe did not allow.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "guest/guest_memory.h"
#include "sim/aspect_ratio.h"
#include "sim/debug_print.h"
#include "sim_fixture.h"
#include "support/fuzz_plan.h"

namespace {

// Feeds random texts to the ratio parser and random formats, registers and stack words to the
// debug-print renderer, and checks limits that hold for any input instead of exact results.
// RandomText supplies the texts for both, the empty one included. Each test draws its rounds from
// one generator seeded by its plan, and failures name the round through DescribeRound. The
// renderer test rebuilds its guest memory in every round before it calls the code.
std::string RandomText(std::mt19937& rng, std::string_view alphabet, size_t max_length) {
  std::uniform_int_distribution<size_t> length(0, max_length);
  // The alphabet must not be empty, or size() - 1 would wrap around.
  std::uniform_int_distribution<size_t> pick(0, alphabet.size() - 1);
  std::string text(length(rng), ' ');
  for (char& c : text)
    c = alphabet[pick(rng)];
  return text;
}

TEST(SimFuzz, RatioTextsGiveARatioOrNothingAndASizeInsideTheConsolesFrame) {
  const qel::test::FuzzPlan plan = qel::test::FuzzPlanFromEnvironment(3901, 20000);
  std::mt19937 rng(plan.seed);
  // Besides digits and separators it holds the letters of auto, inf and nan and the exponent sign,
  // which number parsing may treat specially.
  constexpr std::string_view kAlphabet = "0123456789.:/x;-+eE \tAUTOautoinfnaINF,";
  for (uint32_t round = 0; round < plan.rounds; ++round) {
    std::string text = RandomText(rng, kAlphabet, 12);
    if (round % 7 == 0)
      text.push_back('\0');
    const qel::aspect::ParsedRatio parsed = qel::aspect::ParseRatioText(text);
    // Written as two comparisons, this refuses a NaN as well as a negative ratio, because a NaN
    // satisfies neither.
    ASSERT_TRUE(parsed.from_window || parsed.ratio == 0.0 || parsed.ratio > 0.0)
        << DescribeRound(plan, round) << " '" << text << "'";
    const qel::shared::RenderSize size = qel::aspect::RenderSizeForRatio(parsed.ratio);
    // One side stays at its full length and the other shrinks, so the limits below run from 720 x
    // 720 to 1280 x 320.
    ASSERT_TRUE(size.width == 1280 || size.height == 720) << DescribeRound(plan, round);
    ASSERT_TRUE(size.width >= 720 && size.width <= 1280 && size.width % 16 == 0)
        << DescribeRound(plan, round) << " '" << text << "' " << size.width;
    ASSERT_TRUE(size.height >= 320 && size.height <= 720 && size.height % 16 == 0)
        << DescribeRound(plan, round) << " '" << text << "' " << size.height;
  }
}

class DebugPrintFuzz : public sim_test::SimTest {};

TEST_F(DebugPrintFuzz, RandomFormatsAndWordsRenderWithinBounds) {
  const qel::test::FuzzPlan plan = qel::test::FuzzPlanFromEnvironment(3902, 3000);
  std::mt19937 rng(plan.seed);
  constexpr std::string_view kFormatAlphabet =
      "%%%%-+ #0123456789.hlLzjtI64cdiuoxXpsnSaAeEfFgGq*\r\n ab";
  // Guest texts: one in the heap, one that runs up to memory that cannot be read, and addresses
  // that cannot be read at all.
  const uint32_t text = env_.Alloc(0x1000);
  const uint32_t page = env_.Alloc(0x20000, 0x10000);
  // Only the second half becomes unreadable, so a text at edge has 40 readable bytes and then hits
  // the barrier.
  ASSERT_TRUE(env_.memory().Protect(page + 0x10000, 0x10000, PAGE_NOACCESS));
  const uint32_t edge = page + 0x10000 - 40;
  const uint32_t addresses[] = {text,        edge,        page + 0x10000,       0x30000000u,
                                0xFFFFFFF0u, 0x00010000u, env_.stack_top() - 8, 0};
  std::uniform_int_distribution<uint32_t> word32;
  std::uniform_int_distribution<int> choice(0, 9);
  for (uint32_t round = 0; round < plan.rounds; ++round) {
    const std::string format = RandomText(rng, kFormatAlphabet, 200);
    const std::string argument = RandomText(rng, kFormatAlphabet, 120);
    title::fixtures::WriteString(base(), text, argument);
    // Fills the 40 bytes without a terminator, so a reader looking for the end of the text reaches
    // the unreadable page.
    for (uint32_t i = 0; i < 40; ++i)
      qel::guest::Write8(base(), edge + i, static_cast<uint8_t>('A' + round % 26));
    // Stack words that now and then chain to a higher frame.
    const uint32_t low = env_.stack_top() - 0x400;
    // Fills the 0x400 bytes below the stack top. About half of the words point 0 to 63 words up
    // from themselves, so a chain can climb, leave the stack or stay on the same word.
    for (uint32_t i = 0; i < 0x100; ++i) {
      const uint32_t at = low + 4 * i;
      const uint32_t up = at + 4 * (word32(rng) % 64);
      qel::guest::Write32(base(), at, choice(rng) < 5 ? up : word32(rng));
    }
    // The argument has at most 120 characters, so it ends well before the format at 0x400.
    const uint32_t format_at = text + 0x400;
    title::fixtures::WriteString(base(), format_at, format);
    // About four words in ten are one of the addresses above; the rest are random in all 64 bits,
    // so the upper half of a register is filled too.
    auto word = [&]() -> uint64_t {
      const int c = choice(rng);
      if (c < 4)
        return addresses[static_cast<size_t>(c) + (round & 3)];
      return (uint64_t{word32(rng)} << 32) | word32(rng);
    };
    PPCContext& c = ctx();
    c.r5.u64 = round % 11 == 0 ? word() : format_at;
    c.r6.u64 = word();
    c.r7.u64 = word();
    c.r8.u64 = word();
    c.r9.u64 = word();
    c.r10.u64 = word();
    // The stack pointer is at the bottom of the filled words, close to their end, or at one of two
    // addresses outside them.
    const uint32_t stacks[] = {env_.stack_top() - 0x400, env_.stack_top() - 0x48, 0x30000000u,
                               0xFFFFFF00u};
    c.r1.u64 = stacks[round % 4];
    const std::string out = qel::coopdebug::RenderDebugPrint(base(), c);
    ASSERT_LE(out.size(), (format.size() + 1) * qel::coopdebug::kMaxConversionText)
        << DescribeRound(plan, round);
    ASSERT_EQ(out.find_first_of("\r\n"), std::string::npos) << DescribeRound(plan, round);
    ASSERT_TRUE(out.empty() || out.back() != ' ') << DescribeRound(plan, round);
    // The callers walk over the same random stack words.
    const std::string callers = qel::coopdebug::GuestCallers(base(), c.r1.u32);
    // At most 24 entries of 9 characters, 216 in all, even where a frame word points to itself.
    ASSERT_LE(callers.size(), 24u * 9u) << DescribeRound(plan, round);
  }
}

}  // namespace
