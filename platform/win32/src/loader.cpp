// Modules are the process's shared libraries: "name.dll" is "libname.so". GetModuleHandleW finds
// only libraries already loaded, as Windows does, so it never loads code on the side. A module
// handle is, as on Windows, the address where the module is loaded (so that an address minus its
// module's handle is its offset in the module); the loader's own handle is kept beside it.
#include <dlfcn.h>
#include <link.h>

#include <cstdlib>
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
};

struct Modules {
  std::mutex mutex;
  std::map<uintptr_t, void*> by_base;  // load address -> the dynamic loader's handle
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

void* LoaderHandle(HMODULE module) {
  auto& modules = LoadedModules();
  std::lock_guard lock(modules.mutex);
  auto it = modules.by_base.find(reinterpret_cast<uintptr_t>(module));
  return it == modules.by_base.end() ? module : it->second;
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

}  // namespace

namespace win32_standin {

void HideExport(const char* name) {
  auto& hidden = Hidden();
  std::lock_guard lock(hidden.mutex);
  hidden.names.insert(name);
}

void ClearHiddenExports() {
  auto& hidden = Hidden();
  std::lock_guard lock(hidden.mutex);
  hidden.names.clear();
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
  void* symbol = dlsym(LoaderHandle(module), proc_name);
  if (!symbol) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  return symbol;
}
