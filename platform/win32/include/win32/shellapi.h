// shellapi: splitting a command line into arguments.
#pragma once

#include "win32/base.h"

// Windows' rules: the first argument (the program) ends at the next blank, or runs between
// quotes; later ones are split at blanks and tabs outside quotes, 2n backslashes before a quote
// give n backslashes and the quote toggles quoting, 2n+1 give n and a literal quote, "" inside
// quotes is a literal quote. An empty command line gives the program's path. The result is one
// block; free it with LocalFree.
EXTERN_C LPWSTR* WINAPI CommandLineToArgvW(LPCWSTR command_line, int* argument_count);
EXTERN_C HLOCAL WINAPI LocalFree(HLOCAL memory);
