// Small text helpers for golden fragments of translated shaders.
#pragma once

#include <string>
#include <string_view>

#include "support/ucode_assembler.h"

namespace qel::test {

inline bool Has(const std::string& text, std::string_view piece) {
  return text.find(piece) != std::string::npos;
}

inline size_t Count(const std::string& text, std::string_view piece) {
  size_t n = 0;
  for (size_t p = text.find(piece); p != std::string::npos; p = text.find(piece, p + 1)) {
    ++n;
  }
  return n;
}

inline ucode::DecodedAlu Move(ucode::DecodedResult dest, ucode::DecodedOperand src) {
  return ucode::Alu(ucode::AluVectorOpcode::kMax, dest, {src, src});
}

}  // namespace qel::test

namespace qel::test {

// The text with the indentation of every line removed, for fragments whose nesting depth is not
// the point of the check.
inline std::string Squashed(std::string_view text) {
  std::string out;
  bool line_start = true;
  for (char c : text) {
    if (line_start && c == ' ') {
      continue;
    }
    line_start = c == '\n';
    out += c;
  }
  return out;
}

inline bool HasLines(const std::string& text, std::string_view lines) {
  return Squashed(text).find(Squashed(lines)) != std::string::npos;
}

}  // namespace qel::test
