/*
 * Finds the folders the runtime works from and turns paths into UTF-8 strings. Each folder lookup
 * asks an environment variable first, then the system, and falls back to the current directory, so
 * a failed step moves on to the next source.
 */
#include "rex/filesystem.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>

namespace rex::filesystem {

namespace {

const char* Override(const char* name) {
  const char* value = std::getenv(name);
  // An empty variable counts as unset, so an empty HOME leads on to the password database.
  return value && *value ? value : nullptr;
}

}  // namespace

std::filesystem::path GetExecutableFolder() {
  if (const char* folder = Override("REX_STANDIN_EXECUTABLE_FOLDER"))
    return folder;
  std::error_code ec;
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec)
    return std::filesystem::current_path(ec);
  return exe.parent_path();
}

std::filesystem::path GetUserFolder() {
  if (const char* folder = Override("REX_STANDIN_USER_FOLDER"))
    return folder;
  if (const char* home = Override("HOME"))
    return home;
  if (const passwd* entry = getpwuid(getuid()); entry && entry->pw_dir)
    return entry->pw_dir;
  std::error_code ec;
  return std::filesystem::current_path(ec);
}

}  // namespace rex::filesystem

namespace rex {

std::string path_to_utf8(const std::filesystem::path& path) {
  // In C++20 u8string holds char8_t, so the bytes are copied across one by one.
  std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

}  // namespace rex
