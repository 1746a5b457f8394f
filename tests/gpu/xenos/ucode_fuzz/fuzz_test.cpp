// Random and damaged microcode through decoding, analysis, disassembly and the translator walk.
// Seeded, so a failure repeats; built with the address and undefined-behaviour sanitizers.
#include "gpu/xenos/translator/shader.h"
#include "gpu/xenos/translator/shader_translator.h"
#include "gpu/xenos/ucode_alu.h"
#include "gpu/xenos/ucode_control_flow.h"
#include "gpu/xenos/ucode_disassembler.h"
#include "gpu/xenos/ucode_fetch.h"
#include "support/ucode_assembler.h"

#include <rex/logging.h>

#include <gtest/gtest.h>
#include <spdlog/spdlog.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

namespace {

using namespace rex::graphics;
using namespace qel::test::ucode;

// Disassembles every record the walk hands over, so the text forms see damaged records too.
class DisassemblingTranslator : public ShaderTranslator {
 public:
  rex::string::StringBuffer text;
  // Added to the fixture's total after each walk, so that a test can tell whether its inputs
  // reached any record at all.
  size_t records = 0;

 protected:
  void ProcessExecInstructionBegin(const DecodedExec& r) override { Add(r); }
  void ProcessLoopStartInstruction(const DecodedLoopStart& r) override { Add(r); }
  void ProcessLoopEndInstruction(const DecodedLoopEnd& r) override { Add(r); }
  void ProcessCallInstruction(const DecodedCall& r) override { Add(r); }
  void ProcessReturnInstruction(const DecodedReturn& r) override { Add(r); }
  void ProcessJumpInstruction(const DecodedJump& r) override { Add(r); }
  void ProcessAllocInstruction(const DecodedAlloc& r, uint8_t) override { Add(r); }
  void ProcessVertexFetchInstruction(const DecodedVertexFetch& r) override { Add(r); }
  void ProcessTextureFetchInstruction(const DecodedTextureFetch& r) override { Add(r); }
  void ProcessAluInstruction(const DecodedAlu& r, uint8_t) override { Add(r); }

 private:
  // One template serves the hooks above; the record's type selects the matching Disassemble
  // overload.
  template <typename Record>
  void Add(const Record& r) {
    Disassemble(r, text);
    ++records;
  }
};

// Holds the checks shared by the program-level tests. GoogleTest builds a new fixture for each
// test, so the record total covers the rounds of one test and starts from zero in the next.
class UcodeFuzz : public ::testing::Test {
 protected:
  void SetUp() override {
    // Damaged ALU words log unsupported exports by the thousand; only the behaviour matters.
    rex::GetLoggerRaw(rex::RegisterLogCategory("gpu"))->set_level(spdlog::level::off);
  }

  // Analyses and walks one program, checking what must hold for any input.
  void Check(ShaderType type, const std::vector<uint32_t>& words, bool swap) {
    // An exact-size heap copy, so any read past the end is caught.
    std::unique_ptr<uint32_t[]> exact(new uint32_t[words.size() ? words.size() : 1]);
    std::copy(words.begin(), words.end(), exact.get());
    // An empty program is passed as a null pointer with size zero; the one-element allocation
    // above just avoids a zero-length array.
    Shader shader(type, 1, words.empty() ? nullptr : exact.get(), words.size(), swap);
    rex::string::StringBuffer buffer;
    shader.AnalyzeUcode(buffer);
    ASSERT_TRUE(shader.is_ucode_analyzed());
    // A control-flow slot takes three words, so the count may not claim more slots than the words
    // can hold.
    EXPECT_LE(shader.control_flow_slot_count() * size_t(3), words.size());
    EXPECT_LE(shader.register_static_address_bound(), 64u);
    // The flow data is either absent or has one entry per control-flow instruction, and a slot
    // packs two of those.
    size_t flow = shader.memexport_flow().size();
    EXPECT_TRUE(flow == 0 || flow == shader.control_flow_slot_count() * 2u);
    for (const TextureFetchBinding& b : shader.texture_bindings()) {
      // A texture fetch constant takes the space of three vertex fetch constants, hence 32 here
      // and 96 below.
      EXPECT_LT(b.fetch_constant, 32u);
      EXPECT_LE(b.binding_index, static_cast<int32_t>(shader.texture_bindings().size()));
    }
    for (const VertexFetchBinding& b : shader.vertex_bindings()) {
      EXPECT_LT(b.fetch_constant, 96u);
    }
    if (shader.control_flow_slot_count()) {
      EXPECT_FALSE(shader.ucode_disassembly().empty());
    }
    DisassemblingTranslator t;
    Shader::Translation* translation = shader.GetOrCreateTranslation(0);
    t.TranslateAnalyzedShader(*translation);
    EXPECT_TRUE(translation->is_translated());
    EXPECT_TRUE(translation->is_valid());  // the base walk reports nothing fatal
    total_records_ += t.records;
  }

