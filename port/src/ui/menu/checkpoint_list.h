// The checkpoint browser's list: the game's campaign checkpoints, one per file of the folder
// "VMRGame\Checkpoints" under the game data root, named from the "CheckpointName_" keys of the
// game's "VMRGame\Localization\Coalesced.int" and grouped by chapter (the first two characters of
// the id). Also the row text of a checkpoint and the browser's filter. Pure: files are read only
// when a list is built; nothing here draws or calls into the game.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace qel::debug {

struct Checkpoint {
  std::string id;               // the file name, such as 05_02
  std::string name;             // the text of "CheckpointName_" + id; empty when none
  std::string in_between_name;  // without a name of its own: the name of its first five
                                // characters' key; else empty
};

struct Chapter {
  std::string key;                      // the first two characters of its ids, such as 05
  std::vector<Checkpoint> checkpoints;  // by id
};

// Where the game keeps the two sources below the game data root.
std::filesystem::path CheckpointsFolder(const std::filesystem::path& game_data_root);
std::filesystem::path LocalizationFile(const std::filesystem::path& game_data_root);

// The "CheckpointName_<key>="<name>"" entries of the localization bytes, searched as bytes: a key
// of at most 25 characters running right up to the equals sign, a name of at most 78 characters
// without a double quote. A key seen again takes the later name.
std::map<std::string, std::string> ScanCheckpointNames(std::string_view bytes);

// Whether a file name is a checkpoint id: at least 5 characters, an underscore third, and only
// the digits and underscores.
bool IsCheckpointId(std::string_view name);

// The chapters of the game data root, in key order, each one's checkpoints by id. A missing
// localization file gives checkpoints without names; a missing folder no chapters.
std::vector<Chapter> ListChapters(const std::filesystem::path& game_data_root);
// The same from a names table already read and the folder's file names (the regular files only).
std::vector<Chapter> GroupCheckpoints(const std::map<std::string, std::string>& names,
                                      const std::vector<std::string>& file_names);

// The letters A to Z lowered, every other byte kept.
std::string LowerAscii(std::string_view text);

// The row text: the id, four spaces and the name; or the id, four spaces, the in-between name and
// the in-between mark; or the id alone. russian picks the mark's language; without it the menu's
// language does.
std::string CheckpointLabel(const Checkpoint& checkpoint, bool russian);
std::string CheckpointLabel(const Checkpoint& checkpoint);
// A chapter's header text with its ImGui id: "00" is the test chapter; any other key is the key,
// the chapter word, its number and, when one of its checkpoints has a name of its own, the first
// such name; then "##" and the key.
std::string ChapterHeader(const Chapter& chapter, bool russian);
// Whether the checkpoint is shown for a filter text already lowered (an empty one shows all).
bool MatchesFilter(const Checkpoint& checkpoint, std::string_view lowered_filter);

}  // namespace qel::debug
