// Helpers between the Windows API's vocabulary and the host's: UTF-8 text and paths from WCHAR
// strings, Windows error codes from errno values.
#pragma once

#include <windows.h>

#include <string>

namespace win32_internal {

// The code point that stands for one that cannot be encoded or decoded.
inline constexpr char32_t kReplacement = 0xFFFD;
// Decodes one UTF-8 sequence at s (n bytes left); returns its length and stores the code point, or
// returns 0 for a malformed sequence (one byte is then consumed by the caller).
int DecodeUtf8(const unsigned char* s, size_t n, char32_t* out);
// Encodes one code point (kReplacement for one that is none) into out's 4 bytes; its length.
int EncodeUtf8(char32_t cp, char* out);

// The text as UTF-8 (no terminator).
std::string ToUtf8(LPCWSTR text);

// A Windows path as a host path: UTF-8, with "\" separators turned into "/".
std::string HostPath(LPCWSTR path);

// The Windows error code that matches an errno value.
DWORD ErrorFromErrno(int error);

}  // namespace win32_internal
