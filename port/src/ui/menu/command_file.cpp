#include "ui/menu/command_file.h"

#include <windows.h>

#include "base/file_io.h"

namespace qel::commandfile {

namespace {

bool DeleteCommandFile(const std::filesystem::path& path) {
  std::wstring name = fileio::WideName(path);
  return !name.empty() && DeleteFileW(name.c_str()) != FALSE;
}

}  // namespace

Turn TakeFile(LeftBehind& left, const std::filesystem::path& path, std::string_view content) {
  // The stamp is taken before the delete: a file that goes is not remembered anyway.
  std::string stamp = fileio::FileStamp(path);
  const bool seen = left.remembered && left.stamp == stamp && left.content == content;
  if (DeleteCommandFile(path)) {
    left = LeftBehind{};
    return seen ? Turn::kSeen : Turn::kRun;
  }
  if (seen)
    return Turn::kSeen;
  left.remembered = true;
  left.stamp = std::move(stamp);
  left.content.assign(content);
  return Turn::kRunKept;
}

}  // namespace qel::commandfile
