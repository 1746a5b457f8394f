#include <gtest/gtest.h>

#include <rex/byte_swap.h>
#include <rex/string_buffer.h>

#include <algorithm>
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

// Every count up to 300 words and a few long ones, at each byte alignment of both ends, with the
// destination at several distances above the source in its page (the copy runs from the top down
// when the destination is just above), against a word-by-word swap; nothing around the
// destination is written.
TEST(RexMemory, CopyAndSwapEqualsTheWordByWordSwapAtEveryAlignment) {
  std::vector<size_t> counts;
  for (size_t count = 0; count <= 300; ++count)
    counts.push_back(count);
  for (size_t count : {1000u, 1023u, 4096u, 4099u})
    counts.push_back(count);
  std::vector<uint8_t> source(5 * 4096 + 64), buffer(5 * 4096 + 64 + 8192);
  for (size_t i = 0; i < source.size(); ++i)
    source[i] = static_cast<uint8_t>(i * 131 + (i >> 8));
  const auto page_offset = [](const void* p) { return reinterpret_cast<uintptr_t>(p) % 4096; };
  for (size_t src_offset : {0u, 1u, 2u, 3u, 4u, 20u}) {
    const uint8_t* src = source.data() + src_offset;
    for (size_t ahead : {0u, 1u, 2u, 3u, 4u, 34u, 100u, 159u, 160u, 200u, 2050u}) {
      // The destination lies ahead bytes after the source's page offset, in the buffer's second
      // page or later.
      uint8_t* const base = buffer.data() + 4096;
      const size_t shift = (page_offset(src) + ahead + 4096 - page_offset(base)) % 4096;
      uint8_t* dst = base + shift;
      for (size_t count : counts) {
        std::fill(buffer.begin(), buffer.end(), uint8_t{0xEE});
        rex::memory::copy_and_swap_32_unaligned(dst, src, count);
        for (size_t w = 0; w < count; ++w) {
          for (size_t b = 0; b < 4; ++b) {
            ASSERT_EQ(dst[w * 4 + b], src[w * 4 + 3 - b])
                << "count " << count << " source +" << src_offset << " ahead " << ahead << " word "
                << w;
          }
        }
        ASSERT_EQ(dst[-1], 0xEE) << "count " << count << " ahead " << ahead;
        ASSERT_EQ(dst[count * 4], 0xEE) << "count " << count << " ahead " << ahead;
      }
    }
  }
  // In place at each alignment.
  for (size_t offset : {0u, 1u, 2u, 3u}) {
    for (size_t count : {5u, 8u, 9u, 33u, 64u, 77u, 300u}) {
      std::vector<uint8_t> words(count * 4 + 8), expected(count * 4 + 8);
      for (size_t i = 0; i < words.size(); ++i)
        words[i] = static_cast<uint8_t>(i * 7 + 1);
      expected = words;
      for (size_t w = 0; w < count; ++w) {
        for (size_t b = 0; b < 4; ++b)
          expected[offset + w * 4 + b] = words[offset + w * 4 + 3 - b];
      }
      rex::memory::copy_and_swap_32_unaligned(words.data() + offset, words.data() + offset, count);
      ASSERT_EQ(words, expected) << "in place, count " << count << " at +" << offset;
    }
  }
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
