// The runtime's own settings. Bool settings read true/false, 1/0 and yes/no in any letter case
// and refuse other text; numbers are decimal.
#include "rex/flags.h"

#include <strings.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>

#include "rex/cvar.h"

namespace {

using rex::cvar::FlagEntry;
using rex::cvar::FlagRegistrar;

// The length is compared first, so "tru" does not pass for "true" and strncasecmp never reads past
// a view that has no terminating zero.
bool Equals(std::string_view text, const char* word) {
  return text.size() == std::char_traits<char>::length(word) &&
         strncasecmp(text.data(), word, text.size()) == 0;
}

// On refused text out stays as it was; since BoolFlag passes the live setting as out, a bad value
// leaves the setting unchanged.
bool ParseBool(std::string_view text, bool& out) {
  if (Equals(text, "true") || Equals(text, "1") || Equals(text, "yes")) {
    out = true;
  } else if (Equals(text, "false") || Equals(text, "0") || Equals(text, "no")) {
    out = false;
  } else {
    return false;
  }
  return true;
}

bool ParseUint32(std::string_view text, uint32_t& out) {
  // Ten digits are enough for 4294967295, the largest uint32_t, and keep the 64-bit sum from
  // overflowing. Leading zeros count towards the limit, so eleven characters are refused even when
  // the number is small.
  if (text.empty() || text.size() > 10)
    return false;
  uint64_t value = 0;
  for (char c : text) {
    // Signs, spaces and hexadecimal prefixes are refused here, since only the digits 0 to 9 pass.
    if (c < '0' || c > '9')
      return false;
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  // Ten digits can still be too large: 4294967296 fits the 64-bit sum but is refused here, before
  // out is written.
  if (value > UINT32_MAX)
    return false;
  out = static_cast<uint32_t>(value);
  return true;
}

// Fills the fields that all kinds of setting share. The caller still has to set parse and format,
// which depend on the type of the storage.
FlagEntry Base(const char* name, int32_t type, const char* category, const char* help,
               std::string default_value) {
  FlagEntry entry;
  entry.name = name;
  entry.type = type;
  entry.category = category;
  entry.help = help;
  entry.default_value = std::move(default_value);
  return entry;
}

// Takes the accessor function instead of a reference, so parse and format reach the live value at
// each call. The default text is a copy of what the storage holds when the entry is built.
FlagEntry StringFlag(const char* name, const char* category, const char* help,
                     std::string& (*storage)()) {
  FlagEntry entry = Base(name, rex::cvar::kFlagString, category, help, storage());
  // Any text is accepted, the empty one included. The view is copied into the storage because the
  // setting has to outlive the caller's buffer.
  entry.parse = [storage](std::string_view text) {
    storage() = std::string(text);
    return true;
  };
  entry.format = [storage] { return storage(); };
  return entry;
}

FlagEntry BoolFlag(const char* name, const char* category, const char* help, bool& (*storage)()) {
  // The default is spelled with the same words that format returns, so the two texts can be
  // compared directly.
  FlagEntry entry = Base(name, rex::cvar::kFlagBool, category, help, storage() ? "true" : "false");
  entry.parse = [storage](std::string_view text) { return ParseBool(text, storage()); };
  entry.format = [storage] { return std::string(storage() ? "true" : "false"); };
  return entry;
}

FlagEntry Uint32Flag(const char* name, const char* category, const char* help,
                     uint32_t& (*storage)()) {
  // The default is the decimal text of the current value, so a storage of 256 gives "256", which
  // ParseUint32 reads back to the same number.
  FlagEntry entry = Base(name, rex::cvar::kFlagUint32, category, help, std::to_string(storage()));
  entry.parse = [storage](std::string_view text) { return ParseUint32(text, storage()); };
  entry.format = [storage] { return std::to_string(storage()); };
  return entry;
}

// These have constant initializers, so they hold their values before any registrar runs. The
// registrars read them for the default texts.
bool log_verbose = false;
bool log_to_files = false;
bool fullscreen = false;
uint32_t save_file_guest_chars = 0;
uint32_t user_language = 1;  // the console's English
uint32_t rexcrt_heap_size_mb = 256;

}  // namespace

// The string lives inside its accessor and is built on the first call. This lets the registrars
// below, and static initializers elsewhere, use it without depending on the order in which globals
// are constructed.
#define REX_STRING_STORAGE(name, default_value) \
  std::string& FLAGS_##name##_storage_() {      \
    static std::string value = default_value;   \
    return value;                               \
  }

