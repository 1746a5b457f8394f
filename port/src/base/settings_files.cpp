#include "base/settings_files.h"

#include <rex/cvar.h>
#include <rex/filesystem.h>

#include <system_error>

#include "base/core_log.h"
#include "base/file_io.h"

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
    // Only a regular file of a bounded size reaches the registry: a named pipe in a settings
    // file's place would hold start-up for ever, a link to a device grow memory without end.
    const fileio::ReadStatus status = fileio::ProbeRegularFile(path, kMaxSettingsFileSize);
    if (status == fileio::ReadStatus::kRead) {
      rex::cvar::LoadConfig(path);
    } else if (status != fileio::ReadStatus::kMissing) {
      QEL_WARN("settings: {} is {}; its settings are not loaded", path.string(),
               fileio::DescribeReadStatus(status));
    }
  }
}

}  // namespace qel::settings
