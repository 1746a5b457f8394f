// The player's custom mask pictures: up to five slots of plain files in the masks folder
// ("CustomMasks" under the content root), each a full picture and an optional thumbnail, read
// afresh at every call; and the game's own mask cache in the utility folder ("QELLogos.ini" and
// one file per picture), rewritten once at start-up with this player's masks.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace qel::masks {

// The largest picture file read; a larger one counts as missing.
inline constexpr size_t kMaxMaskFileBytes = size_t{4} << 20;
inline constexpr int32_t kMaskSlots = 5;

// One picture of this player's masks. The bytes are shared between copies and never written.
struct MaskFile {
  std::string name;  // "mask" n "_" the low 32 bits of the full picture's write time, in hex
  bool thumbnail = false;
  int32_t index = 0;  // slot 0..4
  std::shared_ptr<const std::string> bytes;
};

// Sets the masks folder (once, at start-up, before any reader runs) and creates it when missing.
void SetMasksFolder(const std::filesystem::path& folder);
const std::filesystem::path& MasksFolder();

// For every slot whose full picture reads: its full picture, then its thumbnail (the full
// picture's bytes when the thumbnail does not read). Empty while no masks folder is set.
std::vector<MaskFile> LoadCustomMasks();

// A regular file of 1..kMaxMaskFileBytes bytes, read whole; false for anything else.
bool ReadWholeFile(const std::filesystem::path& path, std::string& bytes);

// Writes the masks into the game's cache folder under "net_gamertag": the picture files, then
// the index with the player's two sections replaced, then removes the player's old picture files
// that the new index no longer names. Nothing without a folder or a name.
void WriteMaskCache(const std::filesystem::path& cache_folder, const std::vector<MaskFile>& masks);

}  // namespace qel::masks
