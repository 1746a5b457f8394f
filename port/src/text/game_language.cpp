/*
 * Turns the language setting into one of six fixed codes. Code() reads the setting afresh on each
 * call: aliases match without regard to ASCII case, "auto" asks Windows, and an unknown value does
 * the same after a warning. IsRussian() builds on Code(), while ConsoleLanguage() works from the
 * code it is handed. The one piece of state that calls share is the hash of the last unknown
 * value, kept atomic because calls may come from several threads.
 */
#include "text/game_language.h"

#include <windows.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <string_view>

#include "base/core_log.h"

QEL_CVAR_SHARED_STRING(
    qel_game_language, "auto", "General",
    "Language of the game: auto (Windows' language when the game has it, else English), en, ru "
    "(Russian text, English voices), fr, de, es, it (the disc's, text and voices). Co-op partners "
    "need the same voices: en and ru go together, the others only with themselves.");
QEL_CVAR_STRING(qel_ue3_fonts, "on", "Debug",
                "Startup_int.xxx in Russian: on (the UE3 fonts with Russian letters), repack (the "
                "disc's package stored as the Russian one is, no letters), off (the disc's)");
QEL_CVAR(bool, qel_cyrillic_dump, false, "Debug",
         "Write the font atlases with the Russian letters and a sample of each font as BMP "
         "(cache\\localization\\fonts_dump)");

namespace qel::lang {
namespace {

constexpr const char* kEn = "en";
constexpr const char* kRu = "ru";
constexpr const char* kFr = "fr";
constexpr const char* kDe = "de";
constexpr const char* kEs = "es";
constexpr const char* kIt = "it";

// Alias places left over are null, and the lookup skips them.
struct Language {
  const char* code;
  const char* aliases[6];
};

// Code() compares aliases only, so each code is also listed among its own. An alias must be lower
// case and two to eight letters long, or the lookup cannot reach it.
constexpr Language kLanguages[] = {
    {kEn, {"en", "int", "eng", "english"}},
    {kRu, {"ru", "rus", "russian"}},
    {kFr, {"fr", "fra", "french", "francais"}},
    {kDe, {"de", "deu", "ger", "german", "deutsch"}},
    {kEs, {"es", "esn", "spa", "spanish", "espanol"}},
    {kIt, {"it", "ita", "italian", "italiano"}},
};

// Codes of the primary language identifiers 7 to 25.
constexpr const char* kWindowsLanguages[19] = {
    kDe, kEn, kEn, kEs, kEn, kFr, kEn, kEn, kEn, kIt, kEn, kEn, kEn, kEn, kEn, kEn, kEn, kEn, kRu,
};

// A hash of the unknown value warned about last, 0 for none: the warning comes once per value,
// again when the setting changes.
std::atomic<uint64_t> warned_value{0};

// 0 stands for no warning yet, so a hash that happens to be 0 becomes 1.
uint64_t ValueKey(std::string_view value) {
  const uint64_t h = std::hash<std::string_view>{}(value);
  return h ? h : 1;
}

const char* WindowsLanguage() {
  // The low ten bits are the primary language, the rest the regional variant. 0x0419 gives 25,
  // which is entry 18 of the table, Russian.
  const unsigned primary = GetUserDefaultUILanguage() & 0x3FF;
  if (primary >= 7 && primary <= 25)
    return kWindowsLanguages[primary - 7];
  return kEn;
}

}  // namespace

const char* Code() {
  char lower[9];
  const std::shared_ptr<const std::string> value = FLAGS_qel_game_language_storage_().Snapshot();
  const size_t length = value->size();
  // Values this short are lowered on the stack, so a known one needs no string copy. Empty and
  // longer ones go straight to the warning below.
  if (length >= 2 && length <= 8) {
    for (size_t i = 0; i < length; ++i) {
      const char c = (*value)[i];
      lower[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    }
    const std::string_view text(lower, length);
    if (text == "auto") {
      if (warned_value.load(std::memory_order_relaxed))
        warned_value.store(0, std::memory_order_relaxed);
      return WindowsLanguage();
    }
    for (const Language& language : kLanguages) {
      for (const char* alias : language.aliases) {
        if (alias && text == alias) {
          if (warned_value.load(std::memory_order_relaxed))
            warned_value.store(0, std::memory_order_relaxed);
          return language.code;
        }
      }
    }
  }
  std::string lowered = *value;
  for (char& c : lowered) {
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  }
  const uint64_t key = ValueKey(lowered);
  // The exchange stores the key and returns the previous one in a single step, so of several
  // threads meeting the same new value only one warns.
  if (warned_value.exchange(key, std::memory_order_relaxed) != key)
    QEL_WARN("game_language: unknown qel_game_language '{}', auto", lowered);
  return WindowsLanguage();
}

bool IsRussian() {
  const char* code = Code();
  return code[0] == 'r' && code[1] == 'u' && code[2] == '\0';
}

int ConsoleLanguage(const char* code) {
  const std::string_view c = code ? code : "";
  if (c == "fr")
    return 4;
  if (c == "de")
    return 3;
  if (c == "es")
    return 5;
  if (c == "it")
    return 6;
  return 1;
}

}  // namespace qel::lang
