/*
 * Keeps one process-wide registry of named settings and changes their values from text. The
 * command line, the environment, settings files and calls by name all go through SetValue, which
 * ranks the sources, tries the value, puts the old one back if a limit forbids it and then tells
 * the listeners. A setting must be registered before a source names it, since values for unknown
 * names are not stored for later. The registry holds no values itself: it reaches them through
 * each entry's parse and format callbacks, and the typed queries convert the formatted text.
 */
#include "rex/cvar.h"

#include <strings.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <mutex>

#include "config_text.h"
#include "runtime_log.h"

extern char** environ;

namespace rex::cvar {

namespace {

using internal::Log;
using spdlog::level::debug;
using spdlog::level::warn;

// Where a setting's current value came from. A settings file does not replace a value from the
// command line or the environment, and the environment does not replace the command line.
enum class Source { kDefault, kByName, kFile, kEnvironment, kCommandLine };

struct Flag {
  FlagEntry entry;
  uint64_t id = 0;
  Source source = Source::kDefault;
};

// Tied to a setting by name only, so it may be added before the setting exists and stays when the
// setting is withdrawn.
struct ChangeCallback {
  uint64_t id = 0;
  std::string name;
  std::function<void(std::string_view, std::string_view)> callback;
};

struct Registry {
  // Recursive: parse callbacks run under the lock and may read other settings by name.
  std::recursive_mutex mutex;
  // The transparent std::less<> lets find take a string_view without building a string.
  std::map<std::string, Flag, std::less<>> flags;
  std::vector<ChangeCallback> callbacks;
  uint64_t next_id = 1;
};

// Registrations run during static initialisation of any library or source file, and withdrawals
// during exit in any order, so the registry is created on first use and never destroyed.
Registry& TheRegistry() {
  static Registry* registry = new Registry();
  return *registry;
}

// kSet also covers a value equal to the old one; kKept means that a higher-ranking source set the
// current value.
enum class SetResult { kSet, kNoSuchFlag, kRefused, kKept };

// Sets one setting from text. message receives the reason of kRefused and kKept.
SetResult SetValue(std::string_view name, std::string_view value, Source source,
                   std::string& message) {
  Registry& registry = TheRegistry();
  std::vector<std::function<void()>> notify;
  {
    std::lock_guard lock(registry.mutex);
    auto it = registry.flags.find(name);
    if (it == registry.flags.end())
      return SetResult::kNoSuchFlag;
    Flag& flag = it->second;
    // Only the last source counts. A call by name is not held back and takes the setting over:
    // after "--x=1" and SetFlagByName("x", "2"), a file with "x = 3" sets 3.
    if ((source == Source::kFile &&
         (flag.source == Source::kEnvironment || flag.source == Source::kCommandLine)) ||
        (source == Source::kEnvironment && flag.source == Source::kCommandLine)) {
      message = flag.source == Source::kCommandLine ? "kept the command line's value"
                                                    : "kept the environment's value";
      return SetResult::kKept;
    }
    const FlagEntry& entry = flag.entry;
    // Taken before the parse, since it serves both to restore the value and to tell whether it
    // changed.
    std::string old_text = entry.format();
    // Nothing is restored on this path, so a parse callback that returns false must have left its
    // value alone.
    if (!entry.parse(value)) {
      message = "value refused";
      return SetResult::kRefused;
    }
    std::string new_text = entry.format();
    // An empty list allows everything. The comparison uses the text that format writes, not the
    // caller's, so the list must spell values the way format does.
    bool allowed = entry.allowed_values.empty();
    for (const std::string& candidate : entry.allowed_values)
      allowed |= candidate == new_text;
    if (!allowed) {
      message = "not one of the allowed values";
    } else if (entry.min_value || entry.max_value) {
      char* end = nullptr;
      double number = std::strtod(new_text.c_str(), &end);
      // The whole text must be a number, so a setting with a bound refuses "10x". Both bounds are
      // inclusive: with a maximum of 10, 10 passes and 10.5 does not.
      bool numeric = end != new_text.c_str() && *end == '\0';
      if (!numeric || (entry.min_value && number < *entry.min_value) ||
          (entry.max_value && number > *entry.max_value)) {
        message = fmt::format("outside the range {}..{}", entry.min_value.value_or(-HUGE_VAL),
                              entry.max_value.value_or(HUGE_VAL));
        allowed = false;
      }
    }
    if (!allowed) {
      // The old value came from the same format callback, so the setting reads it back.
      entry.parse(old_text);
      return SetResult::kRefused;
    }
    // Recorded even when the value stays the same, so an environment variable that repeats the
    // default still keeps a file from changing it.
    flag.source = source;
    if (new_text == old_text)
      return SetResult::kSet;
    if (entry.on_change) {
      notify.push_back([callback = entry.on_change, new_text] { callback(new_text); });
    }
    for (const ChangeCallback& callback : registry.callbacks) {
      if (callback.name == name) {
        // The callback, name and text are copied because the call is made after the lock is
        // released, when the registry may have changed.
        notify.push_back([callback = callback.callback, name = std::string(name), new_text] {
          callback(name, new_text);
        });
      }
    }
  }
  // Outside the lock: a change callback may set other settings.
  for (auto& call : notify)
    call();
  return SetResult::kSet;
}

}  // namespace

std::optional<uint64_t> RegisterFlag(FlagEntry entry) {
  if (entry.name.empty() || !entry.parse || !entry.format) {
    Log(warn, "cvar: setting '{}' refused: no name or no parse/format callback", entry.name);
    return std::nullopt;
  }
  Registry& registry = TheRegistry();
  std::lock_guard lock(registry.mutex);
  if (registry.flags.count(entry.name)) {
    Log(warn, "cvar: setting '{}' is registered already", entry.name);
    return std::nullopt;
  }
  uint64_t id = registry.next_id++;
  // The key is copied out first because the entry, its name included, is moved in the same call.
  std::string name = entry.name;
  registry.flags.emplace(std::move(name), Flag{std::move(entry), id, Source::kDefault});
  return id;
}

void UnregisterFlag(std::string_view name) {
  Registry& registry = TheRegistry();
  std::lock_guard lock(registry.mutex);
  auto it = registry.flags.find(name);
  if (it != registry.flags.end())
    registry.flags.erase(it);
}

// An empty name_ means that this object owns no setting. A refused duplicate therefore clears it,
// or the destructor would withdraw the setting that was registered first.
FlagRegistrar::FlagRegistrar(FlagEntry entry) : name_(entry.name) {
  if (!RegisterFlag(std::move(entry)))
    name_.clear();
}

FlagRegistrar::FlagRegistrar(FlagRegistrar&& other) noexcept : name_(std::move(other.name_)) {
  // A moved-from string may still hold text; without the clear, the other object's destructor
  // could withdraw the setting that now belongs here.
  other.name_.clear();
}

FlagRegistrar& FlagRegistrar::operator=(FlagRegistrar&& other) noexcept {
  // Without this test a self-assignment would withdraw the object's own setting.
  if (this != &other) {
    if (!name_.empty())
      UnregisterFlag(name_);
    name_ = std::move(other.name_);
    other.name_.clear();
  }
  return *this;
}

FlagRegistrar::~FlagRegistrar() {
  if (!name_.empty())
    UnregisterFlag(name_);
}

// Edits the entry in place under the lock. The current value is not checked against limits the
// edit brings in; they apply from the next SetValue on.
void FlagRegistrar::apply_(std::function<void(FlagEntry&)> edit) {
  if (name_.empty() || !edit)
    return;
  Registry& registry = TheRegistry();
  std::lock_guard lock(registry.mutex);
  auto it = registry.flags.find(name_);
  if (it != registry.flags.end())
    edit(it->second.entry);
}

std::vector<std::string> Init(int argc, const char* const* argv) {
  std::vector<std::string> positional;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv && argv[i] ? argv[i] : "";
    size_t equals = arg.find('=');
    // "--width=800" has its '=' at 7 and gives the name "width" and the value "800". "--verbose"
    // has no '=' and "--=5" no name, so both are returned as positional.
    if (arg.size() < 3 || arg.substr(0, 2) != "--" || equals == std::string_view::npos ||
        equals == 2) {
      positional.emplace_back(arg);
      continue;
    }
    std::string_view name = arg.substr(2, equals - 2);
    std::string_view value = arg.substr(equals + 1);
    std::string message;
    switch (SetValue(name, value, Source::kCommandLine, message)) {
      case SetResult::kNoSuchFlag:
        Log(warn, "cvar: command line: unknown setting '{}'", config::QuoteForLog(name));
        // Also handed back, so the caller can still interpret an argument that names no setting
        // here.
        positional.emplace_back(arg);
        break;
      case SetResult::kRefused:
        Log(warn, "cvar: command line: {} = '{}': {}, old value kept", config::QuoteForLog(name),
            config::QuoteForLog(value), message);
        break;
      default:
        break;
    }
  }
  return positional;
}

