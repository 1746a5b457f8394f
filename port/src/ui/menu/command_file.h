// The rule shared by the debug tools' command files ("console.txt", "autopilot.path"): a file is
// read, deleted and then acted on. A file that cannot be deleted (read-only, held open by another
// program) would otherwise be acted on again at every look; it is remembered instead by its
// size, write time and content, and acted on again only once it changes.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace qel::commandfile {

// What a reader remembers of the file it could not delete; one per command file, kept by its
// reader between looks.
struct LeftBehind {
  bool remembered = false;
  std::string stamp;  // size and write time (qel::fileio::FileStamp)
  std::string content;
};

enum class Turn {
  kRun,      // deleted: act on the content
  kRunKept,  // not deleted, and not seen before: act on it once, and say so in the log
  kSeen,     // the file left behind earlier, unchanged: nothing to do, nothing to log
};

// After the caller has read the whole file (content, its bytes as read) and closed it: deletes
// it and tells what to do with the content. A file seen before is tried once more to be deleted
// (it is forgotten once that works) but not acted on again.
Turn TakeFile(LeftBehind& left, const std::filesystem::path& path, std::string_view content);

}  // namespace qel::commandfile
