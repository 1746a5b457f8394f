// Host folders the runtime knows of, and the conversion of host paths to UTF-8 text.
#pragma once

#include <filesystem>
#include <string>

namespace rex::filesystem {

// The folder of the running executable. On this host the environment variable
// REX_STANDIN_EXECUTABLE_FOLDER, when set and not empty, stands in for it (tests place a program
// in a folder of their choosing this way).
std::filesystem::path GetExecutableFolder();

// The user's own folder (home). REX_STANDIN_USER_FOLDER, when set and not empty, stands in for it.
std::filesystem::path GetUserFolder();

}  // namespace rex::filesystem

namespace rex {

// The path as UTF-8 text.
std::string path_to_utf8(const std::filesystem::path& path);

}  // namespace rex
