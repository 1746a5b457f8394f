// The process's handle table. A handle names one kernel object of some kind; each kind has one
// row in the kinds table (handles.cpp) with the operations WaitForSingleObject and CloseHandle
// need. A kind's object lives as long as a handle to it or a wait on it.
#pragma once

#include <windows.h>

#include <memory>

namespace win32 {

enum class HandleKind : uint8_t {
  kMutex,
  kCount,
};

struct HandleKindOps {
  const char* name;
  // Waits up to the time (INFINITE for no limit); returns a WAIT_ code.
  DWORD (*wait)(void* object, DWORD milliseconds);
};

// Operations of each kind, defined by the kind's own source file.
DWORD WaitMutex(void* object, DWORD milliseconds);

// Adds an object; the deleter of the shared pointer closes it once the last handle and wait are
// gone. Returns the new handle, never null or INVALID_HANDLE_VALUE.
HANDLE AddHandle(HandleKind kind, std::shared_ptr<void> object);

// The object of a handle of the given kind; null (and ERROR_INVALID_HANDLE) for any other handle.
std::shared_ptr<void> LookupHandle(HANDLE handle, HandleKind kind);

}  // namespace win32
