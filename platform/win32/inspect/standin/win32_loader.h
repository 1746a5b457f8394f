// Test controls of the loader stand-in: hide exports so that code which looks an optional export
// up by name sees it missing. Not part of the Windows API; only tests include this.
#pragma once

#include <string>

namespace win32_standin {

// GetProcAddress answers "not found" for this name in every module until the hidden set is
// cleared. The environment variable WIN32_STANDIN_HIDDEN_EXPORTS (names separated by commas)
// fills the set at the first lookup, for whole programs run by tests.
void HideExport(const char* name);
void ClearHiddenExports();

// LoadLibraryW and LoadLibraryExW answer "not found" for a module of this name ("xinput1_4.dll")
// until it is shown again, as on a machine without it. "nvml.dll" starts hidden: a machine
// without an NVIDIA driver has no GPU management library; a test shows it.
void HideModule(const char* name);
void ShowModule(const char* name);
// GetModuleFileNameW of the program answers this path (UTF-8) in place of the running
// executable's, until it is set to the empty text again.
void SetProgramFileName(const std::string& path);

}  // namespace win32_standin
