// The Windows layer's files answer as Windows does: CreateFileW's dispositions, sharing and name
// checks, WriteFile's access check, and MoveFileExW's and DeleteFileW's refusals.
#include <gtest/gtest.h>
#include <standin/win32_kernel_pool.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/temp_dir.h"

namespace {

using qel::test::ReadFile;
using qel::test::WriteFile;
namespace fs = std::filesystem;

// The most permissive sharing: a refusal of a call that passes this comes from what the other
// handle shares, or from something other than sharing.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Handles a case opens before its call; closed when the case ends.
class Handles {
 public:
  ~Handles() {
    for (HANDLE handle : handles_)
      CloseHandle(handle);
  }
  // Opens existing files only, so a setup has to write the file first. A failed open is not
  // recorded, which keeps INVALID_HANDLE_VALUE out of the destructor's CloseHandle calls.
  bool Open(const fs::path& path, DWORD access, DWORD share) {
    HANDLE handle = CreateFileW(path.wstring().c_str(), access, share, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
      return false;
    handles_.push_back(handle);
    return true;
  }

 private:
  std::vector<HANDLE> handles_;
};

// Takes away the write permission of owner, group and others and leaves the remaining bits, so the
// file stays readable for the cases that open it or compare its contents afterwards.
void MakeReadOnly(const fs::path& path) {
  fs::permissions(path, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
}

// The caller owns the handle and has to close it; on failure it is INVALID_HANDLE_VALUE and
// GetLastError tells why.
HANDLE Create(const fs::path& path, DWORD access, DWORD share, DWORD disposition,
              DWORD flags = FILE_ATTRIBUTE_NORMAL) {
  return CreateFileW(path.wstring().c_str(), access, share, nullptr, disposition, flags, nullptr);
}

// One CreateFileW case: the files before it, the call, and Windows' answer.
struct OpenCase {
  const char* name;
  // Runs before the call under test. Handles it puts into held stay open during that call, which
  // is how the sharing cases get their competitor.
  std::function<void(const fs::path& dir, Handles& held)> setup;
  // Builds the name from the case's temporary folder, which is not known when the table is
  // initialised.
  std::wstring (*file)(const fs::path& dir);
  DWORD access;
  DWORD share;
  DWORD disposition;
  DWORD flags;
  bool opens;
  DWORD last_error;  // also checked when the open succeeds
};

void PrintTo(const OpenCase& c, std::ostream* os) {
  *os << c.name;
}

std::wstring FileA(const fs::path& dir) {
  return (dir / "a.txt").wstring();
}
// No setup creates this folder, so the answer has to be ERROR_PATH_NOT_FOUND, distinct from
// ERROR_FILE_NOT_FOUND for a missing file in a folder that exists.
std::wstring FileInMissingFolder(const fs::path& dir) {
  return (dir / "missing" / "a.txt").wstring();
}
std::wstring Folder(const fs::path& dir) {
  return (dir / "folder").wstring();
}

void WithA(const fs::path& dir, Handles&) {
  WriteFile(dir / "a.txt", "old");
}
void WithFolder(const fs::path& dir, Handles&) {
  fs::create_directories(dir / "folder");
}
// The contents are written first, while the file can still be opened for writing.
void WithReadOnlyA(const fs::path& dir, Handles& held) {
  WithA(dir, held);
  MakeReadOnly(dir / "a.txt");
}
void Nothing(const fs::path&, Handles&) {}

// Each row reads: name, setup, file name, access, share, disposition, flags, whether it opens,
// last error. CREATE_ALWAYS and OPEN_ALWAYS succeed with ERROR_ALREADY_EXISTS when the file was
// there, so a last error other than 0 does not by itself mean failure.
const OpenCase kOpenCases[] = {
    {"CreateNewOnExisting", WithA, FileA, GENERIC_WRITE, 0, CREATE_NEW, 0, false,
     ERROR_FILE_EXISTS},
    {"CreateNewOnMissing", Nothing, FileA, GENERIC_WRITE, 0, CREATE_NEW, 0, true, ERROR_SUCCESS},
    {"CreateAlwaysOnExisting", WithA, FileA, GENERIC_WRITE, 0, CREATE_ALWAYS, 0, true,
     ERROR_ALREADY_EXISTS},
    {"CreateAlwaysOnMissing", Nothing, FileA, GENERIC_WRITE, 0, CREATE_ALWAYS, 0, true,
     ERROR_SUCCESS},
    {"OpenAlwaysOnExisting", WithA, FileA, GENERIC_READ, 0, OPEN_ALWAYS, 0, true,
     ERROR_ALREADY_EXISTS},
    {"OpenAlwaysOnMissing", Nothing, FileA, GENERIC_READ, 0, OPEN_ALWAYS, 0, true, ERROR_SUCCESS},
    {"OpenExistingOnMissing", Nothing, FileA, GENERIC_READ, 0, OPEN_EXISTING, 0, false,
     ERROR_FILE_NOT_FOUND},
    {"TruncateExistingOnMissing", Nothing, FileA, GENERIC_WRITE, 0, TRUNCATE_EXISTING, 0, false,
     ERROR_FILE_NOT_FOUND},
    {"TruncateExistingWithoutWriteAccess", WithA, FileA, GENERIC_READ, 0, TRUNCATE_EXISTING, 0,
     false, ERROR_INVALID_PARAMETER},
    {"OpenInMissingFolder", Nothing, FileInMissingFolder, GENERIC_READ, 0, OPEN_EXISTING, 0, false,
     ERROR_PATH_NOT_FOUND},
    {"CreateInMissingFolder", Nothing, FileInMissingFolder, GENERIC_WRITE, 0, CREATE_ALWAYS, 0,
     false, ERROR_PATH_NOT_FOUND},
    {"FolderWithoutBackupSemantics", WithFolder, Folder, GENERIC_READ, kShareAll, OPEN_EXISTING, 0,
     false, ERROR_ACCESS_DENIED},
    {"FolderWithBackupSemantics", WithFolder, Folder, GENERIC_READ, kShareAll, OPEN_EXISTING,
     FILE_FLAG_BACKUP_SEMANTICS, true, ERROR_SUCCESS},
    {"CreateAlwaysOnFolder", WithFolder, Folder, GENERIC_WRITE, 0, CREATE_ALWAYS,
     FILE_FLAG_BACKUP_SEMANTICS, false, ERROR_ACCESS_DENIED},
    {"WriteAccessToReadOnlyFile", WithReadOnlyA, FileA, GENERIC_WRITE, 0, OPEN_EXISTING, 0, false,
     ERROR_ACCESS_DENIED},
    {"CreateAlwaysOnReadOnlyFile", WithReadOnlyA, FileA, GENERIC_WRITE, 0, CREATE_ALWAYS, 0, false,
     ERROR_ACCESS_DENIED},
    {"ReadAccessToReadOnlyFile", WithReadOnlyA, FileA, GENERIC_READ, 0, OPEN_EXISTING, 0, true,
     ERROR_SUCCESS},
    {"WriteWhereAnOpenHandleSharesOnlyRead",
     [](const fs::path& dir, Handles& held) {
       // The call itself shares everything; it fails because it wants to write and the held handle
       // shares reading alone.
       WithA(dir, held);
       ASSERT_TRUE(held.Open(dir / "a.txt", GENERIC_READ, FILE_SHARE_READ));
     },
     FileA, GENERIC_WRITE, kShareAll, OPEN_EXISTING, 0, false, ERROR_SHARING_VIOLATION},
    {"ReadWhereAnOpenHandleSharesRead",
     [](const fs::path& dir, Handles& held) {
       // Both sides read and both share reading, so each one's access is covered by the other's
       // sharing.
       WithA(dir, held);
       ASSERT_TRUE(held.Open(dir / "a.txt", GENERIC_READ, FILE_SHARE_READ));
     },
     FileA, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, 0, true, ERROR_SUCCESS},
    {"SharingLessThanAnOpenHandleUses",
     [](const fs::path& dir, Handles& held) {
       // The check also runs the other way: the held handle allows anything, but it reads, and the
       // new call would share writing only.
       WithA(dir, held);
       ASSERT_TRUE(held.Open(dir / "a.txt", GENERIC_READ, kShareAll));
     },
     FileA, GENERIC_READ, FILE_SHARE_WRITE, OPEN_EXISTING, 0, false, ERROR_SHARING_VIOLATION},
    {"NoAccessNeedsNoSharing",
     [](const fs::path& dir, Handles& held) {
       // An open with access 0 neither reads, writes nor deletes, so even a handle that shares
       // nothing does not stand in its way.
       WithA(dir, held);
       ASSERT_TRUE(held.Open(dir / "a.txt", GENERIC_READ | GENERIC_WRITE, 0));
     },
     FileA, 0, kShareAll, OPEN_EXISTING, 0, true, ERROR_SUCCESS},
    {"NoAccessSharingNothingBesideAReader",
     [](const fs::path& dir, Handles& held) {
       // FILE_READ_ATTRIBUTES touches no contents and counts like access 0: sharing nothing does
       // not clash with the reader already there.
       WithA(dir, held);
       ASSERT_TRUE(held.Open(dir / "a.txt", GENERIC_READ, FILE_SHARE_READ));
     },
     FileA, FILE_READ_ATTRIBUTES, 0, OPEN_EXISTING, 0, true, ERROR_SUCCESS},
    {"ReadBesideANoAccessHandleSharingNothing",
     [](const fs::path& dir, Handles& held) {
       // The same rule with the order reversed: a held handle without access imposes nothing on
       // later opens, although its share mode is 0.
       WithA(dir, held);
       ASSERT_TRUE(held.Open(dir / "a.txt", 0, 0));
     },
     FileA, GENERIC_READ | GENERIC_WRITE, 0, OPEN_EXISTING, 0, true, ERROR_SUCCESS},
    {"DeleteWhereAnOpenHandleDoesNotShareDelete",
     [](const fs::path& dir, Handles& held) {
       // DELETE access needs FILE_SHARE_DELETE from the held handle; sharing reading and writing
       // does not include it.
       WithA(dir, held);
       ASSERT_TRUE(held.Open(dir / "a.txt", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE));
     },
     FileA, DELETE, kShareAll, OPEN_EXISTING, 0, false, ERROR_SHARING_VIOLATION},
    {"ReservedCharacter", Nothing, [](const fs::path& dir) { return (dir / "a?.txt").wstring(); },
     GENERIC_WRITE, 0, CREATE_ALWAYS, 0, false, ERROR_INVALID_NAME},
    {"ColonOutsideADrive", Nothing,
     [](const fs::path& dir) { return (dir / "a.txt:stream").wstring(); }, GENERIC_WRITE, 0,
     CREATE_ALWAYS, 0, false, ERROR_INVALID_NAME},
    {"ControlCharacter", Nothing, [](const fs::path& dir) { return (dir / "a\x01.txt").wstring(); },
     GENERIC_WRITE, 0, CREATE_ALWAYS, 0, false, ERROR_INVALID_NAME},
    {"NameOfMaxPathCharacters", Nothing,
     [](const fs::path& dir) {
       // Pads the full name to exactly MAX_PATH characters. With a folder of 20 characters, name
       // is 21 with the slash and 239 more make 260, which leaves no place for the terminator. The
       // folder's own path must be shorter than MAX_PATH, or the subtraction would wrap round.
       std::wstring name = dir.wstring() + L"/";
       return name + std::wstring(MAX_PATH - name.size(), L'x');
     },
     GENERIC_WRITE, 0, CREATE_ALWAYS, 0, false, ERROR_FILENAME_EXCED_RANGE},
    {"LongNameWithThePrefix", Nothing,
     [](const fs::path& dir) {
       // Two folder names of 150 characters pass MAX_PATH, yet the prefix lifts that limit. The
       // error expected is therefore the missing folder, not ERROR_FILENAME_EXCED_RANGE.
       return L"\\\\?\\" +
              (dir / std::string(150, 'd') / std::string(150, 'e') / "a.txt").wstring();
     },
     GENERIC_WRITE, 0, CREATE_ALWAYS, 0, false, ERROR_PATH_NOT_FOUND},
    {"EmptyName", Nothing, [](const fs::path&) { return std::wstring(); }, GENERIC_READ, 0,
     OPEN_EXISTING, 0, false, ERROR_PATH_NOT_FOUND},
};

class CreateFileCases : public ::testing::TestWithParam<OpenCase> {};

TEST_P(CreateFileCases, AnswerAsWindowsDoes) {
  const OpenCase& c = GetParam();
  qel::test::TempDir dir;
  // Declared after dir, so it is destroyed first and the held handles close before the folder
  // object goes.
  Handles held;
  c.setup(dir.path(), held);
  // A marker no case expects. A successful open must set the last error itself, to ERROR_SUCCESS
  // or ERROR_ALREADY_EXISTS; if it left the value alone, the marker would show.
  SetLastError(0xDEAD);
  HANDLE handle = CreateFileW(c.file(dir.path()).c_str(), c.access, c.share, nullptr, c.disposition,
                              c.flags, nullptr);
  // Taken at once, before the checks or CloseHandle can change the thread's last error.
  DWORD error = GetLastError();
  EXPECT_EQ(handle != INVALID_HANDLE_VALUE, c.opens);
  EXPECT_EQ(error, c.last_error);
  if (handle != INVALID_HANDLE_VALUE) {
    EXPECT_TRUE(CloseHandle(handle));
  }
}

INSTANTIATE_TEST_SUITE_P(Win32Files, CreateFileCases, ::testing::ValuesIn(kOpenCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Win32Files, DispositionsKeepOrTruncateTheContents) {
  qel::test::TempDir dir;
  WriteFile(dir / "a.txt", "old");
  // OPEN_ALWAYS opens the file that is there and keeps "old"; CREATE_ALWAYS further down empties
  // it although nothing is written through the handle.
  HANDLE kept = Create(dir / "a.txt", GENERIC_READ, kShareAll, OPEN_ALWAYS);
  ASSERT_NE(kept, INVALID_HANDLE_VALUE);
  CloseHandle(kept);
  EXPECT_EQ(ReadFile(dir / "a.txt"), "old");
  HANDLE replaced = Create(dir / "a.txt", GENERIC_WRITE, 0, CREATE_ALWAYS);
  ASSERT_NE(replaced, INVALID_HANDLE_VALUE);
  CloseHandle(replaced);
  EXPECT_EQ(ReadFile(dir / "a.txt"), "");
}

TEST(Win32Files, ClosingAHandleEndsItsSharingRule) {
  qel::test::TempDir dir;
  WriteFile(dir / "a.txt", "old");
  HANDLE first = Create(dir / "a.txt", GENERIC_READ, 0, OPEN_EXISTING);
  ASSERT_NE(first, INVALID_HANDLE_VALUE);
  // This call shares everything, so the refusal can come only from the first handle's share mode
  // of 0. The same call succeeds once that handle is closed.
  EXPECT_EQ(Create(dir / "a.txt", GENERIC_READ, kShareAll, OPEN_EXISTING), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  EXPECT_TRUE(CloseHandle(first));
  HANDLE second = Create(dir / "a.txt", GENERIC_READ, kShareAll, OPEN_EXISTING);
  EXPECT_NE(second, INVALID_HANDLE_VALUE);
  CloseHandle(second);
}

TEST(Win32Files, WriteFileNeedsWriteAccess) {
  qel::test::TempDir dir;
  WriteFile(dir / "a.txt", "old");
  HANDLE reader = Create(dir / "a.txt", GENERIC_READ, kShareAll, OPEN_EXISTING);
  ASSERT_NE(reader, INVALID_HANDLE_VALUE);
  // Starts at 7 to show that a refused write sets the count to 0 and does not leave it as it was.
  DWORD written = 7;
  // The leading :: picks the Windows function; the unqualified name would also find the test
  // helper brought in by the using declaration.
  EXPECT_FALSE(::WriteFile(reader, "new", 3, &written, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_EQ(written, 0u);
  CloseHandle(reader);

  // TRUNCATE_EXISTING is allowed here because the handle has write access; the table above has the
  // refusal for GENERIC_READ.
  HANDLE writer = Create(dir / "a.txt", GENERIC_WRITE, 0, TRUNCATE_EXISTING);
  ASSERT_NE(writer, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(::WriteFile(writer, "new", 3, &written, nullptr));
  EXPECT_EQ(written, 3u);
  CloseHandle(writer);
  EXPECT_EQ(ReadFile(dir / "a.txt"), "new");
}

// Handles and file objects live in the kernel's pool: when it has no room left, a file's creation
// fails with ERROR_NOT_ENOUGH_MEMORY and leaves no file behind, as Windows' does, instead of
// ending the process. The pool is used up in a child whose address space may grow no more.
TEST(Win32Files, CreateFileFailsWhenTheKernelPoolIsUsedUp) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizer needs an address space without a limit";
#else
  qel::test::TempDir dir;
  const std::wstring first = (dir / "first.txt").wstring();
  // Both names are built before the fork, so the child needs no memory for them once its limit
  // holds.
  const std::wstring name = (dir / "a.txt").wstring();
  const pid_t pid = fork();
  if (pid == 0) {
    // The first file maps the table of open files, which the limit would refuse.
    CloseHandle(CreateFileW(first.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
    // The first number in statm is the process's total address space in pages. It stays 0 when the
    // file cannot be read, and the child then gives up with code 3.
    long pages = 0;
    if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
      if (std::fscanf(statm, "%ld", &pages) != 1)
        pages = 0;
      std::fclose(statm);
    }
    // The limit equals the present size, so no new mapping fits: 10000 pages give 40960000 bytes.
    // This counts on pages of 4096 bytes. Where the hard limit is already finite, an unprivileged
    // process may not raise it to infinity, and setrlimit fails into code 3.
    const rlimit limit{static_cast<rlim_t>(pages) * 4096, RLIM_INFINITY};
    if (pages == 0 || setrlimit(RLIMIT_AS, &limit) != 0)
      _exit(3);
    // Sizes double from 16 to 65536, and each is requested until the pool answers null. Going
    // through the sizes leaves no room of one size that a handle or file object could still use.
    // Nothing is freed; the child's end does that.
    for (size_t size = 16; size <= 64 * 1024; size *= 2) {
      while (win32_standin::KernelPoolAllocate(size)) {
      }
    }
    HANDLE file = CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    // _exit leaves without the exit handlers and destructors the child inherited from the test
    // program. Code 0 means the expected refusal, 1 another answer, 3 that the limit could not be
    // set.
    _exit(file == INVALID_HANDLE_VALUE && GetLastError() == ERROR_NOT_ENOUGH_MEMORY ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << "the child ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // Checked in the parent: the refused creation must not have left an empty file on the disk.
  EXPECT_FALSE(fs::exists(dir / "a.txt"));
#endif
}

// One MoveFileExW case of a.tmp ("new") over a.txt ("old").
struct MoveCase {
  const char* name;
  // Runs before the move; handles placed in held stay open while it is tried.
  std::function<void(const fs::path& dir, Handles& held)> setup;
  DWORD flags;
  bool moves;
  DWORD last_error;
};

void PrintTo(const MoveCase& c, std::ostream* os) {
  *os << c.name;
}

// The contents differ so that the test can tell afterwards which of the two files stands under
// each name.
void WithBoth(const fs::path& dir, Handles&) {
  WriteFile(dir / "a.tmp", "new");
  WriteFile(dir / "a.txt", "old");
}

const MoveCase kMoveCases[] = {
    {"Replaces", WithBoth, MOVEFILE_REPLACE_EXISTING, true, 0},
    {"ExistingTargetWithoutTheFlag", WithBoth, 0, false, ERROR_ALREADY_EXISTS},
    {"ReadOnlyTarget",
     [](const fs::path& dir, Handles& held) {
       // MOVEFILE_REPLACE_EXISTING does not override a read-only target.
       WithBoth(dir, held);
       MakeReadOnly(dir / "a.txt");
     },
     MOVEFILE_REPLACE_EXISTING, false, ERROR_ACCESS_DENIED},
    {"TargetOpenWithoutDeleteSharing",
     [](const fs::path& dir, Handles& held) {
       // Replacing the target removes the old file, so a handle on it must share deleting; reading
       // and writing are not enough.
       WithBoth(dir, held);
       ASSERT_TRUE(held.Open(dir / "a.txt", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE));
     },
     MOVEFILE_REPLACE_EXISTING, false, ERROR_SHARING_VIOLATION},
    {"TargetOpenWithDeleteSharing",
     [](const fs::path& dir, Handles& held) {
       WithBoth(dir, held);
       ASSERT_TRUE(held.Open(dir / "a.txt", GENERIC_READ, kShareAll));
     },
     MOVEFILE_REPLACE_EXISTING, true, 0},
    {"SourceOpenWithoutDeleteSharing",
     [](const fs::path& dir, Handles& held) {
       // The source needs delete sharing too, since the move takes its old name away.
       WithBoth(dir, held);
       ASSERT_TRUE(held.Open(dir / "a.tmp", GENERIC_READ, FILE_SHARE_READ));
     },
     MOVEFILE_REPLACE_EXISTING, false, ERROR_SHARING_VIOLATION},
    {"TargetIsAFolder",
     [](const fs::path& dir, Handles&) {
       // The flag replaces files, not folders: a folder under the target name is refused with
       // ERROR_ACCESS_DENIED.
       WriteFile(dir / "a.tmp", "new");
       fs::create_directories(dir / "a.txt");
     },
     MOVEFILE_REPLACE_EXISTING, false, ERROR_ACCESS_DENIED},
    {"SourceIsAFolder",
     [](const fs::path& dir, Handles&) {
       // The other direction: a folder may not take the place of an existing file either.
       fs::create_directories(dir / "a.tmp");
       WriteFile(dir / "a.txt", "old");
     },
     MOVEFILE_REPLACE_EXISTING, false, ERROR_ACCESS_DENIED},
    {"MissingSource", [](const fs::path& dir, Handles&) { WriteFile(dir / "a.txt", "old"); },
     MOVEFILE_REPLACE_EXISTING, false, ERROR_FILE_NOT_FOUND},
};

class MoveFileCases : public ::testing::TestWithParam<MoveCase> {};

TEST_P(MoveFileCases, AnswerAsWindowsDoes) {
  const MoveCase& c = GetParam();
  qel::test::TempDir dir;
  bool source_was_file = false;
  {
    // The inner block closes the held handles before the contents are compared, so no share mode
    // is in force by then.
    Handles held;
    c.setup(dir.path(), held);
    // Noted after the setup and before the move, because some cases have a folder or nothing at
    // a.tmp and then there is no text to compare.
    source_was_file = fs::is_regular_file(dir / "a.tmp");
    // Success is expected to end with 0, so the value is cleared first; an error left by the setup
    // would otherwise be taken for the move's own.
    SetLastError(0);
    BOOL moved =
        MoveFileExW((dir / "a.tmp").wstring().c_str(), (dir / "a.txt").wstring().c_str(), c.flags);
    EXPECT_EQ(moved != FALSE, c.moves);
    EXPECT_EQ(GetLastError(), c.last_error);
  }
  // A move that succeeded has to show both halves: the target holds the source's text and the
  // source's name is gone.
  if (c.moves) {
    EXPECT_EQ(ReadFile(dir / "a.txt"), "new");
    EXPECT_FALSE(fs::exists(dir / "a.tmp"));
  } else {
    // A refused move changes nothing.
    if (fs::is_regular_file(dir / "a.txt")) {
      EXPECT_EQ(ReadFile(dir / "a.txt"), "old");
    }
    if (source_was_file) {
      EXPECT_EQ(ReadFile(dir / "a.tmp"), "new");
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Win32Files, MoveFileCases, ::testing::ValuesIn(kMoveCases),
                         [](const auto& info) { return std::string(info.param.name); });

// One DeleteFileW case of a.txt.
struct DeleteCase {
  const char* name;
  // Runs before the deletion, with the same role for held as in the other tables.
  std::function<void(const fs::path& dir, Handles& held)> setup;
  bool deletes;
  DWORD last_error;
};

void PrintTo(const DeleteCase& c, std::ostream* os) {
  *os << c.name;
}

void WithFile(const fs::path& dir, Handles&) {
  WriteFile(dir / "a.txt", "old");
}

const DeleteCase kDeleteCases[] = {
    {"Deletes", WithFile, true, 0},
    {"ReadOnly",
     [](const fs::path& dir, Handles& held) {
       WithFile(dir, held);
       MakeReadOnly(dir / "a.txt");
     },
     false, ERROR_ACCESS_DENIED},
    {"OpenWithoutDeleteSharing",
     [](const fs::path& dir, Handles& held) {
       // A deletion counts as delete access, so an open handle that shares only reading and
       // writing blocks it.
       WithFile(dir, held);
       ASSERT_TRUE(held.Open(dir / "a.txt", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE));
     },
     false, ERROR_SHARING_VIOLATION},
    {"OpenWithDeleteSharing",
     [](const fs::path& dir, Handles& held) {
       // With delete sharing the call succeeds although the handle is still open.
       WithFile(dir, held);
       ASSERT_TRUE(held.Open(dir / "a.txt", GENERIC_READ, kShareAll));
     },
     true, 0},
    {"AFolder", [](const fs::path& dir, Handles&) { fs::create_directories(dir / "a.txt"); }, false,
     ERROR_ACCESS_DENIED},
    {"Missing", [](const fs::path&, Handles&) {}, false, ERROR_FILE_NOT_FOUND},
};

class DeleteFileCases : public ::testing::TestWithParam<DeleteCase> {};

TEST_P(DeleteFileCases, AnswerAsWindowsDoes) {
  const DeleteCase& c = GetParam();
  qel::test::TempDir dir;
  bool was_file = false;
  {
    // The block matters for OpenWithDeleteSharing: on Windows a deleted file's name can last until
    // its last handle closes, so existence is checked after held is gone.
    Handles held;
    c.setup(dir.path(), held);
    // False for the folder and for the missing file, where there are no contents to compare after
    // the refusal.
    was_file = fs::is_regular_file(dir / "a.txt");
    SetLastError(0);
    BOOL deleted = DeleteFileW((dir / "a.txt").wstring().c_str());
    EXPECT_EQ(deleted != FALSE, c.deletes);
    EXPECT_EQ(GetLastError(), c.last_error);
  }
  if (c.deletes) {
    EXPECT_FALSE(fs::exists(dir / "a.txt"));
  } else if (was_file) {
    EXPECT_EQ(ReadFile(dir / "a.txt"), "old");
  }
}

INSTANTIATE_TEST_SUITE_P(Win32Files, DeleteFileCases, ::testing::ValuesIn(kDeleteCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The folder on the way is what is missing, so the error is ERROR_PATH_NOT_FOUND, where the
// table's Missing case, in an existing folder, gets ERROR_FILE_NOT_FOUND.
TEST(Win32Files, DeleteFileOfAMissingFolderOnTheWay) {
  qel::test::TempDir dir;
  SetLastError(0);
  EXPECT_FALSE(DeleteFileW((dir / "none" / "a.txt").wstring().c_str()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
}

TEST(Win32Files, MoveFileExChecksBothNames) {
  qel::test::TempDir dir;
  WriteFile(dir / "a.tmp", "new");
  std::wstring from = (dir / "a.tmp").wstring();
  // The last component alone has MAX_PATH characters, so the name is too long whatever the length
  // of the temporary folder.
  std::wstring long_name = dir.path().wstring() + L"/" + std::wstring(MAX_PATH, L'x');
  // Each row spoils one of the two names and keeps the other valid: from + L"2" is a free name
  // beside the source. The error therefore tells which check answered, and the empty target counts
  // as a path that is not found.
  struct {
    std::wstring from, to;
    DWORD error;
  } cases[] = {
      {from, long_name, ERROR_FILENAME_EXCED_RANGE},
      {long_name, from + L"2", ERROR_FILENAME_EXCED_RANGE},
      {from, (dir / "b|.txt").wstring(), ERROR_INVALID_NAME},
      {(dir / "missing" / "a.tmp").wstring(), from + L"2", ERROR_PATH_NOT_FOUND},
      {from, (dir / "missing" / "a.txt").wstring(), ERROR_PATH_NOT_FOUND},
      {from, L"", ERROR_PATH_NOT_FOUND},
  };
  for (const auto& c : cases) {
    // Names the failing row by its target; the last row's target is empty.
    SCOPED_TRACE(std::string(c.to.begin(), c.to.end()));
    EXPECT_FALSE(MoveFileExW(c.from.c_str(), c.to.c_str(), MOVEFILE_REPLACE_EXISTING));
    EXPECT_EQ(GetLastError(), c.error);
  }
  // After all the refusals the source still stands under its name with its text.
  EXPECT_EQ(ReadFile(dir / "a.tmp"), "new");
}

// u8 literals have their own character type in C++20, which std::string does not take; the cast
// reads the same bytes as char.
std::string Utf8(const char8_t* text) {
  return reinterpret_cast<const char*>(text);
}

// The names in a folder, sorted.
std::vector<std::string> Names(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  // A directory iterator gives no fixed order. Sorting goes by bytes, so names starting with a
  // non-ASCII letter come after the ASCII ones, as the expected lists have them.
  std::sort(names.begin(), names.end());
  return names;
}

// Opens an existing file by the name and writes the text over its start; false when it does not
// open.
bool WriteThrough(const fs::path& name, const std::string& text) {
  // The path's bytes are UTF-8; the C library's own conversion to wide text would need a locale.
  const std::string utf8 = name.string();
  // Wide text never needs more units than UTF-8 needs bytes, so this size suffices; the extra
  // place is for the terminator.
  std::wstring wide(utf8.size() + 1, L'\0');
  // With length -1 the terminator is converted and counted, so the string ends in one zero too
  // many. That does no harm, as the name is passed by c_str() and read up to the first zero.
  wide.resize(static_cast<size_t>(MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, wide.data(),
                                                      static_cast<int>(wide.size()))));
  // OPEN_EXISTING matters: a disposition that creates files would hide a failed lookup behind a
  // new file.
  HANDLE file = CreateFileW(wide.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE)
    return false;
  DWORD written = 0;
  // Nothing is truncated, so a shorter text would leave the old end in place. The callers write
  // texts as long as the old ones, such as "HARDWARE" over "hardware".
  EXPECT_TRUE(::WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr));
  CloseHandle(file);
  return written == text.size();
}

// Windows finds a file or folder whatever the letter case of its names, in every script; a new
// file goes into the existing folder under the name as written.
TEST(Win32Files, NamesFindFilesAndFoldersWhateverTheirLetterCase) {
  qel::test::TempDir dir;
  const fs::path umlaut = dir / "Settings" / fs::path(u8"Über.txt");
  const fs::path cyrillic = dir.path() / fs::path(u8"Данные.ini");
  WriteFile(dir / "Settings" / "Hardware.toml", "hardware");
  WriteFile(umlaut, "umlaut");
  WriteFile(cyrillic, "cyrillic");

  // Folder and file are both written in another case. Reading back under the original name shows
  // that the text reached the existing file.
  EXPECT_TRUE(WriteThrough(dir / "settings" / "HARDWARE.TOML", "HARDWARE"));
  EXPECT_EQ(ReadFile(dir / "Settings" / "Hardware.toml"), "HARDWARE");
  // Ü and ü differ outside ASCII, so folding A to Z alone would not find this file; the Cyrillic
  // name below asks the same of another script.
  EXPECT_TRUE(WriteThrough(dir / "SETTINGS" / fs::path(u8"üBER.txt"), "UMLAUT"));
  EXPECT_EQ(ReadFile(umlaut), "UMLAUT");
  EXPECT_TRUE(WriteThrough(dir.path() / fs::path(u8"ДАННЫЕ.INI"), "CYRILLIC"));
  EXPECT_EQ(ReadFile(cyrillic), "CYRILLIC");
  EXPECT_EQ(GetFileAttributesA((dir / "SETTINGS").string().c_str()),
            DWORD{FILE_ATTRIBUTE_DIRECTORY});

  // CREATE_NEW has to see the existing file through the other case, or it would make a second one
  // beside it.
  EXPECT_EQ(Create(dir / "settings" / "hardware.toml", GENERIC_WRITE, 0, CREATE_NEW),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_FILE_EXISTS);
  HANDLE made = Create(dir / "SETTINGS" / "Audio.toml", GENERIC_WRITE, 0, CREATE_NEW);
  ASSERT_NE(made, INVALID_HANDLE_VALUE);
  CloseHandle(made);
  // One "Settings" and no "SETTINGS" beside it: creating Audio.toml used the existing folder.
  EXPECT_EQ(Names(dir.path()), (std::vector<std::string>{"Settings", Utf8(u8"Данные.ini")}));
  EXPECT_EQ(Names(dir / "Settings"),
            (std::vector<std::string>{"Audio.toml", "Hardware.toml", Utf8(u8"Über.txt")}));

  // A missing file is still missing, in its folder of another case.
  EXPECT_EQ(Create(dir / "SETTINGS" / "missing.toml", GENERIC_READ, 0, OPEN_EXISTING),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

// MoveFileExW replaces the existing file of another letter case, and renaming a file to its own
// name in another case gives it that name.
TEST(Win32Files, MoveFileExFindsTheTargetWhateverItsLetterCase) {
  qel::test::TempDir dir;
  WriteFile(dir / "Settings" / "Hardware.toml", "old");
  WriteFile(dir / "Settings" / "Hardware.toml.tmp", "new");
  std::wstring from = (dir / "SETTINGS" / "hardware.toml.TMP").wstring();
  std::wstring to = (dir / "settings" / "HARDWARE.toml").wstring();
  // Without the flag the target counts as existing, although no file has exactly this spelling.
  EXPECT_FALSE(MoveFileExW(from.c_str(), to.c_str(), 0));
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  ASSERT_TRUE(MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING));
  // The replaced file keeps the spelling it had on the disk, not the "HARDWARE.toml" the call
  // asked for.
  EXPECT_EQ(Names(dir / "Settings"), (std::vector<std::string>{"Hardware.toml"}));
  EXPECT_EQ(ReadFile(dir / "Settings" / "Hardware.toml"), "new");

  std::wstring lower = (dir / "Settings" / "hardware.toml").wstring();
  // Flags are 0, yet this is no clash: the file found under the new name is the source itself, so
  // the move only changes its spelling.
  ASSERT_TRUE(MoveFileExW(to.c_str(), lower.c_str(), 0));
  EXPECT_EQ(Names(dir / "Settings"), (std::vector<std::string>{"hardware.toml"}));
  EXPECT_EQ(ReadFile(dir / "Settings" / "hardware.toml"), "new");
}

// Sharing holds across processes: a handle another process keeps open refuses what it does not
// share, until that process closes it.
TEST(Win32Files, SharingHoldsAcrossProcesses) {
  qel::test::TempDir dir;
  WriteFile(dir / "a.tmp", "new");
  WriteFile(dir / "a.txt", "old");
  // The child reads both numbers as hex: 80000000 is GENERIC_READ and 1 is FILE_SHARE_READ.
  qel::test::ChildProcess child(QEL_WIN32_CHILD,
                                {"open", (dir / "a.txt").string(), "80000000", "1"});
  ASSERT_TRUE(child.started());
  // The child prints this line after its open succeeded, so waiting for it makes sure the handle
  // exists before the calls below.
  ASSERT_EQ(child.ReadLine().value_or(""), "open");

  EXPECT_EQ(Create(dir / "a.txt", GENERIC_WRITE, kShareAll, OPEN_EXISTING), INVALID_HANDLE_VALUE)
      << "the other process shares reading only";
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  std::wstring from = (dir / "a.tmp").wstring(), to = (dir / "a.txt").wstring();
  EXPECT_FALSE(MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING));
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  EXPECT_EQ(ReadFile(dir / "a.txt"), "old");

  // The end of its input is the child's signal to close the handle and return 0. Waiting for that
  // exit makes sure the sharing rule is gone before the move is tried again.
  child.CloseInput();
  EXPECT_EQ(child.Wait(), 0);
  EXPECT_TRUE(MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING));
  EXPECT_EQ(ReadFile(dir / "a.txt"), "new");
}

}  // namespace
