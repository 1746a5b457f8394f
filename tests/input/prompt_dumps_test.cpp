/*
 * Checks the picture files that the keyboard prompts write, by reading the bytes back instead of
 * trusting the calls that wrote them. The encoder is tested on small float pictures in memory; the
 * remaining tests run in a temporary working directory. Those build textures with the fixture's
 * PutBlock, register their hash for a row of the button table, and save the bytes under a file
 * name that begins with that hash. RunSelfTest then goes through the folder named by the test
 * setting, and the outcome is read from the captured log and the BMP files. The hash has to be
 * registered and the file written before RunSelfTest is called.
 */
#include "input/prompt_dumps.h"

#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "input/keyboard_prompts.h"
#include "input/keyboard_prompts_seam.h"
#include "input/prompts_fixture.h"
#include "support/log_lines.h"
#include "support/temp_dir.h"

namespace {

using prompts_test::PutBlock;
using prompts_test::Rgb565;
using prompts_test::Texture;

uint32_t Read32(const std::vector<uint8_t>& b, size_t at) {
  // BMP header numbers are little-endian. The top byte is widened before its shift, because a
  // value of 128 or more shifted by 24 does not fit a signed int.
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

std::vector<uint8_t> ReadBytes(const std::filesystem::path& path) {
  std::string text = qel::test::ReadFile(path);
  return {text.begin(), text.end()};
}

// Gives the 16 upper-case hex digits and underscore that start a test file's name: 0x1234abcd
// becomes "000000001234ABCD_".
std::string Prefix(uint64_t hash) {
  char text[32];
  std::snprintf(text, sizeof(text), "%016" PRIX64 "_", hash);
  return text;
}

TEST(PromptDumps, BmpRowsArePaddedBottomUpOverACheckerboard) {
  std::vector<float> one = {1, 1, 1, 1};
  std::vector<uint8_t> file = qel::prompts::EncodePromptDump(one.data(), 1, 1);
  ASSERT_EQ(file.size(), 58u);
  EXPECT_EQ(file[0], 'B');
  EXPECT_EQ(file[1], 'M');
  // The offsets are those of the BMP header: 2 is the file size, 10 where the pixels start, 14 the
  // info header's size, 34 the pixel bytes and 28 the bits per pixel. One 3-byte pixel is padded
  // to 4, so 54 + 4 = 58.
  EXPECT_EQ(Read32(file, 2), 58u);
  EXPECT_EQ(Read32(file, 10), 54u);
  EXPECT_EQ(Read32(file, 14), 40u);
  EXPECT_EQ(Read32(file, 34), 4u);
  EXPECT_EQ(file[28], 24);
  EXPECT_EQ(file[54], 255);  // opaque white
  EXPECT_EQ(file[57], 0);    // padding

  // 16 x 2, transparent but for a red top-left pixel: rows of 48 bytes, bottom up.
  std::vector<float> picture(16 * 2 * 4, 0.0f);
  picture[0] = 1;
  picture[3] = 1;
  file = qel::prompts::EncodePromptDump(picture.data(), 16, 2);
  ASSERT_EQ(file.size(), 54u + 2 * 48);
  // The rows are stored bottom up, so the picture's top row is the second one in the file.
  const uint8_t* top_row = &file[54 + 48];
  EXPECT_EQ(top_row[0], 0);       // blue
  EXPECT_EQ(top_row[2], 255);     // red
  EXPECT_EQ(top_row[3], 102);     // the light square
  EXPECT_EQ(top_row[8 * 3], 77);  // the dark square from x = 8
  std::vector<float> five(5 * 1 * 4, 0.0f);
  // Five pixels take 15 bytes and are padded to 16. The 16-pixel picture above needed no padding,
  // as 48 already divides by 4.
  EXPECT_EQ(qel::prompts::EncodePromptDump(five.data(), 5, 1).size(), 54u + 16);
  // A width of zero gives no file at all, not a bare header.
  EXPECT_TRUE(qel::prompts::EncodePromptDump(five.data(), 0, 1).empty());
}

// Runs each test in a temporary directory, since the dumps go to a folder relative to the working
// directory.
class PromptDumpFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_.path());
    // The setting outlives a test and one test below turns it off, so it is turned on again for
    // each.
    FLAGS_qel_keyboard_prompts_dump_storage_().Store(true);
  }
  // With QEL_PROMPT_DUMPS set to a folder, the dumps stay there for a person to look at.
  void TearDown() override {
    // Going back comes first, so that a relative folder in QEL_PROMPT_DUMPS is resolved from where
    // the run began. The error code keeps a failed copy from throwing and failing the test.
    std::filesystem::current_path(previous_);
    if (const char* keep = std::getenv("QEL_PROMPT_DUMPS")) {
      std::error_code error;
      std::filesystem::create_directories(keep, error);
      std::filesystem::copy(dir_ / "keyboard_prompts_dump", keep,
                            std::filesystem::copy_options::overwrite_existing |
                                std::filesystem::copy_options::recursive,
                            error);
    }
  }

  std::filesystem::path Dump(const char* name) const {
    return dir_ / "keyboard_prompts_dump" / name;
  }

  qel::test::TempDir dir_;
  std::filesystem::path previous_;
  qel::test::LogLines log_{"core"};
};

