/*
 * Checks the native copy and fill that take over the guest's memcpy and memset. The tests load the
 * guest registers, run a hook, then look at guest memory and at the count of calls to the
 * translated body, which shows the path taken: ranges that are one piece in host memory are
 * handled natively, the rest are handed over. The translated bodies only count here and write
 * nothing. The context is kept between calls, so the stack pointer, below which the copy saves its
 * destination, stays the same within a test.
 */
#include "guest/native_crt.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <title/fixtures.h>
#include <title/scripting.h>

#include <cstring>
#include <vector>

#include "guest/guest_memory.h"

namespace {

using qel::native::kGuestMemcpy;
using qel::native::kGuestMemset;
using title::fixtures::GuestEnv;

class NativeCrtTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(env_.ok());
    low_ = env_.Alloc(0x10000, 0x10000);
    // Physical page 0 (shown again at guest 0xFFFFF000) and the 4 KB-page window above it.
    ASSERT_TRUE(env_.memory().AllocFixed(0xA0000000u, 0x10000, PAGE_READWRITE));
    high_ = env_.memory().Alloc(0xE0000000u, 0x10000, 0x1000, PAGE_READWRITE);
    ASSERT_NE(low_, 0u);
    ASSERT_NE(high_, 0u);
  }
  void TearDown() override { title::ClearScripts(); }

  // Guest addresses from 0xE0000000 up lie 0x1000 further on in host memory, so plain base plus
  // address would be wrong for high_.
  uint8_t* Host(uint32_t address) { return env_.base() + rex::memory::GuestHostOffset(address); }

  void Call(void (*hook)(PPCContext&, uint8_t*), uint32_t r3, uint64_t r4, uint32_t r5) {
    PPCContext& ctx = env_.context();
    ctx.r3.u64 = r3;
    ctx.r4.u64 = r4;
    ctx.r5.u64 = r5;
    hook(ctx, env_.base());
  }

  GuestEnv env_;
  uint32_t low_ = 0;
  uint32_t high_ = 0;
};

TEST_F(NativeCrtTest, RangeTable) {
  // A range is simple when it stays on one side of 0xE0000000 and does not pass 4 GiB; an end that
  // touches either limit still counts. 0xE0000000 + 0x20000000 is exactly 0x100000000, a sum that
  // no longer fits 32 bits.
  struct Case {
    uint32_t address;
    uint32_t length;
    bool simple;
  } cases[] = {
      {0x40000000u, 0x100, true},
      {0xDFFFFFF0u, 0x10, true},
      {0xDFFFFFF0u, 0x11, false},  // across 0xE0000000
      {0xE0000000u, 0x100, true},
      {0xFFFFFFF0u, 0x10, true},   // ends at 0x100000000
      {0xFFFFFFF0u, 0x11, false},  // beyond it
      {0x00000000u, 0xFFFFFFFFu, false},
      {0xE0000000u, 0x20000000u, true},
      {0x12345678u, 0, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(qel::native::IsSimpleGuestRange(c.address, c.length), c.simple)
        << std::hex << c.address << " + " << c.length;
  }
}

TEST_F(NativeCrtTest, CopiesNativelyOrHandsTheCallToTheTranslatedRoutine) {
  struct Case {
    const char* what;
    uint32_t destination;
    uint32_t source;
    uint32_t length;
    bool native;
  };
  std::vector<Case> cases = {
      {"below the boundary", low_ + 0x100, low_, 0x40, true},
      {"in the high window", high_ + 0x100, high_, 0x40, true},
      {"from low to high", high_ + 0x200, low_, 0x40, true},
      {"ending at 4 GiB", 0xFFFFFFC0u, low_, 0x40, true},
      {"destination across 0xE0000000", 0xDFFFFFF0u, low_, 0x20, false},
      {"source across 0xE0000000", low_, 0xDFFFFFF0u, 0x20, false},
      {"beyond 4 GiB", 0xFFFFFFC8u, low_, 0x40, false},
  };
  // Running total of hand-overs: a native row must leave it as it is, the others raise it by one.
  uint32_t translated = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Only native rows get a pattern; a row that is handed over may name a range the fixture did
    // not allocate, such as 0xDFFFFFF0.
    for (uint32_t i = 0; i < 0x40; ++i) {
      if (c.native)
        Host(c.source)[i] = static_cast<uint8_t>(i * 3 + 1);
    }
    if (c.native)
      std::memset(Host(c.destination), 0, c.length);
    Call(qel::native::HookMemcpy, c.destination, c.source, c.length);
    if (!c.native) {
      EXPECT_EQ(title::BodyCalls(kGuestMemcpy), ++translated);
      continue;
    }
    EXPECT_EQ(title::BodyCalls(kGuestMemcpy), translated);
    EXPECT_EQ(std::memcmp(Host(c.destination), Host(c.source), c.length), 0);
  }
}

