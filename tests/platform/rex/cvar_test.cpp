// The runtime's settings registry.
#include <gtest/gtest.h>
#include <rex/cvar.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace {

using qel::test::WriteFile;
using rex::cvar::FlagEntry;
using rex::cvar::FlagRegistrar;

// A test setting: text storage with a parse rule that refuses "bad", and a log of change calls.
struct TestFlag {
  // The registry's callbacks read and write this string directly, so a test can check or preset a
  // setting without going through the registry.
  std::string value;
  std::vector<std::string> changes;

  // Builds an entry whose callbacks hold a pointer to this object, so the TestFlag must stay in
  // place and outlive the registration. The tests get this by declaring their flags before their
  // registrars, since locals are destroyed in reverse order. The call also overwrites value, which
  // makes the initial text the default as well.
  FlagEntry Entry(const char* name, std::string initial = "") {
    value = std::move(initial);
    FlagEntry entry;
    entry.name = name;
    entry.parse = [this](std::string_view text) {
      // Returning before the assignment is what lets the tests see that a refused text leaves the
      // old value standing.
      if (text == "bad")
        return false;
      value = std::string(text);
      return true;
    };
    entry.format = [this] { return value; };
    entry.on_change = [this](std::string_view text) { changes.emplace_back(text); };
    entry.default_value = value;
    return entry;
  }
};

// Puts a program name in front, as argv has one, so Init sees the given arguments from index 1 on.
// The result is what Init did not use as settings, and the program name is not part of it.
std::vector<std::string> InitWith(std::vector<const char*> args) {
  args.insert(args.begin(), "program");
  return rex::cvar::Init(static_cast<int>(args.size()), args.data());
}

TEST(CvarRegistry, RegistrarRegistersOnceAndWithdrawsAtItsEnd) {
  TestFlag a, b;
  {
    // The inner block ends the registrars' lives while a and b live on, so the checks after it see
    // the registry without the setting.
    FlagRegistrar first(a.Entry("reg_test", "one"));
    EXPECT_EQ(first.name(), "reg_test");
    FlagRegistrar duplicate(b.Entry("reg_test", "two"));
    EXPECT_EQ(duplicate.name(), "");  // refused, and withdraws nothing at its end
    EXPECT_EQ(rex::cvar::GetFlagByName("reg_test"), "one");

    // The move hands the registration over: first is left nameless, and the setting stays
    // registered under moved until the block ends.
    FlagRegistrar moved(std::move(first));
    EXPECT_EQ(first.name(), "");
    EXPECT_EQ(moved.name(), "reg_test");
    EXPECT_TRUE(rex::cvar::SetFlagByName("reg_test", "three"));
    EXPECT_EQ(a.value, "three");
  }
  // A withdrawn name reads as empty text and cannot be set. The refused "four" never reaches the
  // flag's parse, so a.value keeps "three".
  EXPECT_EQ(rex::cvar::GetFlagByName("reg_test"), "");
  EXPECT_FALSE(rex::cvar::SetFlagByName("reg_test", "four"));
  EXPECT_EQ(a.value, "three");

  FlagEntry nameless = a.Entry("");
  EXPECT_FALSE(rex::cvar::RegisterFlag(nameless));
  // An entry needs both a name and a parse function; lacking either one is enough for RegisterFlag
  // to refuse it.
  FlagEntry no_parse = a.Entry("no_parse");
  no_parse.parse = nullptr;
  EXPECT_FALSE(rex::cvar::RegisterFlag(no_parse));
}

TEST(CvarRegistry, AllowedValuesAndRangeRefuseAndKeepTheOldValue) {
  TestFlag mode, level;
  auto mode_registrar = FlagRegistrar(mode.Entry("allowed_test", "a")).allowed({"a", "b"});
  auto level_registrar = FlagRegistrar(level.Entry("range_test", "5")).range(0, 10);
  EXPECT_EQ(mode_registrar.name(), "allowed_test");

  EXPECT_TRUE(rex::cvar::SetFlagByName("allowed_test", "b"));
  // The flag's own parse would take "c", so this refusal comes from the allowed list.
  EXPECT_FALSE(rex::cvar::SetFlagByName("allowed_test", "c"));
  EXPECT_FALSE(rex::cvar::SetFlagByName("allowed_test", "bad"));
  EXPECT_EQ(mode.value, "b");

  // The upper bound is inclusive, and the comparison is not cut to whole numbers: 10 passes while
  // 10.5 is refused. Text that is no number at all is refused too, although the flag's parse would
  // store it.
  EXPECT_TRUE(rex::cvar::SetFlagByName("range_test", "10"));
  EXPECT_FALSE(rex::cvar::SetFlagByName("range_test", "10.5"));
  EXPECT_FALSE(rex::cvar::SetFlagByName("range_test", "-1"));
  EXPECT_FALSE(rex::cvar::SetFlagByName("range_test", "ten"));
  EXPECT_EQ(level.value, "10");
  // Only accepted changes are announced.
  EXPECT_EQ(mode.changes, std::vector<std::string>{"b"});
  EXPECT_EQ(level.changes, std::vector<std::string>{"10"});
}

