/*
 * Checks whole-file reads and writes through a temporary file by their status and by what is left
 * on disk. Reads are tried on one folder holding a file of each kind, writes on targets that can
 * be replaced, have no parent folder or are folders themselves. The last test joins the two,
 * reading back what it wrote under a name outside ASCII.
 */
#include "base/file_io.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using qel::fileio::ReadStatus;
using qel::fileio::WriteStatus;
using qel::test::ReadFile;
using qel::test::TempDir;
using qel::test::WriteFile;

TEST(FileIo, WholeFileReadsOnlyRegularFilesWithinTheLimit) {
  TempDir dir;
  WriteFile(dir / "small.toml", "a = 1\n");
  WriteFile(dir / "large.bin", std::string(100, 'x'));
  WriteFile(dir / "empty", "");
  fs::create_directories(dir / "folder");
  // Asserted, because without the pipe its row would report kMissing and say nothing about special
  // files.
  ASSERT_EQ(mkfifo((dir / "pipe").c_str(), 0600), 0);
  struct Case {
    const char* name;
    ReadStatus status;
    std::string bytes;
  } cases[] = {{"small.toml", ReadStatus::kRead, "a = 1\n"},
               {"empty", ReadStatus::kRead, ""},
               {"large.bin", ReadStatus::kTooLarge, ""},
               {"missing", ReadStatus::kMissing, ""},
               {"folder", ReadStatus::kNotRegular, ""},
               {"pipe", ReadStatus::kNotRegular, ""}};  // never opened: it would block
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts filled, so that every status other than kRead is seen to empty the buffer and no
    // caller can take old bytes for the file's.
    std::string bytes = "left over";
    // The limit is 64 bytes: the 100 of large.bin exceed it, and none of them are handed over.
    EXPECT_EQ(qel::fileio::ReadWholeFile(dir / c.name, 64, bytes), c.status);
    EXPECT_EQ(bytes, c.bytes);
  }
}

TEST(FileIo, AWriteReplacesTheTargetOrLeavesItAndNoTemporary) {
  TempDir dir;
  const fs::path target = dir / "blob.dxbc";
  WriteFile(target, "old contents");
  EXPECT_EQ(qel::fileio::WriteThroughTemporary(target, "new"), WriteStatus::kWritten);
  EXPECT_EQ(ReadFile(target), "new");
  EXPECT_FALSE(fs::exists(dir / "blob.dxbc.tmp"));

  const fs::path missing = dir / "no_such_folder" / "blob.dxbc";
  // The status tells which step failed. Here the temporary could not be created, and the missing
  // folder is not made on the way.
  EXPECT_EQ(qel::fileio::WriteThroughTemporary(missing, "x"), WriteStatus::kTemporaryFailed);
  EXPECT_FALSE(fs::exists(missing.parent_path()));

  // A folder where the file should be: the temporary is written, the move fails, and the
  // temporary goes again.
  const fs::path folder = dir / "settings.toml";
  fs::create_directories(folder);
  // The suffix is added to the whole file name, giving settings.toml.game.tmp; without one it is
  // .tmp, as above.
  EXPECT_EQ(qel::fileio::WriteThroughTemporary(folder, "x", ".game.tmp"),
            WriteStatus::kReplaceFailed);
  EXPECT_TRUE(fs::is_directory(folder));
  EXPECT_FALSE(fs::exists(dir / "settings.toml.game.tmp"));
}

TEST(FileIo, NamesOutsideAsciiAreWrittenAndRead) {
  TempDir dir;
  const fs::path target = dir / "Игры" / "ёж.toml";
  fs::create_directories(target.parent_path());
  ASSERT_EQ(qel::fileio::WriteThroughTemporary(target, "ok"), WriteStatus::kWritten);
  std::string bytes;
  EXPECT_EQ(qel::fileio::ReadWholeFile(target, 16, bytes), ReadStatus::kRead);
  EXPECT_EQ(bytes, "ok");
  EXPECT_TRUE(qel::fileio::Open(target, "rb"));
}

}  // namespace