TEST_F(NativeCrtTest, HighWindowAddressesAreOnePageFurtherOnTheHost) {
  uint8_t* plain = env_.base() + high_ + 0x1000;
  std::memset(plain, 0x5A, 0x10);  // where the +0x1000 rule puts guest high_
  Call(qel::native::HookMemcpy, low_, high_, 0x10);
  for (int i = 0; i < 0x10; ++i)
    ASSERT_EQ(env_.base()[low_ + i], 0x5A);
  Call(qel::native::HookMemset, high_ + 0x20, 0x77, 4);
  EXPECT_EQ(plain[0x20], 0x77);
}

TEST_F(NativeCrtTest, OverlappingCopiesGiveTheMemmoveResultBothWays) {
  uint8_t* p = Host(low_);
  for (int i = 0; i < 16; ++i)
    p[i] = static_cast<uint8_t>(i);
  // Bytes 0 to 7 go to 4 to 11. A plain ascending byte copy would read its own output and put 0,
  // 1, 2, 3 at index 8 instead of 4, 5, 6, 7.
  Call(qel::native::HookMemcpy, low_ + 4, low_, 8);  // forward overlap
  const uint8_t forward[] = {0, 1, 2, 3, 0, 1, 2, 3, 4, 5, 6, 7, 12, 13, 14, 15};
  EXPECT_EQ(std::memcmp(p, forward, 16), 0);
  for (int i = 0; i < 16; ++i)
    p[i] = static_cast<uint8_t>(i);
  // Here a descending copy would fail: index 7 gets 11 first, and index 3 would then read that 11
  // instead of 7.
  Call(qel::native::HookMemcpy, low_, low_ + 4, 8);  // backward overlap
  const uint8_t backward[] = {4, 5, 6, 7, 8, 9, 10, 11, 8, 9, 10, 11, 12, 13, 14, 15};
  EXPECT_EQ(std::memcmp(p, backward, 16), 0);
}

// Short copies take an inline path of their own for each size class: every length up to past
// the inline limit, overlapping either way by a few bytes or not at all, against memmove.
TEST_F(NativeCrtTest, CopiesOfEveryShortLengthGiveTheMemmoveResult) {
  // The farthest destination is 64 + 100 = 164, and 140 bytes from there end at 304; the lowest is
  // 64 - 33 = 31.
  constexpr uint32_t kSpan = 512;  // room for the farthest destination and the longest copy
  uint8_t* p = Host(low_);
  std::vector<uint8_t> expected(kSpan);
  for (uint32_t length = 0; length <= 140; ++length) {
    for (int shift : {-33, -17, -3, -1, 1, 3, 17, 33, 100}) {
      for (uint32_t i = 0; i < kSpan; ++i)
        p[i] = static_cast<uint8_t>(i * 7 + 1);
      std::memcpy(expected.data(), p, kSpan);
      const uint32_t source = 64;
      const uint32_t destination = static_cast<uint32_t>(static_cast<int>(source) + shift);
      std::memmove(expected.data() + destination, expected.data() + source, length);
      Call(qel::native::HookMemcpy, low_ + destination, low_ + source, length);
      // Comparing the whole span also catches bytes written before or after the destination.
      ASSERT_EQ(std::memcmp(p, expected.data(), kSpan), 0)
          << "length " << length << ", destination " << shift << " bytes from the source";
    }
  }
}

