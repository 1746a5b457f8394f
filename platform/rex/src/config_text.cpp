/*
 * Turns the bytes of a settings file into name/value entries and keeps bad lines apart with their
 * numbers. A caller loads the file with ReadTextFile, then hands the text to ParseConfigText,
 * which takes it line by line and passes quoted values on to ReadQuoted. A bad line does not stop
 * the parse: it yields an error entry and the next line is read. No state lasts between calls.
 */
#include "config_text.h"

#include <cstdio>
#include <string>
#include <system_error>

namespace rex::config {

namespace {

bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

std::string_view TrimLeft(std::string_view s) {
  while (!s.empty() && IsBlank(s.front()))
    s.remove_prefix(1);
  return s;
}

std::string_view TrimRight(std::string_view s) {
  while (!s.empty() && IsBlank(s.back()))
    s.remove_suffix(1);
  return s;
}

// Reads the basic string that starts at s[0] == '"'. On success value holds its text and rest
// what follows the closing quote.
bool ReadQuoted(std::string_view s, std::string& value, std::string_view& rest,
                std::string& error) {
  // On failure value keeps the text read so far, so the caller must drop the entry, as
  // ParseConfigText does.
  value.clear();
  for (size_t i = 1; i < s.size(); ++i) {
    char c = s[i];
    if (c == '"') {
      rest = s.substr(i + 1);
      return true;
    }
    if (c != '\\') {
      value.push_back(c);
      continue;
    }
    // A backslash that ends the line has nothing to escape and is reported as a missing closing
    // quote.
    if (++i == s.size())
      break;
    switch (s[i]) {
      case '"':
        value.push_back('"');
        break;
      case '\\':
        value.push_back('\\');
        break;
      case 'n':
        value.push_back('\n');
        break;
      case 'r':
        value.push_back('\r');
        break;
      case 't':
        value.push_back('\t');
        break;
      default:
        error = std::string("unknown escape \\") + s[i];
        return false;
    }
  }
  error = "missing closing quote";
  return false;
}

}  // namespace

void ParseConfigText(std::string_view text, std::vector<ConfigLine>& lines,
                     std::vector<ConfigError>& errors) {
  // A byte-order mark written by some editors is not part of the first name.
  if (text.substr(0, 3) == "\xEF\xBB\xBF")
    text.remove_prefix(3);
  int line_number = 0;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // The last line may lack its newline: find then gives npos, substr takes all that is left and
    // the whole text is removed, which ends the loop.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    ++line_number;
    if (!line.empty() && line.back() == '\r')
      line.remove_suffix(1);

    line = TrimLeft(line);
    if (line.empty() || line.front() == '#' || line.front() == '[')
      continue;
    // The first '=' splits the line, so "a = b=c" gives the name "a" and the value "b=c".
    size_t equals = line.find('=');
    if (equals == std::string_view::npos) {
      errors.push_back({line_number, "no '=' in the line"});
      continue;
    }
    ConfigLine entry;
    entry.line_number = line_number;
    entry.name = std::string(TrimRight(line.substr(0, equals)));
    if (entry.name.empty()) {
      errors.push_back({line_number, "no name before '='"});
      continue;
    }
    std::string_view value = TrimLeft(line.substr(equals + 1));
    if (!value.empty() && value.front() == '"') {
      std::string_view rest;
      std::string error;
      if (!ReadQuoted(value, entry.value, rest, error)) {
        errors.push_back({line_number, error});
        continue;
      }
      rest = TrimLeft(rest);
      if (!rest.empty() && rest.front() != '#') {
        errors.push_back({line_number, "text after the closing quote"});
        continue;
      }
    } else {
      entry.value = std::string(TrimRight(value.substr(0, value.find('#'))));
    }
    lines.push_back(std::move(entry));
  }
}

bool ReadTextFile(const std::filesystem::path& path, std::string& text, std::string* why) {
  text.clear();
  auto fail = [why](const char* reason) {
    if (why)
      *why = reason;
    return false;
  };
  std::error_code ec;
  const std::filesystem::file_status status = std::filesystem::status(path, ec);
  // A missing path may set ec too, so it is tested first to get its own reason.
  if (status.type() == std::filesystem::file_type::not_found)
    return fail("no such file");
  if (ec)
    return fail("cannot be read");
  if (status.type() != std::filesystem::file_type::regular)
    return fail("not a regular file");
  FILE* file = std::fopen(path.c_str(), "rbe");
  if (!file)
    return fail("cannot be opened");
  char buffer[4096];
  size_t n;
  bool too_large = false;
  while ((n = std::fread(buffer, 1, sizeof(buffer), file)) > 0) {
    // Checked before the append, so text never grows past the limit; a file of exactly 1048576
    // bytes still passes.
    if (text.size() + n > kMaxConfigTextSize) {
      too_large = true;
      break;
    }
    text.append(buffer, n);
  }
  // fread returns 0 at the end and on an error alike; ferror tells them apart and must be asked
  // before fclose ends the stream.
  bool ok = !std::ferror(file);
  std::fclose(file);
  if (too_large) {
    text.clear();
    return fail("larger than 1 MB");
  }
  if (!ok) {
    text.clear();
    return fail("cannot be read");
  }
  return true;
}

std::string QuoteForLog(std::string_view text) {
  constexpr size_t kShown = 64;
  // The cut counts bytes and may split a UTF-8 character; a text of 65 bytes gives its first 64
  // and "... (65 bytes)".
  if (text.size() <= kShown)
    return std::string(text);
  return std::string(text.substr(0, kShown)) + "... (" + std::to_string(text.size()) + " bytes)";
}

}  // namespace rex::config
