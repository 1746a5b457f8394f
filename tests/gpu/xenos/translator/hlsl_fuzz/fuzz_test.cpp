// Random and damaged microcode through the HLSL translator. Seeded, so a failure repeats. Whatever
// the input, the translator must not crash, and its text must stay inside the entry point's
// braces; structured random programs (valid instructions with random fields) must also compile.
#include <gtest/gtest.h>
#include <spdlog/spdlog.h>

#include <random>

#include <rex/logging.h>

#include "gpu/xenos/translator/translate_util.h"
#include "support/shader_corpus.h"

namespace qel::test {
namespace {

using namespace ucode;

// Feeds the translator three kinds of input: plain random words, known programs with flipped bits,
// and programs built from valid instructions. Each test draws from the fixture's generator and
// passes its words through Check, which translates them and tests the nesting of the text; the
// tests then compile some or all of the results. RandomProgram borrows the same generator, so
// adding or removing one draw changes everything after it in that test.
class HlslFuzz : public testing::Test {
 protected:
  void SetUp() override {
    // Damaged programs report errors by the thousand; only the behaviour matters here.
    rex::GetLoggerRaw(rex::RegisterLogCategory("gpu"))->set_level(spdlog::level::off);
  }

  // The expectation does not stop the test, so the translation is returned even when its braces
  // are wrong and the caller goes on to compile it.
  Translated Check(ShaderType type, const std::vector<uint32_t>& words, uint64_t modification) {
    Translated t = Translate(type, words, modification);
    EXPECT_TRUE(BracesNestWithinMain(t.hlsl)) << t.hlsl;
    return t;
  }

  // The test framework makes a new fixture for each test, so each starts from this seed whatever
  // ran before it or was filtered out.
  std::mt19937 rng_{0x51A7E5u};
  uint32_t Next() { return rng_(); }
  // Gives 0 to n - 1. For n = 0 it returns 0 and draws nothing, which avoids a division by zero.
  uint32_t Below(uint32_t n) { return n ? Next() % n : 0; }
};

TEST_F(HlslFuzz, RandomWords) {
  for (int round = 0; round < 400; ++round) {
    // Lengths run from 0 to 239 words, so the empty program is among the possible inputs.
    std::vector<uint32_t> words(Below(240));
    for (uint32_t& w : words) {
      w = Next();
    }
    const ShaderType type = Below(2) ? ShaderType::kPixel : ShaderType::kVertex;
    Translated t = Check(type, words, (uint64_t{Next()} << 32) | Next());
    // Compiling costs far more than translating, so only every tenth round does it, 40 of the 400.
    if (round % 10 == 0) {
      Compiled c = CompileHlsl(t.hlsl, type);
      EXPECT_TRUE(c.ok) << "round " << round << ":\n" << c.messages << "\n" << t.hlsl;
    }
  }
}

TEST_F(HlslFuzz, DamagedCorpusPrograms) {
  const auto& corpus = ShaderCorpus();
  for (int round = 0; round < 200; ++round) {
    // Needs a corpus with at least one program: for an empty one the index would still be 0.
    const CorpusShader& shader = corpus[Below(static_cast<uint32_t>(corpus.size()))];
    std::vector<uint32_t> words = shader.words;
    const uint32_t flips = 1 + Below(12);
    // One to 12 single-bit flips. Two may hit the same bit and cancel out, and an empty program
    // has no word to damage.
    for (uint32_t i = 0; i < flips && !words.empty(); ++i) {
      words[Below(static_cast<uint32_t>(words.size()))] ^= 1u << Below(32);
    }
    if (Below(4) == 0) {
      // The + 1 lets the length be anything from 0 to the present one, so the cut may take all of
      // the words or none.
      words.resize(Below(static_cast<uint32_t>(words.size()) + 1));  // cut short
    }
    Translated t = Check(shader.type, words, shader.modification);
    // A damaged program still translates to text the compiler accepts.
    Compiled c = CompileHlsl(t.hlsl, shader.type);
    EXPECT_TRUE(c.ok) << "round " << round << ":\n" << c.messages << "\n" << t.hlsl;
  }
}

// Programs of valid instructions with random fields: every opcode, operand, target, format and
// flow shape the decoders can give. These must translate to HLSL that compiles.
class RandomProgram {
 public:
  // Keeps a reference, not a copy: successive programs continue one random sequence, and the
  // generator must outlive this object.
  RandomProgram(std::mt19937& rng, ShaderType type) : rng_(rng), type_(type) {}