TEST_F(PromptDumpFiles, TheFirstTickWritesTheSheetOfEveryCap) {
  qel::prompts::Tick();
  std::vector<uint8_t> sheet = ReadBytes(Dump("all_keys.bmp"));
  ASSERT_GE(sheet.size(), 54u);
  // Offsets 18 and 22 hold the width and height. Each cap has a 96-pixel cell: 12 x 96 = 1152 and
  // 11 x 96 = 1056.
  EXPECT_EQ(Read32(sheet, 18), 1152u);
  EXPECT_EQ(Read32(sheet, 22), 1056u);  // 122 caps in 11 rows of 12
  // With the file deleted, its absence after the next call proves that nothing was written a
  // second time.
  std::filesystem::remove(Dump("all_keys.bmp"));
  qel::prompts::DumpAllKeys();  // once a run
  EXPECT_FALSE(std::filesystem::exists(Dump("all_keys.bmp")));
}

// Every block its own colour: the original dump shows whether blocks were found where the
// console's tiling put them.
TEST_F(PromptDumpFiles, TheSelfTestBuildsAndDumpsATextureOfTheTable) {
  // 64 x 64 texels are 16 x 16 blocks, but PutBlock rounds the pitch up to 32 blocks. 16384 bytes
  // hold 32 x 32 blocks of 16 bytes, which leaves room for the tiled offsets.
  Texture t = prompts_test::MakeTexture(64, 64, 16384);
  // No two blocks share a colour, because red follows bx and green follows by without wrapping:
  // block (3, 5) has red 6, green 20, blue 8.
  auto colour = [](uint32_t bx, uint32_t by) { return Rgb565(bx * 2, by * 4, (bx + by) & 31); };
  for (uint32_t by = 0; by < 16; ++by)
    for (uint32_t bx = 0; bx < 16; ++bx)
      PutBlock(t, bx, by, colour(bx, by), 255);
  const uint64_t hash = t.Hash(16384);
  qel::prompts::seam::SetButtonTextureHash(2, hash);        // "button_a"
  qel::prompts::seam::SetButtonTextureHash(3, 0x1234abcd);  // "button_b", the same size
  std::filesystem::path folder = dir_ / "levels";
  std::string bytes(t.bytes.begin(), t.bytes.end());
  qel::test::WriteFile(folder / (Prefix(hash) + "button.bin"), bytes);
  // The name carries button_b's hash but the bytes are button_a's, so the file is found by name
  // and then refused for its contents.
  qel::test::WriteFile(folder / (Prefix(0x1234abcd) + "other.bin"), bytes);
  qel::test::WriteFile(folder / "unrelated.bin", bytes);
  FLAGS_qel_keyboard_prompts_test_storage_().Store(folder.string());
  qel::prompts::RunSelfTest();

  EXPECT_TRUE(log_.Contains("keyboard_prompts: button_a drawn with keys"));
  EXPECT_TRUE(log_.Contains("keyboard_prompts: button_b in the test folder does not match"));
  EXPECT_FALSE(log_.Contains("button_a in the test folder"));
  std::vector<uint8_t> keys = ReadBytes(Dump("button_a_keys.bmp"));
  ASSERT_GE(keys.size(), 54u);
  // The picture with keys is four times the texture's width, while the original dump keeps 64 x
  // 64.
  EXPECT_EQ(Read32(keys, 18), 256u);
  std::vector<uint8_t> original = ReadBytes(Dump("button_a_original.bmp"));
  ASSERT_EQ(original.size(), 54u + 64 * 192);
  for (uint32_t y = 0; y < 64; ++y) {
    for (uint32_t x = 0; x < 64; ++x) {
      uint16_t c = colour(x / 4, y / 4);
      // Flips the row and steps 3 bytes a pixel, blue first. Pixel (13, 22) lies in block (3, 5)
      // and is read at 54 + 41 x 192 + 39 = 7965; its red 6 of 31 must read 49.
      const uint8_t* p = &original[54 + (63 - y) * 192 + x * 3];
      auto byte = [](int v, int max) { return static_cast<int>(v / float(max) * 255 + 0.5f); };
      ASSERT_EQ(p[2], byte(c >> 11, 31)) << x << "," << y;
      ASSERT_EQ(p[1], byte((c >> 5) & 63, 63)) << x << "," << y;
      ASSERT_EQ(p[0], byte(c & 31, 31)) << x << "," << y;
    }
  }
}