TEST(CvarRegistry, InitAppliesSettingsAndReturnsTheRest) {
  TestFlag name, empty;
  FlagRegistrar r1(name.Entry("init_name"));
  FlagRegistrar r2(empty.Entry("init_empty", "x"));
  // Arguments that are not "--name=value" for a registered name come back in their original order,
  // including the empty one, the one without "=", the one with a single dash and the one with an
  // empty name. "--init_name=bad" is missing from the result: its name is known, so it is consumed
  // even though its value is refused.
  auto positional = InitWith({"--init_name=a=b", "", "file.txt", "--init_empty=", "--unknown=1",
                              "--init_name", "-init_name=c", "--=x", "--init_name=bad"});
  EXPECT_EQ(name.value, "a=b");  // the first "=" ends the name; a refused value keeps it
  EXPECT_EQ(empty.value, "");
  EXPECT_EQ(positional, (std::vector<std::string>{"", "file.txt", "--unknown=1", "--init_name",
                                                  "-init_name=c", "--=x"}));
}

TEST(CvarRegistry, CommandLineBeatsEnvironmentAndBothBeatFiles) {
  TestFlag cli, env, file, byname;
  FlagRegistrar r1(cli.Entry("prec_cli"));
  FlagRegistrar r2(env.Entry("prec_env"));
  FlagRegistrar r3(file.Entry("prec_file"));
  FlagRegistrar r4(byname.Entry("prec_byname"));
  // The sources are applied from strongest to weakest, so each later one has the chance to
  // overwrite a stronger value and must leave it alone.
  InitWith({"--prec_cli=cli"});
  setenv("REX_prec_cli", "env", 1);
  setenv("rex_PREC_ENV", "env", 1);  // names compared without regard to letter case
  rex::cvar::ApplyEnvironment();
  EXPECT_EQ(cli.value, "cli");
  EXPECT_EQ(env.value, "env");

  qel::test::TempDir dir;
  // This file names all four settings, but only prec_file and prec_byname take its values, as the
  // other two were already set by stronger sources.
  WriteFile(dir / "first.toml",
            "prec_cli = file\nprec_env = file\nprec_file = first\nprec_byname = first\n");
  WriteFile(dir / "second.toml", "prec_file = second\n");
  ASSERT_TRUE(rex::cvar::LoadConfig(dir / "first.toml"));
  // Between files the last one loaded wins, so prec_file goes from "first" to "second".
  ASSERT_TRUE(rex::cvar::LoadConfig(dir / "second.toml"));
  EXPECT_EQ(cli.value, "cli");
  EXPECT_EQ(env.value, "env");
  EXPECT_EQ(file.value, "second");

  // By name always sets, even over the command line; a later file may replace it again.
  EXPECT_TRUE(rex::cvar::SetFlagByName("prec_cli", "byname"));
  EXPECT_EQ(cli.value, "byname");
  EXPECT_TRUE(rex::cvar::SetFlagByName("prec_byname", "byname"));
  // Loading the same file again shows that a value set by name has no lasting precedence:
  // prec_byname goes from "byname" back to "first".
  ASSERT_TRUE(rex::cvar::LoadConfig(dir / "first.toml"));
  EXPECT_EQ(byname.value, "first");
  EXPECT_FALSE(rex::cvar::LoadConfig(dir / "missing.toml"));
}

TEST(CvarRegistry, SettingsFileGrammar) {
  const struct {
    const char* line;
    const char* value;  // what the setting holds afterwards ("old" when the line is refused)
  } cases[] = {
      {"g = plain", "plain"},
      {"  g\t=\tspaced out  ", "spaced out"},
      {"g = value # comment", "value"},
      {"g=", ""},
      {"g = \"quoted # not a comment\"  # comment", "quoted # not a comment"},
      {"g = \"esc \\\" \\\\ \\n \\r \\t\"", "esc \" \\ \n \r \t"},
      {"g = \"\"", ""},
      {"g = \"  kept  \"", "  kept  "},
      {"g = C:\\path\\x", "C:\\path\\x"},  // no escapes outside quotes
      {"g = \"crlf\"\r", "crlf"},
      {"\xEF\xBB\xBFg = bom", "bom"},
      {"g = \"open", "old"},
      {"g = \"bad \\q escape\"", "old"},
      {"g = \"x\" trailing", "old"},
      {"g = bad", "old"},  // refused by the setting
      {"# g = commented", "old"},
      {"[g = section]", "old"},
      {"g plain", "old"},
      {"= g", "old"},
      {"unknown_setting = 1", "old"},
  };
  TestFlag flag;
  FlagRegistrar registrar(flag.Entry("g"));
  qel::test::TempDir dir;
  for (const auto& c : cases) {
    // Written past the registry, so every case starts from the same text and "old" afterwards
    // means that the line changed nothing.
    flag.value = "old";
    WriteFile(dir / "s.toml", c.line);
    // Loading succeeds for refused lines too: the return value tells whether the file was read,
    // not whether its settings were accepted.
    ASSERT_TRUE(rex::cvar::LoadConfig(dir / "s.toml"));
    EXPECT_EQ(flag.value, c.value) << c.line;
  }
}