  ProgramBuilder Build() {
    ProgramBuilder b(type_);
    const uint32_t blocks = 1 + Below(5);
    for (uint32_t i = 0; i < blocks; ++i) {
      // Values 4 to 7 fall to the default, so about half of the blocks are plain and each special
      // shape gets an eighth.
      switch (Below(8)) {
        case 0:
          b.CondExec(Below(256), Below(2), Instructions());
          break;
        case 1:
          b.PredExec(Below(2), Instructions());
          break;
        case 2: {
          // The loop takes index start, its body start + 1 and its end start + 2. With start = 4
          // the loop leaves to 7, past the end, and the end goes back to 5, the body.
          const uint32_t start = b.next_cf_index();
          b.Loop(Below(32), start + 3, Below(2));
          b.Exec(Instructions());
          b.EndLoop(Below(32), start + 1, Below(2), Below(2));
          break;
        }
        case 3:
          // The target lies between 0 and three past the jump's own index, so jumps go backward,
          // forward or to themselves. An endless loop does no harm, as the programs are compiled
          // but not run.
          b.Jump(Below(b.next_cf_index() + 4), static_cast<FlowKind>(Below(3)), Below(256),
                 Below(2));
          break;
        default:
          b.Exec(Instructions());
          break;
      }
    }
    // Added after the random blocks whatever they were, so every program finishes with an ending
    // block.
    b.Exec(Instructions(), {.end = true});
    return b;
  }

 private:
  uint32_t Below(uint32_t n) { return n ? rng_() % n : 0; }

  DecodedOperand Operand(uint32_t components) {
    static const char* kSwizzles[] = {"xyzw", "wzyx", "xxxx", "zwxy", "yyzw", "x", "w", "xy", "zx"};
    std::string_view s = kSwizzles[Below(9)];
    // Fits the swizzle to the operand's width. Four components replace a short one by xyzw; fewer
    // cut it down, so that for two wzyx becomes wz, while a lone x is too short and becomes yx.
    if (components == 4 && s.size() != 4) {
      s = "xyzw";
    } else if (components != 4) {
      s = s.substr(0, components);
      if (s.size() < components) {
        s = components == 1 ? "y" : "yx";
      }
    }
    DecodedOperand op = Below(3) ? R(Below(16), s) : C(Below(256), s);
    if (Below(4) == 0) {
      op = Neg(op);
    }
    if (Below(4) == 0) {
      op = Abs(op);
    }
    if (Below(6) == 0) {
      // Registers are indexed only by kAL, while constants take mode 1 or 2.
      op = Rel(op, op.source == OperandSource::kRegister ? IndexMode::kAL
                                                         : static_cast<IndexMode>(1 + Below(2)));
    }
    return op;
  }

