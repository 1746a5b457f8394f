// The subset of the Windows API that the port calls, implemented on POSIX.
// Base types come from the DirectX headers' wsl/winadapter.h; each area has the header that
// Windows itself uses for it. WCHAR is wchar_t, 32 bits wide here: API strings are WCHAR, while
// UTF-16 data in files is always char16_t.
#pragma once

#include <wsl/winadapter.h>

#include "win32/base.h"
#include "win32/combaseapi.h"
#include "win32/corecrt.h"
#include "win32/errhandlingapi.h"
#include "win32/fileapi.h"
#include "win32/handleapi.h"
#include "win32/libloaderapi.h"
#include "win32/memoryapi.h"
#include "win32/playsoundapi.h"
#include "win32/processenv.h"
#include "win32/processthreadsapi.h"
#include "win32/profileapi.h"
#include "win32/shellapi.h"
#include "win32/stringapiset.h"
#include "win32/synchapi.h"
#include "win32/sysinfoapi.h"
#include "win32/timezoneapi.h"
#include "win32/winbase.h"
#include "win32/winerror.h"
#include "win32/wingdi.h"
#include "win32/winnls.h"
#include "win32/winuser.h"
