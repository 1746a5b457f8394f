// Where the program's settings live: the content root (the first folder from the executable's
// folder upward that holds "tarnrecomp_manifest.toml" or "assets"), its folder "settings", and
// the five settings files loaded from there into the runtime's settings registry, in order.
#pragma once

#include <array>
#include <filesystem>

namespace qel::settings {

inline constexpr std::array<const char*, 5> kSettingsFileNames = {
    "hardware.toml", "mapping.toml", "online.toml", "graphics.toml", "audio.toml"};

// Tests at most six folders, from the executable's folder upward; when none holds the manifest
// or "assets", the folder six levels above the executable's folder.
std::filesystem::path FindContentRoot();

// The content root followed by "settings".
std::filesystem::path SettingsFolder();

// The largest settings file loaded; the files hold a few dozen lines.
inline constexpr size_t kMaxSettingsFileSize = 1u << 20;

// Loads each settings file that exists, in the order of kSettingsFileNames; a missing one is
// skipped without a message, one that is not a regular file or is larger than
// kMaxSettingsFileSize is skipped with a warning.
void LoadSettingsFiles();

}  // namespace qel::settings
