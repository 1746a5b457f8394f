// Where the program's settings live: the content root (the first folder from the executable's
// folder upward that holds "tarnrecomp_manifest.toml" or "assets"), its folder "settings", and
// the five settings files loaded from there into the runtime's settings registry, in order.
#pragma once

#include <array>
#include <filesystem>
#include <string>
#include <vector>

namespace qel::settings {

inline constexpr std::array<const char*, 5> kSettingsFileNames = {
    "hardware.toml", "mapping.toml", "online.toml", "graphics.toml", "audio.toml"};

// The search for the content root: the folder found (empty when none was), and the folders it
// looked in, the executable's first.
struct ContentRootSearch {
  std::filesystem::path root;
  std::vector<std::filesystem::path> searched;
};

// Tests at most six folders, from the executable's folder upward.
ContentRootSearch SearchContentRoot();

// The content root found; when none holds the manifest or "assets", the folder six levels above
// the executable's folder (or the top of the file system, when the search got there).
std::filesystem::path FindContentRoot();

// Why the search gives the program no game files to start with, for a person to read: what a
// content root must hold and where the search looked. Empty when the root it found has its
// "assets" folder, or when it found none and the folder six levels up holds the game's image
// ("assets/default.xex").
std::string ContentRootProblem(const ContentRootSearch& search);

// The content root followed by "settings".
std::filesystem::path SettingsFolder();

// The largest settings file loaded; the files hold a few dozen lines.
inline constexpr size_t kMaxSettingsFileSize = 1u << 20;

// Whether a load says what is wrong with the files (damaged lines, refused values, a file not
// loaded) or holds it back for a later load to say where the player reads it.
enum class LoadReports { kSaid, kHeldBack };

// Loads each settings file that exists, in the order of kSettingsFileNames; a missing one is
// skipped without a message, one that is not a regular file or is larger than
// kMaxSettingsFileSize is skipped with a warning.
void LoadSettingsFiles(LoadReports reports = LoadReports::kSaid);

}  // namespace qel::settings
