#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::wstring Widen(const std::string& s) {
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
  EXPECT_EQ(Widen(std::string(bad, 4)), std::wstring(L"a\uFFFD(b"));
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bad, 4, nullptr, 0), 0);
  // Overlong encoding of '/' and a lone surrogate are not code points.
  EXPECT_EQ(Widen(std::string("\xC0\xAF", 2)), std::wstring(L"\uFFFD\uFFFD"));
  EXPECT_EQ(Widen(std::string("\xED\xA0\x80", 3)), std::wstring(L"\uFFFD\uFFFD\uFFFD"));
}

TEST(Win32Strings, TooSmallOutputFails) {
  wchar_t out[2];
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "abc", 3, out, 2), 0);
  EXPECT_EQ(GetLastError(), 122u);
}

}  // namespace
