// Settings read on another thread than the one that writes them. The options pages and the port
// menu write settings from the UI and pad-poll threads while the command, present, network and
// game threads read them; a plain global would be a data race, and a string reassigned while it
// is read a crash. A shared setting keeps its value where a reader cannot tear it:
//
//   - bool, int32_t, uint32_t and double: one atomic, loaded and stored relaxed (a reader sees the
//     old or the new value, with no order against other memory);
//   - strings: an immutable snapshot; a reader copies it (Load) or holds it (Snapshot) for as long
//     as it likes, and a writer replaces the snapshot, never the text a reader is looking at.
//
// Declared like base/cvars.h's settings, registered with the runtime's settings registry the same
// way and with the same text forms; the registry's parse and format callbacks go through Store
// and Load. Code reads and writes the value only through the accessor:
//
//   QEL_CVAR_SHARED(int32_t, qel_fps_target, 60, "Gameplay", "Frame rate cap ...");
//   QEL_CVAR_SHARED_STRING(qel_language, "en", "General", "...", .allowed({"en", "fr"}));
//   QEL_CVAR_SHARED_DECLARE(int32_t, qel_fps_target);  // in a header, for other source files
//   int32_t target = FLAGS_qel_fps_target_storage_().Load();
//   FLAGS_qel_language_storage_().Store("fr");
#pragma once

#include <rex/cvar.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "base/cvars.h"

namespace qel::cvars {

// A number or switch read across threads. Constant-initialised, so a setting exists with its
// default before any static constructor in any source file touches it.
template <typename T>
class Shared {
  static_assert(std::is_same_v<T, bool> || std::is_same_v<T, int32_t> ||
                    std::is_same_v<T, uint32_t> || std::is_same_v<T, double>,
                "a shared setting is a bool, int32_t, uint32_t, double or std::string");

 public:
  constexpr explicit Shared(T value) noexcept : value_(value) {}
  Shared(const Shared&) = delete;
  Shared& operator=(const Shared&) = delete;

  T Load() const { return value_.load(std::memory_order_relaxed); }
  void Store(T value) { value_.store(value, std::memory_order_relaxed); }

 private:
  std::atomic<T> value_;
};

// A string read across threads: the current text is an immutable snapshot. The lock guards only
// the exchange of the pointer; the text itself is never written once published.
template <>
class Shared<std::string> {
 public:
  explicit Shared(std::string value)
      : snapshot_(std::make_shared<const std::string>(std::move(value))) {}
  Shared(const Shared&) = delete;
  Shared& operator=(const Shared&) = delete;

  // The text as it is now; later stores do not change what the caller holds.
  std::shared_ptr<const std::string> Snapshot() const {
    std::lock_guard lock(mutex_);
    return snapshot_;
  }
  std::string Load() const { return *Snapshot(); }
  // Counts the stores: a reader that parses the text keeps the count it parsed at and takes a
  // snapshot again only when the count moved, one load in place of a lock per look.
  uint64_t Version() const { return version_.load(std::memory_order_acquire); }
  void Store(std::string value) {
    auto next = std::make_shared<const std::string>(std::move(value));
    {
      std::lock_guard lock(mutex_);
      snapshot_.swap(next);
      version_.fetch_add(1, std::memory_order_release);
    }
    // The replaced snapshot is released after the lock, by whichever holder lets go last.
  }

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<const std::string> snapshot_;
  std::atomic<uint64_t> version_{0};
};

// The description of one shared setting bound to its accessor, as MakeEntry describes a plain
// one: the registry's parse reads the text into a copy of the current value and stores it only
// when the text is accepted. parse is the type's own rule unless the setting has another.
template <typename T>
rex::cvar::FlagEntry MakeSharedEntry(const char* name, const char* category, const char* help,
                                     Shared<T>& (*storage)(), const T& default_value,
                                     bool (*parse)(std::string_view, T&) = &TypeOf<T>::Parse) {
  rex::cvar::FlagEntry entry;
  entry.name = name;
  entry.type = TypeOf<T>::kCode;
  entry.category = category;
  entry.help = help;
  entry.parse = [name, storage, parse](std::string_view text) {
    T value = storage().Load();
    if constexpr (std::is_same_v<T, bool>) {
      if (parse == &TypeOf<T>::Parse && !IsSwitchWord(text))
        ReportValue(name, text, "is not on or off", FormatBool(false));
    }
    if (!parse(text, value))
      return false;
    storage().Store(std::move(value));
    return true;
  };
  entry.format = [storage] { return TypeOf<T>::Format(storage().Load()); };
  entry.on_change = [](std::string_view) {};
  entry.default_value = TypeOf<T>::Format(default_value);
  return entry;
}

}  // namespace qel::cvars

