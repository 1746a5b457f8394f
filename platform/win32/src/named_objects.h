// Names of kernel objects: one namespace for every kind, as on Windows, so a name held by an
// object of one kind cannot be opened as another kind.
#pragma once

#include <windows.h>

#include <string>

namespace win32_internal {

// The name as the object table knows it: "Local\" (this session's namespace, the only one here)
// is the same as no prefix. Empty for a null or empty name.
std::wstring ObjectName(LPCWSTR name);

// Whether an object of the other kind holds the name (defined by each kind's own file).
bool FileMappingNameInUse(const std::wstring& name);
bool MutexNameInUse(const std::wstring& name);

}  // namespace win32_internal
