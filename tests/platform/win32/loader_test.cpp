// GetProcAddress finds only the named module's own exports, and GetModuleFileNameW takes every
// module handle, the program's own included.
#include <gtest/gtest.h>
#include <standin/win32_loader.h>
#include <standin/win32_locale.h>
#include <windows.h>

#include <ostream>
#include <string>

extern "C" {
// C linkage keeps the name unmangled, so the string "win32_loader_test_export" in the tests
// matches the exported symbol exactly.
__declspec(dllexport) int win32_loader_test_export = 1;
}

namespace {

enum class Module { kKernel, kRuntime, kProgram, kForged };

HMODULE Handle(Module module) {
  switch (module) {
    case Module::kKernel:
      return GetModuleHandleW(L"kernel32.dll");
    case Module::kRuntime:
      return GetModuleHandleW(L"rexruntime.dll");
    case Module::kProgram:
      return GetModuleHandleW(nullptr);
    case Module::kForged:
      // The value has to be non-null, because the export test asserts that before it asks for a
      // symbol. A null handle would mean the program itself.
      return reinterpret_cast<HMODULE>(0x12340000);
  }
  return nullptr;
}

struct ExportCase {
  const char* name;
  Module module;
  const char* export_name;
  bool found;
  // The value GetLastError holds after the lookup. Successful rows expect 0, so a lookup that
  // finds its symbol must leave the cleared error alone.
  DWORD last_error;
};

// googletest finds this by argument-dependent lookup and prints the row's name in failures instead
// of the struct's raw bytes.
void PrintTo(const ExportCase& c, std::ostream* os) {
  *os << c.name;
}

// VirtualQuery is asked of all four modules and only the kernel may answer.
// rex_memory_access_epoch is found through the runtime's handle but not through the program's. A
// lookup that searched the whole process, as a global symbol search does, would fail the rows that
// expect ERROR_PROC_NOT_FOUND.
const ExportCase kExportCases[] = {
    {"KernelOwnExport", Module::kKernel, "VirtualQuery", true, 0},
    {"KernelMissingExport", Module::kKernel, "no_such_export", false, ERROR_PROC_NOT_FOUND},
    {"RuntimeOwnExport", Module::kRuntime, "rex_memory_access_epoch", true, 0},
    {"RuntimeDoesNotExportWhatItImports", Module::kRuntime, "VirtualQuery", false,
     ERROR_PROC_NOT_FOUND},
    {"ProgramOwnExport", Module::kProgram, "win32_loader_test_export", true, 0},
    {"ProgramDoesNotExportItsLibraries", Module::kProgram, "VirtualQuery", false,
     ERROR_PROC_NOT_FOUND},
    {"ProgramDoesNotExportTheRuntime", Module::kProgram, "rex_memory_access_epoch", false,
     ERROR_PROC_NOT_FOUND},
    {"ForgedHandle", Module::kForged, "VirtualQuery", false, ERROR_MOD_NOT_FOUND},
};

class ExportCases : public ::testing::TestWithParam<ExportCase> {};

TEST_P(ExportCases, AnswerAsWindowsDoes) {
  const ExportCase& c = GetParam();
  HMODULE module = Handle(c.module);
  // Stops the row when a module is not loaded, as a null handle would turn the lookup into a
  // question about something else.
  ASSERT_NE(module, nullptr);
  SetLastError(0);
  FARPROC symbol = GetProcAddress(module, c.export_name);
  EXPECT_EQ(symbol != nullptr, c.found);
  EXPECT_EQ(GetLastError(), c.last_error);
}

INSTANTIATE_TEST_SUITE_P(Win32Loader, ExportCases, ::testing::ValuesIn(kExportCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The result must be the address of the variable in this program, not merely some non-null
// pointer.
TEST(Win32Loader, ProgramExportIsTheVariable) {
  EXPECT_EQ(GetProcAddress(GetModuleHandleW(nullptr), "win32_loader_test_export"),
            reinterpret_cast<FARPROC>(&win32_loader_test_export));
}

TEST(Win32Loader, ModuleFileNameOfEveryModuleHandle) {
  wchar_t by_null[MAX_PATH] = {}, by_handle[MAX_PATH] = {}, kernel[MAX_PATH] = {};
  ASSERT_GT(GetModuleFileNameW(nullptr, by_null, MAX_PATH), 0u);
  ASSERT_GT(GetModuleFileNameW(GetModuleHandleW(nullptr), by_handle, MAX_PATH), 0u);
  EXPECT_EQ(std::wstring(by_handle), std::wstring(by_null));
  ASSERT_GT(GetModuleFileNameW(Handle(Module::kKernel), kernel, MAX_PATH), 0u);
  // The module is asked for as kernel32.dll, yet its file name is that of the host library that
  // provides it.
  EXPECT_TRUE(std::wstring(kernel).ends_with(L"libkernel32.so")) << kernel;
  SetLastError(0);
  EXPECT_EQ(GetModuleFileNameW(Handle(Module::kForged), kernel, MAX_PATH), 0u);
  EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
}

TEST(Win32Loader, ATestCanNameTheProgramsFile) {
  wchar_t real[MAX_PATH] = {}, named[MAX_PATH] = {}, kernel[MAX_PATH] = {};
  ASSERT_GT(GetModuleFileNameW(nullptr, real, MAX_PATH), 0u);
  win32_standin::SetProgramFileName("/tmp/Game Folder/tarnrecomp.exe");
  // The path has 31 characters: 17 up to and including the second folder's slash, then 14 for the
  // file name. The returned length leaves out the terminator.
  EXPECT_EQ(GetModuleFileNameW(nullptr, named, MAX_PATH), 31u);
  EXPECT_EQ(std::wstring(named), L"/tmp/Game Folder/tarnrecomp.exe");
  ASSERT_GT(GetModuleFileNameW(GetModuleHandleW(nullptr), named, MAX_PATH), 0u);
  EXPECT_EQ(std::wstring(named), L"/tmp/Game Folder/tarnrecomp.exe");
  // Other modules keep their own names; a short buffer is cut as for any path.
  ASSERT_GT(GetModuleFileNameW(Handle(Module::kKernel), kernel, MAX_PATH), 0u);
  EXPECT_TRUE(std::wstring(kernel).ends_with(L"libkernel32.so"));
  // A buffer that is too short returns its own size, 5, and not the 31 characters needed, so a
  // caller has to look at the last error as well.
  EXPECT_EQ(GetModuleFileNameW(nullptr, named, 5), 5u);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  // The set name holds for the whole process. The empty name brings back the real path, which the
  // last check compares with the one read at the start.
  win32_standin::SetProgramFileName("");
  ASSERT_GT(GetModuleFileNameW(nullptr, named, MAX_PATH), 0u);
  EXPECT_EQ(std::wstring(named), std::wstring(real));
}

TEST(Win32Locale, TheUserInterfaceLanguageIsUsEnglishUntilATestSetsAnother) {
  EXPECT_EQ(GetUserDefaultUILanguage(), 0x0409);
  win32_standin::SetUserDefaultUILanguage(0x0419);
  EXPECT_EQ(GetUserDefaultUILanguage(), 0x0419);
  // The low 10 bits of a language identifier are the primary language: 0x0419 & 0x3FF leaves 0x19,
  // and the sublanguage 1 above them is dropped.
  EXPECT_EQ(GetUserDefaultUILanguage() & 0x3FF, 0x19);
  // The language is shared by the whole process, so it goes back to the value the first check
  // expects.
  win32_standin::SetUserDefaultUILanguage(0x0409);
}

}  // namespace