void ApplyEnvironment() {
  constexpr std::string_view kPrefix = "REX_";
  // Matches are gathered under the lock and set after it is released; otherwise change callbacks
  // would run with the lock held, while the settings are being walked.
  std::vector<std::pair<std::string, std::string>> found;
  {
    Registry& registry = TheRegistry();
    std::lock_guard lock(registry.mutex);
    for (char** entry = environ; entry && *entry; ++entry) {
      std::string_view text = *entry;
      size_t equals = text.find('=');
      // The '=' must lie beyond the prefix, so "REX_=1" is skipped. Case is ignored:
      // "rex_Width=800" reaches a setting named "width".
      if (equals == std::string_view::npos || equals <= kPrefix.size() ||
          strncasecmp(text.data(), kPrefix.data(), kPrefix.size()) != 0) {
        continue;
      }
      std::string_view key = text.substr(kPrefix.size(), equals - kPrefix.size());
      for (const auto& [name, flag] : registry.flags) {
        // The sizes must match because strncasecmp looks only at the key's length: "vol" would
        // otherwise match "volume".
        if (name.size() == key.size() && strncasecmp(name.data(), key.data(), key.size()) == 0) {
          found.emplace_back(name, std::string(text.substr(equals + 1)));
          break;
        }
      }
    }
  }
  for (const auto& [name, value] : found) {
    std::string message;
    if (SetValue(name, value, Source::kEnvironment, message) == SetResult::kRefused) {
      Log(warn, "cvar: environment: {} = '{}': {}, old value kept", name,
          config::QuoteForLog(value), message);
    }
  }
}

