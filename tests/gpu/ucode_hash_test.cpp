/*
 * Checks that the memoised microcode hash agrees with the uncached one as a buffer is edited, as
 * the memo overflows and on a second thread.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "gpu/ucode_hash.h"

namespace qel::gpu {
namespace {

TEST(HashUcode, KnownValues) {
  EXPECT_EQ(HashUcode(nullptr, 0), 0xCBF29CE484222325ull);
  const uint8_t bytes[4] = {0x12, 0x34, 0x56, 0x78};
  uint32_t dword;
  std::memcpy(&dword, bytes, 4);
  EXPECT_EQ(HashUcode(&dword, 1), 0x0157CF18F94370C2ull);
  EXPECT_EQ(HashUcodeUncached(&dword, 1), 0x0157CF18F94370C2ull);
}

TEST(HashUcode, CountIsPartOfTheIdentity) {
  const std::vector<uint32_t> zeros(4, 0);
  EXPECT_NE(HashUcode(zeros.data(), 3), HashUcode(zeros.data(), 4));
}

TEST(HashUcode, MemoNeverChangesTheResult) {
  std::vector<uint32_t> ucode(97);
  for (uint32_t i = 0; i < ucode.size(); ++i)
    ucode[i] = i * 0x9E3779B9u;
  const uint64_t first = HashUcode(ucode.data(), 97);
  EXPECT_EQ(HashUcode(ucode.data(), 97), first);
  EXPECT_EQ(HashUcodeUncached(ucode.data(), 97), first);
  // Changes the content while pointer and count stay the same, so a memo that trusted the address
  // alone would return the stale first.
  ucode[50] ^= 1;
  EXPECT_EQ(HashUcode(ucode.data(), 97), HashUcodeUncached(ucode.data(), 97));
  EXPECT_NE(HashUcode(ucode.data(), 97), first);
  // Past the memo's limit it is emptied, and answers stay right.
  for (uint32_t i = 0; i < 70000; ++i) {
    ucode[0] = i;
    ASSERT_EQ(HashUcode(ucode.data(), 2), HashUcodeUncached(ucode.data(), 2));
  }
  uint64_t other = 0;
  // ucode[0] is 69999 by now, so the new thread's answer is compared with a fresh uncached hash
  // instead of first.
  std::thread([&] { other = HashUcode(ucode.data(), 97); }).join();
  EXPECT_EQ(other, HashUcodeUncached(ucode.data(), 97));
}

}  // namespace
}  // namespace qel::gpu
