// The settings store and the search for the settings folder.
#include <gtest/gtest.h>
#include <rex/cvar.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <windows.h>

#include <string>
#include <vector>

#include "base/cvars.h"
#include "base/settings_files.h"
#include "base/settings_store.h"
#include "support/child_process.h"
#include "support/log_lines.h"
#include "support/temp_dir.h"

// Registered like a setting of the program, so that rex::cvar::LoadConfig has somewhere to put the
// value when the round-trip test reads a saved file back.
QEL_CVAR_STRING(store_test_text, "", "Debug", "Round-trip target");

namespace {

using qel::menusettings::FileValue;
using qel::menusettings::MergeSettingLines;
using qel::menusettings::SettingPairs;
using qel::test::ReadFile;
using qel::test::WriteFile;

// One run of MergeSettingLines. The lines carry no line ends, and the expected list is the whole
// result in order, so a lost, moved or extra line fails the case as surely as a wrong value.
struct MergeCase {
  const char* what;
  std::vector<std::string> lines;
  SettingPairs pairs;
  std::vector<std::string> expected;
};

// A line belongs to a setting when its first word is exactly that name and an equals sign follows.
// Such a line is written anew as "name = value", with its comment after one space: "  qel_fov=90
// # wide" given 100.00 becomes "qel_fov = 100.00 # wide". If a name stands on two lines, both are
// rewritten, so no old value is left for a reader to pick up. Pairs that match no line go to the
// end in the order given.
TEST(SettingsStore, MergeRewritesOnlyTheSettingsLines) {
  const MergeCase cases[] = {
      {"indented line with comment",
       {"  qel_fov=90   # wide"},
       {{"qel_fov", "100.00"}},
       {"qel_fov = 100.00 # wide"}},
      {"longer name and commented line stay, pair appended",
       {"qel_fov_extra = 1", "# qel_fov = 90"},
       {{"qel_fov", "100.00"}},
       {"qel_fov_extra = 1", "# qel_fov = 90", "qel_fov = 100.00"}},
      {"name on two lines",
       {"qel_fov = 1", "x = 2", "\tqel_fov\t= 3"},
       {{"qel_fov", "4"}},
       {"qel_fov = 4", "x = 2", "qel_fov = 4"}},
      {"= ends the line", {"qel_fov ="}, {{"qel_fov", "5"}}, {"qel_fov = 5"}},
      {"name alone is no setting line",
       {"qel_fov"},
       {{"qel_fov", "5"}},
       {"qel_fov", "qel_fov = 5"}},
      {"# inside the old value's quotes is no comment",
       {"qel_name = \"a#b\""},
       {{"qel_name", "\"c\""}},
       {"qel_name = \"c\""}},
      {"the comment after a quoted value with # and \\\" stays",
       {"qel_name = \"a#\\\"#b\"  # own"},
       {{"qel_name", "\"c\""}},
       {"qel_name = \"c\" # own"}},
      {"quotes that never close hold no comment",
       {"qel_name = \"a # b"},
       {{"qel_name", "\"c\""}},
       {"qel_name = \"c\""}},
      {"# right after an unquoted value is its comment",
       {"qel_fov = 90# wide"},
       {{"qel_fov", "1"}},
       {"qel_fov = 1 # wide"}},
      {"blank lines and sections stay",
       {"", "[video]", "a = 1", ""},
       {{"a", "2"}, {"b", "true"}},
       {"", "[video]", "a = 2", "", "b = true"}},
  };
  for (const MergeCase& c : cases) {
    EXPECT_EQ(MergeSettingLines(c.lines, c.pairs), c.expected) << c.what;
  }
}

// A value with a "#" saved again and again: the line is the same after every save.
TEST(SettingsStore, RepeatedSavesOfAQuotedValueWithAHashKeepTheLine) {
  for (const char* comment : {"", " # own"}) {
    SCOPED_TRACE(comment);
    std::vector<std::string> lines = {std::string("qel_name = \"b#2\"") + comment};
    // Each pass works on the result of the one before, so anything added by a save would pile up.
    // If the # inside the quotes were taken for a comment, the first pass would already give
    // qel_name = "b#2" #2".
    for (int save = 0; save < 200; ++save)
      lines = MergeSettingLines(lines, {{"qel_name", "\"b#2\""}});
    EXPECT_EQ(lines, std::vector<std::string>{std::string("qel_name = \"b#2\"") + comment});
  }
}

// Quotes at both ends mean the caller has already wrapped a text: the outer pair stays and what
// lies between is escaped, so "say "hi"" becomes "say \"hi\"". A value without that wrapping is
// written bare unless the loader would misread it, and is then quoted and escaped. A lone quote is
// its own first and last character but wraps nothing, so it counts as text. The empty value stays
// bare.
TEST(SettingsStore, ValuesAreWrittenAsTheLoaderReadsThem) {
  const struct {
    const char* value;
    const char* written;
  } cases[] = {
      {"true", "true"},
      {"-1", "-1"},
      {"0.50", "0.50"},
      {"\"plain text\"", "\"plain text\""},
      {"\"\"", "\"\""},
      {"\"say \"hi\"\"", "\"say \\\"hi\\\"\""},
      {"\"C:\\Games\"", "\"C:\\\\Games\""},
      {"\"two\nlines\r\tx\"", "\"two\\nlines\\r\\tx\""},
      {"C:\\Games", "\"C:\\\\Games\""},  // unquoted backslash
      {"a\nb = 1", "\"a\\nb = 1\""},     // unquoted line break cannot add a line
      {"\"", "\"\\\"\""},                // a lone quote
      {"\"open", "\"\\\"open\""},        // quote at one end only
      {"x # y", "\"x # y\""},            // would read as a comment
      {" padded ", "\" padded \""},      // would be trimmed
      {"", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(FileValue(c.value), c.written) << c.value;
}

// Gives each test its own content root. The manifest in the temporary folder stops the search that
// starts at its "bin", so the store works in root_/settings. That folder is not made here, which
// lets tests check that a refused or needless save did not create it.
class StoreFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteFile(root_ / "tarnrecomp_manifest.toml", "");
    // Both variables must be set before a child program is started, since the holder processes
    // have to reach the same settings folder and the same named mutex as the test. Nothing unsets
    // them afterwards; the final 1 lets each test overwrite what the previous one left.
    setenv("REX_STANDIN_EXECUTABLE_FOLDER", (root_ / "bin").c_str(), 1);
    setenv("WIN32_STANDIN_SESSION", root_.path().filename().c_str(), 1);
  }
  std::filesystem::path Target(const char* name = "graphics.toml") const {
    return root_ / "settings" / name;
  }
  qel::test::TempDir root_;
};

TEST_F(StoreFolder, EveryWrittenTextReadsBackUnchanged) {
  const std::string texts[] = {
      "plain",       "",
      " both ends ", "quote \" inside",
      "\"wrapped\"", "back\\slash\\",
      "line\nbreak", "cr\r\nlf",
      "tab\tin",     "hash # not a comment",
      "\\\"",        "[section]",
  };
  for (const std::string& text : texts) {
    // The text is wrapped without being escaped, because escaping is the store's work: the text \"
    // goes in as "\"" and has to be in the file as "\\\"".
    ASSERT_TRUE(qel::menusettings::WriteSettingsFile("graphics.toml",
                                                     {{"store_test_text", "\"" + text + "\""}}));
    // Without this reset, a line the loader skipped could pass unnoticed on a value left by an
    // earlier load.
    FLAGS_store_test_text_storage_() = "unset";
    ASSERT_TRUE(rex::cvar::LoadConfig(Target()));
    EXPECT_EQ(FLAGS_store_test_text_storage_(), text);
    // The same text given without quotes reads back too, except that a value wrapped in quotes
    // is the caller's quoted text.
    ASSERT_TRUE(qel::menusettings::WriteSettingsFile("graphics.toml", {{"store_test_text", text}}));
    FLAGS_store_test_text_storage_() = "unset";
    ASSERT_TRUE(rex::cvar::LoadConfig(Target()));
    EXPECT_EQ(FLAGS_store_test_text_storage_(), text == "\"wrapped\"" ? "wrapped" : text);
  }
  // All 24 saves went to one file, each rewriting the same line. A line break inside a value is
  // stored as the two characters \n, so a real empty line here would mean that a save had added
  // one.
  EXPECT_EQ(ReadFile(Target()).find("\n\n"), std::string::npos) << "one line per setting";
}

TEST_F(StoreFolder, WriteCreatesTheFolderAndFile) {
  ASSERT_TRUE(qel::menusettings::WriteSettingsFile("audio.toml", {{"a", "1"}, {"b", "\"x\""}}));
  EXPECT_EQ(ReadFile(Target("audio.toml")), "a = 1\nb = \"x\"\n");
  // The new text is first written beside the target under this name and then put in the target's
  // place, so a finished save leaves no such file.
  EXPECT_FALSE(std::filesystem::exists(Target("audio.toml.game.tmp")));
}

// A byte-order mark before the first line: that line is still the setting's, and the mark stays.
TEST_F(StoreFolder, AByteOrderMarkDoesNotHideTheFirstLine) {
  WriteFile(Target(), "\xEF\xBB\xBFqel_fov = 90 # wide\nqel_x = 1\n");
  // If the mark were read as part of the name, the first line would not match and a second qel_fov
  // line would be appended at the end.
  ASSERT_TRUE(qel::menusettings::WriteSettingsFile("graphics.toml", {{"qel_fov", "100.00"}}));
  EXPECT_EQ(ReadFile(Target()), "\xEF\xBB\xBFqel_fov = 100.00 # wide\nqel_x = 1\n");
}

TEST_F(StoreFolder, UnchangedPairsAreNotWritten) {
  SettingPairs reference = {{"a", "1"}, {"b", "2"}};
  SettingPairs pairs = {{"b", "2"}, {"a", "3"}, {"c", "1"}};
  // Pairs are compared by name, not by position, and the list is changed in place; the result is
  // the number dropped. Here b equals its reference and goes, a differs (3 against 1) and stays,
  // and c stays because the reference does not know it.
  EXPECT_EQ(qel::menusettings::DropUnchanged(pairs, reference), 1u);
  EXPECT_EQ(pairs, (SettingPairs{{"a", "3"}, {"c", "1"}}));

  // Nothing left: true, and neither the file nor the folder is touched.
  EXPECT_TRUE(qel::menusettings::SaveSettings("graphics.toml", reference, {{"a", "1"}}));
  EXPECT_FALSE(std::filesystem::exists(root_ / "settings"));
}

// A setting's name goes into the file unquoted, so a line break in it would start another line and
// an equals sign would end the name early. A file name with ".." would leave the settings folder.
// The refusal has to come before the folder is made, as the last checks show.
TEST_F(StoreFolder, UnsafeNamesAndFileNamesWriteNothing) {
  EXPECT_FALSE(qel::menusettings::WriteSettingsFile("graphics.toml", {{"a\nb", "1"}}));
  EXPECT_FALSE(qel::menusettings::WriteSettingsFile("graphics.toml", {{"a = b", "1"}}));
  EXPECT_FALSE(qel::menusettings::WriteSettingsFile("../outside.toml", {{"a", "1"}}));
  EXPECT_FALSE(std::filesystem::exists(root_ / "settings"));
  EXPECT_FALSE(std::filesystem::exists(root_ / "outside.toml"));
}

TEST_F(StoreFolder, UnreadableTargetIsLeftAsItIs) {
  std::filesystem::create_directories(Target());  // a folder where the file should be
  // A target that exists but cannot be read must not be taken for an empty file, or the save would
  // replace it with nothing but the new pairs.
  EXPECT_FALSE(qel::menusettings::WriteSettingsFile("graphics.toml", {{"a", "1"}}));
  EXPECT_TRUE(std::filesystem::is_directory(Target()));
  EXPECT_FALSE(std::filesystem::exists(Target("graphics.toml.game.tmp")));
}

TEST_F(StoreFolder, FailedWriteRemovesTheTemporaryAndKeepsTheTarget) {
  const std::string old_text = "# mine\nqel_fov = 90\n";
  WriteFile(Target(), old_text);
  // A file-size limit makes the temporary file's writes fail part-way, as a full disk would. The
  // store's named mutex exists before the limit: making it sizes its shared memory, which the
  // limit would refuse, and the write would end at the mutex rather than at the temporary file.
  HANDLE mutex = CreateMutexW(nullptr, FALSE, L"Local\\TARNGameSettings");
  ASSERT_NE(mutex, nullptr);
  // By default this signal ends the process. Ignored, it lets the write past the limit return an
  // error that the store can handle.
  signal(SIGXFSZ, SIG_IGN);
  rlimit old_limit;
  getrlimit(RLIMIT_FSIZE, &old_limit);
  rlimit limit = old_limit;
  // The new text is 238 bytes, well past 64, so the write cannot finish. Lowering the soft limit
  // alone lets the process raise it again afterwards.
  limit.rlim_cur = 64;
  setrlimit(RLIMIT_FSIZE, &limit);
  qel::test::LogLines log("core");
  bool written = qel::menusettings::WriteSettingsFile(
      "graphics.toml", {{"qel_fov", "100.00"}, {"qel_long", "\"" + std::string(200, 'x') + "\""}});
  // The limit holds for the whole process, so it is lifted before the checks, whose own output may
  // go to a file.
  setrlimit(RLIMIT_FSIZE, &old_limit);
  CloseHandle(mutex);
  EXPECT_FALSE(written);
  EXPECT_EQ(ReadFile(Target()), old_text);
  EXPECT_FALSE(std::filesystem::exists(Target("graphics.toml.game.tmp")));
  // The failure is said, with the file it concerns.
  const auto lines = log.Matching("not written");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, spdlog::level::warn);
  EXPECT_NE(lines[0].text.find("graphics.toml"), std::string::npos) << lines[0].text;
}

