// The Russian localisation container: the disc's "Coalesced.int" (pairs of a file name and that
// file's text) with the texts of its English folder translated and moved to the letter slots,
// brought to the disc container's exact size.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <rex/filesystem.h>

#include "base/core_log.h"
#include "text/game_language.h"
#include "text/game_language_internal.h"

namespace qel::lang::internal {
namespace {

// Turns the disc's container into name and text entries, translates the texts that have a Russian
// table, and writes the container back at the disc's byte count. RussianCoalesced drives this:
// Parse fills a vector with names at even indices and texts at odd ones, the loop rewrites texts
// in place, and Serialise makes bytes of them again. A result that is too long loses editor files;
// one that is too short has its last usable text padded. Failure gives an empty string, so the
// caller gets a full-size container or nothing.
struct Entry {
  int32_t length = 0;  // the length field as stored
  std::string bytes;   // the characters, the terminating NUL included
};

uint32_t ReadBigEndian(std::string_view bytes, size_t at) {
  return (uint32_t{static_cast<uint8_t>(bytes[at])} << 24) |
         (uint32_t{static_cast<uint8_t>(bytes[at + 1])} << 16) |
         (uint32_t{static_cast<uint8_t>(bytes[at + 2])} << 8) |
         uint32_t{static_cast<uint8_t>(bytes[at + 3])};
}

void AppendBigEndian(std::string& out, uint32_t value) {
  out.push_back(static_cast<char>(value >> 24));
  out.push_back(static_cast<char>(value >> 16));
  out.push_back(static_cast<char>(value >> 8));
  out.push_back(static_cast<char>(value));
}

// Succeeds only if the entry count is even, each entry fits, and the last one ends exactly at the
// end of the input. On failure, entries may already hold part of what was read.
bool Parse(std::string_view bytes, std::vector<Entry>& entries) {
  if (bytes.size() < 4)
    return false;
  const uint32_t count = ReadBigEndian(bytes, 0);
  if (count & 1)
    return false;
  size_t at = 4;
  for (uint32_t i = 0; i < count; ++i) {
    if (bytes.size() - at < 4)
      return false;
    const int32_t length = static_cast<int32_t>(ReadBigEndian(bytes, at));
    at += 4;
    // A negative length counts two-byte characters, so -5 means 10 bytes. Widening before negating
    // keeps the smallest int32 from overflowing.
    const uint64_t size = length >= 0 ? uint64_t(length) : uint64_t(-int64_t{length}) * 2;
    if (bytes.size() - at < size)
      return false;
    entries.push_back({length, std::string(bytes.substr(at, static_cast<size_t>(size)))});
    at += static_cast<size_t>(size);
  }
  return at == bytes.size();
}

std::string Serialise(const std::vector<Entry>& entries, size_t reserve) {
  std::string out;
  out.reserve(reserve);
  AppendBigEndian(out, static_cast<uint32_t>(entries.size()));
  for (const Entry& e : entries) {
    AppendBigEndian(out, static_cast<uint32_t>(e.length));
    out += e.bytes;
  }
  return out;
}

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The name without its NUL, after its last "\".
std::string_view FileNameOf(const Entry& name) {
  std::string_view n(name.bytes);
  // Needs at least one byte, as shortening an empty view is undefined; both callers check for a
  // length of 2 or more first.
  n.remove_suffix(1);
  const size_t slash = n.rfind('\\');
  return slash == std::string_view::npos ? n : n.substr(slash + 1);
}

}  // namespace

std::string RussianCoalesced(const std::filesystem::path& disc_folder,
                             const std::filesystem::path& sources_folder) {
  std::string disc;
  if (!ReadWholeFile(disc_folder / "Localization" / "Coalesced.int", disc) || disc.size() < 4)
    return {};
  std::vector<Entry> entries;
  if (!Parse(disc, entries))
    return {};

  int32_t strings = 0;
  uint32_t files = 0;
  for (size_t i = 1; i < entries.size(); i += 2) {
    Entry& name = entries[i - 1];
    Entry& text = entries[i];
    // This passes over empty texts and also negative lengths, whose two-byte characters the
    // byte-wise steps below cannot handle.
    if (name.length < 2 || text.length < 2)
      continue;
    const std::string_view stored(name.bytes.data(), name.bytes.size() - 1);
    const std::string lower = Lower(stored);
    if (lower.size() < 18 || lower.find("\\localization\\int\\") == std::string::npos)
      continue;
    const TextTable table = ReadRussianTable(sources_folder, FileNameOf(name));
    if (table.empty())
      continue;
    const int32_t before = strings;
    std::string translated =
        TranslateText(std::string_view(text.bytes.data(), text.bytes.size() - 1), table, strings);
    // With no string replaced, the disc's bytes stay as they are, without remapping.
    if (strings == before)
      continue;
    text.bytes = RemapCyrillicText(translated);
    text.bytes.push_back('\0');
    text.length = static_cast<int32_t>(text.bytes.size());
    ++files;
  }
  if (files == 0) {
    QEL_WARN("game_language: no Russian text in {}", rex::path_to_utf8(sources_folder));
    return {};
  }

  std::string result = Serialise(entries, disc.size());
  // Tried in this order, and only while the result is still too long.
  for (const char* editor : {"unrealed.int", "editor.int", "editortips.int"}) {
    if (result.size() <= disc.size())
      break;
    for (size_t i = 1; i < entries.size(); i += 2) {
      if (entries[i - 1].length >= 2 && Lower(FileNameOf(entries[i - 1])) == editor) {
        // Name and text go together, or the even and odd pairing would break for the entries after
        // them.
        entries.erase(entries.begin() + static_cast<ptrdiff_t>(i - 1),
                      entries.begin() + static_cast<ptrdiff_t>(i + 1));
        result = Serialise(entries, disc.size());
        break;
      }
    }
  }
  if (result.size() > disc.size()) {
    QEL_WARN("game_language: the Russian text is {} bytes over the English",
             result.size() - disc.size());
    return {};
  }
  Entry* last = nullptr;
  for (size_t i = 1; i < entries.size(); i += 2) {
    if (entries[i].length >= 2)
      last = &entries[i];
  }
  if (!last)
    return {};
  // The newlines go before the NUL, one byte each: a result 40 bytes short gets 40. The length
  // field stays four bytes wide, so the sizes then match.
  last->bytes.insert(last->bytes.size() - 1, disc.size() - result.size(), '\n');
  last->length = static_cast<int32_t>(last->bytes.size());
  result = Serialise(entries, disc.size());
  QEL_INFO("game_language: Russian text, {} strings in {} files", strings, files);
  return result.size() == disc.size() ? result : std::string();
}

}  // namespace qel::lang::internal
