// winnls: the user's language.
#pragma once

#include "win32/base.h"

typedef WORD LANGID;

// The language of the user's Windows user interface: a language identifier whose low 10 bits are
// the primary language (0x09 English, 0x19 Russian, ...) and whose upper 6 bits the sub-language.
// On this host it is 0x0409 (English, United States) unless a test sets another.
EXTERN_C LANGID WINAPI GetUserDefaultUILanguage();
