// Modules are the process's shared libraries: "name.dll" is "libname.so". GetModuleHandleW finds
// only libraries already loaded, as Windows does, so it never loads code on the side. A module
// handle is, as on Windows, the address where the module is loaded (so that an address minus its
// module's handle is its offset in the module); the loader's own handle is kept beside it.
#include <dlfcn.h>
#include <link.h>

#include <unistd.h>
#include <cstdlib>

#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>

#include <standin/win32_loader.h>
#include <windows.h>

namespace {

struct HiddenExports {
  std::mutex mutex;
  std::set<std::string, std::less<>> names;
  // Module names in lower case ("nvml.dll"), refused by LoadLibraryW.
  std::set<std::string, std::less<>> modules{"nvml.dll"};
};

struct Modules {
  std::mutex mutex;
  std::map<uintptr_t, void*> by_base;  // load address -> the dynamic loader's handle
  std::string program_file_name;       // a test's stand-in for the executable's path
};

Modules& LoadedModules() {
  static auto* modules = new Modules();
  return *modules;
}

// The load address of the object behind a dynamic-loader handle, remembered for GetProcAddress.
HMODULE ModuleBase(void* handle) {
  link_map* map = nullptr;
  Dl_info info{};
  if (dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || !map || !map->l_ld ||
      !dladdr(map->l_ld, &info) || !info.dli_fbase) {
    return handle;
  }
  auto& modules = LoadedModules();
  std::lock_guard lock(modules.mutex);
  modules.by_base[reinterpret_cast<uintptr_t>(info.dli_fbase)] = handle;
  return info.dli_fbase;
}

// The dynamic loader's handle of a module handle that GetModuleHandleW gave; null for any other
// value, which is never passed to the dynamic loader.
void* LoaderHandle(HMODULE module) {
  auto& modules = LoadedModules();
  std::lock_guard lock(modules.mutex);
  auto it = modules.by_base.find(reinterpret_cast<uintptr_t>(module));
  return it == modules.by_base.end() ? nullptr : it->second;
}

// The program's own module handle (its load address).
HMODULE ProgramModule() {
  static HMODULE program = ModuleBase(dlopen(nullptr, RTLD_NOW));
  return program;
}

// WIN32_STANDIN_HIDDEN_EXPORTS (names separated by commas) hides exports from the start, so that
// a test can run a whole program without one.
HiddenExports& Hidden() {
  static auto* hidden = [] {
    auto* exports = new HiddenExports();
    if (const char* list = std::getenv("WIN32_STANDIN_HIDDEN_EXPORTS")) {
      std::string names = list;
      size_t start = 0;
      while (start <= names.size()) {
        size_t end = names.find(',', start);
        if (end == std::string::npos)
          end = names.size();
        if (end > start)
          exports->names.insert(names.substr(start, end - start));
        start = end + 1;
      }
    }
    return exports;
  }();
  return *hidden;
}

// "RexRuntime.DLL" -> "librexruntime.so"; false for names that are not plain module names.
bool LibraryName(const wchar_t* module_name, std::string* out) {
  std::string name;
  for (const wchar_t* p = module_name; *p; ++p) {
    wchar_t c = *p;
    if (c >= L'A' && c <= L'Z')
      c = c - L'A' + L'a';
    if (c == L'/' || c == L'\\' || c < 0x20 || c > 0x7E)
      return false;
    name.push_back(static_cast<char>(c));
  }
  if (name.size() > 4 && name.ends_with(".dll"))
    name.resize(name.size() - 4);
  if (name.empty())
    return false;
  *out = "lib" + name + ".so";
  return true;
}

std::string LowerCase(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

bool ModuleHidden(const wchar_t* module_name) {
  std::string name;
  for (const wchar_t* p = module_name; *p; ++p)
    name.push_back(*p < 0x80 ? static_cast<char>(*p) : '?');
  name = LowerCase(name);
  if (name.find('.') == std::string::npos)
    name += ".dll";
  auto& hidden = Hidden();
  std::lock_guard lock(hidden.mutex);
  return hidden.modules.count(name) != 0;
}

// The folder of this Windows layer, where the stand-ins' other modules are built.
std::string SystemFolder() {
  static const std::string folder = [] {
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void*>(&GetModuleHandleW), &info) || !info.dli_fname)
      return std::string();
    std::string path = info.dli_fname;
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  }();
  return folder;
}

HMODULE Load(LPCWSTR file_name, bool system_only) {
  std::string library;
  if (!file_name || !LibraryName(file_name, &library) || ModuleHidden(file_name)) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  void* handle = nullptr;
  const std::string folder = SystemFolder();
  if (!folder.empty() && access((folder + library).c_str(), R_OK) == 0)
    handle = dlopen((folder + library).c_str(), RTLD_NOW);
  if (!handle && !system_only)
    handle = dlopen(library.c_str(), RTLD_NOW);
  if (!handle) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  return ModuleBase(handle);
}

}  // namespace

