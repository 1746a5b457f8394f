// The runtime's settings registry. Every setting of the runtime and of the program is one
// FlagEntry: a name, a type code, text callbacks bound to the setting's own storage, and the
// limits the registry enforces when it sets a value from text. Values reach the settings from the
// command line (Init), the environment (ApplyEnvironment), settings files (LoadConfig) and by name
// (SetFlagByName); code reads its own settings straight from their storage.
//
// Precedence: a value given on the command line or in the environment is not replaced by a
// settings file; a later settings file replaces an earlier one; SetFlagByName always sets.
// Registration works during static initialisation, from any source file, in any order.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace rex::cvar {

// Type codes of FlagEntry::type.
enum FlagType : int32_t {
  kFlagBool = 0,
  kFlagInt32 = 1,
  kFlagUint32 = 3,
  kFlagDouble = 5,
  kFlagString = 6,
};

// When a change of the setting takes effect: kStartup settings are read once while the program
// starts (a change applies at the next start), kRuntime settings may be re-read while it runs.
enum class Lifecycle : uint32_t {
  kStartup = 0,
  kRuntime = 1,
};

struct FlagEntry {
  std::string name;
  int32_t type = kFlagString;
  std::string category;
  std::string help;
  // Stores the value the text denotes; false when the text is refused (storage unchanged).
  std::function<bool(std::string_view)> parse;
  // The storage printed as text.
  std::function<std::string()> format;
  // Called with the new value text after the registry changed the setting.
  std::function<void(std::string_view)> on_change;
  Lifecycle lifecycle = Lifecycle::kRuntime;
  std::optional<double> min_value;
  std::optional<double> max_value;
  std::vector<std::string> allowed_values;
  std::string default_value;
};

// Registers a setting; the result is present when it was registered. Refused: an empty name, a
// name already registered, a missing parse or format callback.
std::optional<uint64_t> RegisterFlag(FlagEntry entry);

// Withdraws the setting of that name (nothing when there is none).
void UnregisterFlag(std::string_view name);

// Registers one setting for the lifetime of the registrar. The modifiers work on a temporary only
// and chain: FlagRegistrar(entry).allowed({"a", "b"}).lifecycle(Lifecycle::kStartup).
class FlagRegistrar {
 public:
  explicit FlagRegistrar(FlagEntry entry);
  FlagRegistrar(FlagRegistrar&& other) noexcept;
  FlagRegistrar& operator=(FlagRegistrar&& other) noexcept;
  FlagRegistrar(const FlagRegistrar&) = delete;
  FlagRegistrar& operator=(const FlagRegistrar&) = delete;
  ~FlagRegistrar();

  FlagRegistrar&& allowed(std::vector<std::string> values) && {
    apply_([values = std::move(values)](FlagEntry& entry) { entry.allowed_values = values; });
    return std::move(*this);
  }
  FlagRegistrar&& range(double min_value, double max_value) && {
    apply_([min_value, max_value](FlagEntry& entry) {
      entry.min_value = min_value;
      entry.max_value = max_value;
    });
    return std::move(*this);
  }
  FlagRegistrar&& lifecycle(Lifecycle value) && {
    apply_([value](FlagEntry& entry) { entry.lifecycle = value; });
    return std::move(*this);
  }

  // The registered name; empty when the registry refused the setting or after a move.
  const std::string& name() const { return name_; }

 private:
  // Applies the edit to the record registered under name_ (nothing when there is none).
  void apply_(std::function<void(FlagEntry&)> edit);

  std::string name_;
};

// Applies every argument "--<name>=<value>" whose name is a registered setting (argv[0], the
// program, is skipped) and returns the other arguments in order; an empty argument stays an empty
// positional argument. An argument of that form with an unknown name is logged and passed on.
std::vector<std::string> Init(int argc, const char* const* argv);

// Applies every environment variable "REX_<name>" (the name compared without regard to letter
// case, as Windows compares variable names) to the setting of that name, unless the command line
// already set it.
void ApplyEnvironment();

// Reads a settings file: "name = value" lines, "#" comments, "[section]" lines ignored. A value in
// double quotes is a basic string with the escapes \" \\ \n \r \t; any other value is the text
// up to a "#" comment, trimmed. Unknown names are skipped (debug log); a value the setting refuses
// is logged and the old value kept. False when the file cannot be read.
bool LoadConfig(const std::filesystem::path& path);

// The setting's value as its format callback prints it; empty when there is no such setting.
std::string GetFlagByName(std::string_view name);

// Sets a setting from text, as a settings file would but regardless of where its value came from.
// False when there is no such setting or the value was refused.
bool SetFlagByName(std::string_view name, std::string_view value);

// Calls the callback with the name and new value text each time the registry changes the setting
// of that name (the name need not be registered yet). Returns an id, never 0.
uint64_t RegisterChangeCallback(std::string_view name,
                                std::function<void(std::string_view, std::string_view)> callback);

// A setting's value read back through its text: T{} when there is no such setting or the text
// does not read as T. Bool reads "true", "1" and "yes" as true.
template <typename T>
T Query(std::string_view name);

template <>
bool Query<bool>(std::string_view name);
template <>
int32_t Query<int32_t>(std::string_view name);
template <>
uint32_t Query<uint32_t>(std::string_view name);
template <>
double Query<double>(std::string_view name);
template <>
std::string Query<std::string>(std::string_view name);

}  // namespace rex::cvar