TEST_F(StoreFolder, StaleTemporaryIsReplaced) {
  WriteFile(Target("graphics.toml.game.tmp"), "half written junk");
  ASSERT_TRUE(qel::menusettings::WriteSettingsFile("graphics.toml", {{"a", "1"}}));
  // None of the old junk may remain: the temporary file is started empty, not appended to.
  EXPECT_EQ(ReadFile(Target()), "a = 1\n");
  EXPECT_FALSE(std::filesystem::exists(Target("graphics.toml.game.tmp")));
}

TEST_F(StoreFolder, MutexHeldElsewhereGivesFalseAndAnUnchangedFile) {
  const std::string old_text = "qel_fov = 90\n";
  WriteFile(Target(), old_text);
  qel::test::ChildProcess holder(QEL_SETTINGS_CHILD, {"hold"});
  // The child prints this line once it owns the mutex. Without waiting for it, the save could get
  // there first and succeed.
  ASSERT_EQ(holder.ReadLine(), "held");

  ULONGLONG start = GetTickCount64();
  EXPECT_FALSE(qel::menusettings::WriteSettingsFile("graphics.toml", {{"qel_fov", "100.00"}}));
  // The tick count moves in coarse steps, so 10 ms are allowed below the full wait.
  EXPECT_GE(GetTickCount64() - start, 490u) << "gave up before the 500 ms wait";
  EXPECT_EQ(ReadFile(Target()), old_text);
  EXPECT_FALSE(std::filesystem::exists(Target("graphics.toml.game.tmp")));

  // The child returns 0 after giving the mutex back, and 2 if it never got it. The same save then
  // succeeds, which shows that the mutex alone had stopped it.
  EXPECT_EQ(holder.Wait(), 0);  // released
  EXPECT_TRUE(qel::menusettings::WriteSettingsFile("graphics.toml", {{"qel_fov", "100.00"}}));
  EXPECT_EQ(ReadFile(Target()), "qel_fov = 100.00\n");
}