namespace win32_standin {

void HideExport(const char* name) {
  auto& hidden = Hidden();
  std::lock_guard lock(hidden.mutex);
  hidden.names.insert(name);
}

void SetProgramFileName(const std::string& path) {
  auto& modules = LoadedModules();
  std::lock_guard lock(modules.mutex);
  modules.program_file_name = path;
}

void ClearHiddenExports() {
  auto& hidden = Hidden();
  std::lock_guard lock(hidden.mutex);
  hidden.names.clear();
}

void HideModule(const char* name) {
  auto& hidden = Hidden();
  std::lock_guard lock(hidden.mutex);
  hidden.modules.insert(LowerCase(name));
}

void ShowModule(const char* name) {
  auto& hidden = Hidden();
  std::lock_guard lock(hidden.mutex);
  hidden.modules.erase(LowerCase(name));
}

}  // namespace win32_standin

EXTERN_C HMODULE WINAPI GetModuleHandleW(LPCWSTR module_name) {
  void* handle = nullptr;
  if (!module_name) {
    handle = dlopen(nullptr, RTLD_NOW);
  } else if (std::string library; LibraryName(module_name, &library)) {
    handle = dlopen(library.c_str(), RTLD_NOW | RTLD_NOLOAD);
  }
  if (!handle) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  HMODULE base = ModuleBase(handle);
  // The library stays loaded (it was already); drop the reference this lookup took, since a
  // module handle from GetModuleHandleW holds none.
  if (module_name)
    dlclose(handle);
  return base;
}

EXTERN_C FARPROC WINAPI GetProcAddress(HMODULE module, LPCSTR proc_name) {
  if (!module || !proc_name) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  {
    auto& hidden = Hidden();
    std::lock_guard lock(hidden.mutex);
    if (hidden.names.count(std::string_view(proc_name))) {
      SetLastError(ERROR_PROC_NOT_FOUND);
      return nullptr;
    }
  }
  ProgramModule();  // the program's module is known even before GetModuleHandleW(nullptr)
  void* loader = LoaderHandle(module);
  if (!loader) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  // The dynamic loader also finds symbols of the libraries a module depends on (for the program:
  // of every library); Windows finds only the module's own exports.
  void* symbol = dlsym(loader, proc_name);
  Dl_info info{};
  if (!symbol || !dladdr(symbol, &info) || info.dli_fbase != module) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  return symbol;
}

EXTERN_C DWORD WINAPI GetModuleFileNameW(HMODULE module, LPWSTR file_name, DWORD size) {
  std::string path;
  std::string program_file_name;
  {
    auto& modules = LoadedModules();
    std::lock_guard lock(modules.mutex);
    program_file_name = modules.program_file_name;
  }
  if ((!module || module == ProgramModule()) && !program_file_name.empty()) {
    path = program_file_name;
  } else if (!module || module == ProgramModule()) {
    char buffer[4096];
    ssize_t n = readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
    if (n < 0) {
      SetLastError(ERROR_GEN_FAILURE);
      return 0;
    }
    path.assign(buffer, static_cast<size_t>(n));
  } else {
    void* loader = LoaderHandle(module);
    link_map* map = nullptr;
    if (!loader || dlinfo(loader, RTLD_DI_LINKMAP, &map) != 0 || !map || !map->l_name ||
        !*map->l_name) {
      SetLastError(ERROR_MOD_NOT_FOUND);
      return 0;
    }
    path = map->l_name;
  }
  if (!file_name || size == 0) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::wstring wide(path.size(), L'\0');  // never more WCHARs than UTF-8 bytes
  int w = MultiByteToWideChar(CP_UTF8, 0, path.data(), static_cast<int>(path.size()), wide.data(),
                              static_cast<int>(wide.size()));
  if (w <= 0) {
    SetLastError(ERROR_GEN_FAILURE);
    return 0;
  }
  // A cut path fills the buffer, terminator included, and returns its size.
  if (static_cast<DWORD>(w) >= size) {
    std::memcpy(file_name, wide.data(), (size - 1) * sizeof(wchar_t));
    file_name[size - 1] = L'\0';
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return size;
  }
  std::memcpy(file_name, wide.data(), static_cast<size_t>(w) * sizeof(wchar_t));
  file_name[w] = L'\0';
  SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(w);
}

EXTERN_C HMODULE WINAPI LoadLibraryW(LPCWSTR file_name) {
  return Load(file_name, false);
}

EXTERN_C HMODULE WINAPI LoadLibraryExW(LPCWSTR file_name, HANDLE file, DWORD flags) {
  if (file || (flags & ~LOAD_LIBRARY_SEARCH_SYSTEM32) != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return Load(file_name, (flags & LOAD_LIBRARY_SEARCH_SYSTEM32) != 0);
}

EXTERN_C BOOL WINAPI FreeLibrary(HMODULE module) {
  void* loader = LoaderHandle(module);
  if (!loader || module == ProgramModule()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  dlclose(loader);
  return TRUE;
}
