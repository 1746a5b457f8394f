#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>

namespace {

MEMORY_BASIC_INFORMATION Query(const void* p) {
  MEMORY_BASIC_INFORMATION info{};
  EXPECT_EQ(VirtualQuery(p, &info, sizeof(info)), sizeof(info));
  return info;
}

TEST(Win32VirtualMemory, ReserveCommitProtectDecommitRelease) {
  auto* region = static_cast<uint8_t*>(VirtualAlloc(nullptr, 0x40000, MEM_RESERVE, PAGE_READWRITE));
  ASSERT_NE(region, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(region) % 0x10000, 0u);
  auto reserved = Query(region);
  EXPECT_EQ(reserved.State, MEM_RESERVE);
  EXPECT_EQ(reserved.AllocationBase, region);
  EXPECT_EQ(reserved.AllocationProtect, PAGE_READWRITE);
  EXPECT_EQ(reserved.RegionSize, 0x40000u);
  EXPECT_EQ(reserved.Type, MEM_PRIVATE);

  ASSERT_EQ(VirtualAlloc(region + 0x1800, 0x1000, MEM_COMMIT, PAGE_READWRITE), region + 0x1000);
  region[0x1000] = 1;
  region[0x2FFF] = 2;  // the commit covers every page the range touches
  auto committed = Query(region + 0x2000);
  EXPECT_EQ(committed.State, MEM_COMMIT);
  EXPECT_EQ(committed.BaseAddress, region + 0x2000);
  EXPECT_EQ(committed.RegionSize, 0x1000u);
  EXPECT_EQ(Query(region).RegionSize, 0x1000u) << "the reserved run before it";
  EXPECT_EQ(Query(region + 0x3000).RegionSize, 0x3D000u);

  DWORD old = 0;
  ASSERT_TRUE(VirtualProtect(region + 0x1000, 0x1000, PAGE_READONLY, &old));
  EXPECT_EQ(old, PAGE_READWRITE);
  EXPECT_EQ(Query(region + 0x1000).Protect, PAGE_READONLY);
  EXPECT_EQ(Query(region + 0x2000).Protect, PAGE_READWRITE);
  EXPECT_FALSE(VirtualProtect(region + 0x8000, 0x1000, PAGE_READONLY, &old)) << "not committed";

  ASSERT_TRUE(VirtualFree(region + 0x1000, 0x2000, MEM_DECOMMIT));
  EXPECT_EQ(Query(region + 0x1000).State, MEM_RESERVE);
  EXPECT_EQ(Query(region).RegionSize, 0x40000u) << "runs merge again";
  ASSERT_NE(VirtualAlloc(region + 0x1000, 0x1000, MEM_COMMIT, PAGE_READWRITE), nullptr);
  EXPECT_EQ(region[0x1000], 0) << "recommitted pages are zero";

  EXPECT_FALSE(VirtualFree(region + 0x1000, 0, MEM_RELEASE)) << "not the allocation base";
  ASSERT_TRUE(VirtualFree(region, 0, MEM_RELEASE));
  EXPECT_EQ(Query(region).State, MEM_FREE);
}

TEST(Win32VirtualMemory, RefusesBadRequests) {
  EXPECT_EQ(VirtualAlloc(nullptr, 0, MEM_RESERVE, PAGE_READWRITE), nullptr);
  EXPECT_EQ(VirtualAlloc(nullptr, 0x1000, MEM_RESERVE, 0x12345), nullptr);
  int local = 0;
  EXPECT_EQ(VirtualAlloc(&local, 0x1000, MEM_COMMIT, PAGE_READWRITE), nullptr);
  EXPECT_EQ(Query(&local).State, MEM_FREE) << "host memory this layer did not make";
  MEMORY_BASIC_INFORMATION info;
  EXPECT_EQ(VirtualQuery(reinterpret_cast<void*>(uintptr_t{1} << 50), &info, sizeof(info)), 0u);
}

TEST(Win32FileMapping, ViewsOfOneSectionShareTheirPages) {
  HANDLE section = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 0x20000,
                                      L"Local\\qel_test_section");
  ASSERT_NE(section, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  HANDLE again = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 0x20000,
                                    L"Local\\qel_test_section");
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  auto* a = static_cast<uint8_t*>(MapViewOfFile(section, FILE_MAP_ALL_ACCESS, 0, 0, 0));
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

TEST(Win32FileMapping, ViewPlacedInAReservationGivesItsPagesBackWhenUnmapped) {
  HANDLE section = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE | SEC_RESERVE,
                                      0, 0x20000, nullptr);
  ASSERT_NE(section, nullptr);
  auto* region = static_cast<uint8_t*>(VirtualAlloc(nullptr, 0x40000, MEM_RESERVE, PAGE_NOACCESS));
  ASSERT_NE(region, nullptr);
  void* view = MapViewOfFileEx(section, FILE_MAP_ALL_ACCESS, 0, 0, 0x20000, region + 0x10000);
  ASSERT_EQ(view, region + 0x10000);
  auto info = Query(view);
  EXPECT_EQ(info.State, MEM_RESERVE) << "SEC_RESERVE views start reserved";
  EXPECT_EQ(info.AllocationBase, view);
  EXPECT_EQ(info.Type, MEM_MAPPED);
  ASSERT_NE(VirtualAlloc(region + 0x11000, 0x1000, MEM_COMMIT, PAGE_READWRITE), nullptr);
  region[0x11000] = 9;
  auto* whole = static_cast<uint8_t*>(MapViewOfFile(section, FILE_MAP_READ, 0, 0, 0));
  ASSERT_NE(whole, nullptr);
  EXPECT_EQ(whole[0x1000], 9);
  EXPECT_FALSE(VirtualFree(region, 0, MEM_RELEASE)) << "a view is still placed in it";
  ASSERT_TRUE(UnmapViewOfFile(view));
  info = Query(region + 0x10000);
  EXPECT_EQ(info.State, MEM_RESERVE);
  EXPECT_EQ(info.AllocationBase, region);
  EXPECT_EQ(info.RegionSize, 0x40000u - 0x10000u);
  EXPECT_TRUE(VirtualFree(region, 0, MEM_RELEASE));
  EXPECT_TRUE(UnmapViewOfFile(whole));
  EXPECT_TRUE(CloseHandle(section));
}

TEST(Win32Loader, FindsLoadedModulesAndTheirExports) {
  HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  ASSERT_NE(kernel, nullptr);
  EXPECT_EQ(GetProcAddress(kernel, "VirtualQuery"), reinterpret_cast<FARPROC>(&VirtualQuery));
  EXPECT_NE(GetModuleHandleW(nullptr), nullptr);
  EXPECT_EQ(GetModuleHandleW(L"../kernel32.dll"), nullptr);
  EXPECT_EQ(GetModuleHandleW(L"not_loaded_anywhere.dll"), nullptr);
  EXPECT_EQ(GetProcAddress(nullptr, "VirtualQuery"), nullptr);
}

}  // namespace