TEST(CvarRegistry, ChangeCallbacksHearOnlyRealChanges) {
  TestFlag flag;
  std::vector<std::string> heard;
  // The callback is tied to a name, not to an entry, so it can be registered before the setting
  // exists. It still hears the later change.
  rex::cvar::RegisterChangeCallback("cb_test", [&](std::string_view name, std::string_view value) {
    heard.push_back(std::string(name) + "=" + std::string(value));
  });
  FlagRegistrar registrar(flag.Entry("cb_test", "a"));
  EXPECT_TRUE(rex::cvar::SetFlagByName("cb_test", "a"));  // same value: no call
  EXPECT_TRUE(rex::cvar::SetFlagByName("cb_test", "b"));
  EXPECT_FALSE(rex::cvar::SetFlagByName("cb_test", "bad"));
  EXPECT_EQ(heard, std::vector<std::string>{"cb_test=b"});
  EXPECT_EQ(flag.changes, std::vector<std::string>{"b"});
}

TEST(CvarRegistry, QueryReadsTheValueText) {
  TestFlag flag;
  FlagRegistrar registrar(flag.Entry("query_test"));
  // Text that does not fit the asked type as a whole reads as zero or false, not as a clipped or
  // partial value. For example, 4294967295 is too large for int32_t and gives 0 there but is exact
  // as uint32_t, and "2.5" gives 0 as an integer, not 2.
  const struct {
    const char* text;
    bool as_bool;
    int32_t as_int;
    uint32_t as_uint;
    double as_double;
  } cases[] = {
      {"true", true, 0, 0, 0.0},  {"1", true, 1, 1, 1.0},
      {"yes", true, 0, 0, 0.0},   {"false", false, 0, 0, 0.0},
      {"-7", false, -7, 0, -7.0}, {"4294967295", false, 0, 4294967295u, 4294967295.0},
      {"2.5", false, 0, 0, 2.5},  {"", false, 0, 0, 0.0},
  };
  for (const auto& c : cases) {
    // Query must fetch the text through the entry's format on each call, since this assignment
    // tells the registry nothing.
    flag.value = c.text;
    EXPECT_EQ(rex::cvar::Query<bool>("query_test"), c.as_bool) << c.text;
    EXPECT_EQ(rex::cvar::Query<int32_t>("query_test"), c.as_int) << c.text;
    EXPECT_EQ(rex::cvar::Query<uint32_t>("query_test"), c.as_uint) << c.text;
    EXPECT_EQ(rex::cvar::Query<double>("query_test"), c.as_double) << c.text;
    EXPECT_EQ(rex::cvar::Query<std::string>("query_test"), c.text);
  }
  EXPECT_FALSE(rex::cvar::Query<bool>("no_such_setting"));
}

TEST(CvarRegistry, RuntimeSettingsHaveTheirDefaults) {
  EXPECT_EQ(rex::cvar::GetFlagByName("log_level"), "info");
  EXPECT_FALSE(rex::cvar::Query<bool>("log_to_files"));
  EXPECT_EQ(rex::cvar::GetFlagByName("game_data_root"), "");
  EXPECT_TRUE(rex::cvar::SetFlagByName("save_file_guest_chars", "3"));
  EXPECT_EQ(rex::cvar::Query<uint32_t>("save_file_guest_chars"), 3u);
  EXPECT_FALSE(rex::cvar::SetFlagByName("fullscreen", "maybe"));
  // Boolean words are matched without regard to letter case; "maybe" above is not one of them.
  EXPECT_TRUE(rex::cvar::SetFlagByName("fullscreen", "YES"));
  EXPECT_TRUE(rex::cvar::Query<bool>("fullscreen"));
}

// The registry reads only regular files of at most 1 MB: a named pipe with no writer, a link to
// a device that never ends, a folder and a file too large are refused at once, with the reason.
TEST(CvarRegistry, OnlyBoundedRegularSettingsFilesAreRead) {
  qel::test::TempDir dir;
  // Opening a pipe for reading normally blocks until a writer appears, so a loader that simply
  // opened it would hang here instead of failing.
  ASSERT_EQ(mkfifo((dir / "pipe.toml").c_str(), 0600), 0);
  std::filesystem::create_symlink("/dev/zero", dir / "zero.toml");
  std::filesystem::create_directories(dir / "folder.toml");
  // The limit is inclusive: 1 << 20 is 1048576 bytes, which is accepted, and one byte more is
  // refused. Filled with "#", the accepted file is one long comment and sets nothing.
  WriteFile(dir / "large.toml", std::string((1 << 20) + 1, '#'));
  WriteFile(dir / "fits.toml", std::string(1 << 20, '#'));
  const struct {
    const char* name;
    bool read;
  } cases[] = {{"pipe.toml", false},
               {"zero.toml", false},
               {"folder.toml", false},
               {"large.toml", false},
               {"fits.toml", true}};
  for (const auto& c : cases) {
    EXPECT_EQ(rex::cvar::LoadConfig(dir / c.name), c.read) << c.name;
  }
}

}  // namespace