TEST_F(PromptDumpFiles, AnEnglishFontPageAloneIsNotTheRussianOne) {
  // 256 x 64 blocks of 16 bytes make 262144, exactly the English page. Both rows get the same
  // hash, so only the file's length can tell them apart.
  Texture page = prompts_test::MakeTexture(1024, 256, 262144);
  for (uint32_t by = 0; by < 64; ++by)
    for (uint32_t bx = 0; bx < 256; ++bx)
      PutBlock(page, bx, by, Rgb565(bx, by, 3), (bx + by) % 2 ? 255 : 0);
  const uint64_t hash = page.Hash(262144);
  qel::prompts::seam::SetButtonTextureHash(0, hash);
  qel::prompts::seam::SetButtonTextureHash(51, hash);
  std::filesystem::path folder = dir_ / "pages";
  qel::test::WriteFile(folder / (Prefix(hash) + "font.bin"),
                       std::string(page.bytes.begin(), page.bytes.end()));
  // Without dumps the log is the only evidence; the drawing itself must still take place.
  FLAGS_qel_keyboard_prompts_dump_storage_().Store(false);
  FLAGS_qel_keyboard_prompts_test_storage_().Store(folder.string());
  qel::prompts::RunSelfTest();
  EXPECT_TRUE(log_.Contains("keyboard_prompts: font_page drawn with keys"));
  EXPECT_TRUE(log_.Contains("keyboard_prompts: font_page_ru in the test folder does not match"));
}

// The Russian page begins with the whole English page and uses its button areas: one file of
// the Russian page is built for both rows, the English one from its first half.
TEST_F(PromptDumpFiles, TheWholeRussianFontPageIsBuiltForBothRows) {
  Texture page = prompts_test::MakeTexture(1024, 512, 524288);
  for (uint32_t by = 0; by < 128; ++by)
    for (uint32_t bx = 0; bx < 256; ++bx)
      PutBlock(page, bx, by, Rgb565(bx, by, 3), 255);
  // Only the first half of the 524288 bytes is hashed, which is why one hash serves both rows.
  const uint64_t hash = page.Hash(262144);
  qel::prompts::seam::SetButtonTextureHash(0, hash);
  qel::prompts::seam::SetButtonTextureHash(51, hash);
  std::filesystem::path folder = dir_ / "pages";
  qel::test::WriteFile(folder / (Prefix(hash) + "font_ru.bin"),
                       std::string(page.bytes.begin(), page.bytes.end()));
  FLAGS_qel_keyboard_prompts_test_storage_().Store(folder.string());
  qel::prompts::RunSelfTest();
  EXPECT_TRUE(log_.Contains("keyboard_prompts: font_page drawn with keys"));
  EXPECT_TRUE(log_.Contains("keyboard_prompts: font_page_ru drawn with keys"));
  EXPECT_FALSE(log_.Contains("in the test folder does not match"));
  std::vector<uint8_t> russian = ReadBytes(Dump("font_page_ru_keys.bmp"));
  ASSERT_EQ(russian.size(), 54u + 4096u * 3 * 2048);
  EXPECT_EQ(Read32(russian, 22), 2048u);
  // The English page's first area (LT, texels 7..26 x 7..34) is cleared around its cap on the
  // Russian page too: the corner of the area shows the checkerboard, not the opaque page.
  auto pixel = [&](uint32_t x, uint32_t y) { return &russian[54 + (2047 - y) * 4096 * 3 + x * 3]; };
  // The dump is four times the page's size, so texel 7 starts at pixel 28: pixel 29 is just inside
  // the area and 26 just outside. Blue is 3 of 31 over the whole page, about 25 as a byte, so it
  // cannot be mistaken for the checkerboard's 102 or 77.
  const uint8_t* corner = pixel(4 * 7 + 1, 4 * 7 + 1);
  EXPECT_TRUE(corner[0] == 102 || corner[0] == 77) << int(corner[0]);
  const uint8_t* outside = pixel(4 * 7 - 2, 4 * 7 + 1);
  EXPECT_FALSE(outside[0] == 102 || outside[0] == 77) << int(outside[0]);
}

// A folder that does not exist is passed over without a log line, not reported as a mismatch.
TEST_F(PromptDumpFiles, AMissingTestFolderRunsNothing) {
  FLAGS_qel_keyboard_prompts_test_storage_().Store((dir_ / "missing").string());
  qel::prompts::RunSelfTest();
  EXPECT_FALSE(log_.Contains("keyboard_prompts"));
}

}  // namespace
