// The runtime's host folders.
#include <gtest/gtest.h>
#include <rex/filesystem.h>
#include <stdlib.h>
#include <unistd.h>

namespace {

TEST(RexFilesystem, FoldersAndTheirStandIns) {
  // Cleared first, because a value inherited from the environment would replace the real folders
  // checked below.
  unsetenv("REX_STANDIN_EXECUTABLE_FOLDER");
  unsetenv("REX_STANDIN_USER_FOLDER");
  char exe[4096] = {};
  // readlink adds no terminator, so the buffer starts zeroed and its last byte is held back.
  ASSERT_GT(readlink("/proc/self/exe", exe, sizeof(exe) - 1), 0);
  EXPECT_EQ(rex::filesystem::GetExecutableFolder(), std::filesystem::path(exe).parent_path());
  setenv("HOME", "/home/player", 1);
  EXPECT_EQ(rex::filesystem::GetUserFolder(), "/home/player");

  // Once set, these variables win over the executable's real path and over HOME.
  setenv("REX_STANDIN_EXECUTABLE_FOLDER", "/games/brakmoor/bin", 1);
  setenv("REX_STANDIN_USER_FOLDER", "/users/test", 1);
  EXPECT_EQ(rex::filesystem::GetExecutableFolder(), "/games/brakmoor/bin");
  EXPECT_EQ(rex::filesystem::GetUserFolder(), "/users/test");
  setenv("REX_STANDIN_USER_FOLDER", "", 1);  // empty: not set
  EXPECT_EQ(rex::filesystem::GetUserFolder(), "/home/player");
}

TEST(RexFilesystem, PathToUtf8) {
  // Non-ASCII letters and spaces must come through byte for byte.
  EXPECT_EQ(rex::path_to_utf8(std::filesystem::path("/tmp/Игры/a b.toml")), "/tmp/Игры/a b.toml");
  EXPECT_EQ(rex::path_to_utf8(std::filesystem::path()), "");
}

}  // namespace
