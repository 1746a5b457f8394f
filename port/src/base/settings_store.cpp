#include "base/settings_store.h"

#include <windows.h>

#include <rex/filesystem.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "base/core_log.h"
#include "base/file_io.h"
#include "base/settings_files.h"
#include "base/unique_handle.h"

namespace qel::menusettings {

namespace {

constexpr DWORD kMutexWaitMs = 500;
// Far above any settings file the program writes; a larger one is not a settings file.
constexpr size_t kMaxSettingsFileBytes = 4u << 20;

bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

// Names come from the program's own settings tables; one that the file grammar cannot hold would
// rewrite or add the wrong line, so such a call writes nothing.
bool IsWritableName(std::string_view name) {
  if (name.empty())
    return false;
  return std::none_of(name.begin(), name.end(), [](char c) {
    return IsBlank(c) || c == '=' || c == '#' || c == '"' || c == '[' || c == '\r' || c == '\n';
  });
}

bool IsPlainFileName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of("/\\") == std::string_view::npos;
}

std::string Escape(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  for (char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

// The line sets the setting when, after its indentation, it starts with the name and the first
// character after the name that is not a blank is "=". Returns the position of that "=" or npos.
size_t MatchSettingLine(std::string_view line, std::string_view name) {
  size_t i = 0;
  while (i < line.size() && IsBlank(line[i]))
    ++i;
  if (line.substr(i, name.size()) != name || i + name.size() >= line.size()) {
    return std::string_view::npos;
  }
  for (i += name.size(); i < line.size() && IsBlank(line[i]); ++i) {
  }
  return i < line.size() && line[i] == '=' ? i : std::string_view::npos;
}

// Where the old line's own comment starts: the first "#" after the "=" that is not inside the old
// value's quotes (a quoted value is a basic string, so \" does not end it). npos when there is
// none. A "#" inside the quotes is part of the value: kept as a comment, it would be added again
// at every save.
size_t FindLineComment(std::string_view line, size_t equals) {
  size_t i = equals + 1;
  while (i < line.size() && IsBlank(line[i]))
    ++i;
  if (i < line.size() && line[i] == '"') {
    for (++i; i < line.size() && line[i] != '"'; ++i) {
      if (line[i] == '\\')
        ++i;
    }
    if (i >= line.size())
      return std::string_view::npos;  // the quotes never close: no comment outside them
    ++i;
  }
  return line.find('#', i);
}

// The file's lines up to each line feed, one carriage return at a line's end removed; none for a
// missing file. False when it cannot be read. A byte-order mark at the start is not part of the
// first line (which may well set a setting); mark tells whether there was one.
bool ReadLines(const std::filesystem::path& path, std::vector<std::string>& lines, bool& mark) {
  std::string bytes;
  fileio::ReadStatus status = fileio::ReadWholeFile(path, kMaxSettingsFileBytes, bytes);
  mark = false;
  if (status == fileio::ReadStatus::kMissing)
    return true;
  if (status != fileio::ReadStatus::kRead)
    return false;
  const std::string_view text = fileio::SkipUtf8Mark(bytes);
  mark = text.size() != bytes.size();
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos)
      end = text.size();
    std::string line(text.substr(start, end - start));
    if (!line.empty() && line.back() == '\r')
      line.pop_back();
    lines.push_back(std::move(line));
    start = end + 1;
  }
  return true;
}

// Steps after the mutex is had. Every failure leaves the target as it was; a temporary file this
// call wrote is removed again.
bool WriteLocked(std::string_view file_name, const SettingPairs& pairs) {
  std::error_code ec;
  std::filesystem::path folder = settings::SettingsFolder();
  std::filesystem::create_directories(folder, ec);
  if (ec)
    return false;
  std::filesystem::path target = folder / std::filesystem::path(std::string(file_name));

  std::vector<std::string> lines;
  bool mark = false;
  if (!ReadLines(target, lines, mark))
    return false;
  lines = MergeSettingLines(std::move(lines), pairs);
  // The player's editor put the mark there; it stays.
  std::string text(mark ? fileio::kUtf8Mark : "");
  for (const std::string& line : lines)
    text.append(line).push_back('\n');
  const fileio::WriteStatus status = fileio::WriteThroughTemporary(target, text, ".game.tmp");
  if (status != fileio::WriteStatus::kWritten) {
    QEL_WARN("settings: {} not written: {}; it keeps its previous settings",
             rex::path_to_utf8(target), fileio::DescribeWriteStatus(status));
    return false;
  }
  return true;
}

}  // namespace

std::string DoubleValue(double value) {
  char text[64];
  std::snprintf(text, sizeof(text), "%.2f", value);
  return text;
}

std::string IntValue(int32_t value) {
  return std::to_string(value);
}

std::string BoolValue(bool value) {
  return value ? "true" : "false";
}

std::string QuotedValue(std::string_view text) {
  std::string quoted;
  quoted.reserve(text.size() + 2);
  quoted += '"';
  quoted += text;
  quoted += '"';
  return quoted;
}

std::string FileValue(std::string_view value) {
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
    return "\"" + Escape(value.substr(1, value.size() - 2)) + "\"";
  }
  bool quote = value.find_first_of("\"\\\r\n#") != std::string_view::npos ||
               (!value.empty() && (IsBlank(value.front()) || IsBlank(value.back())));
  return quote ? "\"" + Escape(value) + "\"" : std::string(value);
}

std::vector<std::string> MergeSettingLines(std::vector<std::string> lines,
                                           const SettingPairs& pairs) {
  for (const auto& [name, value] : pairs) {
    std::string written = name + " = " + FileValue(value);
    bool matched = false;
    for (std::string& line : lines) {
      size_t equals = MatchSettingLine(line, name);
      if (equals == std::string_view::npos)
        continue;
      matched = true;
      std::string replacement = written;
      size_t comment = FindLineComment(line, equals);
      if (comment != std::string::npos) {
        replacement += " " + line.substr(comment);
      }
      line = std::move(replacement);
    }
    if (!matched)
      lines.push_back(written);
  }
  return lines;
}

size_t DropUnchanged(SettingPairs& pairs, const SettingPairs& reference) {
  size_t before = pairs.size();
  std::erase_if(pairs, [&](const auto& pair) {
    return std::find(reference.begin(), reference.end(), pair) != reference.end();
  });
  return before - pairs.size();
}

bool SaveSettings(std::string_view file_name, const SettingPairs& reference, SettingPairs pairs) {
  DropUnchanged(pairs, reference);
  return WriteSettingsFile(file_name, pairs);
}

bool WriteSettingsFile(std::string_view file_name, const SettingPairs& pairs) {
  if (pairs.empty())
    return true;
  if (!IsPlainFileName(file_name))
    return false;
  for (const auto& pair : pairs) {
    if (!IsWritableName(pair.first))
      return false;
  }

  handles::UniqueHandle mutex(CreateMutexW(nullptr, FALSE, L"Local\\TARNGameSettings"));
  if (!mutex)
    return false;
  DWORD wait = WaitForSingleObject(mutex.Get(), kMutexWaitMs);
  if (wait != WAIT_OBJECT_0 && wait != WAIT_ABANDONED) {
    // Another writer holds it; its temporary file is its own and is left alone.
    return false;
  }
  bool written = WriteLocked(file_name, pairs);
  ReleaseMutex(mutex.Get());
  return written;
}

}  // namespace qel::menusettings
