// Writes that leave an unchanged file alone, create missing folders and keep the earlier file
// whole when they fail, and the stamps of files.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "base/file_io.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using qel::fileio::FileStamp;
using qel::fileio::WriteFileIfChanged;
using qel::test::ReadFile;
using qel::test::TempDir;
using qel::test::WriteFile;

// Sets the file's write time to seconds since 1970 (UTC).
void SetWriteTime(const fs::path& path, int64_t unix_seconds) {
  const auto sys = std::chrono::system_clock::time_point(std::chrono::seconds(unix_seconds));
  fs::last_write_time(path, std::chrono::file_clock::from_sys(sys));
}

TEST(FileIoChanged, AnUnchangedFileKeepsItsWriteTime) {
  TempDir dir;
  WriteFile(dir / "a.bin", "same");
  SetWriteTime(dir / "a.bin", 1577836800);
  const std::string before = FileStamp(dir / "a.bin");
  EXPECT_TRUE(WriteFileIfChanged(dir / "a.bin", "same"));
  EXPECT_EQ(FileStamp(dir / "a.bin"), before);
  EXPECT_TRUE(WriteFileIfChanged(dir / "a.bin", "other"));
  EXPECT_EQ(ReadFile(dir / "a.bin"), "other");
  EXPECT_NE(FileStamp(dir / "a.bin"), before);
}

TEST(FileIoChanged, MissingFoldersAreCreated) {
  TempDir dir;
  EXPECT_TRUE(WriteFileIfChanged(dir / "x" / "y" / "z" / "f.txt", "text"));
  EXPECT_EQ(ReadFile(dir / "x" / "y" / "z" / "f.txt"), "text");
  EXPECT_TRUE(WriteFileIfChanged(dir / "empty", ""));
  EXPECT_TRUE(fs::is_regular_file(dir / "empty"));
}

TEST(FileIoChanged, AFailedWriteLeavesTheEarlierFileWhole) {
  TempDir dir;
  WriteFile(dir / "package.xxx", "the whole earlier package");
  fs::create_directories(dir / "package.xxx.tmp");  // where the temporary file would go
  EXPECT_FALSE(WriteFileIfChanged(dir / "package.xxx", "new"));
  EXPECT_EQ(ReadFile(dir / "package.xxx"), "the whole earlier package");
  // A folder in the way of the file itself.
  fs::create_directories(dir / "folder");
  EXPECT_FALSE(WriteFileIfChanged(dir / "folder", "x"));
}

TEST(FileIoChanged, StampsCountTicksFrom1601) {
  TempDir dir;
  WriteFile(dir / "f", "12345");
  SetWriteTime(dir / "f", 1577836800);  // 2020-01-01 00:00 UTC
  EXPECT_EQ(FileStamp(dir / "f"), "5:132223104000000000");
  WriteFile(dir / "empty", "");
  EXPECT_EQ(FileStamp(dir / "empty").substr(0, 2), "0:");
  EXPECT_EQ(FileStamp(dir / "missing"), "18446744073709551615:-9223372036854775808");
}

}  // namespace
