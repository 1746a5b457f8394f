// Naming the calling thread for debuggers, crash dumps and profilers.
#pragma once

#include <windows.h>

#if defined(__MINGW32__) && !defined(_MSC_VER)
// mingw-w64 10's processthreadsapi.h stops before this Windows 10 call that the SDK's declares.
extern "C" __declspec(dllimport) HRESULT WINAPI
    SetThreadDescription(HANDLE thread, PCWSTR description);
#endif

namespace qel {

inline void NameCurrentThread(const wchar_t* name) {
  SetThreadDescription(GetCurrentThread(), name);
}

}  // namespace qel
