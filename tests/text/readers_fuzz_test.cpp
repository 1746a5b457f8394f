// Damaged inputs of the language installation's readers: the localisation container, the table
// of contents and the text tables never crash or read out of bounds, and a container result, when
// there is one, is exactly the disc's size.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "support/fuzz_plan.h"
#include "support/game_tree.h"
#include "support/temp_dir.h"
#include "text/game_language_internal.h"

namespace {

using namespace qel::lang::internal;
using qel::test::TempDir;
using qel::test::WriteFile;

std::string Damage(std::string bytes, std::mt19937& rng) {
  const int edits = 1 + static_cast<int>(rng() % 6);
  for (int k = 0; k < edits && !bytes.empty(); ++k) {
    switch (rng() % 4) {
      case 0:
        bytes[rng() % bytes.size()] = static_cast<char>(rng());
        break;
      case 1:
        bytes.resize(rng() % bytes.size());
        break;
      case 2:
        bytes.insert(rng() % bytes.size(), 1, "\n\r=[;\\ \xFF\x80"[rng() % 9]);
        break;
      default:
        // A length field's top bytes, where sizes come from.
        bytes[(rng() % std::max<size_t>(bytes.size() / 8, 1)) * 4 % bytes.size()] =
            static_cast<char>(rng() % 2 ? 0x7F : 0xFF);
    }
  }
  return bytes;
}

TEST(LanguageReadersFuzz, DamagedInputsAreHandledSafely) {
  const qel::test::FuzzPlan plan = qel::test::FuzzPlanFromEnvironment(0xC0A1, 200);
  std::mt19937 rng(plan.seed);
  TempDir dir;
  const qel::test::GameTree tree = qel::test::WriteGameTree(dir.path());
  const std::string container = tree.container;
  const std::string toc = qel::test::ReadFile(tree.disc / "Xbox360TOC.txt");
  const std::string table = qel::test::ReadFile(tree.sources / "Engine.int");
  OverlayRecords records = {{"localization\\coalesced.int", {123, false}},
                            {"cookedxenon\\startup_int.xxx", {456, true}}};
  for (uint32_t round = 0; round < plan.rounds; ++round) {
    SCOPED_TRACE(qel::test::DescribeRound(plan, round));
    const std::string bad_container = Damage(container, rng);
    WriteFile(tree.disc / "Localization" / "Coalesced.int", bad_container);
    WriteFile(tree.sources / "Engine.int", Damage(table, rng));
    const std::string result = RussianCoalesced(tree.disc, tree.sources);
    if (!result.empty()) {
      EXPECT_EQ(result.size(), bad_container.size());
    }
    WriteFile(tree.disc / "Xbox360TOC.txt", Damage(toc, rng));
    const TocResult patched = PatchTableOfContents(tree.disc, dir / "overlay", records);
    EXPECT_LE(patched.patched, 8u);
    int32_t strings = 0;
    TranslateText(Damage(table, rng), ReadRussianTable(tree.sources, "Engine.int"), strings);
  }
}

}  // namespace
