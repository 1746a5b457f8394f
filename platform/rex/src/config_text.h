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

// Reads a whole file as bytes; false when it cannot be opened or read to its end.
bool ReadTextFile(const std::filesystem::path& path, std::string& text);

}  // namespace rex::config
