/*
 * Asks whether guest memory can be read or written before it is touched, so that a bad address
 * gives a refusal instead of a fault. The answers come from the host's page regions. Within a
 * GuestProbeScope known regions are kept and reused, and the memory epoch tells when they are out
 * of date; outside a scope they are looked up anew. Tests change protections on a two-part block
 * and compare the answers before and after.
 */
#include "guest/guest_probe.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <standin/win32_loader.h>
#include <title/fixtures.h>

#include "guest/guest_memory.h"

namespace {

using title::fixtures::GuestEnv;

// Two neighbouring regions: read-write and read-only pages of one allocation.
class GuestProbeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(env_.ok());
    // Each half is one 64 KB heap page, so the protection of one half can change without touching
    // the other.
    block_ = env_.Alloc(0x20000, 0x10000);
    ASSERT_NE(block_, 0u);
    ASSERT_TRUE(env_.memory().Protect(block_ + 0x10000, 0x10000, PAGE_READONLY));
  }
  const uint8_t* base() const { return env_.base(); }
  GuestEnv env_;
  uint32_t block_ = 0;
};

TEST_F(GuestProbeTest, ARangeRunningIntoTheNextRegionIsNotReadable) {
  // A range that fills its region to the last byte is accepted.
  EXPECT_TRUE(qel::probe::IsGuestRangeReadable(base(), block_, 0x10000));
  EXPECT_TRUE(qel::probe::IsGuestRangeReadable(base(), block_ + 0x10000, 0x10000));
  // The 32 bytes cover the last 16 of one half and the first 16 of the other. Both halves are
  // readable, yet the range is refused, because it must fit in a single region. A scope does not
  // change that.
  EXPECT_FALSE(qel::probe::IsGuestRangeReadable(base(), block_ + 0xFFF0, 0x20));
  qel::probe::GuestProbeScope scope;
  EXPECT_FALSE(qel::probe::IsGuestRangeReadable(base(), block_ + 0xFFF0, 0x20));
  EXPECT_FALSE(qel::probe::IsGuestRangeReadable(base(), block_ + 0x20000, 4));
}

