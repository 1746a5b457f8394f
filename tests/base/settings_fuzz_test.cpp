// The settings files as outside input: random files through the registry's loader, and random
// existing files and values through the store's merge, read back by the loader.
#include <gtest/gtest.h>
#include <rex/cvar.h>
#include <stdlib.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "base/cvars.h"
#include "base/settings_files.h"
#include "base/settings_store.h"
#include "support/fuzz_plan.h"
#include "support/temp_dir.h"

// Throws random text at the settings files and checks what reaches the storage of the settings
// declared here. One test writes a random file and loads it; the other merges random values into a
// random file through the store, loads the result and compares each value. The names overlap on
// purpose, so a match on only the start of a name would hit the wrong setting. Both tests need the
// fixture's folder and environment in place before the store or the loader runs.
QEL_CVAR_STRING(fuzz_a, "", "Debug", "Fuzz target");
QEL_CVAR_STRING(fuzz_b, "", "Debug", "Fuzz target");
QEL_CVAR_STRING(fuzz_ab, "", "Debug", "Fuzz target whose name begins with another's");
QEL_CVAR(int32_t, fuzz_n, 0, "Debug", "Fuzz target", .range(-5, 5));

namespace {

using qel::test::FuzzPlan;

// The text settings only: fuzz_n takes integers within its range, so random text would not read
// back from it.
const char* const kNames[] = {"fuzz_a", "fuzz_b", "fuzz_ab"};

// Returns a reference, so the same call serves to reset a value and to read it. Any name not
// tested for here ends at fuzz_ab, so callers pass names from kNames.
std::string& Storage(const std::string& name) {
  if (name == "fuzz_a")
    return FLAGS_fuzz_a_storage_();
  if (name == "fuzz_b")
    return FLAGS_fuzz_b_storage_();
  return FLAGS_fuzz_ab_storage_();
}

// Pieces that make lines look like settings lines, damaged ones included.
std::string RandomText(std::mt19937& rng, size_t pieces, bool allow_line_breaks) {
  static const char* const kPieces[] = {"fuzz_a", "fuzz_b", "fuzz_ab", "fuzz_n", "other",   " ",
                                        "\t",     "=",      "#",       "\"",     "\\",      "[",
                                        "]",      "x",      "1",       "-7",     "\xC3\xA9"};
  std::string text;
  for (size_t i = 0; i < pieces; ++i) {
    // Nine draws in twelve add a known piece; the others add a raw byte, possibly zero, a line
    // break or a lone carriage return.
    switch (rng() % 12) {
      case 0:
        text += static_cast<char>(rng() % 256);
        break;
      case 1:
        // With breaks disallowed this draw adds nothing, so the text can have fewer pieces than
        // asked for.
        if (allow_line_breaks)
          text += rng() % 2 ? "\n" : "\r\n";
        break;
      case 2:
        text += '\r';
        break;
      default:
        text += kPieces[rng() % std::size(kPieces)];
        break;
    }
  }
  return text;
}

class SettingsFuzz : public ::testing::Test {
 protected:
  // The store is given only a file name, so this environment must lead it to the same path that
  // Target() builds.
  void SetUp() override {
    qel::test::WriteFile(root_ / "tarnrecomp_manifest.toml", "");
    setenv("REX_STANDIN_EXECUTABLE_FOLDER", (root_ / "bin").c_str(), 1);
    setenv("WIN32_STANDIN_SESSION", root_.path().filename().c_str(), 1);
  }
  std::filesystem::path Target() const { return root_ / "settings" / "graphics.toml"; }
  qel::test::TempDir root_;
};

TEST_F(SettingsFuzz, AnyFileLoadsWithoutHarm) {
  const FuzzPlan plan = qel::test::FuzzPlanFromEnvironment(17, 400);
  // One generator runs through all rounds, so a round's text depends on those before it and is
  // repeated only by starting again from the same seed.
  std::mt19937 rng(plan.seed);
  std::filesystem::create_directories(Target().parent_path());
  for (uint32_t round = 0; round < plan.rounds; ++round) {
    SCOPED_TRACE(qel::test::DescribeRound(plan, round));
    std::string text = rng() % 8 == 0 ? "\xEF\xBB\xBF" : "";
    text += RandomText(rng, rng() % 200, true);
    qel::test::WriteFile(Target(), text);
    ASSERT_TRUE(rex::cvar::LoadConfig(Target()));
    // "-7" is among the pieces, so a well-formed line can ask for a value below the range; it must
    // not reach the storage.
    ASSERT_GE(FLAGS_fuzz_n_storage_(), -5);
    ASSERT_LE(FLAGS_fuzz_n_storage_(), 5);
  }
}

// Merge, then read back: whatever the file held before, every value written reads back as the
// caller gave it (a value in quotes as the text inside them).
TEST_F(SettingsFuzz, MergedValuesReadBackUnchanged) {
  const FuzzPlan plan = qel::test::FuzzPlanFromEnvironment(23, 300);
  std::mt19937 rng(plan.seed);
  for (uint32_t round = 0; round < plan.rounds; ++round) {
    SCOPED_TRACE(qel::test::DescribeRound(plan, round));
    std::error_code ec;
    // One round in four goes on with no file, so the store must also create it. The error code
    // keeps the removal from throwing.
    std::filesystem::remove(Target(), ec);
    if (rng() % 4 != 0) {
      std::string before = rng() % 8 == 0 ? "\xEF\xBB\xBF" : "";
      before += RandomText(rng, rng() % 120, true);
      qel::test::WriteFile(Target(), before);
    }
    qel::menusettings::SettingPairs pairs;
    std::map<std::string, std::string> expected;
    for (uint32_t n = 1 + rng() % 4; n > 0; --n) {
      const std::string name = kNames[rng() % std::size(kNames)];
      std::string value = RandomText(rng, rng() % 10, true);
      if (rng() % 4 == 0)
        value = "\"" + value + "\"";
      pairs.emplace_back(name, value);
      // The size test matters for a single quote character, which is both front and back. For "x"
      // in quotes the size is 3, and substr(1, 1) leaves x.
      const bool wrapped = value.size() >= 2 && value.front() == '"' && value.back() == '"';
      // Assignment lets a later pair of the same name win, as the merge must; with four pairs and
      // three names a repeat is certain.
      expected[name] = wrapped ? value.substr(1, value.size() - 2) : value;
    }
    ASSERT_TRUE(qel::menusettings::WriteSettingsFile("graphics.toml", pairs));
    // Reset between write and load, so a value the loader missed cannot pass as one left from an
    // earlier round.
    for (const char* name : kNames)
      Storage(name) = "unset";
    ASSERT_TRUE(rex::cvar::LoadConfig(Target()));
    for (const auto& [name, value] : expected)
      ASSERT_EQ(Storage(name), value) << name << " in\n" << qel::test::ReadFile(Target());
  }
}

}  // namespace
