// Writing through a temporary file: every refusal of the replace is kReplaceFailed, with the
// target as it was and no temporary file left.
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <functional>
#include <ostream>

#include "base/file_io.h"
#include "support/temp_dir.h"

namespace {

using qel::fileio::WriteStatus;
using qel::test::ReadFile;
using qel::test::WriteFile;
namespace fs = std::filesystem;

// Puts a target into one of five states, writes over it through a temporary file and compares the
// status, the target and the absence of the temporary with what that state should give. Each
// case's setup may leave a handle open on the target; the test body keeps it open during the write
// and closes it before looking at the file. A separate test takes the same write through a path
// that needs more than ASCII.
struct ReplaceCase {
  const char* name;
  // Prepares the target; returns a handle to close after the write, or INVALID_HANDLE_VALUE.
  std::function<HANDLE(const fs::path& target)> setup;
  WriteStatus status;
};

// GoogleTest finds this by argument type and prints the case by name in its messages, in place of
// the raw bytes of the struct.
void PrintTo(const ReplaceCase& c, std::ostream* os) {
  *os << c.name;
}

// The share mode is the point of the handle: Windows lets an open file be replaced only if its
// holder shared delete access.
HANDLE Hold(const fs::path& target, DWORD share) {
  return CreateFileW(target.wstring().c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING,
                     FILE_ATTRIBUTE_NORMAL, nullptr);
}

const ReplaceCase kCases[] = {
    {"Replaced",
     [](const fs::path& target) {
       WriteFile(target, "old");
       return INVALID_HANDLE_VALUE;
     },
     WriteStatus::kWritten},
    {"ReadOnly",
     [](const fs::path& target) {
       WriteFile(target, "old");
       // Comes after the contents are written, since the file takes no more writes once this
       // permission is gone.
       fs::permissions(target, fs::perms::owner_write, fs::perm_options::remove);
       return INVALID_HANDLE_VALUE;
     },
     WriteStatus::kReplaceFailed},
    {"AFolder",
     [](const fs::path& target) {
       fs::create_directories(target);
       return INVALID_HANDLE_VALUE;
     },
     WriteStatus::kReplaceFailed},
    {"OpenWithoutDeleteSharing",
     [](const fs::path& target) {
       WriteFile(target, "old");
       return Hold(target, FILE_SHARE_READ | FILE_SHARE_WRITE);
     },
     WriteStatus::kReplaceFailed},
    {"OpenWithDeleteSharing",
     [](const fs::path& target) {
       WriteFile(target, "old");
       return Hold(target, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
     },
     WriteStatus::kWritten},
};

class WriteThroughTemporaryCases : public ::testing::TestWithParam<ReplaceCase> {};

TEST_P(WriteThroughTemporaryCases, ReportWhatWindowsAnswers) {
  const ReplaceCase& c = GetParam();
  qel::test::TempDir dir;
  fs::path target = dir / "data.bin";
  HANDLE held = c.setup(target);
  // Noted before the write: asked afterwards, a folder wrongly replaced by a file would be judged
  // by the wrong branch below.
  bool was_folder = fs::is_directory(target);
  EXPECT_EQ(qel::fileio::WriteThroughTemporary(target, "new", ".tmp"), c.status);
  if (held != INVALID_HANDLE_VALUE)
    CloseHandle(held);
  EXPECT_FALSE(fs::exists(dir / "data.bin.tmp"));
  if (c.status == WriteStatus::kWritten) {
    EXPECT_EQ(ReadFile(target), "new");
  } else if (was_folder) {
    EXPECT_TRUE(fs::is_directory(target));
  } else {
    EXPECT_EQ(ReadFile(target), "old");
  }
}

// The case names become part of the test names, so they must be unique and made of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(FileIo, WriteThroughTemporaryCases, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Names beyond ASCII and beyond the Basic Multilingual Plane reach the Windows calls whole.
TEST(FileIo, NamesOutsideAsciiAndTheBasicPlane) {
  qel::test::TempDir dir;
  // The last four bytes are one character that UTF-16 holds as a surrogate pair, so code that
  // handles one unit per character would break it.
  const std::string folder = "\xD0\x98\xD0\xB3\xD1\x80\xD1\x8B \xF0\x9D\x84\x9E";  // "Игры 𝄞"
  fs::path target = dir / folder / "data.bin";
  fs::create_directories(target.parent_path());
  WriteFile(target, "old");
  EXPECT_EQ(qel::fileio::WriteThroughTemporary(target, "new", ".tmp"), WriteStatus::kWritten);
  EXPECT_EQ(ReadFile(target), "new");

  std::wstring wide = qel::fileio::WideName(target);
  ASSERT_FALSE(wide.empty());
  int length = static_cast<int>(wide.size());
  // The first call only measures. With WC_ERR_INVALID_CHARS a lone surrogate gives 0 instead of a
  // replacement character, so a split pair fails here. The length is passed explicitly, so no
  // terminator is counted.
  int needed = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide.data(), length, nullptr, 0,
                                   nullptr, nullptr);
  ASSERT_GT(needed, 0);
  std::string back(static_cast<size_t>(needed), '\0');
  ASSERT_EQ(WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide.data(), length, back.data(),
                                needed, nullptr, nullptr),
            needed);
  EXPECT_EQ(back, target.string());
}

}  // namespace
