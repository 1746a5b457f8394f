// Random requests through the mask locker's reading and answering, and random mask cache indexes
// through the cache writer: nothing crashes, the locker's listings stay bounded, and nothing
// outside the cache folder is touched.
#include <gtest/gtest.h>
#include <rex/cvar.h>

#include <filesystem>
#include <random>
#include <string>

#include "online/custom_masks.h"
#include "online/mask_locker.h"
#include "online/mask_neighbours.h"
#include "support/fuzz_plan.h"
#include "support/temp_dir.h"

namespace qel::masks {
namespace {

namespace fs = std::filesystem;

// Feeds random requests to AnswerLockerRequest and random index files to WriteMaskCache, and
// checks the results after each round. RandomText supplies the noise for both: 0 to max characters
// from an alphabet, about one in sixteen swapped for an arbitrary byte. Each test makes a
// temporary folder the current one and sets the player's gamertag before its first round. Seed and
// round count come from the fuzz plan, and DescribeRound labels a failure with its round.
std::string RandomText(std::mt19937& rng, size_t max, const char* alphabet) {
  const size_t letters = std::char_traits<char>::length(alphabet);
  std::string text(rng() % (max + 1), ' ');
  for (char& c : text)
    c = rng() % 16 == 0 ? static_cast<char>(rng() & 0xFF) : alphabet[rng() % letters];
  return text;
}

// Strings together 0 to 11 known fragments, each followed by noise. One request in eight lacks the
// usual start and about half lack the version and blank line, so incomplete requests are common.
std::string RandomRequest(std::mt19937& rng) {
  static const char* kPieces[] = {"cmd=dir", "cmd=get", "cmd=DIR", "pers=", "name=", "type=THUMB",
                                  "type=",   "&",       "=",       "%",     "%2",    "%zz",
                                  "+",       "?",       " ",       "\r\n"};
  std::string request = rng() % 8 == 0 ? "" : "GET /fileupload/locker2.jsp?";
  const size_t pieces = rng() % 12;
  for (size_t i = 0; i < pieces; ++i) {
    request += kPieces[rng() % std::size(kPieces)];
    request += RandomText(rng, 12, "abAB09%&=+_ ");
  }
  if (rng() % 2 == 0)
    request += " HTTP/1.0\r\n\r\n";
  return request;
}

TEST(MaskLockerFuzz, RandomRequestsAreAnsweredAndListingsStayBounded) {
  test::TempDir work;
  fs::current_path(work.path());
  rex::cvar::SetFlagByName("net_gamertag", "me");
  MaskNeighbours neighbours;
  // Every player gets one entry worked out from the name: "abcd" gives "abcd_m", true, 4 % 7 - 1 =
  // 3 and 4000. The third value runs from -1 to 5.
  neighbours.request_mask_list = [](const std::string& player, std::vector<MaskListEntry>& list) {
    list = {{player.substr(0, 8) + "_m", player.size() % 2 == 0,
             static_cast<int32_t>(player.size() % 7) - 1, player.size() * 1000}};
    return true;
  };
  // The bytes are filled to the asked size even when the call reports failure, which it does for
  // sizes divisible by three.
  neighbours.request_mask_data = [](const std::string&, const std::string&, bool, uint64_t size,
                                    std::string& bytes) {
    bytes.assign(static_cast<size_t>(size), 'b');
    return size % 3 != 0;
  };
  SetMaskNeighbours(neighbours);
  SetMasksFolder(work / "CustomMasks");
  test::WriteFile(work / "CustomMasks" / "custom_mask_2.png", "picture");
  const test::FuzzPlan plan = test::FuzzPlanFromEnvironment(203, 3000);
  std::mt19937 rng(plan.seed);
  for (uint32_t round = 0; round < plan.rounds; ++round) {
    const LockerAnswer answer = AnswerLockerRequest(RandomRequest(rng));
    ASSERT_TRUE(answer.body) << test::DescribeRound(plan, round);
    ASSERT_TRUE(answer.status == 200 || answer.status == 404) << test::DescribeRound(plan, round);
    // The stated length must be that of the body really returned, whatever the status.
    ASSERT_NE(answer.head.find("Content-Length: " + std::to_string(answer.body->size()) + "\r\n"),
              std::string::npos);
    // Checked in each round because random names keep bringing new personas to the cache.
    ASSERT_LE(LockerCachePersonas(), kMaxListedPersonas) << test::DescribeRound(plan, round);
  }
}

TEST(MaskCacheFuzz, RandomIndexesTouchOnlyThePlayersOwnFiles) {
  test::TempDir work;
  fs::current_path(work.path());
  rex::cvar::SetFlagByName("net_gamertag", "Me");
  const fs::path cache = work / "utility";
  // Two markers: one file beside the cache folder, one inside it that belongs to another player.
  test::WriteFile(work / "outside.ful", "outside");
  test::WriteFile(cache / "other.ful", "other");
  const test::FuzzPlan plan = test::FuzzPlanFromEnvironment(202, 400);
  std::mt19937 rng(plan.seed);
  for (uint32_t round = 0; round < plan.rounds; ++round) {
    // The player's own sections in differing case, another player's section, and file names that
    // climb out with either slash or name a drive, along with empty and broken lines.
    static const char* kLines[] = {"[Me.full]",
                                   "[me.thumbnail]",
                                   "[ME.FULL] ",
                                   "[Other.full]",
                                   "0=other.ful",
                                   "1=../outside.ful",
                                   "2=..\\outside.ful",
                                   "3=C:x",
                                   "4=",
                                   "=",
                                   "5=mine.ful",
                                   "[",
                                   "\r",
                                   ""};
    std::string index;
    const size_t lines = rng() % 20;
    for (size_t i = 0; i < lines; ++i) {
      index +=
          rng() % 4 == 0 ? RandomText(rng, 30, "[]=./\\:aM0\r") : kLines[rng() % std::size(kLines)];
      index += rng() % 3 == 0 ? "\n" : "\r\n";
    }
    // Index and mask file are written afresh, as the call below may change or remove them.
    test::WriteFile(cache / "QELLogos.ini", index);
    test::WriteFile(cache / "mine.ful", "mine");
    WriteMaskCache(cache, {});
    ASSERT_EQ(test::ReadFile(work / "outside.ful"), "outside") << test::DescribeRound(plan, round);
    // Another player's file survives unless the player's own section named it.
    if (index.find("other.ful") == std::string::npos) {
      // Demanded only when the name appears nowhere in the index, a simpler condition than working
      // out which section held it.
      ASSERT_EQ(test::ReadFile(cache / "other.ful"), "other") << test::DescribeRound(plan, round);
    }
    // Put back for the next round, since this one may have removed it.
    test::WriteFile(cache / "other.ful", "other");
    const std::string rewritten = test::ReadFile(cache / "QELLogos.ini");
    // A line end followed directly by another would be a blank line in the rewritten index.
    ASSERT_EQ(rewritten.find("\n\r\n"), std::string::npos);
  }
}

}  // namespace
}  // namespace qel::masks