// False only when the file cannot be read; bad lines and refused values are logged and the rest
// still applies. Lines are set in file order, so the last accepted one for a name wins.
bool LoadConfig(const std::filesystem::path& path) {
  std::string text;
  std::string why;
  if (!config::ReadTextFile(path, text, &why)) {
    Log(warn, "cvar: cannot read settings file {}: {}", path.string(), why);
    return false;
  }
  std::vector<config::ConfigLine> lines;
  std::vector<config::ConfigError> errors;
  config::ParseConfigText(text, lines, errors);
  for (const config::ConfigError& error : errors) {
    Log(warn, "cvar: {}:{}: {}, line skipped", path.string(), error.line_number, error.message);
  }
  for (const config::ConfigLine& line : lines) {
    std::string message;
    switch (SetValue(line.name, line.value, Source::kFile, message)) {
      case SetResult::kNoSuchFlag:
        Log(debug, "cvar: {}:{}: unknown setting '{}' ignored", path.string(), line.line_number,
            config::QuoteForLog(line.name));
        break;
      case SetResult::kRefused:
        Log(warn, "cvar: {}:{}: {} = '{}': {}, old value kept", path.string(), line.line_number,
            config::QuoteForLog(line.name), config::QuoteForLog(line.value), message);
        break;
      case SetResult::kKept:
        Log(debug, "cvar: {}:{}: {}: {}", path.string(), line.line_number, line.name, message);
        break;
      case SetResult::kSet:
        break;
    }
  }
  return true;
}

// An unknown name gives an empty string, the same as a setting whose text is empty. Unlike in the
// environment, case matters.
std::string GetFlagByName(std::string_view name) {
  Registry& registry = TheRegistry();
  std::lock_guard lock(registry.mutex);
  auto it = registry.flags.find(name);
  return it == registry.flags.end() ? std::string() : it->second.entry.format();
}

bool SetFlagByName(std::string_view name, std::string_view value) {
  std::string message;
  switch (SetValue(name, value, Source::kByName, message)) {
    case SetResult::kSet:
      return true;
    case SetResult::kRefused:
      Log(warn, "cvar: {} = '{}': {}, old value kept", config::QuoteForLog(name),
          config::QuoteForLog(value), message);
      return false;
    // Only an unknown name gets here, since a call by name is never answered with kKept; it fails
    // without a log line.
    default:
      return false;
  }
}

// The callback hears of later changes only; it is not called with the current value, and the name
// is not checked.
uint64_t RegisterChangeCallback(std::string_view name,
                                std::function<void(std::string_view, std::string_view)> callback) {
  Registry& registry = TheRegistry();
  std::lock_guard lock(registry.mutex);
  uint64_t id = registry.next_id++;
  registry.callbacks.push_back({id, std::string(name), std::move(callback)});
  return id;
}

template <>
bool Query<bool>(std::string_view name) {
  std::string text = GetFlagByName(name);
  // Exact spellings only: "True" or "on" reads as false, as does an unknown setting.
  return text == "true" || text == "1" || text == "yes";
}

template <>
int32_t Query<int32_t>(std::string_view name) {
  std::string text = GetFlagByName(name);
  char* end = nullptr;
  long long value = std::strtoll(text.c_str(), &end, 10);
  // Out of range gives 0 rather than the nearest limit: "3000000000" reads as 0.
  if (text.empty() || *end != '\0' || value < INT32_MIN || value > INT32_MAX)
    return 0;
  return static_cast<int32_t>(value);
}

template <>
uint32_t Query<uint32_t>(std::string_view name) {
  std::string text = GetFlagByName(name);
  char* end = nullptr;
  // strtoull accepts a minus sign and wraps, so "-18446744073709551615" would otherwise read as 1.
  if (text.empty() || text[0] == '-')
    return 0;
  unsigned long long value = std::strtoull(text.c_str(), &end, 10);
  if (*end != '\0' || value > UINT32_MAX)
    return 0;
  return static_cast<uint32_t>(value);
}

template <>
double Query<double>(std::string_view name) {
  std::string text = GetFlagByName(name);
  char* end = nullptr;
  double value = std::strtod(text.c_str(), &end);
  // Trailing text gives 0.0, but there is no range test: "1e999" reads as infinity.
  if (text.empty() || *end != '\0')
    return 0.0;
  return value;
}

template <>
std::string Query<std::string>(std::string_view name) {
  return GetFlagByName(name);
}

}  // namespace rex::cvar
