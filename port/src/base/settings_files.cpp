#include "base/settings_files.h"

#include <rex/cvar.h>
#include <rex/filesystem.h>

#include <optional>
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

ContentRootSearch SearchContentRoot() {
  ContentRootSearch search;
  std::filesystem::path folder = rex::filesystem::GetExecutableFolder();
  for (int tested = 0; tested < 6 && !folder.empty(); ++tested) {
    search.searched.push_back(folder);
    if (Exists(folder / "tarnrecomp_manifest.toml") || Exists(folder / "assets")) {
      search.root = folder;
      break;
    }
    if (!folder.has_relative_path())
      break;  // the top of the file system
    folder = folder.parent_path();
  }
  return search;
}

namespace {

// The content root a search gives: the folder found, else the one above the last one searched
// (unless that was the top).
std::filesystem::path RootOf(const ContentRootSearch& search) {
  if (!search.root.empty() || search.searched.empty())
    return search.root;
  const std::filesystem::path& last = search.searched.back();
  return last.has_relative_path() ? last.parent_path() : last;
}

}  // namespace

std::filesystem::path FindContentRoot() {
  return RootOf(SearchContentRoot());
}

std::string ContentRootProblem(const ContentRootSearch& search) {
  constexpr const char* kWhatItHolds =
      "A content root is a folder that holds the game's files in \"assets\" (\"default.xex\" "
      "and the rest of the game's folder) and, optionally, \"settings\" with the settings files "
      "and a \"tarnrecomp_manifest.toml\".";
  // Six levels up is the content root when nothing nearer is: with the game's image there,
  // nothing is missing.
  if (search.root.empty() && !search.searched.empty() &&
      Exists(RootOf(search) / "assets" / "default.xex")) {
    return {};
  }
  if (search.root.empty()) {
    std::string folders;
    for (const std::filesystem::path& folder : search.searched)
      folders += (folders.empty() ? "" : ", ") + rex::path_to_utf8(folder);
    return std::string("No content root was found. ") + kWhatItHolds +
           " The program looks for it in its own folder and up to five folders above; it looked "
           "in " +
           folders + ".";
  }
  if (!Exists(search.root / "assets")) {
    return "The content root " + rex::path_to_utf8(search.root) +
           " has no \"assets\" folder: the game's files go in " +
           rex::path_to_utf8(search.root / "assets") + ". " + kWhatItHolds;
  }
  return {};
}

std::filesystem::path SettingsFolder() {
  return FindContentRoot() / "settings";
}

void LoadSettingsFiles(LoadReports reports) {
  std::optional<logs::HeldBackCoreLog> held_back;
  if (reports == LoadReports::kHeldBack)
    held_back.emplace();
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
