// The letter slots of Russian text: each Cyrillic letter of a UTF-8 text goes to the character
// the game's rebuilt fonts draw it at.
#include <cstdint>
#include <string>

#include "text/game_language.h"

namespace qel::lang {
namespace {

// Slots of U+0401..U+0415 where kSpecialMask has the letter's bit: Ё, В, Г and Е share the
// Latin E and B, and Г sits at U+0083.
constexpr uint32_t kSpecialMask = 0x160001;
constexpr uint8_t kSpecial[21] = {'E', 0, 0, 0, 0, 0, 0,   0,    0, 0,  0,
                                  0,   0, 0, 0, 0, 0, 'B', 0x83, 0, 'E'};

}  // namespace

std::string RemapCyrillicText(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  const size_t n = text.size();
  size_t p = 0;
  while (p < n) {
    const uint8_t b = static_cast<uint8_t>(text[p]);
    if (b < 0xC2 || b > 0xD1 || p + 1 >= n) {
      out.push_back(static_cast<char>(b));
      ++p;
      continue;
    }
    uint32_t c = ((b & 0x1Fu) << 6) | (static_cast<uint8_t>(text[p + 1]) & 0x3Fu);
    int32_t slot = -1;
    if (c >= 0x401 && c <= 0x415 && (kSpecialMask >> (c - 0x401) & 1)) {
      slot = kSpecial[c - 0x401];
    } else {
      if (c == 0x451)
        c = 0x435;
      if (c >= 0x410 && c <= 0x44F)
        slot = static_cast<int32_t>(c - 0x350);
    }
    if (c == 0xAB || c == 0xBB)
      slot = '"';
    if (slot < 0) {
      out.push_back(static_cast<char>(b));
      ++p;
      continue;
    }
    if (slot <= 0x7F) {
      out.push_back(static_cast<char>(slot));
    } else {
      out.push_back(static_cast<char>(0xC0 | (slot >> 6)));
      out.push_back(static_cast<char>(0x80 | (slot & 0x3F)));
    }
    p += 2;
  }
  return out;
}

}  // namespace qel::lang
