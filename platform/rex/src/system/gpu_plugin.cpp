/*
 * Loads a graphics system by name from a shared library beside the executable and asks its
 * exported factory for the wanted backend; each failure is logged and gives null.
 */
#include <dlfcn.h>

#include <cctype>
#include <string>

#include "rex/filesystem.h"
#include "rex/system/graphics_system.h"
#include "runtime_log.h"

namespace rex::system {

namespace {

using CreateFunction = IGraphicsSystem* (*)(const char* backend);

}  // namespace

std::unique_ptr<IGraphicsSystem> LoadGpuPlugin(std::string_view name, std::string_view backend) {
  // Only letters, digits, '_' and '-' pass, so the name cannot hold a '/' or '.' and lead out of
  // the executable's folder.
  for (char c : name) {
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-')) {
      internal::Log(spdlog::level::err, "gpu_plugin: '{}' is not a plug-in name", name);
      return nullptr;
    }
  }
  std::filesystem::path file =
      filesystem::GetExecutableFolder() / ("rexgpu_" + std::string(name) + ".so");
  // RTLD_NOW makes unresolved symbols fail here and not in the middle of a frame.
  void* library = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    internal::Log(spdlog::level::err, "gpu_plugin: no plug-in '{}' ({})", name, file.string());
    return nullptr;
  }
  auto create = reinterpret_cast<CreateFunction>(dlsym(library, "rex_gpu_plugin_create"));
  // The backend string is a temporary that ends with this statement, so a plug-in must copy it to
  // keep it.
  IGraphicsSystem* system = create ? create(std::string(backend).c_str()) : nullptr;
  if (!system) {
    internal::Log(spdlog::level::err, "gpu_plugin: '{}' offers no graphics system for '{}'", name,
                  backend);
    dlclose(library);
    return nullptr;
  }
  // The library stays open on success, because the returned object's code, its destructor
  // included, lives in it.
  return std::unique_ptr<IGraphicsSystem>(system);
}

}  // namespace rex::system