// A word is read only when all 4 of its bytes are readable; address 0 is never read.
TEST_F(GuestProbeTest, WordsAreReadOnlyWhenAllTheirBytesAreReadable) {
  // Now the second half really cannot be read, so a word crossing the border must be refused for
  // its last two bytes.
  ASSERT_TRUE(env_.memory().Protect(block_ + 0x10000, 0x10000, PAGE_NOACCESS));
  qel::guest::Write32(env_.base(), block_ + 0xFFFC, 0x11223344u);
  // Page 0 is made readable so that the refusal of address 0 comes from the address itself;
  // address 4 on the same page is read.
  ASSERT_TRUE(env_.memory().AllocFixed(0, 0x10000, PAGE_READWRITE));
  qel::guest::Write32(env_.base(), 0, 0x55667788u);
  const struct {
    uint32_t address;
    bool read;
    uint32_t word;
  } cases[] = {{block_ + 0xFFFC, true, 0x11223344u},
               {block_ + 0xFFFE, false, 0},  // runs into the no-access pages
               {block_ + 0x10000, false, 0},
               {0, false, 0},
               {4, true, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    uint32_t word = 0xDEADBEEFu;
    EXPECT_EQ(qel::probe::TryReadWord(base(), c.address, word), c.read);
    // A refused read leaves the output variable as it was.
    EXPECT_EQ(word, c.read ? c.word : 0xDEADBEEFu);
    // This variant returns 0 on refusal, so its caller cannot tell a refused word from a stored 0,
    // as the cases for addresses 0 and 4 show. TryReadWord keeps them apart.
    EXPECT_EQ(qel::probe::ReadWordIfReadable(base(), c.address), c.word);
  }
  uint32_t word = 1;
  EXPECT_FALSE(qel::probe::TryReadWord(nullptr, block_, word));
}

TEST_F(GuestProbeTest, WithTheEpochAChangedMappingIsSeenInsideAScope) {
  qel::probe::GuestProbeScope scope;
  // The first question makes the scope remember the region; the second must not be answered from
  // that memory after the protection has changed.
  EXPECT_TRUE(qel::probe::IsGuestRangeReadable(base(), block_, 16));
  ASSERT_TRUE(env_.memory().Protect(block_, 0x10000, PAGE_NOACCESS));
  EXPECT_FALSE(qel::probe::IsGuestRangeReadable(base(), block_, 16));
}

TEST_F(GuestProbeTest, WithoutTheEpochAScopeKeepsItsRegionsAndOutsideNothingIsKept) {
  // With the export hidden, nothing tells the probe that a mapping has changed.
  win32_standin::HideExport("rex_memory_access_epoch");
  EXPECT_TRUE(qel::probe::IsGuestRangeReadable(base(), block_, 16));
  ASSERT_TRUE(env_.memory().Protect(block_, 0x10000, PAGE_NOACCESS));
  EXPECT_FALSE(qel::probe::IsGuestRangeReadable(base(), block_, 16)) << "outside a scope: asked";
  ASSERT_TRUE(env_.memory().Protect(block_, 0x10000, PAGE_READWRITE));
  {
    qel::probe::GuestProbeScope scope;
    EXPECT_TRUE(qel::probe::IsGuestRangeReadable(base(), block_, 16));
    ASSERT_TRUE(env_.memory().Protect(block_, 0x10000, PAGE_NOACCESS));
    // The scope's list still holds the region: scopes are for short runs of reads.
    EXPECT_TRUE(qel::probe::IsGuestRangeReadable(base(), block_, 16));
  }
  // The kept regions end with the scope, so the current protection counts again.
  EXPECT_FALSE(qel::probe::IsGuestRangeReadable(base(), block_, 16));
}

// Only protections that allow reads count: an execute-only page faults on a read. Writes (the
// GPU's stores into guest memory) ask for a protection that allows them, on the same terms.
TEST_F(GuestProbeTest, OnlyProtectionsThatAllowTheAccessCount) {
  struct Case {
    DWORD protect;
    bool readable;
    bool writable;
  } cases[] = {{PAGE_READONLY, true, false},
               {PAGE_EXECUTE_READ, true, false},
               {PAGE_READWRITE, true, true},
               {PAGE_EXECUTE_READWRITE, true, true},
               {PAGE_EXECUTE, false, false},
               {PAGE_NOACCESS, false, false},
               {PAGE_READWRITE | PAGE_GUARD, false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.protect);
    // PAGE_GUARD is a flag added to a normal protection. A page that looks read-write must still
    // be refused while it is set, since the first access raises an exception.
    ASSERT_TRUE(env_.memory().Protect(block_, 0x10000, c.protect));
    EXPECT_EQ(qel::probe::IsGuestRangeReadable(base(), block_, 16), c.readable);
    EXPECT_EQ(qel::probe::ReadableBytes(base() + block_) != 0, c.readable);
    EXPECT_EQ(qel::probe::WritableBytes(base() + block_) != 0, c.writable);
  }
  ASSERT_TRUE(env_.memory().Protect(block_, 0x10000, PAGE_READWRITE));
  // The count runs from the given address to the end of its region, here 0xFFF0 bytes. It stops at
  // the border although the read-only half could be read as well.
  EXPECT_EQ(qel::probe::ReadableBytes(base() + block_ + 0x10), 0x10000u - 0x10);
  EXPECT_EQ(qel::probe::WritableBytes(base() + block_ + 0x10), 0x10000u - 0x10);
  EXPECT_EQ(qel::probe::WritableBytes(base() + block_ + 0x10000), 0u) << "the read-only neighbour";

  EXPECT_FALSE(qel::probe::IsGuestRangeReadable(nullptr, block_, 4));
}

}  // namespace