  DecodedResult Result() {
    static const char* kMasks[] = {"xyzw", "x___", "_y_w", "xy__", "__zw", "____"};
    // The digits 0 and 1 write constants into a component; these masks are used for exports only,
    // the temporaries above having plain ones.
    static const char* kExportMasks[] = {"xyzw", "x01w", "xyz1", "01__", "x___"};
    const uint32_t pick = Below(6);
    // Four of six results go to a temporary register and the rest to an export that suits the
    // shader type.
    if (pick < 4) {
      DecodedResult r = Reg(Below(16), kMasks[Below(6)]);
      if (Below(6) == 0) {
        r = RelAL(r);
      }
      return Below(5) == 0 ? Sat(r) : r;
    }
    std::string_view mask = kExportMasks[Below(5)];
    if (type_ == ShaderType::kPixel) {
      return Below(4) == 0 ? Export(ResultTarget::kDepthOutput, 0, "x___")
                           : Export(ResultTarget::kColorOutput, Below(4), mask);
    }
    switch (Below(4)) {
      case 0:
        return Export(ResultTarget::kClipPosition, 0, mask);
      case 1:
        return Export(ResultTarget::kVertexExtras, 0, "xyz_");
      default:
        return Export(ResultTarget::kInterpolant, Below(16), mask);
    }
  }

  Instruction One() {
    switch (Below(4)) {
      case 0:
        return TextureFetch();
      case 1:
        // Pixel shaders have no vertex fetch here, so the case falls through to arithmetic: they
        // get it three times in four, vertex shaders twice.
        if (type_ == ShaderType::kVertex) {
          return VertexFetch();
        }
        [[fallthrough]];
      default:
        return AluInstruction();
    }
  }

  DecodedAlu AluInstruction() {
    const auto vector_op = static_cast<AluVectorOpcode>(Below(30));
    uint32_t scalar = Below(51);
    // Opcode 41 is never generated; its draws go to 50, which therefore comes up twice as often as
    // the others.
    if (scalar == 41) {
      scalar = 50;
    }
    const auto scalar_op = static_cast<AluScalarOpcode>(scalar);
    DecodedResult vector_result = Result();
    // Both halves of an instruction share one export target, so the scalar result gets a register
    // of its own only when the vector result is a temporary.
    DecodedResult scalar_result =
        vector_result.target == ResultTarget::kTemporary ? Reg(Below(16), "x___") : vector_result;
    DecodedAlu alu = Alu(vector_op, vector_result, {Operand(4), Operand(4), Operand(4)}, scalar_op,
                         scalar_result, {});
    alu.vector_operand_count = 3;
    // Scalar operands by the opcode's operand kind.
    if (scalar >= 42 && scalar <= 47) {
      alu.scalar_operand_count = 2;
      alu.scalar_operands[0] = C(Below(256), "x");
      // The register's lowest bit has to equal the opcode's: for opcode 43 a draw of 5 gives (5 <<
      // 1) | 1 = register 11.
      alu.scalar_operands[1] = R((Below(8) << 1) | (scalar & 1), "y");
    } else if (scalar == 33 || scalar == 50) {
      alu.scalar_operand_count = 0;
    } else {
      alu.scalar_operand_count = 1;
      alu.scalar_operands[0] = Operand(1 + Below(2));
      // Operand may have made this one relative; here the index mode is put back to static.
      alu.scalar_operands[0].index_mode = IndexMode::kStatic;
    }
    return Below(4) == 0 ? Predicated(alu, Below(2)) : alu;
  }

  DecodedVertexFetch VertexFetch() {
    static const uint32_t kFormats[] = {6,  7,  16, 17, 25, 26, 31, 32,
                                        33, 34, 35, 36, 37, 38, 57, 12};
    // The bounds must follow the data: 16 formats in the table and 96 fetch constants. The last
    // argument runs from -32 to 31.
    DecodedVertexFetch f =
        VFetch(Reg(Below(16), Below(2) ? "xyzw" : "zx1_"), R(Below(8), "x"), Below(96),
               kFormats[Below(16)], Below(8), static_cast<int32_t>(Below(64)) - 32);
    f.is_signed = Below(2);
    f.is_integer = Below(2);
    f.signed_rf_mode = Below(2);
    f.round_index = Below(2);
    f.exp_adjust = static_cast<int32_t>(Below(64)) - 32;
    f.predicated = Below(4) == 0;
    f.condition = Below(2);
    return f;
  }

