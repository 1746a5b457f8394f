/*
 * Checks page reservation, commit and protection, shared sections, placeholders and module lookup
 * by making Windows memory calls and reading the resulting page state back through VirtualQuery.
 * The longer tests follow one region or section through its whole life, where each step depends on
 * the state left by the one before. Single requests sit in a table instead: each row runs against
 * a newly built MemoryScene, and the parameterised test compares its result, and for refusals the
 * last error, with the row. The scene's destructor releases what the row left behind, including
 * views handed over through Mapped.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

namespace {

// A failed query records a test failure but does not stop the test. The result is zeroed first, so
// its State then matches none of the MEM_ constants the callers compare with.
MEMORY_BASIC_INFORMATION Query(const void* p) {
  MEMORY_BASIC_INFORMATION info{};
  EXPECT_EQ(VirtualQuery(p, &info, sizeof(info)), sizeof(info));
  return info;
}

TEST(Win32VirtualMemory, ReserveCommitProtectDecommitRelease) {
  auto* region = static_cast<uint8_t*>(VirtualAlloc(nullptr, 0x40000, MEM_RESERVE, PAGE_READWRITE));
  ASSERT_NE(region, nullptr);
  // Reservations start on the 64 KB allocation granularity, not merely on a page boundary.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(region) % 0x10000, 0u);
  auto reserved = Query(region);
  EXPECT_EQ(reserved.State, MEM_RESERVE);
  EXPECT_EQ(reserved.AllocationBase, region);
  EXPECT_EQ(reserved.AllocationProtect, PAGE_READWRITE);
  EXPECT_EQ(reserved.RegionSize, 0x40000u);
  EXPECT_EQ(reserved.Type, MEM_PRIVATE);

  // The range [0x1800, 0x2800) is widened to whole pages, [0x1000, 0x3000), and the call returns
  // the start of the first page, not the address passed in.
  ASSERT_EQ(VirtualAlloc(region + 0x1800, 0x1000, MEM_COMMIT, PAGE_READWRITE), region + 0x1000);
  region[0x1000] = 1;
  region[0x2FFF] = 2;  // the commit covers every page the range touches
  auto committed = Query(region + 0x2000);
  EXPECT_EQ(committed.State, MEM_COMMIT);
  EXPECT_EQ(committed.BaseAddress, region + 0x2000);
  // RegionSize counts from the queried page to the end of the run of like pages, not from where
  // the run began: 0x3000 - 0x2000 = 0x1000. The reserved tail below works the same way, 0x40000 -
  // 0x3000 = 0x3D000.
  EXPECT_EQ(committed.RegionSize, 0x1000u);
  EXPECT_EQ(Query(region).RegionSize, 0x1000u) << "the reserved run before it";
  EXPECT_EQ(Query(region + 0x3000).RegionSize, 0x3D000u);

  DWORD old = 0;
  // Only the first of the two committed pages changes, so one commit now holds two runs with
  // different protection.
  ASSERT_TRUE(VirtualProtect(region + 0x1000, 0x1000, PAGE_READONLY, &old));
  EXPECT_EQ(old, PAGE_READWRITE);
  EXPECT_EQ(Query(region + 0x1000).Protect, PAGE_READONLY);
  EXPECT_EQ(Query(region + 0x2000).Protect, PAGE_READWRITE);
  EXPECT_FALSE(VirtualProtect(region + 0x8000, 0x1000, PAGE_READONLY, &old)) << "not committed";

  ASSERT_TRUE(VirtualFree(region + 0x1000, 0x2000, MEM_DECOMMIT));
  EXPECT_EQ(Query(region + 0x1000).State, MEM_RESERVE);
  EXPECT_EQ(Query(region).RegionSize, 0x40000u) << "runs merge again";
  // This page held 1 before the decommit, so reading zero below shows that the old contents were
  // dropped and not just hidden.
  ASSERT_NE(VirtualAlloc(region + 0x1000, 0x1000, MEM_COMMIT, PAGE_READWRITE), nullptr);
  EXPECT_EQ(region[0x1000], 0) << "recommitted pages are zero";

  // MEM_RELEASE with size 0 frees a whole reservation and therefore takes only the address the
  // reservation began at.
  EXPECT_FALSE(VirtualFree(region + 0x1000, 0, MEM_RELEASE)) << "not the allocation base";
  ASSERT_TRUE(VirtualFree(region, 0, MEM_RELEASE));
  EXPECT_EQ(Query(region).State, MEM_FREE);
}

TEST(Win32VirtualMemory, RefusesBadRequests) {
  EXPECT_EQ(VirtualAlloc(nullptr, 0, MEM_RESERVE, PAGE_READWRITE), nullptr);
  EXPECT_EQ(VirtualAlloc(nullptr, 0x1000, MEM_RESERVE, 0x12345), nullptr);
  int local = 0;
  // Committing at a given address needs a reservation made through this layer, and a stack
  // variable lies in none.
  EXPECT_EQ(VirtualAlloc(&local, 0x1000, MEM_COMMIT, PAGE_READWRITE), nullptr);
  EXPECT_EQ(Query(&local).State, MEM_FREE) << "host memory this layer did not make";
  MEMORY_BASIC_INFORMATION info;
  // This address is far beyond user space, where a query returns 0 bytes instead of describing a
  // free region.
  EXPECT_EQ(VirtualQuery(reinterpret_cast<void*>(uintptr_t{1} << 50), &info, sizeof(info)), 0u);
}

TEST(Win32FileMapping, ViewsOfOneSectionShareTheirPages) {
  // INVALID_HANDLE_VALUE asks for a section backed by memory and not by a file. Its size comes in
  // two halves, high 0 and low 0x20000.
  HANDLE section = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 0x20000,
                                      L"Local\\qel_test_section");
  ASSERT_NE(section, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  HANDLE again = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 0x20000,
                                    L"Local\\qel_test_section");
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  auto* a = static_cast<uint8_t*>(MapViewOfFile(section, FILE_MAP_ALL_ACCESS, 0, 0, 0));
  // This view starts 0x10000 into the section, so its byte 4 is byte 0x10004 of the view above,
  // which maps the section from its start.
  auto* b = static_cast<uint8_t*>(MapViewOfFile(again, FILE_MAP_ALL_ACCESS, 0, 0x10000, 0x10000));
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  a[0x10004] = 0x5A;
  EXPECT_EQ(b[4], 0x5A);
  auto info = Query(b);
  EXPECT_EQ(info.Type, MEM_MAPPED);
  EXPECT_EQ(info.State, MEM_COMMIT);
  EXPECT_EQ(MapViewOfFile(section, FILE_MAP_ALL_ACCESS, 0, 0x1000, 0x1000), nullptr)
      << "offsets are multiples of 64 KB";
  // The offset is aligned this time, but 0x10000 + 0x20000 = 0x30000 exceeds the section's 0x20000
  // bytes.
  EXPECT_EQ(MapViewOfFile(section, FILE_MAP_ALL_ACCESS, 0, 0x10000, 0x20000), nullptr)
      << "past the end";
  EXPECT_TRUE(UnmapViewOfFile(a));
  EXPECT_TRUE(UnmapViewOfFile(b));
  EXPECT_FALSE(UnmapViewOfFile(b));
  EXPECT_TRUE(CloseHandle(section));
  EXPECT_NE(OpenFileMappingW(FILE_MAP_ALL_ACCESS, FALSE, L"Local\\qel_test_section"), nullptr)
      << "still open through the second handle";
  EXPECT_TRUE(CloseHandle(again));
}

TEST(Win32FileMapping, ViewReplacesAPlaceholderAndGivesItBackWhenUnmapped) {
  HANDLE section = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE | SEC_RESERVE,
                                      0, 0x20000, nullptr);
  ASSERT_NE(section, nullptr);
  auto* region = static_cast<uint8_t*>(VirtualAlloc2(
      nullptr, nullptr, 0x40000, MEM_RESERVE | MEM_RESERVE_PLACEHOLDER, PAGE_NOACCESS, nullptr, 0));
  ASSERT_NE(region, nullptr);
  // Split off [0x10000, 0x30000) as a placeholder of its own, then put the view in its place.
  ASSERT_TRUE(VirtualFree(region + 0x10000, 0x20000, MEM_RELEASE | MEM_PRESERVE_PLACEHOLDER));
  // Address and size must match the placeholder split off above exactly; a view over only part of
  // one is refused, as a row of the table below checks.
  void* view = MapViewOfFile3(section, GetCurrentProcess(), region + 0x10000, 0, 0x20000,
                              MEM_REPLACE_PLACEHOLDER, PAGE_READWRITE, nullptr, 0);
  ASSERT_EQ(view, region + 0x10000);
  auto info = Query(view);
  EXPECT_EQ(info.State, MEM_RESERVE) << "SEC_RESERVE views start reserved";
  EXPECT_EQ(info.AllocationBase, view);
  EXPECT_EQ(info.Type, MEM_MAPPED);
  // 0x11000 is 0x1000 into the view, which maps the section from offset 0, so the same page
  // appears at whole[0x1000] below.
  ASSERT_NE(VirtualAlloc(region + 0x11000, 0x1000, MEM_COMMIT, PAGE_READWRITE), nullptr);
  region[0x11000] = 9;
  auto* whole = static_cast<uint8_t*>(MapViewOfFile(section, FILE_MAP_READ, 0, 0, 0));
  ASSERT_NE(whole, nullptr);
  EXPECT_EQ(whole[0x1000], 9) << "the commit is the section's, seen by every view";
  EXPECT_EQ(Query(whole + 0x1000).State, MEM_COMMIT);
  EXPECT_EQ(Query(whole).State, MEM_RESERVE);
  // Preserving the placeholder keeps the address range taken. A plain unmap would leave a hole,
  // and the three neighbours could not be joined below.
  ASSERT_TRUE(UnmapViewOfFile2(GetCurrentProcess(), view, MEM_PRESERVE_PLACEHOLDER));
  info = Query(region + 0x10000);
  EXPECT_EQ(info.State, MEM_RESERVE);
  EXPECT_EQ(info.AllocationBase, region + 0x10000) << "a placeholder of its own again";
  EXPECT_EQ(info.RegionSize, 0x20000u);
  // Joins [0, 0x10000), [0x10000, 0x30000) and [0x30000, 0x40000) into one placeholder, which a
  // single release can then free.
  ASSERT_TRUE(VirtualFree(region, 0x40000, MEM_RELEASE | MEM_COALESCE_PLACEHOLDERS));
  EXPECT_EQ(Query(region).RegionSize, 0x40000u);
  EXPECT_TRUE(VirtualFree(region, 0, MEM_RELEASE));
  EXPECT_EQ(Query(region).State, MEM_FREE);
  EXPECT_TRUE(UnmapViewOfFile(whole));
  EXPECT_TRUE(CloseHandle(section));
}

// What each case starts from: a SEC_RESERVE section, a private reservation, a placeholder, and
// a view of the section; all of them go at the end of the case.
struct MemoryScene {
  // Nothing is checked here: a failed call leaves a null member, and the test asserts on all four
  // before running its case.
  MemoryScene() {
    section = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE | SEC_RESERVE, 0,
                                 0x20000, nullptr);
    reservation =
        static_cast<uint8_t*>(VirtualAlloc(nullptr, 0x40000, MEM_RESERVE, PAGE_READWRITE));
    placeholder = static_cast<uint8_t*>(VirtualAlloc2(nullptr, nullptr, 0x20000,
                                                      MEM_RESERVE | MEM_RESERVE_PLACEHOLDER,
                                                      PAGE_NOACCESS, nullptr, 0));
    view = static_cast<uint8_t*>(MapViewOfFile(section, FILE_MAP_ALL_ACCESS, 0, 0, 0));
  }
  ~MemoryScene() {
    // Views go first: one may stand where the placeholder was, and VirtualFree does not release
    // views.
    for (void* v : extra_views)
      UnmapViewOfFile(v);
    if (view)
      UnmapViewOfFile(view);
    // A placeholder may have been split or replaced by the case: free whatever is left of it.
    for (uint8_t* at = placeholder; placeholder && at < placeholder + 0x20000;) {
      // Zeroed on each pass, so a failed query leaves RegionSize at 0 and the step below falls
      // back to 64 KB instead of looping forever.
      MEMORY_BASIC_INFORMATION info{};
      VirtualQuery(at, &info, sizeof(info));
      if (info.State != MEM_FREE)
        VirtualFree(at, 0, MEM_RELEASE);
      // The size was read before the piece was freed, so the step lands on the start of the next
      // piece.
      at += info.RegionSize ? info.RegionSize : 0x10000;
    }
    VirtualFree(reservation, 0, MEM_RELEASE);
    CloseHandle(section);
  }
  HANDLE section = nullptr;
  uint8_t* reservation = nullptr;
  uint8_t* placeholder = nullptr;
  uint8_t* view = nullptr;
  // Views a case mapped itself; the scene owns them and unmaps them in its destructor.
  std::vector<void*> extra_views;
};

struct MemoryCase {
  const char* name;
  // A plain function pointer, so the lambdas in the table capture nothing and reach their memory
  // through the scene. Returns whether the request, with any checks on its outcome, succeeded.
  bool (*call)(MemoryScene& scene);
  bool succeeds;
  DWORD last_error;  // checked when the call fails
};

// GoogleTest finds this by argument lookup and prints the case name in messages instead of the raw
// bytes of the struct.
void PrintTo(const MemoryCase& c, std::ostream* os) {
  *os << c.name;
}

// Hands a new view to the scene for unmapping and turns the pointer into the case's result. A null
// view makes no further call, so the last error of the failed mapping survives for the test to
// read.
bool Mapped(MemoryScene& scene, void* view) {
  if (view)
    scene.extra_views.push_back(view);
  return view != nullptr;
}

// Rows that succeed carry 0 as their error, which is not compared. Names become part of the test
// names, so they must be unique and made of letters, digits or underscores.
const MemoryCase kMemoryCases[] = {
    {"ViewIntoAReservation",
     [](MemoryScene& s) {
       return Mapped(s, MapViewOfFileEx(s.section, FILE_MAP_ALL_ACCESS, 0, 0, 0x20000,
                                        s.reservation + 0x10000));
     },
     false, ERROR_INVALID_ADDRESS},
    {"ViewOverAPlaceholderWithoutReplacing",
     [](MemoryScene& s) {
       // Same address and size as the next row, which succeeds; only the missing
       // MEM_REPLACE_PLACEHOLDER flag differs.
       return Mapped(s, MapViewOfFile3(s.section, GetCurrentProcess(), s.placeholder, 0, 0x20000, 0,
                                       PAGE_READWRITE, nullptr, 0));
     },
     false, ERROR_INVALID_ADDRESS},
    {"ViewReplacingAPlaceholder",
     [](MemoryScene& s) {
       return Mapped(s, MapViewOfFile3(s.section, GetCurrentProcess(), s.placeholder, 0, 0x20000,
                                       MEM_REPLACE_PLACEHOLDER, PAGE_READWRITE, nullptr, 0));
     },
     true, 0},
    {"ViewReplacingPartOfAPlaceholder",
     [](MemoryScene& s) {
       return Mapped(s, MapViewOfFile3(s.section, GetCurrentProcess(), s.placeholder, 0, 0x10000,
                                       MEM_REPLACE_PLACEHOLDER, PAGE_READWRITE, nullptr, 0));
     },
     false, ERROR_INVALID_PARAMETER},
    {"ViewReplacingAReservationThatIsNoPlaceholder",
     [](MemoryScene& s) {
       return Mapped(s, MapViewOfFile3(s.section, GetCurrentProcess(), s.reservation, 0, 0x20000,
                                       MEM_REPLACE_PLACEHOLDER, PAGE_READWRITE, nullptr, 0));
     },
     false, ERROR_INVALID_ADDRESS},
    {"CommitInAPlaceholder",
     [](MemoryScene& s) {
       return VirtualAlloc(s.placeholder, 0x1000, MEM_COMMIT, PAGE_READWRITE) != nullptr;
     },
     false, ERROR_INVALID_ADDRESS},
    {"PlaceholderThroughVirtualAlloc",
     [](MemoryScene&) {
       return VirtualAlloc(nullptr, 0x10000, MEM_RESERVE | MEM_RESERVE_PLACEHOLDER,
                           PAGE_NOACCESS) != nullptr;
     },
     false, ERROR_INVALID_PARAMETER},
    {"PlaceholderWithAccess",
     [](MemoryScene&) {
       return VirtualAlloc2(nullptr, nullptr, 0x10000, MEM_RESERVE | MEM_RESERVE_PLACEHOLDER,
                            PAGE_READWRITE, nullptr, 0) != nullptr;
     },
     false, ERROR_INVALID_PARAMETER},
    {"SplitAPlaceholderOffTheGranularity",
     [](MemoryScene& s) {
       // A page is 0x1000 bytes, but placeholders split only at multiples of 0x10000.
       return VirtualFree(s.placeholder, 0x1000, MEM_RELEASE | MEM_PRESERVE_PLACEHOLDER) != FALSE;
     },
     false, ERROR_INVALID_PARAMETER},
    {"PrivateMemoryReplacingAPlaceholderAndBack",
     [](MemoryScene& s) {
       // Private memory takes over the whole placeholder, is written to, and is then released back
       // into a placeholder that the scene can free.
       void* memory = VirtualAlloc2(nullptr, s.placeholder, 0x20000,
                                    MEM_REPLACE_PLACEHOLDER | MEM_RESERVE | MEM_COMMIT,
                                    PAGE_READWRITE, nullptr, 0);
       if (memory != s.placeholder)
         return false;
       s.placeholder[0x100] = 1;
       return VirtualFree(memory, 0x20000, MEM_RELEASE | MEM_PRESERVE_PLACEHOLDER) &&
              Query(s.placeholder).State == MEM_RESERVE;
     },
     true, 0},
    {"SectionViewStartsReserved", [](MemoryScene& s) { return Query(s.view).State == MEM_RESERVE; },
     true, 0},
    {"CommitInASectionView",
     [](MemoryScene& s) {
       if (!VirtualAlloc(s.view + 0x1000, 0x1000, MEM_COMMIT, PAGE_READWRITE))
         return false;
       s.view[0x1000] = 1;
       return Query(s.view + 0x1000).State == MEM_COMMIT;
     },
     true, 0},
    {"DecommitSectionPages",
     [](MemoryScene& s) {
       // Commits first, so that the decommit meets committed pages and is refused because they
       // belong to a section.
       VirtualAlloc(s.view, 0x1000, MEM_COMMIT, PAGE_READWRITE);
       return VirtualFree(s.view, 0x1000, MEM_DECOMMIT) != FALSE;
     },
     false, ERROR_INVALID_PARAMETER},
    {"ReleaseAView", [](MemoryScene& s) { return VirtualFree(s.view, 0, MEM_RELEASE) != FALSE; },
     false, ERROR_INVALID_PARAMETER},
    {"WriteCopyPrivateMemory",
     [](MemoryScene&) {
       return VirtualAlloc(nullptr, 0x1000, MEM_RESERVE | MEM_COMMIT, PAGE_WRITECOPY) != nullptr;
     },
     false, ERROR_INVALID_PARAMETER},
    {"ExecuteWriteCopyPrivateMemory",
     [](MemoryScene& s) {
       // The same commit with PAGE_READWRITE succeeds in other rows, so the protection is what is
       // refused: private memory has no original to copy from.
       return VirtualAlloc(s.reservation, 0x1000, MEM_COMMIT, PAGE_EXECUTE_WRITECOPY) != nullptr;
     },
     false, ERROR_INVALID_PARAMETER},
    {"CommitWithoutAnAddressReservesToo",
     [](MemoryScene&) {
       auto* memory =
           static_cast<uint8_t*>(VirtualAlloc(nullptr, 0x2000, MEM_COMMIT, PAGE_READWRITE));
       if (!memory)
         return false;
       memory[0x1FFF] = 1;
       // Must be read before the release, after which the range no longer describes this
       // allocation.
       bool committed = Query(memory).State == MEM_COMMIT && Query(memory).RegionSize == 0x2000;
       return VirtualFree(memory, 0, MEM_RELEASE) && committed;
     },
     true, 0},
    {"ProtectCoversEveryPageAnUnalignedRangeTouches",
     [](MemoryScene& s) {
       if (!VirtualAlloc(s.reservation, 0x3000, MEM_COMMIT, PAGE_READWRITE))
         return false;
       DWORD old = 0;
       // Two bytes from 0xFFF are the last of page 0 and the first of page 1, so both pages turn
       // read-only while page 2 stays writable.
       return VirtualProtect(s.reservation + 0xFFF, 2, PAGE_READONLY, &old) &&
              old == PAGE_READWRITE && Query(s.reservation).Protect == PAGE_READONLY &&
              Query(s.reservation + 0x1000).Protect == PAGE_READONLY &&
              Query(s.reservation + 0x2000).Protect == PAGE_READWRITE;
     },
     true, 0},
    {"ResetCommittedPages",
     [](MemoryScene& s) {
       if (!VirtualAlloc(s.reservation, 0x2000, MEM_COMMIT, PAGE_READWRITE))
         return false;
       s.reservation[0] = 1;
       // MEM_RESET ignores the protection argument: PAGE_NOACCESS is passed, yet the pages stay
       // committed and writable. Their contents may be discarded, so the byte written above is not
       // read back.
       return VirtualAlloc(s.reservation, 0x2000, MEM_RESET, PAGE_NOACCESS) == s.reservation &&
              Query(s.reservation).State == MEM_COMMIT &&
              Query(s.reservation).Protect == PAGE_READWRITE;
     },
     true, 0},
    {"ResetReservedPages",
     [](MemoryScene& s) {
       return VirtualAlloc(s.reservation, 0x1000, MEM_RESET, PAGE_NOACCESS) != nullptr;
     },
     false, ERROR_INVALID_ADDRESS},
    {"ResetWithCommit",
     [](MemoryScene& s) {
       // MEM_RESET cannot be combined with another allocation type, even on a range where the
       // commit alone would work.
       return VirtualAlloc(s.reservation, 0x1000, MEM_RESET | MEM_COMMIT, PAGE_READWRITE) !=
              nullptr;
     },
     false, ERROR_INVALID_PARAMETER},
};

class MemoryCases : public ::testing::TestWithParam<MemoryCase> {};

TEST_P(MemoryCases, AnswerAsWindowsDoes) {
  const MemoryCase& c = GetParam();
  MemoryScene scene;
  ASSERT_NE(scene.section, nullptr);
  ASSERT_NE(scene.reservation, nullptr);
  ASSERT_NE(scene.placeholder, nullptr);
  ASSERT_NE(scene.view, nullptr);
  // Cleared after the scene is built, so an error left over from setup cannot pass for the one the
  // case should set.
  SetLastError(0);
  bool succeeded = c.call(scene);
  // Read before any check or the scene's cleanup runs, since their own calls could overwrite it.
  DWORD error = GetLastError();
  EXPECT_EQ(succeeded, c.succeeds);
  if (!c.succeeds) {
    EXPECT_EQ(error, c.last_error);
  }
}

INSTANTIATE_TEST_SUITE_P(Win32Memory, MemoryCases, ::testing::ValuesIn(kMemoryCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Win32Loader, FindsLoadedModulesAndTheirExports) {
  HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  ASSERT_NE(kernel, nullptr);
  // The looked-up address must equal that of the function linked into the test, so both routes
  // reach the same code.
  EXPECT_EQ(GetProcAddress(kernel, "VirtualQuery"), reinterpret_cast<FARPROC>(&VirtualQuery));
  EXPECT_NE(GetModuleHandleW(nullptr), nullptr);
  // The file name matches a loaded module, but the directory in front of it makes the lookup fail.
  EXPECT_EQ(GetModuleHandleW(L"../kernel32.dll"), nullptr);
  EXPECT_EQ(GetModuleHandleW(L"not_loaded_anywhere.dll"), nullptr);
  EXPECT_EQ(GetProcAddress(nullptr, "VirtualQuery"), nullptr);
}

}  // namespace
