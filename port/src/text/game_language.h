// The game's language: the language code from qel_game_language (or, for "auto", the Windows
// user-interface language), whether the port's own texts are shown in Russian, the console
// language the runtime is told, the move of Russian letters into the letter slots of the game's
// fonts, and the language installation at start-up (the Russian overlay of the game's files).
#pragma once

#include <cstdint>
#include <string>

#include "base/cvars.h"
#include "base/shared_settings.h"

namespace rex {
class Runtime;
}

QEL_CVAR_SHARED_DECLARE(std::string, qel_game_language);
QEL_CVAR_DECLARE(std::string, qel_ue3_fonts);
QEL_CVAR_DECLARE(bool, qel_cyrillic_dump);

namespace qel::lang {

// "en", "ru", "fr", "de", "es" or "it": a static text, never null. Any thread. An unknown value
// of the setting is warned about once (again when it changes) and taken as "auto".
const char* Code();
// Code() is "ru". Any thread.
bool IsRussian();
// The console language the runtime is told for a code: 4 fr, 3 de, 5 es, 6 it, else 1.
int ConsoleLanguage(const char* code);

// Russian letters of a UTF-8 text moved to the slots the game's fonts hold them in (mostly
// U+00C0..U+00FF); everything else is copied. Any thread; no state.
std::string RemapCyrillicText(const std::string& text);

// The language installation: tells the runtime the console language and, for Russian, builds the
// overlay in the cache, patches the table of contents, mounts the overlay over the game folder and
// translates the downloadable content's texts. UI thread, once at start-up.
void Install(rex::Runtime* runtime);

}  // namespace qel::lang
