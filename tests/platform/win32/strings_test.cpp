/*
 * Checks the conversions between UTF-8 and wide text in both directions: whole texts, malformed
 * input, small buffers and refused arguments. Here a wchar_t holds a whole code point, so the
 * expected wide sizes count code points and not UTF-16 units. Widen and Narrow ask for the size
 * first and then convert, and they carry the round trips. The table of cases goes mostly through
 * ToWide and ToUtf8, which ask for the size only, and the parameterized test compares the result
 * and, after a failure, the last error.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

// The first call, without a buffer, returns the count that sizes the string, and the second fills
// it. The length is passed explicitly, so no terminator is counted or written into the result.
// Errors are not reported: a failed first call shows as an empty string.
std::wstring Widen(const std::string& s) {
  int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring out(n, L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n);
  return out;
}

// The same two calls in the other direction. The last two arguments stay null because UTF-8
// accepts neither a default character nor a used-default flag.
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
  // 0xC3 opens a two-byte sequence, but "(" cannot continue it. Only the broken byte is replaced,
  // and "(" is kept as text.
  EXPECT_EQ(Widen(std::string(bad, 4)), std::wstring(L"a\uFFFD(b"));
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bad, 4, nullptr, 0), 0);
  // Overlong encoding of '/' and a lone surrogate are not code points.
  EXPECT_EQ(Widen(std::string("\xC0\xAF", 2)), std::wstring(L"\uFFFD\uFFFD"));
  // Each byte of the refused sequence gives its own replacement character, so three bytes become
  // three.
  EXPECT_EQ(Widen(std::string("\xED\xA0\x80", 3)), std::wstring(L"\uFFFD\uFFFD\uFFFD"));
}

TEST(Win32Strings, TooSmallOutputFails) {
  wchar_t out[2];
  // Three characters do not fit in two. The call returns 0 instead of the number it could have
  // written, with ERROR_INSUFFICIENT_BUFFER, which is 122.
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "abc", 3, out, 2), 0);
  EXPECT_EQ(GetLastError(), 122u);
}

// What Windows refuses for UTF-8: flags other than the error flag, a default character or a
// used-default flag, and (with the error flag) a lone surrogate or a value beyond U+10FFFF.
struct ConversionCase {
  const char* name;
  // A plain function pointer, so the lambdas in the table capture nothing. The conversion runs
  // only when the test calls it, after the last error was cleared.
  int (*call)();
  int result;
  DWORD last_error;  // checked when the result is 0
};

void PrintTo(const ConversionCase& c, std::ostream* os) {
  *os << c.name;
}

// A length of -1 means the text ends at its terminator, which is then counted as well: "ab" gives
// 3.
int ToWide(DWORD flags, const char* text) {
  return MultiByteToWideChar(CP_UTF8, flags, text, -1, nullptr, 0);
}
// Here the length is explicit and no terminator is counted, so L"ab" with length 2 gives 2.
int ToUtf8(DWORD flags, const wchar_t* text, int length, LPCSTR default_char = nullptr,
           LPBOOL used_default = nullptr) {
  return WideCharToMultiByte(CP_UTF8, flags, text, length, nullptr, 0, default_char, used_default);
}

// Made with a cast because C++ does not allow a surrogate to be written as a universal character
// name.
const wchar_t kLoneSurrogate[] = {L'a', static_cast<wchar_t>(0xD800), L'b'};
// One past U+10FFFF, the last code point. It fits in a wchar_t here but has no UTF-8 form.
const wchar_t kBeyondUnicode[] = {static_cast<wchar_t>(0x110000)};
const wchar_t kOutsideTheBasicPlane[] = {static_cast<wchar_t>(0x1F642)};

// Sizes differ by direction, as the wide rows count the terminator and the UTF-8 rows do not. The
// replaced surrogate gives 5 bytes: one for a, three for U+FFFD and one for b.
const ConversionCase kConversionCases[] = {
    {"ToWidePlain", [] { return ToWide(0, "ab"); }, 3, 0},
    {"ToWideErrorFlag", [] { return ToWide(MB_ERR_INVALID_CHARS, "ab"); }, 3, 0},
    {"ToWidePrecomposed", [] { return ToWide(MB_PRECOMPOSED, "ab"); }, 0, ERROR_INVALID_FLAGS},
    {"ToWideComposite", [] { return ToWide(MB_COMPOSITE, "ab"); }, 0, ERROR_INVALID_FLAGS},
    {"ToWideGlyphChars", [] { return ToWide(MB_USEGLYPHCHARS, "ab"); }, 0, ERROR_INVALID_FLAGS},
    {"ToWideOutsideTheBasicPlane", [] { return ToWide(MB_ERR_INVALID_CHARS, "\xF0\x9F\x99\x82"); },
     2, 0},  // one WCHAR per code point here, and the terminator
    {"ToUtf8Plain", [] { return ToUtf8(0, L"ab", 2); }, 2, 0},
    {"ToUtf8ErrorFlag", [] { return ToUtf8(WC_ERR_INVALID_CHARS, L"ab", 2); }, 2, 0},
    {"ToUtf8CompositeCheck", [] { return ToUtf8(WC_COMPOSITECHECK, L"ab", 2); }, 0,
     ERROR_INVALID_FLAGS},
    {"ToUtf8NoBestFit", [] { return ToUtf8(WC_NO_BEST_FIT_CHARS, L"ab", 2); }, 0,
     ERROR_INVALID_FLAGS},
    {"ToUtf8DefaultCharFlag", [] { return ToUtf8(WC_DEFAULTCHAR, L"ab", 2); }, 0,
     ERROR_INVALID_FLAGS},
    {"ToUtf8DefaultChar", [] { return ToUtf8(0, L"ab", 2, "?"); }, 0, ERROR_INVALID_PARAMETER},
    {"ToUtf8UsedDefaultFlag",
     [] {
       BOOL used = FALSE;
       // The pointer alone causes the refusal. The text is plain ASCII and would never need a
       // default character.
       return ToUtf8(0, L"ab", 2, nullptr, &used);
     },
     0, ERROR_INVALID_PARAMETER},
    {"ToUtf8LoneSurrogateReplaced", [] { return ToUtf8(0, kLoneSurrogate, 3); }, 5, 0},
    {"ToUtf8LoneSurrogateRefused", [] { return ToUtf8(WC_ERR_INVALID_CHARS, kLoneSurrogate, 3); },
     0, ERROR_NO_UNICODE_TRANSLATION},
    {"ToUtf8BeyondUnicodeRefused", [] { return ToUtf8(WC_ERR_INVALID_CHARS, kBeyondUnicode, 1); },
     0, ERROR_NO_UNICODE_TRANSLATION},
    {"ToUtf8OutsideTheBasicPlane",
     [] { return ToUtf8(WC_ERR_INVALID_CHARS, kOutsideTheBasicPlane, 1); }, 4, 0},
    // A size without a buffer is a bad parameter, not a buffer too small.
    {"ToWideSizeWithoutBuffer", [] { return MultiByteToWideChar(CP_UTF8, 0, "ab", 2, nullptr, 4); },
     0, ERROR_INVALID_PARAMETER},
    {"ToUtf8SizeWithoutBuffer",
     [] { return WideCharToMultiByte(CP_UTF8, 0, L"ab", 2, nullptr, 4, nullptr, nullptr); }, 0,
     ERROR_INVALID_PARAMETER},
};

class ConversionCases : public ::testing::TestWithParam<ConversionCase> {};

TEST_P(ConversionCases, AnswerAsWindowsDoes) {
  const ConversionCase& c = GetParam();
  SetLastError(0);
  EXPECT_EQ(c.call(), c.result);
  // Only a failure promises a last error, so successful rows are judged by their size alone.
  if (c.result == 0) {
    EXPECT_EQ(GetLastError(), c.last_error);
  }
}

INSTANTIATE_TEST_SUITE_P(Win32Strings, ConversionCases, ::testing::ValuesIn(kConversionCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Win32Strings, TextOutsideTheBasicPlaneRoundTripsWithTheSizesTheCallsGive) {
  const std::string text = "\xF0\x9D\x84\x9E clef, \xF0\x9F\x99\x82 and \xD0\x96";
  std::wstring wide = Widen(text);
  // One for the clef, 7 for " clef, ", one for the face, 5 for " and " and one for the last letter
  // make 15. The same text takes 22 bytes in UTF-8 and 17 units in UTF-16.
  EXPECT_EQ(wide.size(), 15u);  // code points, not UTF-8 bytes or UTF-16 units
  EXPECT_EQ(wide[0], static_cast<wchar_t>(0x1D11E));
  EXPECT_EQ(Narrow(wide), text);
}

}  // namespace
