// Declaring the program's settings. Each setting is a storage variable owned by the source file
// that declares it, an accessor FLAGS_<name>_storage_() in the global namespace returning a
// reference to that storage, and a file-scope registrar that hands the runtime's settings registry
// the setting's description and its text callbacks. The registry writes the storage through the
// parse callback; code reads and writes it through the accessor (bypassing the registry's range
// and allowed values).
//
//   QEL_CVAR(int32_t, qel_fps_target, 60, "Gameplay", "Frame rate cap ...");
//   QEL_CVAR_STRING(graphics_backend, "any", "GPU", "...", .allowed({"any", "d3d12"}));
//   QEL_CVAR_DECLARE(int32_t, qel_fps_target);  // in a header, for other source files
//
// A plain setting is read without synchronisation, so it may change only while the program
// starts (the command line, the environment, the settings files): the debug console refuses to
// set one while the program runs (IsStartupOnly). A setting that changes while the program runs
// and is read on another thread is a shared one (base/shared_settings.h).
//
// Text forms: bool "true"/"false" (read as true from exactly "1", "yes" or "true" and from "on" in
// any letter case, as false from any other text; a text that is none of "0", "no", "false", the
// empty text and "off" in any letter case is reported as well), integers in decimal, doubles
// printed with "%f" and read with ParseDouble, strings unchanged.
#pragma once

#include <rex/cvar.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

namespace qel::cvars {

// Parse rules of the five types; the storage is left unchanged when false is returned.
// ParseBool never refuses: a text that is no switch word reads as false.
bool ParseBool(std::string_view text, bool& out);
// Whether ParseBool reads the text as a switch word.
bool IsSwitchWord(std::string_view text);

// The one line for a setting's value that is refused or not used as given: the setting, the
// text given, what is wrong with it and the value used; each setting and text once per run. While
// the core log is held back nothing is said, and the next time the text is read says it.
void ReportValue(std::string_view name, std::string_view given, std::string_view problem,
                 std::string_view used);
bool ParseInt32(std::string_view text, int32_t& out);
bool ParseUint32(std::string_view text, uint32_t& out);
// The whole text as one decimal number: an optional "+" or "-", then digits only, within the
// 32-bit signed range ("+3" is 3; "3x", " 3" and "" are refused). For settings whose own rule
// is this rather than ParseInt32's.
bool ParseWholeInt32(std::string_view text, int32_t& out);
// strtod in the C locale over the whole text: false for an empty text, no number, or text left
// after the number.
bool ParseDouble(std::string_view text, double& out);

std::string FormatBool(bool value);
std::string FormatInt32(int32_t value);
std::string FormatUint32(uint32_t value);
std::string FormatDouble(double value);  // "%f"

template <typename T>
struct TypeOf;
template <>
struct TypeOf<bool> {
  static constexpr int32_t kCode = rex::cvar::kFlagBool;
  static bool Parse(std::string_view text, bool& out) { return ParseBool(text, out); }
  static std::string Format(bool value) { return FormatBool(value); }
};
template <>
struct TypeOf<int32_t> {
  static constexpr int32_t kCode = rex::cvar::kFlagInt32;
  static bool Parse(std::string_view text, int32_t& out) { return ParseInt32(text, out); }
  static std::string Format(int32_t value) { return FormatInt32(value); }
};
template <>
struct TypeOf<uint32_t> {
  static constexpr int32_t kCode = rex::cvar::kFlagUint32;
  static bool Parse(std::string_view text, uint32_t& out) { return ParseUint32(text, out); }
  static std::string Format(uint32_t value) { return FormatUint32(value); }
};
template <>
struct TypeOf<double> {
  static constexpr int32_t kCode = rex::cvar::kFlagDouble;
  static bool Parse(std::string_view text, double& out) {
    double value = 0.0;
    if (!ParseDouble(text, value))
      return false;
    out = value;
    return true;
  }
  static std::string Format(double value) { return FormatDouble(value); }
};
template <>
struct TypeOf<std::string> {
  static constexpr int32_t kCode = rex::cvar::kFlagString;
  static bool Parse(std::string_view text, std::string& out) {
    out = std::string(text);
    return true;
  }
  static std::string Format(const std::string& value) { return value; }
};

// Records a plain setting's name as read at start-up only; always true (for a file-scope
// initialiser). Safe during static initialisation, from any source file, in any order.
bool NoteStartupOnly(const char* name);
// Whether the setting of that name may change only while the program starts.
bool IsStartupOnly(std::string_view name);

// The description of one setting bound to its accessor: lifecycle kRuntime, no range, no allowed
// values, a change callback that does nothing, the default in its text form.
// parse is the type's own rule unless the setting has another.
template <typename T>
rex::cvar::FlagEntry MakeEntry(const char* name, const char* category, const char* help,
                               T& (*storage)(), const T& default_value,
                               bool (*parse)(std::string_view, T&) = &TypeOf<T>::Parse) {
  rex::cvar::FlagEntry entry;
  entry.name = name;
  entry.type = TypeOf<T>::kCode;
  entry.category = category;
  entry.help = help;
  entry.parse = [name, storage, parse](std::string_view text) {
    if constexpr (std::is_same_v<T, bool>) {
      if (parse == &TypeOf<T>::Parse && !IsSwitchWord(text))
        ReportValue(name, text, "is not on or off", FormatBool(false));
    }
    return parse(text, storage());
  };
  entry.format = [storage] { return TypeOf<T>::Format(storage()); };
  entry.on_change = [](std::string_view) {};
  entry.default_value = TypeOf<T>::Format(default_value);
  return entry;
}

}  // namespace qel::cvars

