// Damaged font movies and font packages: the tag readers and the package rebuild never crash or
// read out of bounds; a rebuild gives either nothing (with its warning) or a package that reads
// again.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "support/font_package.h"
#include "support/fuzz_plan.h"
#include "text/cyrillic_fonts.h"
#include "text/cyrillic_fonts_internal.h"

namespace {

using namespace qel::cyrillic;

// Damages font movies, their tags and whole font packages, then checks that what the readers
// accept can be written and read again. Damage takes its string by value and returns the changed
// copy, leaving the shared packages of SmallPackage whole for the next round. The first test works
// on single tags and on the head of a movie; the second sends packages through BuildFontPackage
// and looks for both movies in any output that is not empty.
std::string Damage(std::string bytes, std::mt19937& rng, size_t focus_begin, size_t focus_end) {
  const int edits = 1 + static_cast<int>(rng() % 4);
  for (int k = 0; k < edits && !bytes.empty(); ++k) {
    // The subtraction needs focus_begin to lie within the string, even after an earlier edit has
    // cut it; the callers here pass 0.
    const size_t span = std::max<size_t>(std::min(focus_end, bytes.size()) - focus_begin, 1);
    const size_t at = std::min(focus_begin + rng() % span, bytes.size() - 1);
    switch (rng() % 5) {
      case 0:
        bytes[at] = static_cast<char>(rng());
        break;
      case 1:
        // May leave nothing, which ends the loop.
        bytes.resize(rng() % bytes.size());
        break;
      case 2:
        bytes[at] = static_cast<char>(rng() % 2 ? 0x7F : 0xFF);
        break;
      case 3:
        bytes.insert(at, 1, static_cast<char>(rng()));
        break;
      default:
        bytes[at] ^= static_cast<char>(1 << (rng() % 8));
    }
  }
  return bytes;
}

// A small package: one font a movie with few letters.
const qel::test::FontPackageFile& SmallPackage(bool compressed) {
  static const auto make = [](bool c) {
    qel::test::FontPackageSpec spec;
    spec.submit.push_back({"Submit", 3, u"HOEKMPCTXABDNRSUL\u00CB", false});
    spec.united.push_back({"United Sans Cd Bd", 1, u"HOEKMPCTXABDNRaeopcxyN", true});
    spec.atlas_size = 128;
    spec.compressed = c;
    spec.chunk_bytes = 0x4000;
    return qel::test::BuildFontPackageFile(spec);
  };
  // Both forms are built on the first call and live until the program ends, so the returned
  // references stay valid.
  static const qel::test::FontPackageFile raw = make(false), packed = make(true);
  return compressed ? packed : raw;
}

TEST(CyrillicFontsFuzz, DamagedTagsAndMoviesAreRefusedOrReadAgain) {
  const qel::test::FuzzPlan plan = qel::test::FuzzPlanFromEnvironment(0xF0A7, 3000);
  std::mt19937 rng(plan.seed);
  const std::string& plain = SmallPackage(false).plain;
  const size_t gfx = plain.find("GFX");
  ASSERT_NE(gfx, std::string::npos);
  // The length handed over runs to the end of the package, not to the end of the movie.
  const auto movie =
      ReadMovie(reinterpret_cast<const uint8_t*>(plain.data()) + gfx, plain.size() - gfx);
  ASSERT_TRUE(movie);
  std::vector<MovieTag> samples;
  for (const MovieTag& tag : movie->tags) {
    if (tag.code == kFontTagCode || tag.code == kAtlasTagCode)
      samples.push_back(tag);
  }
  // Also keeps the remainder by samples.size() below from dividing by zero.
  ASSERT_GE(samples.size(), 2u);
  for (uint32_t round = 0; round < plan.rounds; ++round) {
    SCOPED_TRACE(qel::test::DescribeRound(plan, round));
    // A copy whose code stays whole; the body alone is damaged. Both tag readers then get it,
    // whichever kind it is.
    MovieTag tag = samples[round % samples.size()];
    std::string body(tag.body.begin(), tag.body.end());
    body = Damage(body, rng, 0, body.size());
    tag.body.assign(body.begin(), body.end());
    // Refusal is fine, but an accepted body must be written back byte for byte, damage included,
    // so the reader may not drop or tidy what it took.
    if (auto font = ReadFontTag(tag, 0)) {
      const Bytes written = WriteFontTag(*font);
      EXPECT_EQ(written, tag.body);
    }
    if (auto atlas = ReadTextureTag(tag, 0)) {
      EXPECT_EQ(WriteTextureTag(*atlas), tag.body);
    }
    // Takes the first 400 bytes of the movie and aims the damage at the first 64, where the head
    // and the first tags are more likely to be hit.
    const std::string file = Damage(plain.substr(gfx, 400), rng, 0, 64);
    if (auto read = ReadMovie(reinterpret_cast<const uint8_t*>(file.data()), file.size())) {
      // Written back, it reads again with the same tags (unless too short to be a movie).
      const Bytes again = WriteMovie(*read);
      if (again.size() >= 16) {
        const auto reread = ReadMovie(again.data(), again.size());
        ASSERT_TRUE(reread);
        EXPECT_EQ(reread->tags.size(), read->tags.size());
      }
    }
  }
}

TEST(CyrillicFontsFuzz, DamagedPackagesGiveNothingOrAPackageThatReadsAgain) {
  const qel::test::FuzzPlan plan = qel::test::FuzzPlanFromEnvironment(0xF0A8, 60);
  std::mt19937 rng(plan.seed);
  for (uint32_t round = 0; round < plan.rounds; ++round) {
    SCOPED_TRACE(qel::test::DescribeRound(plan, round));
    // The steps of 3 and 4 share no factor, so 12 rounds pair both package forms with the four
    // kinds of damage; round 0 damages the tables of a compressed package, round 4 those of a raw
    // one.
    const auto& package = SmallPackage(round % 3 == 0);
    const std::string& file = package.file;
    std::string bad;
    switch (round % 4) {
      case 0:  // the summary and tables
        bad = Damage(file, rng, 0, 800);
        break;
      case 1:  // anywhere
        bad = Damage(file, rng, 0, file.size());
        break;
      case 2:  // cut
        bad = file.substr(0, rng() % file.size());
        break;
      default: {  // random bytes behind a real head
        // Keeps 64 to 463 real bytes, then adds 2000 random ones.
        bad = file.substr(0, 64 + rng() % 400);
        for (int i = 0; i < 2000; ++i)
          bad.push_back(static_cast<char>(rng()));
      }
    }
    std::string out;
    BuildFontPackage(out, bad, {});
    if (out.empty())
      continue;
    for (const char* name : {"Shared_Font_Submit", "Shared_Font_UnitedSans"}) {
      uint32_t size = 0, offset = 0;
      ASSERT_TRUE(qel::test::FindPackageExport(out, name, size, offset));
      // Widened to 64 bits because a 32-bit sum could wrap: offset 0xFFFFFFF0 with size 0x20 would
      // give 0x10 and pass. The check has to precede substr, which throws on an offset past the
      // end.
      ASSERT_LE(uint64_t{offset} + size, out.size());
      const std::string data = out.substr(offset, size);
      const size_t s = data.find("GFX");
      ASSERT_NE(s, std::string::npos);
      EXPECT_TRUE(ReadMovie(reinterpret_cast<const uint8_t*>(data.data()) + s, data.size() - s));
    }
  }
}

}  // namespace