  DecodedTextureFetch TextureFetch() {
    static const FetchOpcode kOps[] = {FetchOpcode::kTextureFetch,
                                       FetchOpcode::kTextureFetch,
                                       FetchOpcode::kGetTextureBorderColorFrac,
                                       FetchOpcode::kGetTextureComputedLod,
                                       FetchOpcode::kGetTextureGradients,
                                       FetchOpcode::kGetTextureWeights,
                                       FetchOpcode::kSetTextureLod,
                                       FetchOpcode::kSetTextureGradientsHorz,
                                       FetchOpcode::kSetTextureGradientsVert};
    const FetchOpcode op = kOps[Below(9)];
    // One dimension per fetch constant, as a real program has.
    const uint32_t constant = Below(32);
    // The dimension comes from the constant's low two bits, so constants 5 and 9 both give 1 and
    // two fetches of one constant cannot disagree.
    const auto dim = static_cast<TextureDimension>(constant & 3);
    // The opcode is tested before the dimension: gradients take two components and setting the
    // level takes one, whatever the texture is.
    const uint32_t components = op == FetchOpcode::kGetTextureGradients ? 2
                                : op == FetchOpcode::kSetTextureLod     ? 1
                                : dim == TextureDimension::k1D          ? 1
                                : dim == TextureDimension::k2D          ? 2
                                                                        : 3;
    DecodedTextureFetch f =
        TFetch(op, dim, Reg(Below(16), Below(2) ? "xyzw" : "w01_"),
               R(Below(16), std::string_view("xyzw").substr(0, components)), constant);
    f.use_computed_lod = Below(2);
    f.use_register_lod = Below(3) == 0;
    f.use_register_gradients = Below(3) == 0;
    f.unnormalized_coordinates = Below(2);
    // Steps of a sixteenth from -4 to 3.9375; the offsets below go in halves from -8 to 7.5.
    f.lod_bias = (static_cast<int32_t>(Below(128)) - 64) / 16.0f;
    f.offset_x = (static_cast<int32_t>(Below(32)) - 16) / 2.0f;
    f.offset_y = (static_cast<int32_t>(Below(32)) - 16) / 2.0f;
    f.offset_z = (static_cast<int32_t>(Below(32)) - 16) / 2.0f;
    f.predicated = Below(4) == 0;
    f.condition = Below(2);
    return f;
  }

  std::vector<Instruction> Instructions() {
    std::vector<Instruction> list;
    const uint32_t count = 1 + Below(6);
    for (uint32_t i = 0; i < count; ++i) {
      list.push_back(One());
    }
    return list;
  }

  std::mt19937& rng_;
  ShaderType type_;
};

TEST_F(HlslFuzz, RandomValidProgramsCompile) {
  for (int round = 0; round < 80; ++round) {
    const ShaderType type = Below(2) ? ShaderType::kPixel : ShaderType::kVertex;
    ProgramBuilder b = RandomProgram(rng_, type).Build();
    // Sets bits 0 to 5, 7 to 11 and 14 and leaves the others zero: draws of 3, 5 and 1 give 3 +
    // 640 + 16384 = 17027.
    const uint64_t modification =
        Below(64) | (uint64_t{Below(32)} << 7) | (uint64_t{Below(2)} << 14);
    Translated t = Check(type, b.Build(), modification);
    // Expected only here, where each instruction is well formed; the other two tests accept an
    // invalid result as long as its text holds up.
    EXPECT_TRUE(t.valid) << round;
    Compiled c = CompileHlsl(t.hlsl, type);
    EXPECT_TRUE(c.ok) << "round " << round << ":\n" << c.messages << "\n" << t.hlsl;
    // Stops at the first program that does not compile, as each failure prints its whole text.
    if (!c.ok) {
      break;
    }
  }
}

}  // namespace
}  // namespace qel::test