#define QEL_CVAR_DECLARE(type, name) type& FLAGS_##name##_storage_()

// A bool, int32_t, uint32_t or double setting; the trailing arguments are registrar modifiers
// (.range(0, 240), .allowed({...}), .lifecycle(...)) applied in order.
#define QEL_CVAR(type, name, default_value, category, help, ...)                    \
  static type qel_cvar_storage_##name = default_value;                              \
  static const bool qel_cvar_startup_##name = ::qel::cvars::NoteStartupOnly(#name); \
  type& FLAGS_##name##_storage_() {                                                 \
    return qel_cvar_storage_##name;                                                 \
  }                                                                                 \
  static ::rex::cvar::FlagRegistrar qel_cvar_registrar_##name =                     \
      ::rex::cvar::FlagRegistrar(::qel::cvars::MakeEntry<type>(                     \
          #name, category, help, &FLAGS_##name##_storage_, type(default_value))) __VA_ARGS__

// As QEL_CVAR_STRING, for a setting whose text is read by a rule of its own:
// bool parse(std::string_view text, std::string& out), out left alone when it returns false.
#define QEL_CVAR_STRING_PARSED(name, default_value, parse, category, help, ...)                \
  static const bool qel_cvar_startup_##name = ::qel::cvars::NoteStartupOnly(#name);            \
  std::string& FLAGS_##name##_storage_() {                                                     \
    static std::string value = default_value;                                                  \
    return value;                                                                              \
  }                                                                                            \
  static ::rex::cvar::FlagRegistrar qel_cvar_registrar_##name =                                \
      ::rex::cvar::FlagRegistrar(::qel::cvars::MakeEntry<std::string>(                         \
          #name, category, help, &FLAGS_##name##_storage_, std::string(default_value), parse)) \
          __VA_ARGS__

// A string setting. Its storage is created with the default on the accessor's first call, so it
// exists before any registrar or parse callback in any source file touches it.
#define QEL_CVAR_STRING(name, default_value, category, help, ...)                                  \
  QEL_CVAR_STRING_PARSED(name, default_value, &::qel::cvars::TypeOf<std::string>::Parse, category, \
                         help, __VA_ARGS__)