REX_STRING_STORAGE(game_data_root, "")
REX_STRING_STORAGE(user_data_root, "")
REX_STRING_STORAGE(update_data_root, "")
REX_STRING_STORAGE(cache_root, "")
REX_STRING_STORAGE(metadata_root, "")
REX_STRING_STORAGE(content_overlay_root, "")
REX_STRING_STORAGE(log_level, "info")
REX_STRING_STORAGE(save_file_name, "")
REX_STRING_STORAGE(net_title_server_ip, "")
REX_STRING_STORAGE(net_bind_ip, "")
REX_STRING_STORAGE(net_gamertag, "")

bool& FLAGS_log_verbose_storage_() {
  return log_verbose;
}
bool& FLAGS_log_to_files_storage_() {
  return log_to_files;
}
bool& FLAGS_fullscreen_storage_() {
  return fullscreen;
}
uint32_t& FLAGS_save_file_guest_chars_storage_() {
  return save_file_guest_chars;
}
uint32_t& FLAGS_user_language_storage_() {
  return user_language;
}
uint32_t& FLAGS_rexcrt_heap_size_mb_storage_() {
  return rexcrt_heap_size_mb;
}

namespace {

// Building this array during static initialization runs the registrars. Each default is taken from
// the storage at that moment, so log_level gets "info" and rexcrt_heap_size_mb gets "256". A new
// setting needs its storage accessor above and an entry here, with the helper that matches the
// storage type.
const FlagRegistrar registrars[] = {
    FlagRegistrar(StringFlag("game_data_root", "Paths",
                             "Folder of the game's files (holds default.xex)",
                             FLAGS_game_data_root_storage_)),
    FlagRegistrar(StringFlag("user_data_root", "Paths", "Folder of saves and user data",
                             FLAGS_user_data_root_storage_)),
    FlagRegistrar(StringFlag("update_data_root", "Paths", "Folder of a title update",
                             FLAGS_update_data_root_storage_)),
    FlagRegistrar(StringFlag("cache_root", "Paths", "Folder of caches", FLAGS_cache_root_storage_)),
    FlagRegistrar(StringFlag("metadata_root", "Paths", "Folder of title metadata",
                             FLAGS_metadata_root_storage_)),
    FlagRegistrar(StringFlag("content_overlay_root", "Paths",
                             "Folder whose files replace those of downloadable content",
                             FLAGS_content_overlay_root_storage_)),
    FlagRegistrar(StringFlag("log_level", "Logging",
                             "Log level: trace, debug, info, warn, error, critical, off",
                             FLAGS_log_level_storage_)),
    FlagRegistrar(BoolFlag("log_verbose", "Logging", "Log at trace level when log_level is info",
                           FLAGS_log_verbose_storage_)),
    FlagRegistrar(BoolFlag("log_to_files", "Logging",
                           "Write the runtime's log file and the modules' debug logs",
                           FLAGS_log_to_files_storage_)),
    FlagRegistrar(
        BoolFlag("fullscreen", "Display", "Start in full screen", FLAGS_fullscreen_storage_)),
    FlagRegistrar(StringFlag("save_file_name", "Kernel", "Name of the guest's save file",
                             FLAGS_save_file_name_storage_)),
    FlagRegistrar(Uint32Flag("save_file_guest_chars", "Kernel",
                             "Characters of the save file name the guest sees",
                             FLAGS_save_file_guest_chars_storage_)),
    FlagRegistrar(Uint32Flag("user_language", "Kernel", "Console language number",
                             FLAGS_user_language_storage_)),
    FlagRegistrar(Uint32Flag("rexcrt_heap_size_mb", "Kernel",
                             "Size of the guest C runtime heap in MB",
                             FLAGS_rexcrt_heap_size_mb_storage_)),
    FlagRegistrar(StringFlag("net_title_server_ip", "Network",
                             "Address of the title's online services",
                             FLAGS_net_title_server_ip_storage_)),
    FlagRegistrar(StringFlag("net_bind_ip", "Network", "Local address to bind network sockets to",
                             FLAGS_net_bind_ip_storage_)),
    FlagRegistrar(StringFlag("net_gamertag", "Network", "The player's name online",
                             FLAGS_net_gamertag_storage_)),
};

}  // namespace
