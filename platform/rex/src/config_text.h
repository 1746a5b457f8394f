// The text grammar of the runtime's settings files, shared by the settings registry and the
// logging set-up: "name = value" lines, "#" comments, "[section]" lines skipped, values in double
// quotes read as basic strings with the escapes \" \\ \n \r \t, other values up to a "#" comment
// and trimmed.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace rex::config {

struct ConfigLine {
  std::string name;
  std::string value;
  int line_number = 0;  // 1-based
};

struct ConfigError {
  int line_number = 0;
  std::string message;
};

// Splits the text into setting lines; lines that are not well formed go to errors instead.
void ParseConfigText(std::string_view text, std::vector<ConfigLine>& lines,
                     std::vector<ConfigError>& errors);

// The largest settings file read: the program's files hold a few dozen lines.
inline constexpr size_t kMaxConfigTextSize = 1u << 20;

// Reads a whole regular file of at most kMaxConfigTextSize bytes; false when it cannot be
// opened or read to its end, is not a regular file (a named pipe would never end the read, a
// device never stop it) or is larger. why, when given, tells which.
bool ReadTextFile(const std::filesystem::path& path, std::string& text, std::string* why = nullptr);

// A value or a name as a log line quotes it: at most its first 64 bytes, then the full size.
std::string QuoteForLog(std::string_view text);

}  // namespace rex::config
