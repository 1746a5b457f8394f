// The checkpoint browser's list: the names found in the localization bytes, the checkpoint files
// of a fixture game data root grouped by chapter, the row texts and the filter.
#include "ui/menu/checkpoint_list.h"

#include <gtest/gtest.h>
#include <title/game_data.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace {

using qel::debug::Chapter;
using qel::debug::Checkpoint;

// The tests write small game data folders and compare the chapters, names and labels built from
// them, then check the id, name, header and filter rules on tables of plain values. ListChapters
// brings the rules together: it keeps the entries whose names are ids, groups them by their first
// two characters and adds the names found by the scan. Labels, headers and filter matches are then
// made from the resulting Chapter and Checkpoint values alone. Ids reduces a chapter to its ids,
// so that a whole group and its order are compared at once.
std::vector<std::string> Ids(const Chapter& chapter) {
  std::vector<std::string> ids;
  for (const Checkpoint& checkpoint : chapter.checkpoints)
    ids.push_back(checkpoint.id);
  return ids;
}

TEST(CheckpointList, FixtureFolderGivesTheIdsByChapterWithTheirNames) {
  qel::test::TempDir temp;
  ASSERT_TRUE(title::fixtures::WriteGameData(temp.path(), title::fixtures::StandardCheckpoints()));
  const std::vector<Chapter> chapters = qel::debug::ListChapters(temp.path());

  // 5_02, 05-02, 05_02.sav and the folder 05_03 are no checkpoints; the test chapter is first.
  ASSERT_EQ(chapters.size(), 2u);
  EXPECT_EQ(chapters[0].key, "00");
  EXPECT_EQ(Ids(chapters[0]), (std::vector<std::string>{"00_01", "00_02"}));
  EXPECT_EQ(chapters[1].key, "05");
  // An ASSERT, because the checks below index both checkpoints of this chapter.
  ASSERT_EQ(Ids(chapters[1]), (std::vector<std::string>{"05_02", "05_02_1"}));

  EXPECT_EQ(chapters[0].checkpoints[0].name, "Test range");
  EXPECT_EQ(chapters[0].checkpoints[1].name, "");
  EXPECT_EQ(chapters[0].checkpoints[1].in_between_name, "");
  // The later of the two lines for 05_02 names it.
  const Checkpoint& named = chapters[1].checkpoints[0];
  EXPECT_EQ(named.name, "Shopping mall");
  EXPECT_EQ(named.in_between_name, "");
  const Checkpoint& between = chapters[1].checkpoints[1];
  EXPECT_EQ(between.name, "");
  // 05_02_1 has no name of its own and takes that of 05_02. It is kept in a separate field so that
  // the label can add the mark.
  EXPECT_EQ(between.in_between_name, "Shopping mall");
  EXPECT_EQ(qel::debug::CheckpointLabel(between, false), "05_02_1    Shopping mall  (in-between)");
  // The flag changes only the language of the mark; the name stays as the localization file gives
  // it.
  EXPECT_EQ(qel::debug::CheckpointLabel(between, true),
            "05_02_1    Shopping mall  (промежуточный)");
  EXPECT_EQ(qel::debug::CheckpointLabel(named, false), "05_02    Shopping mall");
  // Without a name the label is the bare id, with no trailing blanks.
  EXPECT_EQ(qel::debug::CheckpointLabel(chapters[0].checkpoints[1], false), "00_02");
}

