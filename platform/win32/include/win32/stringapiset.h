// stringapiset: conversions between UTF-8 and WCHAR text.
#pragma once

#include "win32/base.h"

#define CP_UTF8 65001u
#define MB_PRECOMPOSED 0x00000001u
#define MB_COMPOSITE 0x00000002u
#define MB_USEGLYPHCHARS 0x00000004u
#define MB_ERR_INVALID_CHARS 0x00000008u
#define WC_COMPOSITECHECK 0x00000200u
#define WC_DEFAULTCHAR 0x00000040u
#define WC_NO_BEST_FIT_CHARS 0x00000400u
#define WC_ERR_INVALID_CHARS 0x00000080u

// Windows' signatures: with a zero output size the needed size is returned. A length of -1 means
// the input is zero-terminated and the terminator is converted too. Invalid input is replaced by
// U+FFFD, or refused with ERROR_NO_UNICODE_TRANSLATION under MB_ERR_INVALID_CHARS and
// WC_ERR_INVALID_CHARS, as Windows does. For UTF-8, Windows allows no other flags
// (ERROR_INVALID_FLAGS) and no default character or used-default flag (ERROR_INVALID_PARAMETER).
// WCHAR is 32 bits here: one WCHAR per code point, so a surrogate value in WCHAR text is a lone
// surrogate, invalid input. Sizes are always counts of units as the calls return them.
EXTERN_C int WINAPI MultiByteToWideChar(UINT code_page, DWORD flags, LPCSTR input, int input_length,
                                        LPWSTR output, int output_length);
EXTERN_C int WINAPI WideCharToMultiByte(UINT code_page, DWORD flags, LPCWSTR input,
                                        int input_length, LPSTR output, int output_length,
                                        LPCSTR default_char, LPBOOL used_default_char);
