/*
 * Checks guest memory from the host side: how a guest address becomes a host pointer, how values
 * are laid out big-endian, and how allocations, protections and windows show up as host pages.
 * Tests usually write through the guest helpers and read back over a second route, such as
 * physical memory, VirtualQuery or a view opened by name. Pages must be allocated before they are
 * touched, since untouched guest ranges are only reserved. The later tests cover the named exports
 * of the runtime, register windows answered by callbacks, and the image range.
 */
#include "guest/guest_memory.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <rex/memory.h>
#include <standin/win32_loader.h>
#include <title/fixtures.h>
#include <title/scripting.h>

#include <string>

namespace {

using title::fixtures::GuestEnv;

class GuestMemoryTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(env_.ok()); }
  // Hidden exports are kept outside the fixture, and TearDown also runs when a failed assertion
  // ends a test early.
  void TearDown() override { win32_standin::ClearHiddenExports(); }
  rex::memory::Memory& memory() { return env_.memory(); }
  uint8_t* base() { return env_.base(); }

  static MEMORY_BASIC_INFORMATION Query(const void* host) {
    MEMORY_BASIC_INFORMATION info{};
    // VirtualQuery returns the number of bytes it filled in, and 0 on failure; the structure then
    // stays zeroed.
    EXPECT_EQ(VirtualQuery(host, &info, sizeof(info)), sizeof(info));
    return info;
  }

  GuestEnv env_;
};

TEST_F(GuestMemoryTest, HighWindowAddressesLieOnePageHigherOnTheHost) {
  // The shift begins exactly at 0xE0000000. The last guest address lands at offset 0x100000FFF,
  // which no longer fits 32 bits, so the sum has to be made in 64 bits.
  EXPECT_EQ(qel::guest::HostAddress(base(), 0xDFFFFFFC), base() + 0xDFFFFFFCull);
  EXPECT_EQ(qel::guest::HostAddress(base(), 0xE0000000), base() + 0xE0001000ull);
  EXPECT_EQ(qel::guest::HostAddress(base(), 0xFFFFFFFF), base() + 0x100000FFFull);

  // The last word below the window and the window's first word, written through guest memory,
  // land on the physical bytes the GPU sees for them.
  ASSERT_TRUE(memory().AllocFixed(0xDF000000, 0x1000000, PAGE_READWRITE));
  // This heap works in 4 KB pages, while the one below the window has 16 MB pages, hence the
  // 0x1000000 bytes taken there.
  ASSERT_TRUE(memory().AllocFixed(0xE0000000, 0x1000, PAGE_READWRITE));
  qel::guest::Write32(base(), 0xDFFFFFFC, 0x11223344);
  qel::guest::Write32(base(), 0xE0000000, 0x55667788);
  // Neighbours for the guest are far apart physically: 0xDFFFFFFC is the last word of the 512 MB,
  // and 0xE0000000 is physical 0x1000, not 0.
  EXPECT_EQ(rex::memory::LoadBE<uint32_t>(memory().HostAddressOfPhysical(0x1FFFFFFC)), 0x11223344u);
  EXPECT_EQ(rex::memory::LoadBE<uint32_t>(memory().HostAddressOfPhysical(0x1000)), 0x55667788u);
  // Looks at the raw host byte one page higher; big-endian order puts the top byte 0x55 first.
  EXPECT_EQ(base()[0xE0001000ull], 0x55);
}

TEST_F(GuestMemoryTest, HeapsTellTheirHostOffset) {
  // The addresses include first and last bytes of heaps, because a lookup must work for any
  // address inside a heap and not just its start.
  struct Case {
    uint32_t address;
    uint32_t page_size;
    uint32_t host_offset;
  } cases[] = {{0x00010000u, 0x1000, 0},      {0x40000000u, 0x10000, 0},
               {0x82000000u, 0x10000, 0},     {0x9FFFFFFFu, 0x1000, 0},
               {0xA0000000u, 0x10000, 0},     {0xDFFFFFFFu, 0x1000000, 0},
               {0xE0000000u, 0x1000, 0x1000}, {0xFFFFFFFFu, 0x1000, 0x1000}};
  for (const auto& c : cases) {
    const auto* heap = memory().LookupHeap(c.address);
    ASSERT_NE(heap, nullptr) << std::hex << c.address;
    EXPECT_EQ(heap->page_size, c.page_size) << std::hex << c.address;
    // The offset recorded in the heap and the rule built into HostAddress must agree, or the two
    // ways of finding a byte would part in the top window.
    EXPECT_EQ(base() + c.address + heap->host_address_offset,
              qel::guest::HostAddress(base(), c.address));
  }
  // Device registers belong to no heap.
  EXPECT_EQ(memory().LookupHeap(0x7FC80000u), nullptr);
}

