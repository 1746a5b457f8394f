#include <gtest/gtest.h>

#include <rex/byte_swap.h>
#include <rex/string_buffer.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

TEST(RexMemory, CopyAndSwapReversesEveryWord) {
  // Counts around each step of the vector loops (4, 8, 16 and 32 words) and the tail.
  for (size_t count :
       {0u, 1u, 3u, 4u, 7u, 8u, 15u, 16u, 31u, 32u, 33u, 39u, 40u, 64u, 65u, 100u, 129u}) {
    std::vector<uint32_t> src(count + 1), dst(count + 1, 0xAAAAAAAAu);
    for (size_t i = 0; i < src.size(); ++i)
      src[i] = 0x01020304u * static_cast<uint32_t>(i + 1);
    rex::memory::copy_and_swap_32_aligned(dst.data(), src.data(), count);
    for (size_t i = 0; i < count; ++i)
      EXPECT_EQ(dst[i], __builtin_bswap32(src[i])) << i;
    EXPECT_EQ(dst[count], 0xAAAAAAAAu) << "wrote past the end for count " << count;
  }
  // Unaligned pointers.
  std::vector<uint8_t> src(4 * 9 + 1), dst(4 * 9 + 3);
  for (size_t i = 0; i < src.size(); ++i)
    src[i] = static_cast<uint8_t>(i);
  rex::memory::copy_and_swap_32_unaligned(dst.data() + 3, src.data() + 1, 9);
  for (size_t w = 0; w < 9; ++w) {
    for (size_t b = 0; b < 4; ++b)
      EXPECT_EQ(dst[3 + w * 4 + b], src[1 + w * 4 + (3 - b)]);
  }
  // In place.
  std::vector<uint32_t> words(77);
  for (size_t i = 0; i < words.size(); ++i)
    words[i] = 0x0A0B0C0Du + static_cast<uint32_t>(i);
  rex::memory::copy_and_swap_32_aligned(words.data(), words.data(), words.size());
  for (size_t i = 0; i < words.size(); ++i)
    EXPECT_EQ(words[i], __builtin_bswap32(0x0A0B0C0Du + static_cast<uint32_t>(i))) << i;
}

TEST(RexString, StringBufferAppendsAndResets) {
  rex::string::StringBuffer buffer(16);
  buffer.Append('a');
  buffer.Append(std::string_view("bc"));
  EXPECT_EQ(buffer.to_string(), "abc");
  buffer.Reset();
  EXPECT_EQ(buffer.to_string(), "");
}

}  // namespace
