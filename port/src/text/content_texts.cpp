// The Russian texts of the downloadable content: the ".int" files of each package's
// "Localization" and "Localization\INT" folders, translated into the content overlay folder.
#include <string>
#include <system_error>
#include <vector>

#include "base/core_log.h"
#include "base/file_io.h"
#include "text/game_language.h"
#include "text/game_language_internal.h"

namespace qel::lang::internal {
namespace {

namespace fs = std::filesystem;

// Translates the .int files of each package folder and writes them under the package's name and
// the same relative path in the overlay folder. RussianContent takes its file lists from
// ListTexts, merges two tables for each file, and counts the files WriteFileIfChanged reports as
// written. Directory errors end a listing without throwing, and an unreadable file is skipped.
bool IsIntText(const fs::directory_entry& entry) {
  std::error_code ec;
  if (entry.is_symlink(ec) || !entry.is_regular_file(ec))
    return false;
  std::string extension = entry.path().extension().string();
  for (char& c : extension) {
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  }
  return extension == ".int";
}

std::vector<fs::path> ListTexts(const fs::path& folder) {
  std::vector<fs::path> texts;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (IsIntText(*it))
      texts.push_back(it->path());
  }
  return texts;
}

}  // namespace

uint32_t RussianContent(const fs::path& title_folder, const fs::path& overlay_folder,
                        const fs::path& sources_folder) {
  int32_t strings = 0;
  uint32_t files = 0;
  std::error_code ec;
  for (fs::directory_iterator package(title_folder, ec), end; !ec && package != end;
       package.increment(ec)) {
    std::vector<fs::path> texts = ListTexts(package->path() / "Localization");
    for (fs::path& text : ListTexts(package->path() / "Localization" / "INT"))
      texts.push_back(std::move(text));
    for (const fs::path& path : texts) {
      const std::string name = path.filename().string();
      // A prefix up to the first double underscore is cut off for the general table:
      // "ABC__Menu.int" looks up "Menu.int", while the dlc table below uses the full name.
      const size_t split = name.size() >= 2 ? name.find("__") : std::string::npos;
      const std::string general = split == std::string::npos ? name : name.substr(split + 2);
      TextTable table = ReadRussianTable(sources_folder, general);
      // Laid over the general table, so a key found in both takes the dlc value.
      for (auto& [key, value] : ReadRussianTable(sources_folder / "dlc", name))
        table[key] = std::move(value);
      if (table.empty())
        continue;
      std::string bytes;
      if (!ReadWholeFile(path, bytes))
        continue;
      if (bytes.starts_with(fileio::kUtf8Mark)) {
        bytes.erase(0, fileio::kUtf8Mark.size());
      } else {
        // Without the mark, 0x92 is read as the Windows-1252 curly apostrophe. In UTF-8 the same
        // byte can be part of a longer character, so marked files must not get this replacement.
        for (char& c : bytes) {
          if (c == '\x92')
            c = '\'';
        }
      }
      const int32_t before = strings;
      const std::string translated = TranslateText(bytes, table, strings);
      if (strings == before)
        continue;
      const fs::path relative = path.lexically_relative(package->path());
      const std::string out = std::string(fileio::kUtf8Mark) + RemapCyrillicText(translated);
      if (fileio::WriteFileIfChanged(overlay_folder / package->path().filename() / relative, out))
        ++files;
    }
  }
  if (files > 0) {
    QEL_INFO("game_language: Russian downloadable content text, {} strings in {} files", strings,
             files);
  }
  return files;
}

}  // namespace qel::lang::internal
