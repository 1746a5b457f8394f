// UTF-8 <-> WCHAR conversions. WCHAR is 32 bits here, so a code point is one WCHAR.
#include <windows.h>

#include <cstring>
#include <string>

#include "host.h"

namespace win32_internal {

// Decodes one UTF-8 sequence at s (n bytes left); returns its length and stores the code point, or
// returns 0 for a malformed sequence (one byte is then consumed by the caller).
int DecodeUtf8(const unsigned char* s, size_t n, char32_t* out) {
  unsigned char c = s[0];
  if (c < 0x80) {
    *out = c;
    return 1;
  }
  // The lead byte gives the length and the top bits; each continuation byte adds six more. E2 82
  // AC starts with cp = 2, becomes 0x82, then 0x20AC.
  int length;
  char32_t cp;
  if ((c & 0xE0) == 0xC0) {
    length = 2, cp = c & 0x1F;
  } else if ((c & 0xF0) == 0xE0) {
    length = 3, cp = c & 0x0F;
  } else if ((c & 0xF8) == 0xF0) {
    length = 4, cp = c & 0x07;
  } else {
    return 0;
  }
  if (n < static_cast<size_t>(length))
    return 0;
  for (int i = 1; i < length; ++i) {
    if ((s[i] & 0xC0) != 0x80)
      return 0;
    cp = (cp << 6) | (s[i] & 0x3F);
  }
  // The smallest code point that needs each length, indexed by length. It rejects overlong forms:
  // C0 80 decodes to 0, below the 0x80 that two bytes must reach.
  static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < kMin[length] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
    return 0;
  *out = cp;
  return length;
}

// Writes one to four bytes without a terminator, so out needs room for four, and returns how many.
// Surrogates and values above 0x10FFFF become kReplacement before the length is chosen. 0x1F600
// gives F0 9F 98 80.
int EncodeUtf8(char32_t cp, char* out) {
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
    cp = kReplacement;
  if (cp < 0x80) {
    out[0] = static_cast<char>(cp);
    return 1;
  }
  if (cp < 0x800) {
    out[0] = static_cast<char>(0xC0 | (cp >> 6));
    out[1] = static_cast<char>(0x80 | (cp & 0x3F));
    return 2;
  }
  if (cp < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (cp >> 12));
    out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (cp & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | (cp >> 18));
  out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (cp & 0x3F));
  return 4;
}

}  // namespace win32_internal

namespace {

using win32_internal::DecodeUtf8;
using win32_internal::EncodeUtf8;
using win32_internal::kReplacement;

// The converted text into the caller's buffer: with a length of 0 only the length it needs.
template <typename Text, typename Unit>
int CopyOut(const Text& text, Unit* output, int output_length) {
  int needed = static_cast<int>(text.size());
  if (output_length == 0)
    return needed;
  // A short buffer is left untouched rather than partly filled. Both callers reject empty input,
  // so a successful conversion is at least one unit long and 0 always means failure.
  if (!output || output_length < needed) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  for (int i = 0; i < needed; ++i)
    output[i] = static_cast<Unit>(text[i]);
  return needed;
}

}  // namespace

EXTERN_C int WINAPI MultiByteToWideChar(UINT code_page, DWORD flags, LPCSTR input, int input_length,
                                        LPWSTR output, int output_length) {
  if (code_page != CP_UTF8 || !input || input_length == 0 || output_length < 0 ||
      (output_length > 0 && !output)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (flags & ~MB_ERR_INVALID_CHARS) {
    SetLastError(ERROR_INVALID_FLAGS);
    return 0;
  }
  // A negative length means a terminated string, and the terminator is converted with it: "abc"
  // with -1 gives 4. With an explicit length the output has a terminator only if the input range
  // held one.
  size_t n = input_length < 0 ? std::strlen(input) + 1 : static_cast<size_t>(input_length);
  auto* s = reinterpret_cast<const unsigned char*>(input);
  std::u32string text;
  text.reserve(n);
  for (size_t i = 0; i < n;) {
    char32_t cp;
    int used = DecodeUtf8(s + i, n - i, &cp);
    if (used == 0) {
      if (flags & MB_ERR_INVALID_CHARS) {
        SetLastError(ERROR_NO_UNICODE_TRANSLATION);
        return 0;
      }
      // Only one byte is skipped, so decoding resumes at the next one. E2 82 41 gives two
      // replacements, for E2 and for 82, and then 'A'.
      cp = kReplacement;
      used = 1;
    }
    text.push_back(cp);
    i += used;
  }
  return CopyOut(text, output, output_length);
}

EXTERN_C int WINAPI WideCharToMultiByte(UINT code_page, DWORD flags, LPCWSTR input,
                                        int input_length, LPSTR output, int output_length,
                                        LPCSTR default_char, LPBOOL used_default_char) {
  if (code_page != CP_UTF8 || !input || input_length == 0 || output_length < 0 ||
      (output_length > 0 && !output) || default_char || used_default_char) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (flags & ~WC_ERR_INVALID_CHARS) {
    SetLastError(ERROR_INVALID_FLAGS);
    return 0;
  }
  // As in the other direction, a negative length takes the terminator along.
  size_t n = input_length < 0 ? std::wcslen(input) + 1 : static_cast<size_t>(input_length);
  std::string text;
  text.reserve(n);
  char buffer[4];
  for (size_t i = 0; i < n; ++i) {
    auto cp = static_cast<char32_t>(input[i]);
    // This has to be tested before EncodeUtf8, which replaces such values without reporting it. A
    // negative WCHAR turns into a huge char32_t and is caught by the upper bound.
    if ((flags & WC_ERR_INVALID_CHARS) && (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) {
      SetLastError(ERROR_NO_UNICODE_TRANSLATION);
      return 0;
    }
    int used = EncodeUtf8(cp, buffer);
    text.append(buffer, used);
  }
  return CopyOut(text, output, output_length);
}
