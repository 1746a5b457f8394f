// Damaged engine font packages and random page bytes: the table, property and font readers never
// crash or read out of bounds, and whatever fonts they give hold 256 cells and pages of the sizes
// they state.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "support/engine_fonts.h"
#include "support/fuzz_plan.h"
#include "text/ue3_fonts_internal.h"

namespace {

using namespace qel::cyrillic;

// Feeds damaged and random bytes to the engine font readers and checks the shape of whatever comes
// back. Sample builds one two-font package on first use and keeps it; a round copies its plain
// bytes, harms the copy and hands it to ReadEverything, which returns early if the tables are
// refused. The second test calls DecodePage alone. One generator runs on through the rounds of a
// test, so repeating a late round means running the earlier ones with the same seed.
const qel::test::EnginePackageFile& Sample() {
  static const qel::test::EnginePackageFile file = [] {
    qel::test::EnginePackageSpec spec;
    for (int k = 0; k < 2; ++k) {
      qel::test::EngineFontSpec font;
      font.name = k ? "Outline" : "Flat";
      font.look = k ? qel::test::EngineLook::kOutline : qel::test::EngineLook::kFlat;
      font.letters = "HxognEMOAR ";
      font.page_width = 128;
      font.page_height = 64;
      spec.fonts.push_back(font);
    }
    return qel::test::BuildEnginePackage(spec);
  }();
  return file;
}

// Applies one to six edits in place. Insertions and erasures shift the bytes while begin and end
// stay put, so the range is clamped again for each edit; begin must not exceed end.
void Mutate(std::string& bytes, std::mt19937& rng, size_t begin, size_t end) {
  const int edits = 1 + int(rng() % 6);
  for (int k = 0; k < edits && !bytes.empty(); ++k) {
    // An empty range counts as one byte, which keeps the remainder below from dividing by zero.
    // With begin 500, end 900 and 300 bytes left, span is 1 and the edit lands on byte 299.
    const size_t span =
        std::max<size_t>(std::min(end, bytes.size()) - std::min(begin, bytes.size()), 1);
    const size_t at = std::min(begin + rng() % span, bytes.size() - 1);
    switch (rng() % 6) {
      case 0:
        bytes[at] = static_cast<char>(rng());
        break;
      case 1:
        bytes[at] = static_cast<char>(rng() % 2 ? 0x7F : 0xFF);
        break;
      case 2:  // a whole big-endian word: counts, sizes and offsets
        // The end of the range limits where an edit starts; this word may run past it, but not
        // past the string.
        for (size_t i = at; i < std::min(at + 4, bytes.size()); ++i)
          bytes[i] = static_cast<char>(rng() % 3 == 0 ? 0xFF : rng());
        break;
      case 3:
        bytes.insert(at, 1 + rng() % 8, static_cast<char>(rng()));
        break;
      case 4:
        // Can take the last byte away, hence the test for an empty string in the loop.
        bytes.erase(at, 1 + rng() % 8);
        break;
      default:
        bytes[at] ^= static_cast<char>(1 << (rng() % 8));
    }
  }
}

void ReadEverything(const std::string& bytes) {
  EnginePackage package;
  if (!ReadPackageTables(bytes, package))
    return;
  std::vector<Font> fonts;
  std::vector<FontLocation> locations;
  ReadFonts(package, fonts, locations);
  // The two lists are matched by index from here on.
  ASSERT_EQ(fonts.size(), locations.size());
  for (size_t i = 0; i < fonts.size(); ++i) {
    ASSERT_EQ(fonts[i].characters.size(), 256u);
    ASSERT_EQ(locations[i].cell_offsets.size(), 256u);
    ASSERT_FALSE(fonts[i].pages.empty());
    for (size_t p = 0; p < fonts[i].pages.size(); ++p) {
      const Image& page = fonts[i].pages[p];
      ASSERT_EQ(page.pixels.size(), size_t(page.width) * page.height * 4);
      ASSERT_EQ(page.width, fonts[i].page_widths[p]);
    }
    // Writing every cell back stays inside the package and keeps its length.
    std::string patched = package.bytes;
    // Writes into a copy, so the next font starts from the package as it was read.
    for (int code = 0; code < 256; ++code)
      WriteCharacterCell(locations[i], patched, code, CharacterCell{1, 2, 3, 4, 5});
    ASSERT_EQ(patched.size(), package.bytes.size());
  }
  // Property lists from any position of the package.
  for (uint64_t at : {uint64_t{0}, uint64_t(bytes.size() / 2), uint64_t(bytes.size())}) {
    PropertyMap map;
    uint64_t position = at;
    ReadTaggedProperties(package, position, map);
  }
}

TEST(EngineFontsFuzz, DamagedPackagesAreReadOrRefusedSafely) {
  const qel::test::FuzzPlan plan = qel::test::FuzzPlanFromEnvironment(0xE6F0, 400);
  std::mt19937 rng(plan.seed);
  const std::string& plain = Sample().plain;
  // Where the first font's data begins: the tables' range ends here and the properties' range
  // starts.
  const uint32_t data_start = Sample().fonts[0].data_offset;
  for (uint32_t round = 0; round < plan.rounds; ++round) {
    SCOPED_TRACE(qel::test::DescribeRound(plan, round));
    std::string bytes = plain;
    switch (round % 5) {
      case 0:  // the summary and the tables
        Mutate(bytes, rng, 0, data_start);
        break;
      case 1:  // the objects' properties
        Mutate(bytes, rng, data_start, Sample().fonts[0].page_offset);
        break;
      case 2:  // anywhere
        Mutate(bytes, rng, 0, bytes.size());
        break;
      case 3:  // cut
        // The remainder is below the full length, so at least one byte goes and the result may be
        // empty.
        bytes.resize(rng() % bytes.size());
        break;
      default:  // random bytes behind a real summary
        bytes.resize(64 + rng() % 512);
        for (size_t i = 64; i < bytes.size(); ++i)
          bytes[i] = static_cast<char>(rng());
    }
    ReadEverything(bytes);
    // An ASSERT in ReadEverything ends that function alone; without this check the rounds would go
    // on after a failure.
    if (HasFatalFailure())
      return;
  }
  // The undamaged package gives both fonts.
  EnginePackage package;
  // Readers that refused everything would pass the rounds above, so good input must still be
  // accepted.
  ASSERT_TRUE(ReadPackageTables(plain, package));
  std::vector<Font> fonts;
  std::vector<FontLocation> locations;
  ReadFonts(package, fonts, locations);
  EXPECT_EQ(fonts.size(), 2u);
}

TEST(EngineFontsFuzz, RandomPageBytesDecodeToTheirSize) {
  const qel::test::FuzzPlan plan = qel::test::FuzzPlanFromEnvironment(0xE6F1, 300);
  std::mt19937 rng(plan.seed);
  for (uint32_t round = 0; round < plan.rounds; ++round) {
    SCOPED_TRACE(qel::test::DescribeRound(plan, round));
    std::string data(rng() % 40000, '\0');
    for (char& c : data)
      c = static_cast<char>(rng());
    // Sizes run from -20 to 279, so zero and negative ones come up too.
    const int32_t w = int32_t(rng() % 300) - 20, h = int32_t(rng() % 300) - 20;
    const Image page = DecodePage(data, w, h);
    if (w <= 0 || h <= 0) {
      ASSERT_TRUE(page.pixels.empty());
      continue;
    }
    ASSERT_EQ(page.pixels.size(), size_t(w) * h * 4);
    // A NaN fails here as well, since both comparisons are then false.
    for (float v : page.pixels)
      ASSERT_TRUE(v >= 0.0f && v <= 1.0f);
  }
}

}  // namespace
