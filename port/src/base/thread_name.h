// Naming the calling thread for debuggers, crash dumps and profilers.
#pragma once

#include <windows.h>

namespace qel {

// Thread names exist from Windows 10 1607 on, so the call is looked up rather than linked; on
// older systems the thread keeps no name.
inline void NameCurrentThread(const wchar_t* name) {
  using SetDescription = HRESULT(WINAPI*)(HANDLE, const wchar_t*);
  static const SetDescription setDescription = [] {
    HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    FARPROC address = kernel ? GetProcAddress(kernel, "SetThreadDescription") : nullptr;
    return reinterpret_cast<SetDescription>(reinterpret_cast<void*>(address));
  }();
  if (setDescription)
    setDescription(GetCurrentThread(), name);
}

}  // namespace qel
