// The command file as outside input: random bytes, with pieces that look like commands, through
// the file's reading, and whole files through the console step on the fixture kit's game.
#include <random>
#include <string>
#include <vector>

#include "base/cvars.h"
#include "console_fixture.h"
#include "support/fuzz_plan.h"

// The tests' own string setting, so that a random "set qel_console_fuzz_target ..." line has
// something harmless to store into. The file test below reads its length back after each round.
QEL_CVAR_STRING(qel_console_fuzz_target, "", "Debug", "Fuzz target of the console's set");

namespace console_test {
namespace {

using qel::test::DescribeRound;
using qel::test::FuzzPlan;

// Joins 0 to 63 pieces. Of eight draws one gives a run of a single letter, up to 699 long, two
// give up to 15 raw bytes, and five give a piece from the table. The long runs pass both the 511
// limit of a line and the game console's limit of 400.
std::string RandomFile(std::mt19937& rng) {
  static const char* const kPieces[] = {
      "checkpoint ", "checkpoint", "set ",         "qel_console_fuzz_target ",
      "travel ",     "teleport ",  "1.5 ",         "-2e3 ",
      "nan ",        "# note",     "\xEF\xBB\xBF", " ",
      "\t",          "\r",         "\n",           "\r\n",
      "stat fps"};
  std::string text;
  const size_t pieces = rng() % 64;
  for (size_t i = 0; i < pieces; ++i) {
    switch (rng() % 8) {
      case 0:
        text.append(rng() % 700, static_cast<char>('a' + rng() % 26));
        break;
      case 1:
      case 2:
        for (size_t n = rng() % 16; n > 0; --n)
          text += static_cast<char>(rng() % 256);
        break;
      default:
        text += kPieces[rng() % std::size(kPieces)];
        break;
    }
  }
  return text;
}

// The three bytes of the UTF-8 mark count one by one, since the reading strips them from a line's
// start in whatever order they come.
bool Blank(unsigned char c) {
  return c == ' ' || c == '\t' || c == 0xEF || c == 0xBB || c == 0xBF;
}

TEST(ConsoleFuzz, ReadingRandomBytesGivesBoundedCleanLines) {
  const FuzzPlan plan = qel::test::FuzzPlanFromEnvironment(0xC0750Fu, 400);
  for (uint32_t round = 0; round < plan.rounds; ++round) {
    // Each round has its own generator, seeded from the plan's seed plus the round, so a failing
    // round does not depend on the rounds before it.
    std::mt19937 rng(plan.seed + round);
    const std::string bytes = RandomFile(rng);
    size_t total = 0;
    for (const std::string& line : qel::console::CommandLines(bytes)) {
      SCOPED_TRACE(DescribeRound(plan, round));
      ASSERT_FALSE(line.empty());
      ASSERT_LE(line.size(), 511u);
      ASSERT_FALSE(Blank(static_cast<unsigned char>(line.front())));
      ASSERT_NE(line.front(), '#');
      ASSERT_TRUE(line.back() != '\n' && line.back() != '\r' && line.back() != ' ');
      ASSERT_EQ(line.find('\0'), std::string::npos);
      total += line.size();
    }
    // Reading may drop bytes or split lines, but it must not repeat or invent any.
    ASSERT_LE(total, bytes.size()) << DescribeRound(plan, round);
  }
}

class ConsoleFileFuzz : public ConsoleTest {};

TEST_F(ConsoleFileFuzz, RandomCommandFilesRunAndGoWithoutAFault) {
  const FuzzPlan plan = qel::test::FuzzPlanFromEnvironment(0xF11E5u, 60);
  game_.SetConsoleAnswer("ok");
  for (uint32_t round = 0; round < plan.rounds; ++round) {
    std::mt19937 rng(plan.seed + round);
    const std::string bytes = RandomFile(rng);
    WriteCommandFile(bytes);
    // More than the 250 ms between two looks for the file, so each round's single step reads the
    // file just written.
    now += 300 * kMs;
    Step();
    SCOPED_TRACE(DescribeRound(plan, round));
    ASSERT_FALSE(CommandFileThere());
    ASSERT_LE(qel::console::History().size(), qel::console::kHistoryLimit);
    // A set value is cut at 191 characters, however long the random line was.
    ASSERT_LE(FLAGS_qel_console_fuzz_target_storage_().size(), 191u);
    ASSERT_EQ(game_.live_strings(), 0);
    // The context is the step's own again after every call into the game.
    ASSERT_EQ(env_.context().r1.u32 & ~15u, S());
  }
  for (const auto& call : game_.travels())
    EXPECT_LE(call.url.size(), qel::console::kMaxGameLine);
}

}  // namespace
}  // namespace console_test
