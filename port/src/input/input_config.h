// The patched copy of the game's cooked configuration container "coalesced.ini": each separate
// key gets an input alias bound to an engine keyboard key and joined only to the actions that key
// should trigger; the sprint hold time and the partner camera's toggle come from settings. The
// copy keeps the container's byte size, is written to "input_config" under the cache root when
// its bytes change, and that folder is mounted read-only over the game's cooked configuration
// folder. Any failure leaves the game's own file in use.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace rex {
class Runtime;
}

namespace qel::actionkeys {

// Once, at module set-up.
void MountInputConfig(rex::Runtime* runtime);

// The patched container, or empty (with a log line, except for a size mismatch) when it cannot
// be patched.
std::string PatchCoalesced(std::string_view bytes);

// The whole file; false when it cannot be read.
bool ReadFileBytes(const std::filesystem::path& path, std::string& bytes);

// The guest path the folder is mounted at, for a "game:" link target (empty: no link).
std::string InputConfigMountPath(std::string_view game_link_target);

}  // namespace qel::actionkeys
