// The table of contents of the overlay: the disc's "Xbox360TOC.txt" with the lines of the files
// the overlay replaces given their new sizes.
#include <string>
#include <string_view>

#include "base/file_io.h"
#include "text/game_language_internal.h"

namespace qel::lang::internal {

TocResult PatchTableOfContents(const std::filesystem::path& disc_folder,
                               const std::filesystem::path& overlay_folder,
                               const OverlayRecords& records) {
  TocResult result;
  std::string disc;
  if (!ReadWholeFile(disc_folder / "Xbox360TOC.txt", disc))
    return result;
  std::string out;
  out.reserve(disc.size());
  const std::string_view text = disc;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    end = end == std::string_view::npos ? text.size() : end + 1;
    const std::string_view line = text.substr(start, end - start);
    start = end;
    const size_t s1 = line.find(' ');
    const size_t dots = line.find("..\\");
    if (line.size() < 3 || s1 == std::string_view::npos || dots == std::string_view::npos) {
      out.append(line);
      continue;
    }
    const size_t token_end = line.find(' ', dots);
    std::string token(line.substr(
        dots, token_end == std::string_view::npos ? std::string_view::npos : token_end - dots));
    for (char& c : token) {
      if (c >= 'A' && c <= 'Z')
        c = static_cast<char>(c - 'A' + 'a');
    }
    constexpr std::string_view kPrefix = "..\\vmrgame\\";
    const auto found =
        token.size() >= kPrefix.size() && token.compare(0, kPrefix.size(), kPrefix) == 0
            ? records.find(token.substr(kPrefix.size()))
            : records.end();
    // A size that could not be read is no patch: the line stays as on the disc and the patch
    // fails for want of it.
    if (found == records.end() || found->second.size == UINT64_MAX) {
      out.append(line);
      continue;
    }
    const size_t s2 = s1 + 1 < line.size() ? line.find(' ', s1 + 1) : std::string_view::npos;
    out += std::to_string(found->second.size);
    if (s2 != std::string_view::npos && !found->second.lzx) {
      out += " 0";
      out.append(line.substr(s2));
    } else {
      out.append(line.substr(s1));
    }
    ++result.patched;
  }
  const bool written = fileio::WriteFileIfChanged(overlay_folder / "Xbox360TOC.txt", out);
  result.ok = written && result.patched == records.size();
  return result;
}

}  // namespace qel::lang::internal