// Windows refuses to replace a read-only file, and one that another process holds open without
// sharing delete: the save is false and the file stays as it was, with no temporary file left.
// The refusal is logged once, as a warning naming the file and the refused replace.
void ExpectReplaceRefusedLine(const qel::test::LogLines& log) {
  const auto lines = log.Matching("not written");
  // A failed ASSERT leaves this helper, not the calling test. It keeps lines[0] below from being
  // read when nothing was logged.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, spdlog::level::warn);
  EXPECT_NE(lines[0].text.find("graphics.toml"), std::string::npos) << lines[0].text;
  EXPECT_NE(lines[0].text.find("could not be replaced"), std::string::npos) << lines[0].text;
}

TEST_F(StoreFolder, ReadOnlyTargetIsNotReplaced) {
  const std::string old_text = "qel_fov = 90\n";
  WriteFile(Target(), old_text);
  std::filesystem::permissions(Target(), std::filesystem::perms::owner_write,
                               std::filesystem::perm_options::remove);
  {
    qel::test::LogLines log("core");
    EXPECT_FALSE(qel::menusettings::WriteSettingsFile("graphics.toml", {{"qel_fov", "100.00"}}));
    ExpectReplaceRefusedLine(log);
  }
  EXPECT_EQ(ReadFile(Target()), old_text);
  EXPECT_FALSE(std::filesystem::exists(Target("graphics.toml.game.tmp")));

  std::filesystem::permissions(Target(), std::filesystem::perms::owner_write,
                               std::filesystem::perm_options::add);
  // The same save with the write permission back: nothing else had stood in its way.
  EXPECT_TRUE(qel::menusettings::WriteSettingsFile("graphics.toml", {{"qel_fov", "100.00"}}));
  EXPECT_EQ(ReadFile(Target()), "qel_fov = 100.00\n");
}