TEST_F(NativeCrtTest, ZeroLengthCopyStillSavesTheDestinationBelowTheStackPointer) {
  PPCContext& ctx = env_.context();
  uint32_t sp = ctx.r1.u32;
  Host(low_)[0] = 0xEE;
  ctx.r3.u64 = 0xFFFFFFFF00000000ull | low_;  // the whole 64-bit register is stored
  ctx.r4.u64 = low_ + 8;
  ctx.r5.u64 = 0;
  PPCContext before = ctx;
  qel::native::HookMemcpy(ctx, env_.base());
  EXPECT_EQ(Host(low_)[0], 0xEE);
  EXPECT_EQ(qel::guest::Read64(env_.base(), sp - 8), before.r3.u64);
  EXPECT_EQ(std::memcmp(&before, &ctx, sizeof(PPCContext)), 0) << "registers changed";
  EXPECT_EQ(title::BodyCalls(kGuestMemcpy), 0u);
}

TEST_F(NativeCrtTest, ACopyOverTheSavedSlotOverwritesItAsTheGuestRoutineDoes) {
  // The guest routine saves its destination below the stack pointer first and copies after, so
  // a copy whose destination covers that slot leaves the copied bytes there.
  PPCContext& ctx = env_.context();
  // Sixteen bytes from here cover the saved 8 and the 8 at the stack pointer. Saving after the
  // copy would leave the destination address in the first half.
  const uint32_t slot = ctx.r1.u32 - 8;
  for (uint32_t i = 0; i < 16; ++i)
    Host(low_)[i] = static_cast<uint8_t>(0xA0 + i);
  Call(qel::native::HookMemcpy, slot, low_, 16);
  for (uint32_t i = 0; i < 16; ++i)
    EXPECT_EQ(Host(slot)[i], 0xA0 + i) << i;
}

TEST_F(NativeCrtTest, MemsetTakesTheLowByteOfR4AndFallsBackOutsideSimpleRanges) {
  PPCContext& ctx = env_.context();
  uint32_t sp = ctx.r1.u32;
  // A mark in the slot that the copy uses, so that a fill which saved its destination there would
  // show.
  qel::guest::Write64(env_.base(), sp - 8, 0x1111111111111111ull);
  Call(qel::native::HookMemset, low_, 0x123456ABu, 0x30);
  for (int i = 0; i < 0x30; ++i)
    ASSERT_EQ(Host(low_)[i], 0xAB);
  EXPECT_EQ(Host(low_)[0x30], 0);
  EXPECT_EQ(qel::guest::Read64(env_.base(), sp - 8), 0x1111111111111111ull)
      << "memset writes nothing to the stack";
  // The first range ends 0x10 bytes beyond 4 GiB, the second has 4 bytes on each side of
  // 0xE0000000.
  Call(qel::native::HookMemset, 0xFFFFFFF0u, 0, 0x20);
  Call(qel::native::HookMemset, 0xDFFFFFFCu, 0, 8);
  EXPECT_EQ(title::BodyCalls(kGuestMemset), 2u);
}

// Guest code that calls through the function table must reach the native version too, so the entry
// is fetched by guest address and called directly.
TEST_F(NativeCrtTest, TheOverridesTakeTheGuestFunctionTableEntries) {
  auto* dispatcher = env_.runtime().function_dispatcher();
  PPCFunc* memset_fn = dispatcher->GetFunction(kGuestMemset);
  ASSERT_NE(memset_fn, nullptr);
  env_.context().r3.u64 = low_;
  env_.context().r4.u64 = 0x42;
  env_.context().r5.u64 = 4;
  memset_fn(env_.context(), env_.base());
  EXPECT_EQ(Host(low_)[3], 0x42);
  EXPECT_EQ(title::BodyCalls(kGuestMemset), 0u);
}

// The setting must be stored before the first hook call, because that call settles it for both
// functions: turning it on afterwards changes nothing.
TEST_F(NativeCrtTest, SwitchedOffAtTheFirstCallBothRunTranslatedForTheWholeRun) {
  FLAGS_qel_native_crt_storage_().Store(false);
  Call(qel::native::HookMemset, low_, 1, 4);
  FLAGS_qel_native_crt_storage_().Store(true);
  Call(qel::native::HookMemcpy, low_ + 8, low_, 4);
  Call(qel::native::HookMemset, low_, 1, 4);
  EXPECT_EQ(title::BodyCalls(kGuestMemset), 2u);
  EXPECT_EQ(title::BodyCalls(kGuestMemcpy), 1u);
  EXPECT_EQ(Host(low_)[0], 0);
}

}  // namespace
