// The patched table of contents: raw and compressed records, letter case, lines that cannot be
// patched, and the count that decides success.
#include <gtest/gtest.h>

#include <string>

#include "support/temp_dir.h"
#include "text/game_language_internal.h"

namespace {

using qel::lang::internal::OverlayRecords;
using qel::lang::internal::PatchTableOfContents;
using qel::test::ReadFile;
using qel::test::TempDir;
using qel::test::WriteFile;

// Runs PatchTableOfContents on a disc table written to a temporary folder and compares its count,
// its verdict and the overlay copy byte for byte. Each row holds the disc text, the records and
// the expected outcome, and one parameterised body plays them all. The overlay copy is expected
// even when the result is not ok, so a failed patch is told by the result and not by an absent
// file. The table that does not exist has a test of its own, since no row can express it.
struct Patch {
  const char* name;
  std::string disc;
  OverlayRecords records;
  std::string expected;
  uint32_t patched;
  bool ok;
};

class TableOfContents : public ::testing::TestWithParam<Patch> {};

TEST_P(TableOfContents, LinesArePatchedAsTheRecordsSay) {
  const Patch& c = GetParam();
  TempDir dir;
  WriteFile(dir / "disc" / "Xbox360TOC.txt", c.disc);
  const auto result = PatchTableOfContents(dir / "disc", dir / "overlay", c.records);
  EXPECT_EQ(result.patched, c.patched);
  EXPECT_EQ(result.ok, c.ok);
  EXPECT_EQ(ReadFile(dir / "overlay" / "Xbox360TOC.txt"), c.expected);
}

// The record key for this line is its path in lower case without the leading "..\\vmrGame\\". The
// text after the path must come through untouched.
const std::string kStartup = "100 200 ..\\vmrGame\\CookedXenon\\Startup_int.xxx 0 extra\n";
// Lines that match no record: an empty one, one with a path of its own and one without a path.
// They must be copied as they are.
const std::string kOthers = "\n5 0 ..\\vmrGame\\Other.xxx 0\nno path here\n";

// A raw record replaces the first number and zeroes the second, so 100 200 becomes 777 0; a
// compressed one keeps the second, giving 777 200. Success needs one patched line per record here:
// two_lines patches 2 for one record and is not ok, just as 0 is not. A path directly followed by
// its line feed is not matched, while the same path at the very end of the text is.
INSTANTIATE_TEST_SUITE_P(
    Toc, TableOfContents,
    ::testing::Values(Patch{"raw",
                            kStartup + kOthers,
                            {{"cookedxenon\\startup_int.xxx", {777, false}}},
                            "777 0 ..\\vmrGame\\CookedXenon\\Startup_int.xxx 0 extra\n" + kOthers,
                            1,
                            true},
                      Patch{"lzx",
                            kStartup + kOthers,
                            {{"cookedxenon\\startup_int.xxx", {777, true}}},
                            "777 200 ..\\vmrGame\\CookedXenon\\Startup_int.xxx 0 extra\n" + kOthers,
                            1,
                            true},
                      Patch{"any_case",
                            "9 0 ..\\VMRGAME\\LOCALIZATION\\coalesced.INT 0",
                            {{"localization\\coalesced.int", {12, false}}},
                            "12 0 ..\\VMRGAME\\LOCALIZATION\\coalesced.INT 0",
                            1,
                            true},
                      Patch{"unreadable_size",
                            kStartup,
                            {{"cookedxenon\\startup_int.xxx", {UINT64_MAX, false}}},
                            kStartup,
                            0,
                            false},
                      Patch{"path_last_keeps_its_lf",
                            "1 0 ..\\vmrGame\\CookedXenon\\Startup_int.xxx\n",
                            {{"cookedxenon\\startup_int.xxx", {2, false}}},
                            "1 0 ..\\vmrGame\\CookedXenon\\Startup_int.xxx\n",
                            0,
                            false},
                      Patch{"path_last_no_lf",
                            "1 ..\\vmrGame\\CookedXenon\\Startup_int.xxx",
                            {{"cookedxenon\\startup_int.xxx", {2, false}}},
                            "2 ..\\vmrGame\\CookedXenon\\Startup_int.xxx",
                            1,
                            true},
                      Patch{"two_lines",
                            kStartup + kStartup,
                            {{"cookedxenon\\startup_int.xxx", {7, false}}},
                            std::string("7 0 ..\\vmrGame\\CookedXenon\\Startup_int.xxx 0 extra\n") +
                                "7 0 ..\\vmrGame\\CookedXenon\\Startup_int.xxx 0 extra\n",
                            2,
                            false},
                      Patch{"missing_line",
                            kOthers,
                            {{"cookedxenon\\startup_int.xxx", {7, false}}},
                            kOthers,
                            0,
                            false}),
    [](const auto& info) { return std::string(info.param.name); });

// The disc folder is never created and the records are empty, yet the result must still be a
// failure and leave no file in the overlay.
TEST(TableOfContentsFiles, NoDiscTableWritesNothing) {
  TempDir dir;
  const auto result = PatchTableOfContents(dir / "disc", dir / "overlay", {});
  EXPECT_FALSE(result.ok);
  EXPECT_FALSE(std::filesystem::exists(dir / "overlay" / "Xbox360TOC.txt"));
}

}  // namespace
