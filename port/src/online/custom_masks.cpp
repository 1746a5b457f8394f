#include "online/custom_masks.h"

#include <rex/cvar.h>
#include <rex/filesystem.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <set>
#include <system_error>

#include "base/file_io.h"
#include "online/mask_locker.h"

namespace qel::masks {

namespace {

// The index holds a few lines per player; a larger one is not the game's and is not read.
constexpr size_t kMaxIndexBytes = size_t{4} << 20;
constexpr char kIndexName[] = "QELLogos.ini";

struct Folders {
  std::filesystem::path masks;
};

Folders folders;

std::string Lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// A file name of the cache folder itself: not empty, no folder part, no drive, not "." or "..".
bool IsPlainFileName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of("/\\:") == std::string::npos;
}

std::string PathText(const std::filesystem::path& path) {
  return rex::path_to_utf8(path);
}

}  // namespace

void SetMasksFolder(const std::filesystem::path& folder) {
  folders.masks = folder;
  if (folder.empty())
    return;
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
}

const std::filesystem::path& MasksFolder() {
  return folders.masks;
}

bool ReadWholeFile(const std::filesystem::path& path, std::string& bytes) {
  return fileio::ReadWholeFile(path, kMaxMaskFileBytes, bytes) == fileio::ReadStatus::kRead &&
         !bytes.empty();
}

std::vector<MaskFile> LoadCustomMasks() {
  std::vector<MaskFile> masks;
  const std::filesystem::path& folder = folders.masks;
  if (folder.empty())
    return masks;
  for (int32_t i = 0; i < kMaskSlots; ++i) {
    const int n = i + 1;
    const std::filesystem::path full_path = folder / ("custom_mask_" + std::to_string(n) + ".png");
    const std::filesystem::path thumb_path =
        folder / ("custom_mask_" + std::to_string(n) + "_thumb.png");
    auto full = std::make_shared<std::string>();
    if (!ReadWholeFile(full_path, *full))
      continue;
    std::shared_ptr<const std::string> thumb = full;
    auto thumb_bytes = std::make_shared<std::string>();
    if (ReadWholeFile(thumb_path, *thumb_bytes))
      thumb = std::move(thumb_bytes);
    const int64_t ticks = fileio::WriteTimeTicks(full_path);
    const uint32_t stamp = ticks == INT64_MIN ? 0u : static_cast<uint32_t>(ticks & 0xFFFFFFFF);
    char name[64];
    std::snprintf(name, sizeof(name), "mask%d_%llx", n, static_cast<unsigned long long>(stamp));
    masks.push_back({name, false, i, full});
    masks.push_back({name, true, i, std::move(thumb)});
  }
  return masks;
}

void WriteMaskCache(const std::filesystem::path& cache_folder, const std::vector<MaskFile>& masks) {
  const std::string player = rex::cvar::GetFlagByName("net_gamertag");
  if (cache_folder.empty() || player.empty())
    return;
  std::error_code ec;
  std::filesystem::create_directories(cache_folder, ec);
  const std::string full_header = "[" + player + ".full]";
  const std::string thumb_header = "[" + player + ".thumbnail]";
  const std::string full_lower = Lower(full_header);
  const std::string thumb_lower = Lower(thumb_header);
  const std::filesystem::path index_path = cache_folder / kIndexName;

  // The old index: every line kept but the player's two sections, whose files are noted. A file
  // that a kept line still names (another player's entry) is not the player's to delete.
  std::string kept;
  std::vector<std::string> old_files;
  std::set<std::string> named;
  std::string old_index;
  if (fileio::ReadWholeFile(index_path, kMaxIndexBytes, old_index) != fileio::ReadStatus::kRead)
    old_index.clear();
  bool dropping = false;
  size_t start = 0;
  while (start < old_index.size()) {
    size_t end = old_index.find('\n', start);
    std::string line = old_index.substr(start, end == std::string::npos ? end : end - start);
    start = end == std::string::npos ? old_index.size() : end + 1;
    if (!line.empty() && line.back() == '\r')
      line.pop_back();
    if (line.empty())
      continue;
    if (line[0] == '[') {
      const std::string lower = Lower(line);
      dropping = lower == full_lower || lower == thumb_lower;
      if (dropping)
        continue;
    } else if (dropping) {
      const size_t equals = line.find('=');
      if (equals != std::string::npos)
        old_files.push_back(line.substr(equals + 1));
      continue;
    } else if (const size_t equals = line.find('='); equals != std::string::npos) {
      named.insert(line.substr(equals + 1));
    }
    kept += line;
    kept += "\r\n";
  }

  // The pictures first: the index names only what is on disk.
  std::string full_entries;
  std::string thumb_entries;
  for (const MaskFile& mask : masks) {
    const std::string file = mask.name + (mask.thumbnail ? ".tmb" : ".ful");
    const std::filesystem::path path = cache_folder / file;
    const std::string_view bytes = mask.bytes ? std::string_view(*mask.bytes) : std::string_view();
    if (fileio::WriteThroughTemporary(path, bytes) != fileio::WriteStatus::kWritten) {
      MaskLockerLog("ERROR: cannot write %s", PathText(path).c_str());
      continue;
    }
    named.insert(file);
    std::string& entries = mask.thumbnail ? thumb_entries : full_entries;
    entries += std::to_string(mask.index) + "=" + file + "\r\n";
  }
  std::string index = kept;
  if (!full_entries.empty())
    index += full_header + "\r\n" + full_entries;
  if (!thumb_entries.empty())
    index += thumb_header + "\r\n" + thumb_entries;
  if (fileio::WriteThroughTemporary(index_path, index) != fileio::WriteStatus::kWritten) {
    // The old index stays, and with it the old files it names.
    MaskLockerLog("ERROR: cannot write %s", PathText(index_path).c_str());
  } else {
    for (const std::string& file : old_files) {
      if (!IsPlainFileName(file) || named.count(file) != 0)
        continue;
      const std::filesystem::path path = cache_folder / file;
      if (std::filesystem::is_regular_file(std::filesystem::symlink_status(path, ec)))
        std::filesystem::remove(path, ec);
    }
  }
  MaskLockerLog("%zu masks of %s in the game's cache (%s)", masks.size() / 2, player.c_str(),
                PathText(cache_folder).c_str());
}

}  // namespace qel::masks
