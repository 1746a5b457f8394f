#include "base/cvars.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <mutex>
#include <set>
#include <string>
#include <utility>

#include "base/core_log.h"

namespace qel::cvars {

namespace {

bool EqualsIgnoringCase(std::string_view text, std::string_view word) {
  return text.size() == word.size() &&
         std::equal(text.begin(), text.end(), word.begin(), [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) == b;
         });
}

bool IsTrueWord(std::string_view text) {
  return text == "1" || text == "yes" || text == "true" || EqualsIgnoringCase(text, "on");
}

bool IsFalseWord(std::string_view text) {
  return text.empty() || text == "0" || text == "no" || text == "false" ||
         EqualsIgnoringCase(text, "off");
}

}  // namespace

bool IsSwitchWord(std::string_view text) {
  return IsTrueWord(text) || IsFalseWord(text);
}

bool ParseBool(std::string_view text, bool& out) {
  // Never refused: a text that is no switch word (reported by the setting) reads as false.
  out = IsTrueWord(text);
  return true;
}

void ReportValue(std::string_view name, std::string_view given, std::string_view problem,
                 std::string_view used) {
  // Parse callbacks may run on any thread until the end of the process.
  static auto* mutex = new std::mutex();
  static auto* reported = new std::set<std::pair<std::string, std::string>>();
  // A load whose reports are held back leaves the line to the next load.
  spdlog::logger* log = logs::Core();
  if (!log || !log->should_log(spdlog::level::warn))
    return;
  {
    std::lock_guard lock(*mutex);
    if (!reported->emplace(std::string(name), std::string(given)).second)
      return;
  }
  QEL_WARN("settings: {} = '{}' {}; using {}", name, given, problem, used);
}

namespace {

// Decimal digits after an optional sign; reading stops at the first other character. The value
// is the magnitude, capped just above every accepted limit so that long texts cannot overflow.
bool ReadDecimal(std::string_view text, bool allow_minus, bool& negative, uint64_t& magnitude) {
  size_t i = 0;
  negative = false;
  if (allow_minus && !text.empty() && text[0] == '-') {
    negative = true;
    i = 1;
  }
  size_t first_digit = i;
  magnitude = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    if (magnitude <= UINT32_MAX)
      magnitude = magnitude * 10 + static_cast<uint64_t>(text[i] - '0');
  }
  return i > first_digit;
}

}  // namespace

bool ParseInt32(std::string_view text, int32_t& out) {
  bool negative;
  uint64_t magnitude;
  if (!ReadDecimal(text, true, negative, magnitude))
    return false;
  if (negative ? magnitude > 2147483648ull : magnitude > 2147483647ull)
    return false;
  out = negative ? static_cast<int32_t>(-static_cast<int64_t>(magnitude))
                 : static_cast<int32_t>(magnitude);
  return true;
}

bool ParseUint32(std::string_view text, uint32_t& out) {
  bool negative;
  uint64_t magnitude;
  if (!ReadDecimal(text, false, negative, magnitude) || magnitude > UINT32_MAX)
    return false;
  out = static_cast<uint32_t>(magnitude);
  return true;
}

bool ParseWholeInt32(std::string_view text, int32_t& out) {
  bool negative = !text.empty() && text[0] == '-';
  std::string_view digits = text;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-'))
    digits.remove_prefix(1);
  bool unused;
  uint64_t magnitude;
  if (!ReadDecimal(digits, false, unused, magnitude) ||
      !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return false;
  if (negative ? magnitude > 2147483648ull : magnitude > 2147483647ull)
    return false;
  out = negative ? static_cast<int32_t>(-static_cast<int64_t>(magnitude))
                 : static_cast<int32_t>(magnitude);
  return true;
}

bool ParseDouble(std::string_view text, double& out) {
  if (text.empty())
    return false;
  // The program never changes the C locale, so strtod reads "." as the decimal point.
  std::string buffer(text);
  char* end = nullptr;
  double value = std::strtod(buffer.c_str(), &end);
  out = value;
  // Everything after the number counts, a zero byte in the text included.
  return end != buffer.c_str() && end == buffer.c_str() + buffer.size();
}

std::string FormatBool(bool value) {
  return value ? "true" : "false";
}

std::string FormatInt32(int32_t value) {
  return std::to_string(value);
}

std::string FormatUint32(uint32_t value) {
  return std::to_string(value);
}

std::string FormatDouble(double value) {
  // Fixed notation with six decimals is "%f" in the C locale, whatever locale is current.
  char buffer[400];
  auto result = std::to_chars(buffer, buffer + sizeof(buffer), value, std::chars_format::fixed, 6);
  return std::string(buffer, result.ptr);
}

namespace {

struct StartupOnlyNames {
  std::mutex mutex;
  std::set<std::string, std::less<>> names;
};

// Filled during static initialisation in any order, so made on first use; never destroyed, as
// the runtime's settings registry is not.
StartupOnlyNames& StartupOnly() {
  static StartupOnlyNames& names = *new StartupOnlyNames;
  return names;
}

}  // namespace

bool NoteStartupOnly(const char* name) {
  StartupOnlyNames& startup = StartupOnly();
  std::lock_guard lock(startup.mutex);
  startup.names.emplace(name);
  return true;
}

bool IsStartupOnly(std::string_view name) {
  StartupOnlyNames& startup = StartupOnly();
  std::lock_guard lock(startup.mutex);
  return startup.names.find(name) != startup.names.end();
}

}  // namespace qel::cvars