TEST_F(GuestMemoryTest, BigEndianHelpersSwapEveryWidth) {
  uint32_t a = env_.Alloc(64);
  qel::guest::Write16(base(), a, 0x1234);
  qel::guest::Write32(base(), a + 4, 0x89ABCDEF);
  qel::guest::Write64(base(), a + 8, 0x0102030405060708ull);
  qel::guest::WriteFloat(base(), a + 16, 1.0f);
  qel::guest::WriteDouble(base(), a + 24, -2.0);
  qel::guest::Write8(base(), a + 33, 0x7F);  // unaligned neighbours stay intact
  // Offset 34 is not a multiple of 4. The word fills bytes 34 to 37 and must leave the 0x7F at 33
  // alone.
  qel::guest::Write32(base(), a + 34, 0xA1B2C3D4);
  const uint8_t* p = qel::guest::HostAddress(base(), a);
  // The float 1.0 is 0x3F800000, so 3F 80 stands at offset 16; the double -2.0 has only its top
  // byte set, C0 at offset 24. The zeros between the values rely on fresh memory being zeroed.
  const uint8_t expect[] = {0x12, 0x34, 0, 0,    0x89, 0xAB, 0xCD, 0xEF, 1,    2,    3,    4,    5,
                            6,    7,    8, 0x3F, 0x80, 0,    0,    0,    0,    0,    0,    0xC0, 0,
                            0,    0,    0, 0,    0,    0,    0,    0x7F, 0xA1, 0xB2, 0xC3, 0xD4};
  for (size_t i = 0; i < sizeof(expect); ++i)
    EXPECT_EQ(p[i], expect[i]) << "byte " << i;
  EXPECT_EQ(qel::guest::Read16(base(), a), 0x1234u);
  EXPECT_EQ(qel::guest::Read32(base(), a + 4), 0x89ABCDEFu);
  EXPECT_EQ(qel::guest::Read64(base(), a + 8), 0x0102030405060708ull);
  EXPECT_EQ(qel::guest::ReadFloat(base(), a + 16), 1.0f);
  EXPECT_EQ(qel::guest::ReadDouble(base(), a + 24), -2.0);
  EXPECT_EQ(qel::guest::Read32(base(), a + 34), 0xA1B2C3D4u);
}

TEST_F(GuestMemoryTest, PhysicalPagesAppearInEveryWindowAndInPhysicalMemory) {
  uint32_t guest = env_.AllocPhysical(0x20000);
  ASSERT_GE(guest, 0xA0000000u);
  // The physical address of a word inside the block; this takes the block to lie in the window at
  // 0xA0000000, whose start is physical 0.
  uint32_t x = guest - 0xA0000000u + 0x1230;
  qel::guest::Write32(base(), 0xA0000000u + x, 0xCAFEF00D);
  EXPECT_EQ(rex::memory::LoadBE<uint32_t>(memory().HostAddressOfPhysical(x)), 0xCAFEF00Du);
  EXPECT_EQ(qel::guest::Read32(base(), 0xC0000000u + x), 0xCAFEF00Du);
  // The top window starts at physical 0x1000, so a page is subtracted to reach the same byte:
  // physical 0x1230 is guest 0xE0000230.
  EXPECT_EQ(qel::guest::Read32(base(), 0xE0000000u + x - 0x1000), 0xCAFEF00Du);
  // Adding x to the host base without that correction finds the word too. The shift lies in the
  // translation of guest addresses, not in the host mapping.
  EXPECT_EQ(rex::memory::LoadBE<uint32_t>(base() + 0xE0000000ull + x), 0xCAFEF00Du);
  // Physical addresses wrap at 512 MB.
  EXPECT_EQ(memory().HostAddressOfPhysical(0x20000000u + x), memory().HostAddressOfPhysical(x));
  EXPECT_EQ(rex::memory::GuestToPhysical(0xE0000000u + x - 0x1000), x);

  // A second physical allocation from another window does not reuse those pages.
  uint32_t other = memory().Alloc(0xE0000000u, 0x1000, 0x1000, PAGE_READWRITE);
  ASSERT_NE(other, 0u);
  uint32_t p = rex::memory::GuestToPhysical(other);
  // Two ranges are apart when one ends at or before the start of the other; x - 0x1230 is the
  // physical start of the first block.
  EXPECT_TRUE(p + 0x1000 <= x - 0x1230 || p >= x - 0x1230 + 0x20000) << std::hex << p;
}

