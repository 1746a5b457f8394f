// Assembled microcode through analysis and the HLSL translator, and HLSL through the compiler.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "gpu/xenos/translator/hlsl_shader_translator.h"
#include "support/ucode_assembler.h"

namespace qel::test {

struct Translated {
  bool valid = false;
  std::string hlsl;
  std::vector<rex::graphics::TranslationError> errors;
  gpu::PositionPassThrough pass_through;

  bool HasError(std::string_view message, bool fatal) const;
};

// Host-order words.
Translated Translate(rex::graphics::ShaderType type, const std::vector<uint32_t>& words,
                     uint64_t modification = 0);
Translated Translate(const ucode::ProgramBuilder& program, uint64_t modification = 0);

struct Compiled {
  bool ok = false;
  std::string messages;
};
Compiled CompileHlsl(const std::string& hlsl, rex::graphics::ShaderType type);

// Whether the braces of the text nest properly and the outermost block opened by the entry point
// closes only at the very end.
bool BracesNestWithinMain(const std::string& hlsl);

}  // namespace qel::test
