/*
 * Checks the conversions between UTF-8 and wide text, the 32-bit byte swapping copies and the
 * string buffer against fixed expectations. Widen and Narrow wrap the two Windows conversion
 * calls, and the round trip feeds one into the other. The tests share no state, so they can run in
 * any order.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <rex/byte_swap.h>
#include <rex/string_buffer.h>

#include <string>
#include <vector>

namespace {

std::wstring Widen(const std::string& s) {
  // Called twice: without an output buffer it answers the length needed, then it fills a string of
  // that size. The source length is passed, so no terminator is counted.
  int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring out(n, L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n);
  return out;
}

std::string Narrow(const std::wstring& s) {
  int n = WideCharToMultiByte(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0, nullptr,
                              nullptr);
  std::string out(n, '\0');
  WideCharToMultiByte(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n, nullptr,
                      nullptr);
  return out;
}

TEST(Win32Strings, Utf8RoundTripsThroughWideText) {
  for (std::string text : {"", "plain", "Привет, мир", "\xF0\x9F\x99\x82 emoji", "a\0b"}) {
    EXPECT_EQ(Narrow(Widen(text)), text);
  }
  EXPECT_EQ(Widen("Ж"), std::wstring(1, L'\u0416'));
}

TEST(Win32Strings, MalformedUtf8BecomesReplacementOrIsRefused) {
  const char bad[] = "a\xC3(b";
  // C3 opens a two-byte sequence, but '(' cannot continue it, so C3 alone is replaced and '('
  // survives.
  EXPECT_EQ(Widen(std::string(bad, 4)), std::wstring(L"a\uFFFD(b"));
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bad, 4, nullptr, 0), 0);
  // Overlong encoding of '/' and a lone surrogate are not code points.
  EXPECT_EQ(Widen(std::string("\xC0\xAF", 2)), std::wstring(L"\uFFFD\uFFFD"));
  EXPECT_EQ(Widen(std::string("\xED\xA0\x80", 3)), std::wstring(L"\uFFFD\uFFFD\uFFFD"));
}

TEST(Win32Strings, TooSmallOutputFails) {
  wchar_t out[2];
  // Three characters do not fit two places: the call answers 0, not a shortened count.
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "abc", 3, out, 2), 0);
  EXPECT_EQ(GetLastError(), 122u);
}

TEST(RexMemory, CopyAndSwapReversesEveryWord) {
  // Counts on both sides of 4 and 64 cover whole blocks and leftovers; 0 must write nothing.
  for (size_t count : {0u, 1u, 3u, 4u, 7u, 64u, 65u}) {
    // One word more than is copied, as a guard checked below.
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
  // From offsets 1 and 3, nine words end exactly at the last byte of each buffer.
  for (size_t i = 0; i < src.size(); ++i)
    src[i] = static_cast<uint8_t>(i);
  rex::memory::copy_and_swap_32_unaligned(dst.data() + 3, src.data() + 1, 9);
  for (size_t w = 0; w < 9; ++w) {
    // Source bytes 1, 2, 3, 4 must arrive as 4, 3, 2, 1.
    for (size_t b = 0; b < 4; ++b)
      EXPECT_EQ(dst[3 + w * 4 + b], src[1 + w * 4 + (3 - b)]);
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
