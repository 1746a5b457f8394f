// processenv: the process's own command line.
#pragma once

#include "win32/base.h"

// The process's command line as one text, each argument quoted the way CommandLineToArgvW reads
// it back (on this host it is rebuilt from the process's argument vector). The text lives as long
// as the process.
EXTERN_C LPWSTR WINAPI GetCommandLineW();
