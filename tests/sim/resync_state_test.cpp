// The resync log, its last line and the resync message kinds.
#include "sim/resync_state.h"

#include <gtest/gtest.h>
#include <rex/cvar.h>

#include <filesystem>
#include <string>

#include "support/temp_dir.h"

namespace {

// Checks the resync log's text, file and last line, and the mapping between message kinds and
// their texts. The log test cases run inside a temporary directory, since the log is looked for
// there as resync.log; TearDown goes back to the previous directory before dir_ is destroyed. The
// file is decided on at the first logged line, so the log flag must be set before it.
class ResyncLog : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_.path());
  }
  void TearDown() override { std::filesystem::current_path(previous_); }
  qel::test::TempDir dir_;
  std::filesystem::path previous_;
};

TEST_F(ResyncLog, ALongLineIsCutTo511CharactersInTheFileAndAsTheLastLine) {
  ASSERT_TRUE(rex::cvar::SetFlagByName("log_to_files", "true"));
  const std::string long_text(700, 'x');
  qel::resync::ResyncLog("first %d", 1);
  qel::resync::ResyncLog("%s", long_text.c_str());
  EXPECT_EQ(qel::resync::LastResyncLine(), std::string(511, 'x'));
  // The cut applies to the text alone: the newline comes on top, so the long line takes 512 bytes
  // in the file.
  EXPECT_EQ(qel::test::ReadFile(dir_ / "resync.log"), "first 1\n" + std::string(511, 'x') + "\n");
}

TEST_F(ResyncLog, WithoutLogFilesTheLastLineIsStillKept) {
  ASSERT_TRUE(rex::cvar::SetFlagByName("log_to_files", "false"));
  qel::resync::ResyncLog("frame %u: kept", 12u);
  ASSERT_TRUE(rex::cvar::SetFlagByName("log_to_files", "true"));
  qel::resync::ResyncLog("frame %u: later", 13u);
  EXPECT_EQ(qel::resync::LastResyncLine(), "frame 13: later");
  EXPECT_FALSE(std::filesystem::exists(dir_ / "resync.log")) << "opened once, at the first line";
}

TEST(ResyncKinds, OnlyTheSixThreeLetterKindsAreKnown) {
  using qel::resync::ResyncKind;
  const struct {
    const char* text;
    ResyncKind kind;
  } kinds[] = {{"RSD", ResyncKind::kDigest},     {"RSS", ResyncKind::kSchedule},
               {"RSN", ResyncKind::kLate},       {"RSB", ResyncKind::kStatePacket},
               {"RSA", ResyncKind::kAskPackets}, {"RSX", ResyncKind::kExcluded}};
  for (const auto& k : kinds) {
    // Each kind is taken from text to value and back, so the two directions cannot drift apart.
    ASSERT_EQ(qel::resync::ResyncKindFromText(k.text), k.kind) << k.text;
    EXPECT_STREQ(qel::resync::ResyncKindText(k.kind), k.text);
  }
  for (const char* unknown : {"", "RS", "RSDX", "rsd", "RSZ", "SKIP"})
    EXPECT_FALSE(qel::resync::ResyncKindFromText(unknown).has_value()) << unknown;
}

}  // namespace
