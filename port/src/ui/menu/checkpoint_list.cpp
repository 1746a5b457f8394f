// The checkpoint browser's list, built from the game's checkpoint files and its localization.
#include "ui/menu/checkpoint_list.h"

#include <rex/filesystem.h>

#include <algorithm>
#include <system_error>

#include "base/core_log.h"
#include "base/file_io.h"
#include "ui/menu/menu_state.h"

namespace qel::debug {

namespace {

constexpr std::string_view kNamePrefix = "CheckpointName_";
constexpr std::string_view kNameOpen = "=\"";
// An entry counts when its equals sign lies at most this far after the prefix's start, and its
// closing quote at most this far after the equals sign.
constexpr size_t kMaxKeySpan = 40;
constexpr size_t kMaxNameSpan = 80;
// The game's localization container is a few megabytes; anything far larger is not it.
constexpr size_t kMaxLocalizationBytes = size_t{64} << 20;

constexpr const char* kInBetweenMark[2] = {"  (in-between)", "  (промежуточный)"};
constexpr const char* kChapterWord[2] = {"  \xC2\xB7  Chapter ", "  \xC2\xB7  Глава "};
constexpr const char* kTestChapter[2] = {"00  \xC2\xB7  Tests / service",
                                         "00  \xC2\xB7  Тестовые / служебные"};

// The first occurrence of needle in bytes[from, limit), or npos. Bounded so that a file full of
// prefixes without their equals sign costs a fixed window per prefix, not the rest of the file.
size_t FindWithin(std::string_view bytes, std::string_view needle, size_t from, size_t limit) {
  limit = std::min(limit, bytes.size());
  if (from >= limit || limit - from < needle.size())
    return std::string_view::npos;
  const size_t at = bytes.substr(from, limit - from).find(needle);
  return at == std::string_view::npos ? at : from + at;
}

bool IsDigitOrUnderscore(auto c) {
  return (c >= '0' && c <= '9') || c == '_';
}

// The file name as its digits and underscores; empty when it holds anything else. The wide form
// on Windows is tested unit by unit, so a name the narrow code page cannot hold is passed over
// instead of converted.
std::string IdOfFileName(const std::filesystem::path& file_name) {
  const auto& native = file_name.native();
  std::string id;
  id.reserve(native.size());
  for (const auto c : native) {
    if (!IsDigitOrUnderscore(c))
      return {};
    id.push_back(static_cast<char>(c));
  }
  return IsCheckpointId(id) ? id : std::string();
}

// The chapter number of a key, read as the C library reads a decimal number: its leading digits,
// 0 when there are none.
int KeyNumber(std::string_view key) {
  int value = 0;
  for (const char c : key) {
    if (c < '0' || c > '9')
      break;
    value = value * 10 + (c - '0');
  }
  return value;
}

}  // namespace

std::filesystem::path CheckpointsFolder(const std::filesystem::path& game_data_root) {
  return game_data_root / "VMRGame" / "Checkpoints";
}

std::filesystem::path LocalizationFile(const std::filesystem::path& game_data_root) {
  return game_data_root / "VMRGame" / "Localization" / "Coalesced.int";
}

std::map<std::string, std::string> ScanCheckpointNames(std::string_view bytes) {
  std::map<std::string, std::string> names;
  size_t p = bytes.find(kNamePrefix);
  while (p != std::string_view::npos) {
    // The prefix holds no equals sign, so e is past it.
    const size_t e = FindWithin(bytes, kNameOpen, p, p + kMaxKeySpan + kNameOpen.size());
    if (e != std::string_view::npos) {
      const size_t q = FindWithin(bytes, "\"", e + kNameOpen.size(), e + kMaxNameSpan + 1);
      if (q != std::string_view::npos) {
        const size_t key_at = p + kNamePrefix.size();
        names[std::string(bytes.substr(key_at, e - key_at))] =
            std::string(bytes.substr(e + kNameOpen.size(), q - e - kNameOpen.size()));
      }
    }
    p = bytes.find(kNamePrefix, p + 1);
  }
  return names;
}

bool IsCheckpointId(std::string_view name) {
  if (name.size() < 5 || name[2] != '_')
    return false;
  return std::all_of(name.begin(), name.end(), [](char c) { return IsDigitOrUnderscore(c); });
}

std::vector<Chapter> GroupCheckpoints(const std::map<std::string, std::string>& names,
                                      const std::vector<std::string>& file_names) {
  std::map<std::string, Chapter> chapters;
  for (const std::string& id : file_names) {
    if (!IsCheckpointId(id))
      continue;
    Checkpoint checkpoint;
    checkpoint.id = id;
    if (const auto own = names.find(id); own != names.end()) {
      checkpoint.name = own->second;
    } else if (const auto shorter = names.find(id.substr(0, 5)); shorter != names.end()) {
      checkpoint.in_between_name = shorter->second;
    }
    const std::string key = id.substr(0, 2);
    Chapter& chapter = chapters[key];
    chapter.key = key;
    chapter.checkpoints.push_back(std::move(checkpoint));
  }
  std::vector<Chapter> list;
  list.reserve(chapters.size());
  for (auto& [key, chapter] : chapters) {
    std::sort(chapter.checkpoints.begin(), chapter.checkpoints.end(),
              [](const Checkpoint& a, const Checkpoint& b) { return a.id < b.id; });
    list.push_back(std::move(chapter));
  }
  return list;
}

std::vector<Chapter> ListChapters(const std::filesystem::path& game_data_root) {
  std::map<std::string, std::string> names;
  std::string bytes;
  const std::filesystem::path localization = LocalizationFile(game_data_root);
  const fileio::ReadStatus read = fileio::ReadWholeFile(localization, kMaxLocalizationBytes, bytes);
  if (read == fileio::ReadStatus::kRead) {
    names = ScanCheckpointNames(bytes);
  } else if (read != fileio::ReadStatus::kMissing) {
    QEL_WARN("checkpoints: {} not read ({}); the checkpoints have no names",
             rex::path_to_utf8(localization), fileio::DescribeReadStatus(read));
  }

  std::vector<std::string> ids;
  std::error_code ec;
  std::filesystem::directory_iterator it(CheckpointsFolder(game_data_root), ec);
  const std::filesystem::directory_iterator end;
  while (!ec && it != end) {
    std::error_code status_ec;
    if (it->is_regular_file(status_ec)) {
      std::string id = IdOfFileName(it->path().filename());
      if (!id.empty())
        ids.push_back(std::move(id));
    }
    it.increment(ec);
  }
  return GroupCheckpoints(names, ids);
}

std::string LowerAscii(std::string_view text) {
  std::string lowered(text);
  for (char& c : lowered) {
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  }
  return lowered;
}

std::string CheckpointLabel(const Checkpoint& checkpoint, bool russian) {
  if (!checkpoint.name.empty())
    return checkpoint.id + "    " + checkpoint.name;
  if (!checkpoint.in_between_name.empty())
    return checkpoint.id + "    " + checkpoint.in_between_name + kInBetweenMark[russian ? 1 : 0];
  return checkpoint.id;
}

std::string CheckpointLabel(const Checkpoint& checkpoint) {
  return CheckpointLabel(checkpoint, MenuRussian());
}

std::string ChapterHeader(const Chapter& chapter, bool russian) {
  std::string header;
  if (chapter.key == "00") {
    header = kTestChapter[russian ? 1 : 0];
  } else {
    header = chapter.key + kChapterWord[russian ? 1 : 0] + std::to_string(KeyNumber(chapter.key));
    const auto named = std::find_if(chapter.checkpoints.begin(), chapter.checkpoints.end(),
                                    [](const Checkpoint& c) { return !c.name.empty(); });
    if (named != chapter.checkpoints.end())
      header += "  \xC2\xB7  " + named->name;
  }
  return header + "##" + chapter.key;
}

bool MatchesFilter(const Checkpoint& checkpoint, std::string_view lowered_filter) {
  if (lowered_filter.empty())
    return true;
  const std::string text =
      LowerAscii(checkpoint.id + " " + checkpoint.name + " " + checkpoint.in_between_name);
  return text.find(lowered_filter) != std::string::npos;
}

}  // namespace qel::debug
