// Russian text tables and the translation of the game's text files. Everything is bytes: lines
// end at LF, a "[" first makes a section header, a line without "=" is plain, ";" first a
// comment, anything else a key line (key before the first "=", value after it).
#include <string>
#include <string_view>
#include <tuple>

#include "base/file_io.h"
#include "text/game_language_internal.h"

namespace qel::lang::internal {
namespace {

bool IsBlank(char c) {
  return c == '\t' || c == ' ';
}

std::string_view TrimRight(std::string_view s) {
  while (!s.empty() && (IsBlank(s.back()) || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front()))
    s.remove_prefix(1);
  return TrimRight(s);
}

enum class Kind { kHeader, kPlain, kComment, kKey };

Kind Classify(std::string_view line) {
  if (!line.empty() && line[0] == '[')
    return Kind::kHeader;
  if (line.find('=') == std::string_view::npos)
    return Kind::kPlain;
  if (line[0] == ';')
    return Kind::kComment;
  return Kind::kKey;
}

// Walks the lines of a text, keeping the section and the occurrence counts.
class LineWalker {
 public:
  explicit LineWalker(std::string_view text) : text_(text) {}

  // The next line (without its LF); false after the last one.
  bool Next(std::string_view& line) {
    if (done_)
      return false;
    const size_t lf = text_.find('\n', pos_);
    if (lf == std::string_view::npos) {
      line = text_.substr(pos_);
      done_ = true;
    } else {
      line = text_.substr(pos_, lf - pos_);
      pos_ = lf + 1;
    }
    return true;
  }
  // The identity of a key line; the occurrence count of its pair grows.
  TextKey KeyOf(std::string_view line) {
    const size_t eq = line.find('=');
    std::string_view key = line.substr(0, eq);
    while (!key.empty() && IsBlank(key.front()))
      key.remove_prefix(1);
    key = TrimRight(key);
    TextKey id{section_, std::string(key), 0};
    id.occurrence = counts_[{id.section, id.key}]++;
    return id;
  }
  void SetSection(std::string_view line) { section_ = std::string(TrimRight(line)); }

 private:
  std::string_view text_;
  size_t pos_ = 0;
  bool done_ = false;
  std::string section_;
  std::map<std::pair<std::string, std::string>, int32_t> counts_;
};

// A plain file name: no separator, no drive, not "." or "..".
bool IsPlainName(std::string_view name) {
  if (name.empty() || name == "." || name == "..")
    return false;
  return name.find_first_of("/\\:") == std::string_view::npos;
}

}  // namespace

bool TextKey::operator<(const TextKey& other) const {
  return std::tie(section, key, occurrence) < std::tie(other.section, other.key, other.occurrence);
}

bool ReadWholeFile(const std::filesystem::path& path, std::string& bytes) {
  std::string read;
  if (fileio::ReadWholeFile(path, kMaxFileBytes, read) != fileio::ReadStatus::kRead)
    return false;
  bytes = std::move(read);
  return true;
}

TextTable ReadRussianTable(const std::filesystem::path& folder, std::string_view file_name) {
  TextTable table;
  if (!IsPlainName(file_name))
    return table;
  std::string bytes;
  if (!ReadWholeFile(folder / std::filesystem::path(std::string(file_name)), bytes))
    return table;
  std::string_view text = fileio::SkipUtf8Mark(bytes);
  LineWalker walker(text);
  std::string_view line;
  while (walker.Next(line)) {
    const Kind kind = Classify(line);
    if (kind == Kind::kHeader) {
      walker.SetSection(line);
    } else if (kind == Kind::kKey) {
      TextKey id = walker.KeyOf(line);
      std::string_view value = line.substr(line.find('=') + 1);
      if (!value.empty() && value.back() == '\r')
        value.remove_suffix(1);
      table[std::move(id)] = std::string(value);
    }
  }
  return table;
}

std::string TranslateText(std::string_view text, const TextTable& table, int32_t& strings) {
  std::string out;
  out.reserve(text.size() + text.size() / 2);
  LineWalker walker(text);
  std::string_view line;
  bool first = true;
  while (walker.Next(line)) {
    if (!first)
      out.push_back('\n');
    first = false;
    const Kind kind = Classify(line);
    if (kind == Kind::kHeader)
      walker.SetSection(line);
    if (kind != Kind::kKey) {
      out.append(line);
      continue;
    }
    const auto it = table.find(walker.KeyOf(line));
    const size_t eq = line.find('=');
    if (it == table.end() || Trim(line.substr(eq + 1)) == Trim(it->second)) {
      out.append(line);
      continue;
    }
    out.append(line.substr(0, eq + 1));
    out.append(it->second);
    if (line.back() == '\r')
      out.push_back('\r');
    ++strings;
  }
  return out;
}

}  // namespace qel::lang::internal