  size_t total_records_ = 0;
};

// The bound is exclusive and must be at least 1, because 0 would wrap to the full 32-bit range.
// Callers that want the upper end included pass one more.
uint32_t Random(std::mt19937& rng, uint32_t bound) {
  return std::uniform_int_distribution<uint32_t>(0, bound - 1)(rng);
}

TEST_F(UcodeFuzz, RandomWords) {
  std::mt19937 rng(1);
  for (int round = 0; round < 1500; ++round) {
    // Lengths run from 0 to 399 and need not be multiples of three, so empty programs and partial
    // slots are covered.
    std::vector<uint32_t> words(Random(rng, 400));
    for (uint32_t& w : words) {
      w = rng();
    }
    // Keep the first exec address low sometimes, so instruction slots are reached.
    if (words.size() >= 3 && Random(rng, 2)) {
      // The range includes the slot just past the last whole one: 301 words hold 100 slots, so the
      // address runs from 0 to 100.
      uint32_t address = Random(rng, 1 + uint32_t(words.size() / 3));
      words[0] = (words[0] & ~0xFFFu) | address;
      // Bits 12 to 15 receive 0 to 14 while the rest of the word stays random.
      words[1] = (words[1] & ~0xF000u) | (Random(rng, 15) << 12);
    }
    ShaderType type = Random(rng, 2) ? ShaderType::kPixel : ShaderType::kVertex;
    Check(type, words, Random(rng, 2) != 0);
  }
  // Guards against a run that passes merely because no input ever got as far as a record.
  EXPECT_GT(total_records_, 0u);
}

// A random but well-formed slot of each family.
Instruction RandomInstruction(std::mt19937& rng, ShaderType type) {
  Slot words = {static_cast<uint32_t>(rng()), static_cast<uint32_t>(rng()),
                static_cast<uint32_t>(rng())};
  switch (Random(rng, 3)) {
    case 0: {
      DecodedAlu alu;
      ParseAluInstruction(words.data(), type, alu);
      // A result decoded without a target is redirected to a temporary, along with the scalar
      // result, so that the record given to the assembler names a destination.
      if (alu.vector_and_constant_result.target == ResultTarget::kNowhere) {
        alu.vector_and_constant_result.target = ResultTarget::kTemporary;
        alu.scalar_result.target = ResultTarget::kTemporary;
      }
      return Instruction(alu);
    }
    case 1: {
      // Clearing the low five bits selects the vertex fetch opcode, which is 0, and leaves the
      // other fields random.
      words[0] &= ~0x1Fu;
      const uint32_t zero[3] = {};
      DecodedVertexFetch fetch;
      ParseVertexFetchInstruction(words.data(), zero, fetch);
      return Instruction(fetch);
    }
    default:
      return Instruction(words, true);  // any fetch opcode, decoded or not
  }
}

TEST_F(UcodeFuzz, AssembledProgramsTruncatedAndWithWildTargets) {
  std::mt19937 rng(2);
  for (int round = 0; round < 1500; ++round) {
    ShaderType type = Random(rng, 2) ? ShaderType::kPixel : ShaderType::kVertex;
    ProgramBuilder b(type);
    uint32_t cf_count = 1 + Random(rng, 12);
    for (uint32_t c = 0; c < cf_count; ++c) {
      // Targets anywhere in the 13-bit range, mostly beyond the program.
      uint32_t target = Random(rng, 4) ? Random(rng, 8192) : Random(rng, cf_count + 2);
      // Values 0 to 4 pick one flow instruction each and 5 to 7 share the default, so about three
      // in eight entries are execs with assembled instructions.
      switch (Random(rng, 8)) {
        case 0:
          b.Loop(Random(rng, 32), target, Random(rng, 2));
          break;
        case 1:
          b.EndLoop(Random(rng, 32), target, Random(rng, 2), Random(rng, 2));
          break;
        case 2:
          b.Jump(target, static_cast<FlowKind>(Random(rng, 3)), Random(rng, 256), Random(rng, 2));
          break;
        case 3:
          b.Call(target, static_cast<FlowKind>(Random(rng, 3)), Random(rng, 256), Random(rng, 2));
          break;
        case 4:
          // An exec whose slots lie anywhere, mostly past the end.
          b.RawExec(Random(rng, 4096), Random(rng, 8), Random(rng, 4096), Random(rng, 2));
          break;
        default: {
          std::vector<Instruction> instructions;
          uint32_t n = Random(rng, 7);
          for (uint32_t k = 0; k < n; ++k) {
            instructions.push_back(RandomInstruction(rng, type));
          }
          // About one exec in four ends the program, so there may be entries after an end or no
          // end at all. The instruction list can also be empty, as n starts at 0.
          b.CondExec(Random(rng, 256), Random(rng, 2), instructions, {.end = Random(rng, 4) == 0});
          break;
        }
      }
    }
    std::vector<uint32_t> words = b.Build();
    Check(type, words, false);
    // The same program cut short at a random word.
    words.resize(Random(rng, uint32_t(words.size()) + 1));
    // The cut may fall anywhere from zero words to the full length, including inside a slot, so
    // addresses that were valid a moment ago can now point outside.
    Check(type, words, false);
  }
  EXPECT_GT(total_records_, 0u);
}

// Calls the decoders directly, so they see words that the walk would have routed elsewhere by
// opcode.
TEST_F(UcodeFuzz, EveryDecoderAcceptsAnyWords) {
  std::mt19937 rng(3);
  rex::string::StringBuffer text;
  for (int round = 0; round < 20000; ++round) {
    uint32_t w[3] = {static_cast<uint32_t>(rng()), static_cast<uint32_t>(rng()),
                     static_cast<uint32_t>(rng())};
    ControlFlowPair pair = UnpackControlFlowPair(w);
    DecodedExec exec;
    DecodeExec(pair.a, 0, exec);
    Disassemble(exec, text);
    DecodedLoopEnd loop;
    DecodeLoopEnd(pair.b, 1, loop);
    Disassemble(loop, text);
    DecodedAlu alu;
    // The low bit of the round alternates between the two shader types.
    ParseAluInstruction(w, static_cast<ShaderType>(round & 1), alu);
    Disassemble(alu, text);
    DecodedTextureFetch tfetch;
    ParseTextureFetchInstruction(w, tfetch);
    Disassemble(tfetch, text);
    DecodedVertexFetch vfetch;
    // The same words also serve as the preceding full fetch, so a mini fetch inherits random
    // fields too.
    ParseVertexFetchInstruction(w, w, vfetch);
    Disassemble(vfetch, text);
    // Emptied each round, otherwise the text of 20000 rounds would pile up in one buffer.
    text.Reset();
  }
}

}  // namespace