#define QEL_CVAR_SHARED_DECLARE(type, name) ::qel::cvars::Shared<type>& FLAGS_##name##_storage_()

// A bool, int32_t, uint32_t or double setting read across threads; the trailing arguments are
// registrar modifiers (.range(0, 240), .allowed({...}), .lifecycle(...)) applied in order.
#define QEL_CVAR_SHARED(type, name, default_value, category, help, ...)                     \
  constinit static ::qel::cvars::Shared<type> qel_cvar_storage_##name{type(default_value)}; \
  ::qel::cvars::Shared<type>& FLAGS_##name##_storage_() {                                   \
    return qel_cvar_storage_##name;                                                         \
  }                                                                                         \
  static ::rex::cvar::FlagRegistrar qel_cvar_registrar_##name =                             \
      ::rex::cvar::FlagRegistrar(::qel::cvars::MakeSharedEntry<type>(                       \
          #name, category, help, &FLAGS_##name##_storage_, type(default_value))) __VA_ARGS__

// As QEL_CVAR_SHARED, for a setting whose text is read by a rule of its own:
// bool parse(std::string_view text, type& out), out left alone when it returns false.
#define QEL_CVAR_SHARED_PARSED(type, name, default_value, parse, category, help, ...)       \
  constinit static ::qel::cvars::Shared<type> qel_cvar_storage_##name{type(default_value)}; \
  ::qel::cvars::Shared<type>& FLAGS_##name##_storage_() {                                   \
    return qel_cvar_storage_##name;                                                         \
  }                                                                                         \
  static ::rex::cvar::FlagRegistrar qel_cvar_registrar_##name =                             \
      ::rex::cvar::FlagRegistrar(::qel::cvars::MakeSharedEntry<type>(                       \
          #name, category, help, &FLAGS_##name##_storage_, type(default_value), parse))     \
          __VA_ARGS__

// As QEL_CVAR_SHARED_STRING, for a setting whose text is read by a rule of its own:
// bool parse(std::string_view text, std::string& out), out left alone when it returns false.
#define QEL_CVAR_SHARED_STRING_PARSED(name, default_value, parse, category, help, ...)         \
  ::qel::cvars::Shared<std::string>& FLAGS_##name##_storage_() {                               \
    static ::qel::cvars::Shared<std::string> value{std::string(default_value)};                \
    return value;                                                                              \
  }                                                                                            \
  static ::rex::cvar::FlagRegistrar qel_cvar_registrar_##name =                                \
      ::rex::cvar::FlagRegistrar(::qel::cvars::MakeSharedEntry<std::string>(                   \
          #name, category, help, &FLAGS_##name##_storage_, std::string(default_value), parse)) \
          __VA_ARGS__

// A string setting read across threads. Its storage is created with the default on the
// accessor's first call, so it exists before any registrar or parse callback touches it.
#define QEL_CVAR_SHARED_STRING(name, default_value, category, help, ...)                        \
  QEL_CVAR_SHARED_STRING_PARSED(name, default_value, &::qel::cvars::TypeOf<std::string>::Parse, \
                                category, help, __VA_ARGS__)
