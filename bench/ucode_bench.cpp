// Throughput of shader microcode decoding, analysis and disassembly, in guest instructions per
// second, over a few thousand assembled programs (ALU, vertex and texture fetch, loops, jumps).
#include "gpu/xenos/translator/shader.h"
#include "gpu/xenos/translator/shader_translator.h"
#include "gpu/xenos/ucode_alu.h"
#include "support/ucode_assembler.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <variant>
#include <vector>

namespace {

using namespace rex::graphics;
using namespace qel::test::ucode;

// One generated shader together with the instruction count that the throughput counters are based
// on. The words are kept in guest byte order, so constructing a Shader from them includes the
// swap.
struct Program {
  ShaderType type;
  std::vector<uint32_t> guest_words;
  size_t instructions;  // control-flow plus ALU and fetch instructions
};

// Both ends of the distribution are inclusive, hence bound - 1: a bound of 4 gives 0 to 3. The
// bound must be at least 1, since 0 would wrap to the full 32-bit range. Each call advances the
// generator, so adding or removing one changes all programs generated after it.
uint32_t Pick(std::mt19937& rng, uint32_t bound) {
  return std::uniform_int_distribution<uint32_t>(0, bound - 1)(rng);
}

// Draws one of four shapes with equal chance: a fetch, a paired vector and scalar operation, a
// vector operation alone or a scalar one alone. Only the fetch depends on the shader type.
Instruction RandomInstruction(std::mt19937& rng, ShaderType type) {
  switch (Pick(rng, 4)) {
    case 0:
      if (type == ShaderType::kVertex) {
        return VFetch(Reg(Pick(rng, 16), "xyz1"), R(0, "x"), Pick(rng, 96), kFmt32_32_32Float,
                      Pick(rng, 16));
      }
      return TFetch(FetchOpcode::kTextureFetch, TextureDimension::k2D, Reg(Pick(rng, 16)),
                    R(Pick(rng, 16), "xy"), Pick(rng, 32));
    case 1:
      // The vector half writes xyz and the scalar half w, so the two results never claim the same
      // component.
      return Alu(AluVectorOpcode::kMad, Reg(Pick(rng, 32), "xyz_"),
                 {R(Pick(rng, 32), "zyxw"), C(Pick(rng, 256)), R(Pick(rng, 32))},
                 AluScalarOpcode::kRsq, Reg(Pick(rng, 32), "___w"), {R(Pick(rng, 32), "x")});
    case 2:
      return Alu(static_cast<AluVectorOpcode>(Pick(rng, 30)), Reg(Pick(rng, 32)),
                 {Neg(R(Pick(rng, 32))), C(Pick(rng, 256), "xxyy")});
    default:
      return ScalarAlu(static_cast<AluScalarOpcode>(Pick(rng, 51)), Reg(Pick(rng, 32), "x___"),
                       {R(Pick(rng, 32), "xy")});
  }
}

// Built on the first call and then shared by the benchmarks. The fixed seed gives each run of a
// build the same programs, which keeps its timings comparable.
const std::vector<Program>& Programs() {
  static const std::vector<Program> programs = [] {
    std::mt19937 rng(42);
    std::vector<Program> out;
    for (int p = 0; p < 3000; ++p) {
      ShaderType type = (p & 1) ? ShaderType::kPixel : ShaderType::kVertex;
      ProgramBuilder b(type);
      size_t instructions = 0;
      // Two to seven execs. The minimum of two guarantees that the exec with index 1 exists, so
      // each program contains one loop, opened and closed around it.
      uint32_t execs = 2 + Pick(rng, 6);
      for (uint32_t e = 0; e < execs; ++e) {
        if (e == 1) {
          b.Loop(0, execs + 1);
          ++instructions;
        }
        std::vector<Instruction> list;
        uint32_t n = 1 + Pick(rng, 6);
        for (uint32_t k = 0; k < n; ++k) {
          list.push_back(RandomInstruction(rng, type));
        }
        // The extra one is the exec itself. With two execs of 3 and 4 random instructions the
        // total is 4 + 5, plus loop start, loop end and the final export: 12.
        instructions += n + 1;
        if (e + 1 == execs) {
          // The maximum of a register with itself is a plain move, used here to end the program
          // with an export that suits its type.
          list.push_back(Alu(AluVectorOpcode::kMax,
                             type == ShaderType::kVertex ? Export(ResultTarget::kClipPosition)
                                                         : Export(ResultTarget::kColorOutput, 0),
                             {R(1), R(1)}));
          ++instructions;
          b.Exec(list, {.end = true});
        } else {
          b.CondExec(Pick(rng, 256), Pick(rng, 2), list);
        }
        if (e == 1) {
          // Counting control-flow entries from zero, exec 0 is followed by the loop start at 1 and
          // the looped exec at 2, which is the position passed here.
          b.EndLoop(0, 2);
          ++instructions;
        }
      }
      std::vector<uint32_t> words = b.Build();
      out.push_back({type, ToGuest(words), instructions});
    }
    return out;
  }();
  return programs;
}

// What the shader cache does once per new shader: copy with byte swap, analyse, disassemble.
void BM_AnalyzeAndDisassemble(benchmark::State& state) {
  // Fetched before the timed loop, so generating the programs is not measured.
  const std::vector<Program>& programs = Programs();
  rex::string::StringBuffer buffer;
  size_t instructions = 0;
  for (auto _ : state) {
    for (const Program& p : programs) {
      // A new Shader each time makes the analysis start from nothing; reusing one could measure an
      // already analysed shader.
      Shader shader(p.type, 0, p.guest_words.data(), p.guest_words.size(), true);
      shader.AnalyzeUcode(buffer);
      benchmark::DoNotOptimize(shader.ucode_disassembly().size());
      instructions += p.instructions;
    }
  }
  state.counters["instructions/s"] =
      benchmark::Counter(static_cast<double>(instructions), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_AnalyzeAndDisassemble)->Unit(benchmark::kMillisecond);

// Overrides nothing, so the measured time is the base class's own work.
class NullTranslator : public ShaderTranslator {};

// The base translator's walk (decoding every instruction again) over analysed shaders.
void BM_TranslatorWalk(benchmark::State& state) {
  const std::vector<Program>& programs = Programs();
  std::vector<std::unique_ptr<Shader>> shaders;
  rex::string::StringBuffer buffer;
  size_t per_round = 0;
  for (const Program& p : programs) {
    // The vector keeps the shaders alive for as long as the raw translation pointers below are in
    // use.
    shaders.push_back(
        std::make_unique<Shader>(p.type, 0, p.guest_words.data(), p.guest_words.size(), true));
    shaders.back()->AnalyzeUcode(buffer);
    per_round += p.instructions;
  }
  NullTranslator translator;
  std::vector<Shader::Translation*> translations;
  for (auto& shader : shaders) {
    translations.push_back(shader->GetOrCreateTranslation(0));
  }
  size_t instructions = 0;
  for (auto _ : state) {
    // Walking a translation again replaces its bytes and errors.
    for (Shader::Translation* translation : translations) {
      benchmark::DoNotOptimize(translator.TranslateAnalyzedShader(*translation));
    }
    // Each round walks the same shaders, so the sum taken during setup is added instead of being
    // counted again inside the timed loop.
    instructions += per_round;
  }
  state.counters["instructions/s"] =
      benchmark::Counter(static_cast<double>(instructions), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_TranslatorWalk)->Unit(benchmark::kMillisecond);

// ALU decoding alone, the densest part of every program.
void BM_ParseAlu(benchmark::State& state) {
  std::mt19937 rng(7);
  std::vector<Slot> slots;
  for (int i = 0; i < 4096; ++i) {
    Instruction in = RandomInstruction(rng, ShaderType::kPixel);
    // Fetches are dropped, leaving about three quarters of the 4096 draws. Encoding happens here,
    // ahead of the timing.
    if (const DecodedAlu* alu = std::get_if<DecodedAlu>(&in.body)) {
      slots.push_back(EncodeAlu(*alu, ShaderType::kPixel));
    }
  }
  size_t decoded = 0;
  for (auto _ : state) {
    for (const Slot& s : slots) {
      DecodedAlu alu;
      ParseAluInstruction(s.data(), ShaderType::kVertex, alu);
      benchmark::DoNotOptimize(alu.vector_operand_count);
    }
    decoded += slots.size();
  }
  state.counters["instructions/s"] =
      benchmark::Counter(static_cast<double>(decoded), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ParseAlu);

}  // namespace
