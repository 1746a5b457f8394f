// Russian text tables and the translation of game texts: line kinds, sections, occurrences, blanks
// and line ends, and the file names a table may be read from.
#include <gtest/gtest.h>

#include <string>

#include "support/temp_dir.h"
#include "text/game_language_internal.h"

namespace {

using qel::lang::internal::ReadRussianTable;
using qel::lang::internal::TextTable;
using qel::lang::internal::TranslateText;
using qel::test::TempDir;
using qel::test::WriteFile;

// Writes a Russian table to disk, reads it back with ReadRussianTable and lets TranslateText apply
// it to a game text, comparing the whole output and the number of lines rewritten. Each row is one
// rule of the line format. File names and the byte order mark are checked separately, on the
// reader alone.
struct Translation {
  const char* name;
  std::string russian;
  std::string game;
  std::string expected;
  int32_t rewritten;
};

class TextTables : public ::testing::TestWithParam<Translation> {};

TEST_P(TextTables, TranslateAsTheLineRulesSay) {
  const Translation& c = GetParam();
  TempDir dir;
  WriteFile(dir / "t.int", c.russian);
  const TextTable table = ReadRussianTable(dir.path(), "t.int");
  // Starting from 5 shows that the count is added to the caller's total and does not overwrite it.
  int32_t strings = 5;
  EXPECT_EQ(TranslateText(c.game, table, strings), c.expected);
  EXPECT_EQ(strings, 5 + c.rewritten);
}

// Values are paired by section, key and occurrence: in "occurrences" the fourth k has no partner
// and stays d, so 3 are rewritten. The numbering goes on when a section is reopened, and [A], [a]
// and "[A] ; x" are three sections. The game's line keeps everything up to its equals sign, and
// the Russian value follows with its own blanks, so "  k = Yes" and "k= Да  " give "  k = Да  ".
// Values that differ only in outer blanks count as equal and leave the line alone.
INSTANTIATE_TEST_SUITE_P(
    Lines, TextTables,
    ::testing::Values(
        Translation{"bom_and_crlf", "\xEF\xBB\xBF[A]\r\nk=Да\r\n", "[A]\r\nk=Yes\r\n",
                    "[A]\r\nk=Да\r\n", 1},
        Translation{"lf_game_gets_no_cr", "[A]\r\nk=Да\r\n", "[A]\nk=Yes\n", "[A]\nk=Да\n", 1},
        Translation{"blanks", "[A]\nk= Да  \n", "[A]\n  k = Yes\n", "[A]\n  k = Да  \n", 1},
        Translation{"blank_after_equals_goes", "[A]\nk=Да\n", "[A]\nk = Yes\n", "[A]\nk =Да\n", 1},
        Translation{"equal_after_trim", "[A]\nk= Yes \n", "[A]\nk=Yes\n", "[A]\nk=Yes\n", 0},
        Translation{"occurrences", "[A]\nk=1\nk=2\nk=3\n", "[A]\nk=a\nk=b\nk=c\nk=d\n",
                    "[A]\nk=1\nk=2\nk=3\nk=d\n", 3},
        Translation{"sections_by_bytes", "[A]\nk=1\n[a]\nk=2\n[A] ; x\nk=3\n",
                    "[a]\nk=x\n[A] ; x\nk=y\n[A]\nk=z\n", "[a]\nk=2\n[A] ; x\nk=3\n[A]\nk=1\n", 3},
        Translation{"reopened_section", "[A]\nk=1\nk=2\n", "[A]\nk=a\n[B]\n[A]\nk=b\n",
                    "[A]\nk=1\n[B]\n[A]\nk=2\n", 2},
        Translation{"before_any_header", "k=1\n[A]\nk=2\n", "[A]\nk=x\n", "[A]\nk=2\n", 1},
        Translation{"empty_key", "[A]\n=Да\n", "[A]\n=Yes\n", "[A]\n=Да\n", 1},
        Translation{"plain_and_comment", "[A]\nplain line\n;c=1\n", "[A]\nplain line\n;c=0\n",
                    "[A]\nplain line\n;c=0\n", 0},
        Translation{"indented_semicolon_is_a_key", "  ;c=1\n", "  ;c=0\n", "  ;c=1\n", 1},
        Translation{"indented_bracket_is_plain", "  [A]\nk=1\n", "k=0\n", "k=1\n", 1},
        Translation{"empty", "k=1", "", "", 0}, Translation{"one_lf", "k=1", "\n", "\n", 0},
        Translation{"no_final_lf", "k=1", "k=0", "k=1", 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TextTablesFiles, ABomIsDroppedAndMissingOrUnsafeNamesGiveEmptyTables) {
  TempDir dir;
  WriteFile(dir / "src" / "with.int", "\xEF\xBB\xBF[A]\nk=1\n");
  WriteFile(dir / "src" / "without.int", "[A]\nk=1\n");
  // This file exists one level above src, so the empty table for "../secret.int" comes from
  // refusing the name and not from a missing file.
  WriteFile(dir / "secret.int", "[A]\nk=1\n");
  const auto with = ReadRussianTable(dir / "src", "with.int");
  // A mark left in place would keep the first line from starting with a bracket, k would fall
  // outside [A] and the two tables would differ.
  EXPECT_EQ(with, ReadRussianTable(dir / "src", "without.int"));
  EXPECT_EQ(with.size(), 1u);
  for (const char* name : {"missing.int", "../secret.int", "..", ".", "sub/with.int",
                           "sub\\with.int", "C:secret.int", "/etc/passwd", ""}) {
    EXPECT_TRUE(ReadRussianTable(dir / "src", name).empty()) << name;
  }
}

}  // namespace