TEST_F(StoreFolder, TargetHeldOpenByAnotherProcessIsNotReplaced) {
  const std::string old_text = "qel_fov = 90\n";
  WriteFile(Target(), old_text);
  // The child opens an existing file, so the target is written first. It shares reading and
  // writing, so the store can still read the old lines and the save fails at the replace.
  qel::test::ChildProcess holder(QEL_SETTINGS_CHILD, {"open", "graphics.toml"});
  ASSERT_EQ(holder.ReadLine(), "open");

  {
    qel::test::LogLines log("core");
    EXPECT_FALSE(qel::menusettings::WriteSettingsFile("graphics.toml", {{"qel_fov", "100.00"}}));
    ExpectReplaceRefusedLine(log);
  }
  EXPECT_EQ(ReadFile(Target()), old_text);
  EXPECT_FALSE(std::filesystem::exists(Target("graphics.toml.game.tmp")));

  // The child keeps its handle until its input ends.
  holder.CloseInput();
  EXPECT_EQ(holder.Wait(), 0);  // closed
  EXPECT_TRUE(qel::menusettings::WriteSettingsFile("graphics.toml", {{"qel_fov", "100.00"}}));
  EXPECT_EQ(ReadFile(Target()), "qel_fov = 100.00\n");
}

TEST_F(StoreFolder, MutexAbandonedByItsOwnerStillGivesTheWrite) {
  qel::test::ChildProcess holder(QEL_SETTINGS_CHILD, {"hold", "abandon"});
  ASSERT_EQ(holder.ReadLine(), "held");
  EXPECT_EQ(holder.Wait(), 0);  // ended while owning it
  // The wait on an abandoned mutex reports that state instead of plain success, yet the caller
  // owns the mutex. Taken as a failure, it would lose the first save after another process died
  // while holding it.
  EXPECT_TRUE(qel::menusettings::WriteSettingsFile("graphics.toml", {{"a", "1"}}));
  EXPECT_EQ(ReadFile(Target()), "a = 1\n");
}

