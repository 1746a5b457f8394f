#include "app/settings_files.h"

#include <rex/cvar.h>
#include <rex/filesystem.h>

#include <system_error>

namespace qel::settings {

namespace {

// A folder entry whose existence cannot be determined (access denied, device not ready) counts
// as absent: the search goes on and loading skips the file.
bool Exists(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::exists(path, ec) && !ec;
}

}  // namespace

std::filesystem::path FindContentRoot() {
  std::filesystem::path folder = rex::filesystem::GetExecutableFolder();
  for (int tested = 0; tested < 6; ++tested) {
    if (folder.empty() || !folder.has_parent_path())
      return folder;
    if (Exists(folder / "tarnrecomp_manifest.toml") || Exists(folder / "assets"))
      return folder;
    folder = folder.parent_path();
  }
  return folder;
}

std::filesystem::path SettingsFolder() {
  return FindContentRoot() / "settings";
}

void LoadSettingsFiles() {
  std::filesystem::path folder = SettingsFolder();
  for (const char* name : kSettingsFileNames) {
    std::filesystem::path path = folder / name;
    if (Exists(path))
      rex::cvar::LoadConfig(path);
  }
}

}  // namespace qel::settings
