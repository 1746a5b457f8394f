// Damaged engine font packages through the whole rebuild: either an empty result with a warning,
// or a package that reads again with its fonts, never a crash or a read outside a buffer.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "support/engine_fonts.h"
#include "support/fuzz_plan.h"
#include "text/ue3_fonts.h"
#include "text/ue3_fonts_internal.h"

namespace {

using namespace qel::cyrillic;

const qel::test::EnginePackageFile& Sample() {
  static const qel::test::EnginePackageFile file = [] {
    qel::test::EnginePackageSpec spec;
    for (int k = 0; k < 2; ++k) {
      qel::test::EngineFontSpec font;
      font.name = k ? "mp_small" : "TinyFont";  // known faces: no scoring in every round
      font.look = k ? qel::test::EngineLook::kShadow : qel::test::EngineLook::kFlat;
      font.em = 12;
      font.letters = qel::test::PrintableLetters();
      font.page_width = 128;
      font.page_height = 128;
      spec.fonts.push_back(font);
    }
    return qel::test::BuildEnginePackage(spec);
  }();
  return file;
}

TEST(EngineRebuildFuzz, DamagedPackagesGiveNothingOrAPackageThatReads) {
  const qel::test::FuzzPlan plan = qel::test::FuzzPlanFromEnvironment(0xF0E7, 24);
  std::mt19937 rng(plan.seed);
  const std::string& plain = Sample().plain;
  for (uint32_t round = 0; round < plan.rounds; ++round) {
    SCOPED_TRACE(qel::test::DescribeRound(plan, round));
    std::string bytes = plain;
    const int edits = 1 + int(rng() % 4);
    for (int k = 0; k < edits; ++k) {
      // Most damage falls into the tables and the Font objects, ahead of the pages.
      const size_t span = rng() % 3 ? std::min<size_t>(bytes.size(), 8192) : bytes.size();
      const size_t at = rng() % span;
      switch (rng() % 3) {
        case 0:
          bytes[at] = static_cast<char>(rng());
          break;
        case 1:
          for (size_t i = at; i < std::min(at + 4, bytes.size()); ++i)
            bytes[i] = static_cast<char>(rng() % 2 ? 0xFF : rng());
          break;
        default:
          bytes.resize(at + 1);
      }
    }
    std::string out;
    BuildEngineFontPackage(out, StoreLzxBlocks(bytes), {});
    if (out.empty())
      continue;
    ASSERT_EQ(out.size(), bytes.size());
    EnginePackage package;
    ASSERT_TRUE(ReadPackageTables(out, package));
    std::vector<Font> fonts;
    std::vector<FontLocation> locations;
    ReadFonts(package, fonts, locations);
    EXPECT_FALSE(fonts.empty());
  }
}

}  // namespace