TEST(StoreFolderNames, WritesUnderAFolderWithNonAsciiName) {
  qel::test::TempDir dir;
  std::filesystem::path root = dir / "Игры Brakmoor";
  // Here the content root is known by its "assets" folder, without a manifest. Both the path and
  // the value hold non-ASCII letters, and the value must reach the file byte for byte, unescaped.
  WriteFile(root / "assets" / "default.xex", "");
  setenv("REX_STANDIN_EXECUTABLE_FOLDER", root.c_str(), 1);
  setenv("WIN32_STANDIN_SESSION", dir.path().filename().c_str(), 1);
  ASSERT_TRUE(qel::menusettings::WriteSettingsFile("online.toml", {{"net_gamertag", "\"Ёж\""}}));
  EXPECT_EQ(ReadFile(root / "settings" / "online.toml"), "net_gamertag = \"Ёж\"\n");
}

// Unlike StoreFolder, this puts no marker in the temporary folder: each test places its own
// manifest or "assets" folder and then the executable at the depth it needs.
class ContentRoot : public ::testing::Test {
 protected:
  void PlaceExecutable(const std::filesystem::path& folder) {
    std::filesystem::create_directories(folder);
    setenv("REX_STANDIN_EXECUTABLE_FOLDER", folder.c_str(), 1);
  }
  qel::test::TempDir root_;
};

TEST_F(ContentRoot, ManifestTwoLevelsUp) {
  WriteFile(root_ / "game" / "tarnrecomp_manifest.toml", "");
  PlaceExecutable(root_ / "game" / "bin" / "x64");
  // The search starts in the executable's own folder and climbs: x64, bin, then game, where the
  // manifest is.
  EXPECT_EQ(qel::settings::FindContentRoot(), root_ / "game");
  EXPECT_EQ(qel::settings::SettingsFolder(), root_ / "game" / "settings");
}