TEST_F(GuestMemoryTest, TopOfTheAddressSpaceWrapsToPhysicalPageZeroAndPhysicalHasAGuard) {
  ASSERT_TRUE(memory().AllocFixed(0xA0000000u, 0x10000, PAGE_READWRITE));
  qel::guest::Write32(base(), 0xA0000010u, 0x0BADCAFE);
  // Guest 0xFFFFF010 is physical 0x20000010, that is 0x10 again.
  EXPECT_EQ(qel::guest::Read32(base(), 0xFFFFF010u), 0x0BADCAFEu);
  // The last guest page can be read through, as shown above, but not allocated under its own
  // address.
  EXPECT_FALSE(memory().AllocFixed(0xFFFFF000u, 0x1000, PAGE_READWRITE));

  // The pages after physical memory are reserved and not committed, so an access running over the
  // end faults instead of reaching other data.
  auto guard = Query(memory().physical_membase() + rex::memory::kPhysicalSize);
  EXPECT_EQ(guard.State, MEM_RESERVE);
  EXPECT_GE(guard.RegionSize, rex::memory::kPhysicalGuardSize);
  EXPECT_EQ(Query(memory().physical_membase() + 0x10).State, MEM_COMMIT);
}

TEST_F(GuestMemoryTest, VirtualQueryTellsCommittedReservedAndFreeRanges) {
  uint32_t a = env_.Alloc(0x20000);
  // Asked about a byte within the page, VirtualQuery reports the page's start. The size is only a
  // lower bound, since neighbouring pages with the same attributes are reported as one region.
  auto committed = Query(qel::guest::HostAddress(base(), a + 0x100));
  EXPECT_EQ(committed.State, MEM_COMMIT);
  EXPECT_EQ(committed.Protect, PAGE_READWRITE);
  EXPECT_EQ(committed.Type, MEM_MAPPED);
  EXPECT_EQ(committed.BaseAddress, qel::guest::HostAddress(base(), a));
  EXPECT_GE(committed.RegionSize, 0x20000u);

  ASSERT_TRUE(memory().Protect(a + 0x10000, 0x10000, PAGE_READONLY));
  // A different protection on the second half splits the region, so the first half now ends after
  // exactly 0x10000 bytes.
  EXPECT_EQ(Query(qel::guest::HostAddress(base(), a)).RegionSize, 0x10000u);
  EXPECT_EQ(Query(qel::guest::HostAddress(base(), a + 0x10000)).Protect, PAGE_READONLY);

  // Never-allocated guest pages, device registers and released allocations are reserved.
  for (uint32_t reserved : {0x00000000u, 0x3F000000u, 0x7FC80000u, 0x9F000000u}) {
    auto info = Query(qel::guest::HostAddress(base(), reserved));
    EXPECT_EQ(info.State, MEM_RESERVE) << std::hex << reserved;
    EXPECT_EQ(info.Protect, 0u);
  }
  // Section pages stay committed once committed: a released allocation is inaccessible.
  ASSERT_TRUE(memory().Release(a));
  auto released = Query(qel::guest::HostAddress(base(), a));
  EXPECT_EQ(released.State, MEM_COMMIT);
  EXPECT_EQ(released.Protect, PAGE_NOACCESS);
  EXPECT_FALSE(memory().Release(a));

  // A separate host allocation is used to show the free state, as the guest ranges above stay
  // reserved or committed.
  void* scratch = VirtualAlloc(nullptr, 0x10000, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
  ASSERT_NE(scratch, nullptr);
  ASSERT_TRUE(VirtualFree(scratch, 0, MEM_RELEASE));
  EXPECT_EQ(Query(scratch).State, MEM_FREE);
}

TEST_F(GuestMemoryTest, ReleasedMemoryComesBackZeroed) {
  uint32_t a = env_.Alloc(0x10000);
  qel::guest::Write32(base(), a, 0xFFFFFFFF);
  ASSERT_TRUE(memory().Release(a));
  uint32_t again = env_.Alloc(0x10000);
  // Getting the same address again is a condition of the test: zeros in other pages would say
  // nothing about the released ones.
  ASSERT_EQ(again, a);
  EXPECT_EQ(qel::guest::Read32(base(), again), 0u);
}

TEST_F(GuestMemoryTest, AllocationsStayInsideTheirHeapAndApart) {
  uint32_t a = env_.Alloc(100);
  uint32_t b = env_.Alloc(100);
  EXPECT_GE(a, 0x40000000u);
  EXPECT_NE(a, b);
  EXPECT_EQ(a % 0x10000, 0u) << "64 KB pages in this heap";
  EXPECT_FALSE(memory().AllocFixed(a, 0x1000, PAGE_READWRITE)) << "overlaps";
  // The range would end at 0x40001000, past the heap boundary at 0x40000000.
  EXPECT_FALSE(memory().AllocFixed(0x3FFFF000u, 0x2000, PAGE_READWRITE)) << "crosses a heap end";
  EXPECT_FALSE(memory().AllocFixed(0x7FC80000u, 0x1000, PAGE_READWRITE)) << "not a heap";
  // A size of 0 yields no allocation, and 0 is the failure value.
  EXPECT_EQ(memory().Alloc(0x40000000u, 0, 16, PAGE_READWRITE), 0u);
}

TEST_F(GuestMemoryTest, EpochChangesWithMappingsAndIsExportedByName) {
  HMODULE runtime = GetModuleHandleW(L"rexruntime.dll");
  ASSERT_NE(runtime, nullptr);
  // Looked up by name as a client without a link dependency would do it, then compared with the
  // direct call.
  auto epoch = reinterpret_cast<uint32_t (*)()>(GetProcAddress(runtime, "rex_memory_access_epoch"));
  ASSERT_NE(epoch, nullptr);
  uint32_t before = epoch();
  EXPECT_EQ(before, rex::memory::MemoryAccessEpoch());
  uint32_t a = env_.Alloc(0x1000);
  uint32_t after_alloc = epoch();
  // Only a difference is checked, not by how much or in which direction the epoch moves.
  EXPECT_NE(after_alloc, before);
  memory().Release(a);
  EXPECT_NE(epoch(), after_alloc);
  uint32_t steady = epoch();
  qel::guest::Write32(base(), env_.stack_base(), 1);  // plain accesses change nothing
  EXPECT_EQ(epoch(), steady);
}

TEST_F(GuestMemoryTest, HiddenExportIsNotFoundAndOthersStillAre) {
  // Module names are compared without regard to case, but as whole names: the longer name further
  // down is not found.
  HMODULE runtime = GetModuleHandleW(L"RexRuntime.DLL");
  ASSERT_NE(runtime, nullptr);
  win32_standin::HideExport("rex_memory_access_epoch");
  // Clearing the error first makes sure that the code read below comes from this lookup.
  SetLastError(0);
  EXPECT_EQ(GetProcAddress(runtime, "rex_memory_access_epoch"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);
  EXPECT_NE(GetProcAddress(runtime, "rex_input_gamepads"), nullptr);
  EXPECT_EQ(GetProcAddress(runtime, "rex_no_such_export"), nullptr);
  EXPECT_EQ(GetModuleHandleW(L"norexruntime.dll"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
  win32_standin::ClearHiddenExports();
  EXPECT_NE(GetProcAddress(runtime, "rex_memory_access_epoch"), nullptr);
}

TEST_F(GuestMemoryTest, PhysicalMemoryCanBeOpenedByNameAtFourGigabytes) {
  // The name given out by the memory object lacks the session prefix, which has to be added before
  // opening.
  std::wstring name = L"Local\\" + memory().file_name();
  HANDLE mapping = OpenFileMappingW(FILE_MAP_ALL_ACCESS, FALSE, name.c_str());
  ASSERT_NE(mapping, nullptr);
  // 4 GB of address space plus 512 MB of physical memory.
  EXPECT_EQ(memory().mapping_size(), 0x120000000ull);
  uint32_t guest = env_.AllocPhysical(0x10000);
  uint32_t p = rex::memory::GuestToPhysical(guest);
  // The 1 is the high half of the offset, so the view starts at 4 GB + p. MapViewOfFile demands an
  // offset on a 64 KB boundary, so p must be a multiple of 0x10000.
  auto* view = static_cast<uint8_t*>(MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 1, p, 0x10000));
  ASSERT_NE(view, nullptr);
  qel::guest::Write32(base(), guest + 8, 0x01020304);
  EXPECT_EQ(rex::memory::LoadBE<uint32_t>(view + 8), 0x01020304u);
  EXPECT_TRUE(UnmapViewOfFile(view));
  EXPECT_TRUE(CloseHandle(mapping));
  // The handle is gone after the first close, so a second one reports failure.
  EXPECT_FALSE(CloseHandle(mapping));
  EXPECT_EQ(OpenFileMappingW(FILE_MAP_ALL_ACCESS, FALSE, L"Local\\no_such_mapping"), nullptr);
}

uint32_t ReadRegister(void*, void* context, uint32_t address) {
  // Adding the low 16 address bits to the state lets one result show that both the context and the
  // address arrived: 0x200 read at offset 4 gives 0x204.
  return *static_cast<uint32_t*>(context) + (address & 0xFFFF);
}
void WriteRegister(void*, void* context, uint32_t, uint32_t value) {
  *static_cast<uint32_t*>(context) = value;
}

TEST_F(GuestMemoryTest, MappedRangeAnswersItsWindowOnly) {
  uint32_t state = 0x100;
  // An address belongs to the range when its bits under the mask equal the base: 0x7FC80714 masked
  // with 0xFFFF0000 is 0x7FC80000.
  ASSERT_TRUE(memory().AddVirtualMappedRange(0x7FC80000u, 0xFFFF0000u, 0xFFFF, &state, ReadRegister,
                                             WriteRegister));
  const auto* range = memory().FindMappedRange(0x7FC80714u);
  ASSERT_NE(range, nullptr);
  range->write(nullptr, range->callback_context, 0x7FC80714u, 0x200);
  EXPECT_EQ(range->read(nullptr, range->callback_context, 0x7FC80004u), 0x204u);
  // The first address after the window and the last word before it have no handler.
  EXPECT_EQ(memory().FindMappedRange(0x7FC90000u), nullptr);
  EXPECT_EQ(memory().FindMappedRange(0x7FC7FFFCu), nullptr);

  // Translated code's loads and stores reach the callbacks inside the window only.
  title::GuestStore32(env_.context(), base(), 0x7FC80100u, 0x300);
  EXPECT_EQ(state, 0x300u);
  EXPECT_EQ(title::GuestLoad32(env_.context(), base(), 0x7FC80008u), 0x308u);
  uint32_t plain = env_.Alloc(4);
  title::GuestStore32(env_.context(), base(), plain, 0x01020304);
  EXPECT_EQ(qel::guest::Read32(base(), plain), 0x01020304u);
  EXPECT_EQ(title::GuestLoad32(env_.context(), base(), plain), 0x01020304u);
  // The store to ordinary memory did not go to the callback.
  EXPECT_EQ(state, 0x300u);
}

TEST_F(GuestMemoryTest, ImageRangeCanBeMappedOnce) {
  ASSERT_TRUE(env_.MapImage());
  // The last word of the image: 0x82000000 + 0x018C0000 - 4. It checks that the mapping reaches
  // the image's end.
  qel::guest::Write32(base(), 0x838BFFFCu, 0xDEADBEEF);
  EXPECT_EQ(qel::guest::Read32(base(), 0x838BFFFCu), 0xDEADBEEFu);
  EXPECT_FALSE(env_.MapImage());
}

}  // namespace
