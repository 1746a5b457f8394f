// The steps of the language installation, for the installation itself and its tests: the Russian
// text tables and the translation of the game's texts, the localisation container, the table of
// contents, the downloadable content's texts and the whole-file helpers they share.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>

namespace qel::lang::internal {

// The largest file the installation reads whole (packages are a few megabytes).
inline constexpr size_t kMaxFileBytes = size_t{512} << 20;

// The whole file into bytes; false (bytes as they were) when it is no readable regular file of at
// most kMaxFileBytes.
bool ReadWholeFile(const std::filesystem::path& path, std::string& bytes);

// One key line of a text file: its section (the trimmed header, brackets included), its key and
// how many lines with the same section and key came before it in the file.
struct TextKey {
  std::string section;
  std::string key;
  int32_t occurrence = 0;
  bool operator<(const TextKey& other) const;
  bool operator==(const TextKey& other) const = default;
};
using TextTable = std::map<TextKey, std::string>;

// The Russian values of folder / file_name. Empty when the file is missing or unreadable, and
// when the name is not a plain file name (a separator, "..", a drive or a root).
TextTable ReadRussianTable(const std::filesystem::path& folder, std::string_view file_name);

// The text with each key line of the table rewritten to its Russian value; strings grows by one
// for every line rewritten.
std::string TranslateText(std::string_view text, const TextTable& table, int32_t& strings);

// The Russian localisation container, exactly as long as the disc's; empty when it cannot be
// made. disc_folder holds "Localization\Coalesced.int".
std::string RussianCoalesced(const std::filesystem::path& disc_folder,
                             const std::filesystem::path& sources_folder);

// What the table of contents needs of one replaced file.
struct OverlayRecord {
  uint64_t size = UINT64_MAX;  // all bits set: unreadable
  bool lzx = false;            // stored compressed whole
};
// Keys: the path below the disc folder, lower-cased, "\" separated ("localization\coalesced.int").
using OverlayRecords = std::map<std::string, OverlayRecord>;

struct TocResult {
  uint32_t patched = 0;
  bool ok = false;
};
// Writes overlay_folder\Xbox360TOC.txt: the disc's with the lines of the replaced files given
// their new sizes. ok when it was written and every record's line (and no more) was patched.
TocResult PatchTableOfContents(const std::filesystem::path& disc_folder,
                               const std::filesystem::path& overlay_folder,
                               const OverlayRecords& records);

// Translates the ".int" texts of one title's downloadable-content packages (title_folder is its
// "00000002") into overlay_folder; the number of files written.
uint32_t RussianContent(const std::filesystem::path& title_folder,
                        const std::filesystem::path& overlay_folder,
                        const std::filesystem::path& sources_folder);

}  // namespace qel::lang::internal