TEST(CheckpointList, MissingSourcesGiveNoNamesOrNoChapters) {
  qel::test::TempDir temp;
  EXPECT_TRUE(qel::debug::ListChapters(temp.path()).empty());
  // A root that does not exist gives an empty list, just as an empty folder does, and no
  // exception.
  EXPECT_TRUE(qel::debug::ListChapters(temp / "nowhere").empty());

  title::fixtures::GameDataSpec spec;
  spec.checkpoint_files = {"02_01"};
  ASSERT_TRUE(title::fixtures::WriteGameData(temp.path(), spec));
  const std::vector<Chapter> chapters = qel::debug::ListChapters(temp.path());
  ASSERT_EQ(chapters.size(), 1u);
  EXPECT_EQ(qel::debug::CheckpointLabel(chapters[0].checkpoints[0], false), "02_01");

  // A folder in the localization file's place is not read.
  std::filesystem::create_directories(qel::debug::LocalizationFile(temp.path()));
  // Names are optional: when their source cannot be read, the chapter is still listed.
  EXPECT_EQ(qel::debug::ListChapters(temp.path()).size(), 1u);
}

TEST(CheckpointList, LinksCountByWhatTheyPointAt) {
  qel::test::TempDir temp;
  title::fixtures::GameDataSpec spec;
  spec.checkpoint_files = {"07_01"};
  spec.checkpoint_folders = {"07_09"};
  ASSERT_TRUE(title::fixtures::WriteGameData(temp.path(), spec));
  const std::filesystem::path folder = qel::debug::CheckpointsFolder(temp.path());
  std::error_code ec;
  // The first link doubles as a probe. Some systems refuse links to ordinary users, and the
  // error_code form reports that without throwing.
  std::filesystem::create_symlink(folder / "07_01", folder / "07_02", ec);
  if (ec)
    GTEST_SKIP() << "no symbolic links here";
  std::filesystem::create_symlink(folder / "07_09", folder / "07_03", ec);
  // A link can be made although its target does not exist, which gives an entry that is neither a
  // file nor a folder.
  std::filesystem::create_symlink(folder / "gone", folder / "07_04", ec);
  const std::vector<Chapter> chapters = qel::debug::ListChapters(temp.path());
  ASSERT_EQ(chapters.size(), 1u);
  // Only 07_02 joins the real file, as its target is a file; the links to a folder and to nothing
  // are left out.
  EXPECT_EQ(Ids(chapters[0]), (std::vector<std::string>{"07_01", "07_02"}));
}

