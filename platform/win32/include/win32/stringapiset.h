// stringapiset: conversions between UTF-8 and WCHAR text.
#pragma once

#include "win32/base.h"

#define CP_UTF8 65001u
#define MB_ERR_INVALID_CHARS 0x00000008u

// Windows' signatures: with a zero output size the needed size is returned. A length of -1 means
// the input is zero-terminated and the terminator is converted too. Invalid input is replaced by
// U+FFFD (or refused with MB_ERR_INVALID_CHARS), as Windows does.
EXTERN_C int WINAPI MultiByteToWideChar(UINT code_page, DWORD flags, LPCSTR input, int input_length,
                                        LPWSTR output, int output_length);
EXTERN_C int WINAPI WideCharToMultiByte(UINT code_page, DWORD flags, LPCWSTR input,
                                        int input_length, LPSTR output, int output_length,
                                        LPCSTR default_char, LPBOOL used_default_char);
