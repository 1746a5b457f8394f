// The patched input configuration: the container's structure, the aliases joined to the actions,
// the game configuration's two lines, the padding that keeps the size, and the mount over the
// game's cooked configuration folder.
#include "input/input_config.h"

#include <gtest/gtest.h>
#include <rex/runtime.h>
#include <rex/vfs.h>
#include <tarnrecomp_pch.h>

#include <string>
#include <vector>

#include <rex/filesystem.h>

#include <chrono>

#include "input/action_keys.h"
#include "support/log_lines.h"
#include "support/temp_dir.h"

namespace {

using Strings = std::vector<std::pair<std::string, std::string>>;

// Writes the value big-endian, highest byte first: 5 becomes 00 00 00 05. Texts puts its numbers
// together in the same order.
void Append32(std::string& out, uint32_t v) {
  for (int shift : {24, 16, 8, 0})
    out.push_back(static_cast<char>(v >> shift));
}

// A container of 8-bit entries (name, content), each stored with its NUL.
std::string Container(const Strings& files) {
  std::string out;
  // The count is of strings, not files. Three files give 6, so Texts returns names at even places
  // and contents at odd ones: 1 is the input configuration, 3 the game configuration, 5 the
  // padding.
  Append32(out, static_cast<uint32_t>(2 * files.size()));
  for (const auto& [name, content] : files) {
    for (const std::string* s : {&name, &content}) {
      // The stored length includes the closing NUL, so an empty string has length 1 and takes five
      // bytes with its length field.
      Append32(out, static_cast<uint32_t>(s->size() + 1));
      out += *s;
      out.push_back('\0');
    }
  }
  return out;
}

// The entries' texts of a container (8-bit entries only).
std::vector<std::string> Texts(const std::string& bytes) {
  std::vector<std::string> out;
  // Reading starts behind the count, which is not compared with the entries found; the tests check
  // the number of texts themselves. An empty input, as a refusal gives, fails the loop's condition
  // at once and yields no texts.
  size_t at = 4;
  while (at + 4 <= bytes.size()) {
    auto b = [&](size_t i) { return uint32_t{static_cast<uint8_t>(bytes[at + i])}; };
    int32_t length = static_cast<int32_t>(b(0) << 24 | b(1) << 16 | b(2) << 8 | b(3));
    at += 4;
    // A negative length counts 16-bit units, so -3 covers 6 bytes. Such an entry is stepped over
    // and reported as an empty string, which keeps the places of the entries after it.
    size_t size = length >= 0 ? size_t(length) : size_t(-length) * 2;
    out.push_back(length > 0 ? bytes.substr(at, size - 1) : std::string());
    at += size;
  }
  return out;
}

// Roll and Dash share a button, but only Roll is to gain a key, and Fire is to stay unchanged
// beside Vehicle_Thrust on the same trigger. The Select line marks where the new ControlInputs
// lines go.
const std::string kInput =
    "[VMRGame.VMRPlayerInput]\r\n"
    "ControlInputs=(Name=\"Select\",Key=\"XboxTypeS_Back\")\r\n"
    "Bindings=(Name=\"Roll\",Inputs=(\"A_Cross\"))\r\n"
    "Bindings=(Name=\"Dash\",Inputs=(\"A_Cross\"))\r\n"
    "Bindings=(Name=\"Use\",Inputs=(\"A_Cross\",\"Hold\"))\r\n"
    "Bindings=(Name=\"Fire\",Inputs=(\"R_Trigger\"))\r\n"
    "Bindings=(Name=\"SlideDown\",Inputs=(\"B_Circle\"))\r\n"
    "Bindings=(Name=\"Vehicle_Thrust\",Inputs=(\"R_Trigger\"))\r\n"
    "\r\nXboxTypeS_A=A\r\nXboxTypeS_B=B\r\n";
const std::string kGame =
    "[VMRGame.VMRPawn]\r\nDashInputTimeRequired=0.5\r\nbUseHoldButtonPartnerPIPMode=true\r\n";

// Lines the patch may drop to make room. Each takes 41 bytes while its number has one digit and 42
// with two, so the default 20 lines hold 830 bytes.
std::string Padding(size_t lines) {
  std::string text;
  for (size_t i = 0; i < lines; ++i)
    text += "Bindings=(Name=\"Key" + std::to_string(i) + "\",Command=\"Editor\")\r\n";
  return text;
}

Strings Files(size_t padding_lines = 20) {
  return {{"..\\VMRGame\\Config\\Xenon\\Cooked\\VMRInput.ini", kInput},
          {"..\\VMRGame\\Config\\Xenon\\Cooked\\VMRGame.ini", kGame},
          {"..\\Engine\\Config\\VMREditorKeyBindings.ini", Padding(padding_lines)}};
}

TEST(InputConfigPatch, AliasesJoinTheirActionsAndTheSizeIsKept) {
  // Both settings change the text that is compared below, so the test stores them itself instead
  // of relying on what ran before it.
  FLAGS_qel_dash_hold_time_storage_().Store(0.3);
  FLAGS_qel_partner_camera_toggle_storage_().Store(true);
  std::string source = Container(Files());
  std::string patched = qel::actionkeys::PatchCoalesced(source);
  ASSERT_EQ(patched.size(), source.size());
  std::vector<std::string> texts = Texts(patched);
  ASSERT_EQ(texts.size(), 6u);
  const std::string& input = texts[1];
  const char* expected[] = {
      "ControlInputs=(Name=\"Select\",Key=\"XboxTypeS_Back\")\r\n"
      "ControlInputs=(Name=\"Kb_Use\",Key=\"Insert\")\r\n"
      "ControlInputs=(Name=\"Kb_Roll\",Key=\"SpaceBar\")\r\n"
      "ControlInputs=(Name=\"Kb_Sprint\",Key=\"LeftShift\")\r\n"
      "ControlInputs=(Name=\"Kb_Thrust\",Key=\"NumPadEight\")\r\n"
      "ControlInputs=(Name=\"Kb_Reverse\",Key=\"NumPadSeven\")\r\n",
      "(Name=\"Roll\",Inputs=(\"A_Cross\",\"Kb_Roll\"))",
      "(Name=\"Dash\",Inputs=(\"A_Cross\"))\r\n",
      "(Name=\"Use\",Inputs=(\"A_Cross\",\"Hold\",\"Kb_Use\"))",
      "(Name=\"Fire\",Inputs=(\"R_Trigger\"))\r\n",
      "(Name=\"SlideDown\",Inputs=(\"B_Circle\",\"Kb_Sprint\"))",
      "(Name=\"Vehicle_Thrust\",Inputs=(\"R_Trigger\",\"Kb_Thrust\"))",
      "\r\nXboxTypeS_A=A\r\nInsert=A\r\nSpaceBar=A\r\nXboxTypeS_B=B\r\n",
  };
  // Searching for parts leaves the order of the bindings open, but the first and last parts span
  // several lines and so fix where the new lines stand.
  for (const char* part : expected)
    EXPECT_NE(input.find(part), std::string::npos) << part << "\n in \n" << input;
  // The whole text is compared, so nothing else in it may change. The time is written with two
  // decimals, and both values grow by one byte: "0.5" to "0.30" and "true" to "false".
  EXPECT_EQ(
      texts[3],
      "[VMRGame.VMRPawn]\r\nDashInputTimeRequired=0.30\r\nbUseHoldButtonPartnerPIPMode=false\r\n");

  // The padding file lost whole lines only: every line it keeps is one of its own, and what the
  // cut freed beyond the growth is line feeds.
  const std::string& padding = texts[5];
  std::string original = Padding(20);
  // Walks back over the line feeds used as filler. A line feed behind a carriage return ends a
  // real line and stops the walk: for "...\r\n\n\n" the two last bytes are dropped. Filler alone
  // leads to 0.
  size_t lines_end = padding.size();
  while (lines_end > 0 && padding[lines_end - 1] == '\n' &&
         !(lines_end >= 2 && padding[lines_end - 2] == '\r'))
    --lines_end;
  ASSERT_LT(lines_end, original.size()) << "the padding shrank";
  // The kept part must be a prefix of the original, so lines may go from the end only.
  EXPECT_EQ(original.compare(0, lines_end, padding, 0, lines_end), 0);
  EXPECT_TRUE(lines_end == 0 || padding.compare(lines_end - 2, 2, "\r\n") == 0)
      << "no line is cut:\n"
      << padding;
  EXPECT_EQ(padding.find_first_not_of('\n', lines_end), std::string::npos);
}

TEST(InputConfigPatch, AShorterResultGainsLineFeedsAndTheGamesLinesStayWithoutTheToggle) {
  FLAGS_qel_dash_hold_time_storage_().Store(0.0);  // "0.5" becomes "0.00": one byte longer
  FLAGS_qel_partner_camera_toggle_storage_().Store(false);
  Strings files = Files();
  std::string source = Container(files);
  std::string patched = qel::actionkeys::PatchCoalesced(source);
  ASSERT_EQ(patched.size(), source.size());
  // With the toggle off the game's own "true" has to survive, although the time in the same entry
  // is still rewritten.
  EXPECT_NE(Texts(patched)[3].find("bUseHoldButtonPartnerPIPMode=true"), std::string::npos);
}

TEST(InputConfigPatch, DamagedContainersAreRefusedWithTheirReason) {
  qel::test::LogLines log("core");
  std::string good = Container(Files());
  std::string odd = good;
  // Changes the lowest byte of the big-endian count from 6 to 5. Names and contents come in pairs,
  // so an odd count cannot be right.
  odd[3] = 5;  // an odd count
  std::string no_input = Container({Files()[1], Files()[2]});
  std::string no_select =
      Container({{"x\\VMRInput.ini", "Bindings=(Name=\"Roll\",Inputs=(\"A_Cross\"))"}, Files()[2]});
  // One byte too many and one too few are both refused, so the entries must end exactly at the end
  // of the data. In the last case the five new ControlInputs lines alone need 246 bytes, while the
  // single padding line offers 41.
  const struct {
    std::string bytes;
    const char* line;
  } cases[] = {
      {"", "action_keys: coalesced.ini not understood"},
      {odd, "action_keys: coalesced.ini not understood"},
      {good + "x", "action_keys: coalesced.ini not understood"},
      {good.substr(0, good.size() - 1), "action_keys: coalesced.ini not understood"},
      {no_input, "action_keys: coalesced.ini has no input configuration"},
      {no_select, "action_keys: x\\VMRInput.ini not understood"},
      {Container(Files(1)), "action_keys: no room for the input configuration ("},
  };
  for (const auto& c : cases) {
    // Without this, a line logged by an earlier case could satisfy a later one; the first four
    // expect the same text.
    log.Clear();
    EXPECT_EQ(qel::actionkeys::PatchCoalesced(c.bytes), "") << c.line;
    EXPECT_TRUE(log.Contains(c.line)) << c.line;
  }
}

// The input text of a patched container whose input configuration holds the given bindings
// after the Select line.
std::string PatchedInput(const std::string& bindings) {
  Strings files = Files();
  files[0].second = "ControlInputs=(Name=\"Select\",Key=\"XboxTypeS_Back\")\r\n" + bindings;
  std::string patched = qel::actionkeys::PatchCoalesced(Container(files));
  std::vector<std::string> texts = Texts(patched);
  // The added ControlInputs lines end in a quote, a bracket and a line break, so the last such
  // place is where the bindings begin. The bindings passed in must therefore not contain that
  // sequence. A refused container has no texts and gives "(refused)".
  return texts.size() == 6 ? texts[1].substr(texts[1].rfind("\")\r\n") + 4) : "(refused)";
}

TEST(InputConfigPatch, BindingsAreFoundByTheirExactForm) {
  FLAGS_qel_partner_camera_toggle_storage_().Store(true);
  const std::string roll = "(Name=\"Roll\",Inputs=(\"A_Cross\"))";
  const std::string joined = "(Name=\"Roll\",Inputs=(\"A_Cross\",\"Kb_Roll\"))";
  // Every accepted case holds a binding that can take a key. Dash alone takes none, and with
  // nothing to join the whole container is refused.
  const struct {
    std::string bindings;
    std::string expected;
  } cases[] = {
      {roll, joined},
      {roll + roll, joined + joined},
      // Not a binding: an empty or non-word name, a single closing bracket, a missing one.
      {"(Name=\"\",Inputs=(\"A_Cross\"))" + roll, "(Name=\"\",Inputs=(\"A_Cross\"))" + joined},
      {"(Name=\"Ro ll\",Inputs=(\"A_Cross\"))" + roll,
       "(Name=\"Ro ll\",Inputs=(\"A_Cross\"))" + joined},
      {"(Name=\"Use\",Inputs=(\"A_Cross\")x" + roll,
       "(Name=\"Use\",Inputs=(\"A_Cross\")x" + joined},
      {roll + "(Name=\"Use\",Inputs=(\"A_Cross\"", joined + "(Name=\"Use\",Inputs=(\"A_Cross\""},
      // Inputs run to the first closing bracket, over an opening that looks like a binding.
      {"(Name=\"Use\",Inputs=(\"A_Cross\"" + roll,
       "(Name=\"Use\",Inputs=(\"A_Cross\"(Name=\"Roll\",Inputs=(\"A_Cross\",\"Kb_Use\"))"},
      {"(Name=\"Dash\",Inputs=(\"A_Cross\"))", "(refused)"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(PatchedInput(c.bindings), c.expected) << c.bindings;
}

TEST(InputConfigPatch, VeryLongEntriesArePatchedWithoutHarm) {
  FLAGS_qel_dash_hold_time_storage_().Store(0.3);
  // Two million characters would exhaust the stack of a matcher that recurses once per character.
  const std::string long_inputs(2000000, ' ');
  Strings files = Files();
  // Take is closed and gains the same key as Use. Open never gets its closing brackets, so it has
  // to come back unchanged.
  files[0].second += "Bindings=(Name=\"Take\",Inputs=(\"A_Cross\"," + long_inputs + "))\r\n" +
                     "Bindings=(Name=\"Open\",Inputs=(\"A_Cross\"" + long_inputs + "\r\n";
  // The number shrinks from two million digits to four characters. The entry must then end right
  // after its line, so the bytes gained have to be filled in elsewhere to keep the size.
  files[1].second = "DashInputTimeRequired=" + std::string(2000000, '5') + "\r\n";
  std::string source = Container(files);
  std::string patched = qel::actionkeys::PatchCoalesced(source);
  ASSERT_EQ(patched.size(), source.size());
  std::vector<std::string> texts = Texts(patched);
  EXPECT_NE(texts[1].find(long_inputs + ",\"Kb_Use\"))\r\n"), std::string::npos);
  EXPECT_NE(texts[1].find("(\"A_Cross\"" + long_inputs + "\r\n"), std::string::npos);
  EXPECT_EQ(texts[3], "DashInputTimeRequired=0.30\r\n");
}

TEST(InputConfigPatch, UnicodeEntriesAreKeptAsTheyAre) {
  std::string source = Container(Files());
  // A UTF-16 pair appended: length -3 is 6 bytes.
  source[3] = 8;
  // The added pair raises the count from 6 to 8. Its name is the four characters "a.in" and a NUL,
  // which makes the 5 bytes announced.
  std::string extra;
  Append32(extra, 5);
  extra += std::string("a.int", 4) + '\0';
  Append32(extra, static_cast<uint32_t>(-3));
  // The explicit size is needed because the text starts with a NUL: "hi" and its terminator as
  // big-endian 16-bit units.
  extra += std::string("\0h\0i\0\0", 6);
  source += extra;
  std::string patched = qel::actionkeys::PatchCoalesced(source);
  ASSERT_EQ(patched.size(), source.size());
  EXPECT_EQ(patched.substr(patched.size() - extra.size()), extra);
}

// The link may come with or without its closing backslash; an empty one falls back to the disk
// partition's device path.
TEST(InputConfigMount, MountPathsFollowTheGameLink) {
  EXPECT_EQ(qel::actionkeys::InputConfigMountPath("\\GAME\\"),
            "\\GAME\\VMRGame\\Config\\Xenon\\Cooked");
  EXPECT_EQ(qel::actionkeys::InputConfigMountPath("\\GAME"),
            "\\GAME\\VMRGame\\Config\\Xenon\\Cooked");
  EXPECT_EQ(qel::actionkeys::InputConfigMountPath(""),
            "\\Device\\Harddisk0\\Partition1\\VMRGame\\Config\\Xenon\\Cooked");
}

class InputConfigMountTest : public ::testing::Test {
 protected:
  void SetUp() override {
    runtime_ = std::make_unique<rex::Runtime>(dir_ / "game", dir_ / "user", dir_ / "update",
                                              dir_ / "cache", dir_ / "meta");
    std::filesystem::create_directories(dir_ / "game");
    ASSERT_EQ(runtime_->Setup(PPCImageConfig, rex::RuntimeConfig{}), 0u);
    ASSERT_NE(runtime_->file_system(), nullptr);
  }
  std::filesystem::path Source() {
    return dir_ / "game" / "VMRGame" / "Config" / "Xenon" / "Cooked" / "coalesced.ini";
  }
  // Declared before the runtime, so it is destroyed after it: the folder object outlives the
  // runtime that was given its paths.
  qel::test::TempDir dir_;
  std::unique_ptr<rex::Runtime> runtime_;
};

TEST_F(InputConfigMountTest, ThePatchedCopyIsWrittenOnceAndMountedOverTheGamesFolder) {
  std::string source = Container(Files());
  qel::test::WriteFile(Source(), source);
  qel::test::LogLines log("core");
  qel::actionkeys::MountInputConfig(runtime_.get());
  std::filesystem::path output = dir_ / "cache" / "input_config" / "coalesced.ini";
  // Comparing with a fresh patch holds for whatever values the settings have at this point.
  EXPECT_EQ(qel::test::ReadFile(output), qel::actionkeys::PatchCoalesced(source));
  EXPECT_TRUE(qel::actionkeys::ConfigMounted());
  EXPECT_TRUE(
      log.Contains("action_keys: input configuration with separate keys at "
                   "\\GAME\\VMRGame\\Config\\Xenon\\Cooked"));
  // The game's path now leads to the copy in the cache folder, although the original still lies in
  // the game folder.
  auto resolved = runtime_->file_system()->ResolveHostPath(
      "game:\\VMRGame\\Config\\Xenon\\Cooked\\coalesced.ini");
  ASSERT_TRUE(resolved.has_value());
  EXPECT_EQ(*resolved, output);

  // A second start finds the same bytes and leaves the file alone.
  auto written = std::filesystem::last_write_time(output);
  // Setting the time back an hour makes a rewrite visible even where file times are coarse, since
  // writing would stamp the present time.
  std::filesystem::last_write_time(output, written - std::chrono::hours(1));
  rex::Runtime* unused = nullptr;
  (void)unused;
  qel::actionkeys::MountInputConfig(runtime_.get());  // the mount itself is refused: taken
  EXPECT_EQ(std::filesystem::last_write_time(output), written - std::chrono::hours(1));
}

TEST_F(InputConfigMountTest, AnUnreadableOrUnwritableFileLeavesTheGamesOwnFile) {
  qel::test::LogLines log("core");
  // Source() only names the path. Nothing has been written there yet, so this first call meets a
  // missing file.
  qel::actionkeys::MountInputConfig(runtime_.get());
  EXPECT_TRUE(log.Contains("action_keys: cannot read " + rex::path_to_utf8(Source())));
  EXPECT_FALSE(qel::actionkeys::ConfigMounted());

  qel::test::WriteFile(Source(), Container(Files()));
  // A folder in the output's place makes opening it for writing fail whatever rights the test runs
  // with.
  std::filesystem::create_directories(dir_ / "cache" / "input_config" /
                                      "coalesced.ini");  // a folder
  qel::actionkeys::MountInputConfig(runtime_.get());
  EXPECT_TRUE(log.Contains("action_keys: cannot write "));
  EXPECT_FALSE(qel::actionkeys::ConfigMounted());
  auto resolved = runtime_->file_system()->ResolveHostPath(
      "game:\\VMRGame\\Config\\Xenon\\Cooked\\coalesced.ini");
  ASSERT_TRUE(resolved.has_value());
  EXPECT_EQ(*resolved, Source());
}

}  // namespace