TEST_F(ContentRoot, AssetsFolderInTheExecutablesFolder) {
  std::filesystem::create_directories(root_ / "game" / "assets");
  PlaceExecutable(root_ / "game");
  // An empty "assets" folder is enough to mark a root, and the executable's own folder counts.
  EXPECT_EQ(qel::settings::FindContentRoot(), root_ / "game");
}

TEST_F(ContentRoot, NoneWithinSixLevelsGivesSixLevelsUp) {
  // The manifest seven levels up is beyond the search.
  WriteFile(root_ / "tarnrecomp_manifest.toml", "");
  PlaceExecutable(root_ / "1" / "2" / "3" / "4" / "5" / "6" / "7");
  // The executable's folder is the first of the six searched: 7, 6, 5, 4, 3, 2. Six steps up from
  // 7 is 1, the folder just past the last one searched, and it serves as the root although nothing
  // was found.
  EXPECT_EQ(qel::settings::FindContentRoot(), root_ / "1");

  const qel::settings::ContentRootSearch search = qel::settings::SearchContentRoot();
  // The search itself reports failure as an empty root; the fallback is added by FindContentRoot.
  EXPECT_TRUE(search.root.empty());
  ASSERT_EQ(search.searched.size(), 6u);
  EXPECT_EQ(search.searched.front(), root_ / "1" / "2" / "3" / "4" / "5" / "6" / "7");
  EXPECT_EQ(search.searched.back(), root_ / "1" / "2");
  const std::string problem = qel::settings::ContentRootProblem(search);
  EXPECT_NE(problem.find("No content root was found"), std::string::npos) << problem;
  EXPECT_NE(problem.find("\"assets\" (\"default.xex\""), std::string::npos) << problem;
  // The message lists the searched folders from the executable upwards, so it ends with the
  // topmost one and a full stop.
  EXPECT_NE(
      problem.find((root_ / "1" / "2" / "3").string() + ", " + (root_ / "1" / "2").string() + "."),
      std::string::npos)
      << problem;
}

// With nothing within six levels, the folder six levels up is the content root: its game image
// and settings are used, and nothing is reported missing.
TEST_F(ContentRoot, TheFolderSixLevelsUpWithTheGamesImageIsNoProblem) {
  const std::filesystem::path executable = root_ / "1" / "2" / "3" / "4" / "5" / "6";
  PlaceExecutable(executable);
  WriteFile(root_ / "assets" / "default.xex", "image");
  WriteFile(root_ / "settings" / "hardware.toml", "");
  const qel::settings::ContentRootSearch search = qel::settings::SearchContentRoot();
  // The folders searched are 6 down to 1, so root_ itself is never looked at and the search finds
  // nothing, even though the image is there.
  EXPECT_TRUE(search.root.empty());
  EXPECT_EQ(qel::settings::FindContentRoot(), root_.path());
  EXPECT_EQ(qel::settings::SettingsFolder(), root_ / "settings");
  EXPECT_EQ(qel::settings::ContentRootProblem(search), "");
  // An "assets" folder without the image there still says what is missing.
  std::filesystem::remove(root_ / "assets" / "default.xex");
  EXPECT_NE(qel::settings::ContentRootProblem(qel::settings::SearchContentRoot())
                .find("No content root was found"),
            std::string::npos);
}

// Only a root whose "assets" folder is there gives the program something to start with.
TEST_F(ContentRoot, ARootWithoutAssetsIsAProblem) {
  WriteFile(root_ / "game" / "tarnrecomp_manifest.toml", "");
  PlaceExecutable(root_ / "game" / "bin");
  const std::string problem = qel::settings::ContentRootProblem(qel::settings::SearchContentRoot());
  EXPECT_NE(problem.find("The content root " + (root_ / "game").string() +
                         " has no \"assets\" folder: the game's files go in " +
                         (root_ / "game" / "assets").string()),
            std::string::npos)
      << problem;
  // For a root found by the search, an empty "assets" folder settles the matter. The fallback
  // folder in the test above must also hold default.xex.
  std::filesystem::create_directories(root_ / "game" / "assets");
  EXPECT_EQ(qel::settings::ContentRootProblem(qel::settings::SearchContentRoot()), "");
}

}  // namespace
