// The Russian localisation container: which pairs are translated, the editor texts dropped when
// it grows, the padding to the disc's size, and the containers that give no result.
#include <gtest/gtest.h>

#include <string>

#include "support/game_tree.h"
#include "support/log_lines.h"
#include "support/temp_dir.h"
#include "text/game_language.h"
#include "text/game_language_internal.h"

namespace {

using qel::lang::internal::RussianCoalesced;
using qel::test::BuildContainer;
using qel::test::ContainerString;
using qel::test::TempDir;
using qel::test::WriteFile;

// Sets up a disc tree and a folder of Russian texts for RussianCoalesced to combine. Googletest
// makes a new fixture for each test, so files and logs don't carry over. Disc and Source must run
// before Build, which returns an empty string when there is no result.
class Coalesced : public ::testing::Test {
 protected:
  void Disc(const std::string& container) {
    WriteFile(dir_ / "disc" / "Localization" / "Coalesced.int", container);
  }
  void Source(const std::string& name, const std::string& text) {
    WriteFile(dir_ / "rus" / name, text);
  }
  std::string Build() { return RussianCoalesced(dir_ / "disc", dir_ / "rus"); }

  TempDir dir_;
  qel::test::LogLines log_{"core"};
};

TEST_F(Coalesced, TheEnglishTextsAreTranslatedRemappedAndPaddedToTheDiscSize) {
  const std::string english = "[Menu]\nStart=Start the game now\nQuit=Quit\n";
  const std::string french = "[Menu]\nStart=Commencer\n";
  // The upper-case LOCALIZATION and lower-case int check that the path is matched without regard
  // to case. The French table has the same file name but must keep its text.
  const std::string disc = BuildContainer(std::vector<ContainerString>{
      {"..\\vmrGame\\LOCALIZATION\\int\\Engine.int"},
      {english},
      {"..\\vmrGame\\Localization\\FRA\\Engine.int"},
      {french},
      {std::string("N\0a\0m\0e\0", 8), true},
      {std::string("T\0x\0t\0", 6), true},
  });
  Disc(disc);
  Source("Engine.int", "[Menu]\nStart=Начать\n");
  const std::string result = Build();
  ASSERT_EQ(result.size(), disc.size());
  // Quit has no Russian line, so it keeps its English text and the log counts one string.
  const std::string translated =
      "[Menu]\nStart=" + qel::lang::RemapCyrillicText("Начать") + "\nQuit=Quit\n";
  // Unsigned, so the translation must not be longer than the English or this would wrap to a huge
  // count.
  const size_t padding = english.size() - translated.size();
  // Only the size of this container is compared, because its padding sits in a different text from
  // the result's.
  const std::string expected = BuildContainer(std::vector<ContainerString>{
      {"..\\vmrGame\\LOCALIZATION\\int\\Engine.int"},
      {translated + std::string(padding, '\n')},
      {"..\\vmrGame\\Localization\\FRA\\Engine.int"},
      {french},
      {std::string("N\0a\0m\0e\0", 8), true},
      {std::string("T\0x\0t\0", 6), true},
  });
  // The French pair and the UTF-16 pair are after the English one: the padding goes into the last
  // 8-bit text, which is the French one here.
  EXPECT_EQ(result.size(), expected.size());
  EXPECT_NE(result.find(translated), std::string::npos);
  EXPECT_NE(result.find(french.substr(0, french.size()) + std::string(padding, '\n')),
            std::string::npos);
  EXPECT_TRUE(log_.Contains("game_language: Russian text, 1 strings in 1 files"));
}

TEST_F(Coalesced, AGrownContainerDropsOnlyTheEditorTextItNeedsTo) {
  const std::string english = "[A]\nk=x\n";
  // Larger than the 300 bytes of growth, so dropping this one pair is enough and EditorTips.int
  // can stay.
  const std::string editor = std::string(500 - 1, 'e');  // 500 bytes with the NUL
  const std::string disc = BuildContainer(std::vector<std::pair<std::string, std::string>>{
      {"..\\vmrGame\\Localization\\INT\\Core.int", english},
      {"..\\vmrGame\\Localization\\INT\\Editor.int", editor},
      {"..\\vmrGame\\Localization\\INT\\EditorTips.int", "tips"},
  });
  Disc(disc);
  // 300 bytes more than the English.
  Source("Core.int", "[A]\nk=" + std::string(301, 'y') + "\n");
  const std::string result = Build();
  ASSERT_EQ(result.size(), disc.size());
  // "EditorTips.int" does not contain "Editor.int", so this search can't match the pair that
  // stays.
  EXPECT_EQ(result.find("Editor.int"), std::string::npos);
  EXPECT_NE(result.find("EditorTips.int"), std::string::npos);
  // Each string costs a 4-byte length, its text and a NUL: 4 + 38 + 1 for the path and 4 + 500 for
  // the text make 547. After 300 bytes of growth, 247 newlines are left to add, before the final
  // NUL.
  const size_t removed =
      4 + std::string("..\\vmrGame\\Localization\\INT\\Editor.int").size() + 1 + 4 + 500;
  EXPECT_NE(result.find("tips" + std::string(removed - 300, '\n') + '\0'), std::string::npos);
}

TEST_F(Coalesced, ATooLargeResultWarnsWithItsExcess) {
  const std::string disc = BuildContainer(std::vector<std::pair<std::string, std::string>>{
      {"..\\vmrGame\\Localization\\INT\\Core.int", "[A]\nk=x\n"},
      {"..\\vmrGame\\Localization\\INT\\unrealed.int", "u"},
  });
  Disc(disc);
  Source("Core.int", "[A]\nk=" + std::string(101, 'y') + "\n");
  // Dropping the editor pair frees 4 + 40 + 1 + 4 + 2 = 51 bytes, so 100 bytes of growth still
  // leave 49 too many.
  EXPECT_EQ(Build(), "");
  // 100 more bytes of text, less the removed pair.
  const size_t removed =
      4 + std::string("..\\vmrGame\\Localization\\INT\\unrealed.int").size() + 1 + 4 + 2;
  EXPECT_TRUE(log_.Contains("game_language: the Russian text is " + std::to_string(100 - removed) +
                            " bytes over the English"));
}

TEST_F(Coalesced, DamagedContainersAndNoMatchingTableGiveNothing) {
  const std::string good = BuildContainer(std::vector<std::pair<std::string, std::string>>{
      {"..\\vmrGame\\Localization\\INT\\Core.int", "[A]\nk=x\n"}});
  Source("Core.int", "[A]\nk=y\n");
  std::string odd = good;
  odd[3] = 3;
  // The explicit length keeps both NUL bytes; without it the string would be empty. The last two
  // cases are one byte short and one byte long.
  for (const std::string& bad :
       {std::string("\0\0", 2), odd, good.substr(0, good.size() - 1), good + "x"}) {
    Disc(bad);
    EXPECT_EQ(Build(), "");
  }
  // Must come before the next Build, whose message starts with the same prefix.
  EXPECT_FALSE(log_.Contains("game_language:"));
  Disc(BuildContainer(std::vector<std::pair<std::string, std::string>>{
      {"..\\vmrGame\\Localization\\INT\\Other.int", "[A]\nk=x\n"}}));
  EXPECT_EQ(Build(), "");
  EXPECT_TRUE(log_.Contains("game_language: no Russian text in "));
}

}  // namespace