// The accepted ids have two characters, an underscore and two more, optionally followed by an
// underscore and one more, each a digit or an underscore. "050_2" has the right length but fails
// at its third character.
TEST(CheckpointList, IdRuleTable) {
  const struct {
    const char* name;
    bool id;
  } cases[] = {
      {"05_02", true},  {"05_02_1", true}, {"00_00", true},      {"_____", true},
      {"5_02", false},  {"05-02", false},  {"05_02.sav", false}, {"05_0", false},
      {"050_2", false}, {"05_0a", false},  {"05_02 ", false},    {"", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(qel::debug::IsCheckpointId(c.name), c.id) << c.name;
}

TEST(CheckpointNames, EntryRules) {
  // The limits are 25 bytes for a key and 78 for a name, so one more "k" or "n" in the table gives
  // the first refused length.
  const std::string k25(25, 'k');
  const std::string n78(78, 'n');
  // An entry needs the prefix, then an equals sign with a quote right after it, then a closing
  // quote. The bytes are a std::string with an explicit length where they hold a zero, since a
  // plain literal would end there.
  const struct {
    std::string bytes;
    std::map<std::string, std::string> names;
  } cases[] = {
      {"CheckpointName_05_02=\"Mall\"", {{"05_02", "Mall"}}},
      {"CheckpointName_05_02=\"A\"\nCheckpointName_05_02=\"B\"", {{"05_02", "B"}}},
      // A blank before the equals sign stays in the key.
      {"CheckpointName_05_02 =\"Mall\"", {{"05_02 ", "Mall"}}},
      {"CheckpointName_05_02=\"Mall", {}},
      {"CheckpointName_05_02=Mall\"", {}},
      {"CheckpointName_05_02=\"\"", {{"05_02", ""}}},
      // The widest key and name, and one more of each.
      {"CheckpointName_" + k25 + "=\"x\"", {{k25, "x"}}},
      {"CheckpointName_" + k25 + "k=\"x\"", {}},
      {"CheckpointName_1=\"" + n78 + "\"", {{"1", n78}}},
      {"CheckpointName_1=\"" + n78 + "n\"", {}},
      // A prefix inside a key: both matches count, each up to the one equals sign.
      {"CheckpointName_CheckpointName_03=\"x\"", {{"CheckpointName_03", "x"}, {"03", "x"}}},
      // The equals sign and quote of a later entry close an earlier prefix within reach.
      {"CheckpointName_\nCheckpointName_04=\"y\"", {{"\nCheckpointName_04", "y"}, {"04", "y"}}},
      {std::string("CheckpointName_05\0_02=\"z\"", 25), {{std::string("05\0_02", 6), "z"}}},
      {"", {}},
      {"CheckpointName_", {}},
      {"CheckpointName_=\"", {}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(qel::debug::ScanCheckpointNames(c.bytes), c.names) << c.bytes;
}

TEST(CheckpointList, ChapterHeaders) {
  const std::string dot = "  \xC2\xB7  ";
  const struct {
    // The header takes the first checkpoint with a name of its own: "Roof" is only an in-between
    // name and is passed over, and "Shopping mall" comes before "Dock". The number is read up to
    // the first character that is no digit, so "5_" gives 5 and "_5" gives 0.
    Chapter chapter;
    bool russian;
    // ImGui draws a label only up to "##" but makes the widget's id from the whole string.
    std::string header;
  } cases[] = {
      {{"05", {{"05_01", "", "Roof"}, {"05_02", "Shopping mall", ""}, {"05_03", "Dock", ""}}},
       false,
       "05" + dot + "Chapter 5" + dot + "Shopping mall##05"},
      {{"10", {{"10_01", "", ""}}}, false, "10" + dot + "Chapter 10##10"},
      {{"10", {{"10_01", "", ""}}}, true, "10" + dot + "Глава 10##10"},
      {{"00", {{"00_01", "Test range", ""}}}, false, "00" + dot + "Tests / service##00"},
      {{"00", {}}, true, "00" + dot + "Тестовые / служебные##00"},
      {{"_5", {{"_5_01", "", ""}}}, false, "_5" + dot + "Chapter 0##_5"},
      {{"5_", {{"5__01", "", ""}}}, false, "5_" + dot + "Chapter 5##5_"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(qel::debug::ChapterHeader(c.chapter, c.russian), c.header);
}

TEST(CheckpointFilter, MatchesIdNameAndInBetweenNameLowered) {
  const Checkpoint named{"05_02", "Shopping Mall", ""};
  // The empty name still keeps its separator: "2 shop" matches the named checkpoint across one
  // blank, while this one needs the two blanks of "1  shop".
  const Checkpoint between{"05_02_1", "", "Shopping Mall"};
  const Checkpoint bare{"10_01", "", ""};
  // Only the checkpoint's text is lowered during a match. The caller must pass a lowered filter,
  // or "MALL" finds nothing.
  const struct {
    const char* filter;
    bool named, between, bare;
  } cases[] = {
      {"", true, true, true},
      {"mall", true, true, false},
      {"05_02", true, true, false},
      {"05_02_1", false, true, false},
      {"10", false, false, true},
      {"2 shop", true, false, false},
      {"1  shop", false, true, false},
      {"MALL", false, false, false},  // the filter is lowered
      {"hospital", false, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(qel::debug::MatchesFilter(named, c.filter), c.named) << c.filter;
    EXPECT_EQ(qel::debug::MatchesFilter(between, c.filter), c.between) << c.filter;
    EXPECT_EQ(qel::debug::MatchesFilter(bare, c.filter), c.bare) << c.filter;
  }
  // Only A to Z change. The two bytes of the UTF-8 letter stay as they are, so text outside ASCII
  // is not damaged but is matched by exact case.
  EXPECT_EQ(qel::debug::LowerAscii("AbZ_09\xC3\x84"), "abz_09\xC3\x84");
}

}  // namespace
