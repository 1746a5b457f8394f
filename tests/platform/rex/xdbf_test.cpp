// The XDBF reader over the stand-in's own file format: achievements, strings by language with
// the existing-language choice, images, and bytes that are no such file or are cut short.
#include <rex/system/xdbf.h>

#include <gtest/gtest.h>
#include <standin/rex_xdbf.h>

#include <random>
#include <string>
#include <vector>

namespace {

using rex::system::XLanguage;
using rex::system::util::XdbfWrapper;

// Field order as the first test reads it back: id, label, description, unachieved text, image,
// gamerscore, flags. The gaps are deliberate material for the lookups: achievement 8 names image
// 108, which is not stored, and German holds string 1 alone while English holds 1 to 4.
rex_standin::XdbfContent Sample() {
  rex_standin::XdbfContent c;
  c.achievements.push_back({21, 1, 2, 3, 121, 15, 8});
  c.achievements.push_back({8, 4, 5, 0, 108, 30, 0});
  c.strings[XLanguage::kEnglish] = {{1, "First"}, {2, "Do it"}, {3, "Locked"}, {4, "Second"}};
  c.strings[XLanguage::kGerman] = {{1, "Erste"}};
  c.images[121] = {1, 2, 3};
  return c;
}

TEST(Xdbf, ReadsWhatTheWriterWrote) {
  const std::vector<uint8_t> bytes = rex_standin::WriteXdbf(Sample());
  XdbfWrapper x(bytes.data(), bytes.size());
  ASSERT_TRUE(x.is_valid());
  const auto entries = x.GetAchievements();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].id(), 21);
  EXPECT_EQ(entries[0].label_id(), 1);
  EXPECT_EQ(entries[0].description_id(), 2);
  EXPECT_EQ(entries[0].unachieved_id(), 3);
  EXPECT_EQ(entries[0].image_id(), 121u);
  EXPECT_EQ(entries[0].gamerscore(), 15);
  EXPECT_EQ(entries[0].flags(), 8u);
  EXPECT_EQ(entries[1].flags(), 0u);
  EXPECT_EQ(x.GetStringTableEntry(XLanguage::kGerman, 1), "Erste");
  // English has a string 2, but a lookup in a table without the id answers empty and does not fall
  // back to another language.
  EXPECT_EQ(x.GetStringTableEntry(XLanguage::kGerman, 2), "");
  EXPECT_EQ(x.GetStringTableEntry(XLanguage::kEnglish, 4), "Second");
  EXPECT_EQ(x.GetExistingLanguage(XLanguage::kGerman), XLanguage::kGerman);
  // The sample has no French table, so the choice falls to English.
  EXPECT_EQ(x.GetExistingLanguage(XLanguage::kFrench), XLanguage::kEnglish);
  const auto image = x.GetEntry(rex::system::util::kXdbfSectionImage, 121);
  ASSERT_EQ(image.size, 3u);
  EXPECT_EQ(image.buffer[2], 3);
  EXPECT_EQ(x.GetEntry(rex::system::util::kXdbfSectionImage, 108).buffer, nullptr);
}

TEST(Xdbf, OtherBytesAreNoXdbfAndDamageReadsNothingOutside) {
  std::vector<uint8_t> other(24, 'x');
  EXPECT_FALSE(XdbfWrapper(other.data(), other.size()).is_valid());
  EXPECT_FALSE(XdbfWrapper(nullptr, 0).is_valid());
  const std::vector<uint8_t> bytes = rex_standin::WriteXdbf(Sample());
  // Genuine bytes, cut to one short of 24, are refused; the loop below therefore starts its
  // lengths at 24.
  EXPECT_FALSE(XdbfWrapper(bytes.data(), 23).is_valid());
  std::mt19937 random(7);
  for (int round = 0; round < 2000; ++round) {
    // The length runs from 24 to the full size: for 100 bytes the remainder is 0 to 76, giving 24
    // to 100.
    std::vector<uint8_t> damaged(bytes.begin(),
                                 bytes.begin() + 24 + random() % (bytes.size() - 23));
    // Offsets 0 to 3 keep what the writer put there; up to six later bytes change, fewer when an
    // offset repeats.
    for (int k = 0; k < 6; ++k)
      damaged[4 + random() % (damaged.size() - 4)] = static_cast<uint8_t>(random());
    // Kept in a buffer of its own size, so a read past it is caught by the sanitizer runs.
    XdbfWrapper x(damaged.data(), damaged.size());
    for (const auto& e : x.GetAchievements()) {
      // The result is dropped: the call is here for the reads it makes with a damaged id.
      x.GetStringTableEntry(XLanguage::kEnglish, e.label_id());
      const auto block = x.GetEntry(rex::system::util::kXdbfSectionImage, e.image_id());
      if (block.buffer) {
        ASSERT_GE(block.buffer, damaged.data());
        ASSERT_LE(block.buffer + block.size, damaged.data() + damaged.size());
      }
    }
  }
}

}  // namespace
