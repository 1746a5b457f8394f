// A corpus of assembled guest shaders that together use every vector and scalar ALU opcode,
// every kind of control flow, predication, loops with the loop index, every vertex fetch format,
// texture fetches of all four dimensions with each way of sampling, kills and every export, in
// both stages. Shared by the translator tests and the translation bench.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/ucode_assembler.h"

namespace qel::test {

struct CorpusShader {
  std::string name;
  rex::graphics::ShaderType type;
  std::vector<uint32_t> words;  // host order
  uint64_t modification = 0;
};

const std::vector<CorpusShader>& ShaderCorpus();

// Adds the instructions as unconditional execs of at most six instructions; the last one ends
// the program when `end` is set.
void AddExecs(ucode::ProgramBuilder& b, const std::vector<ucode::Instruction>& instructions,
              bool end);

}  // namespace qel::test
