// The translator walk, observed through a translator that records every virtual call.
#include "gpu/xenos/translator/shader.h"
#include "gpu/xenos/translator/shader_translator.h"
#include "sample_programs.h"
#include "support/log_lines.h"
#include "support/ucode_assembler.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using namespace rex::graphics;
using namespace qel::test::ucode;

// Turns a walk into a list of strings: the hooks append to calls in the order they run, so a test
// can compare a whole walk with one expected vector. Nothing here empties the list, not even
// Reset, so successive walks accumulate until a test clears it.
class RecordingTranslator : public ShaderTranslator {
 public:
  std::vector<std::string> calls;
  // Returned by GetDefaultRegisterCount. It influences the register count when a shader addresses
  // registers dynamically, as the RegisterCount test shows.
  uint32_t default_register_count = 64;
  // Errors reported at the start of the next walk: message and is-fatal.
  std::vector<std::pair<std::string, bool>> errors_to_report;
  std::string result_text = "text";
  // Taken before StartTranslation emits its own errors, so a value above zero would mean errors
  // left over from an earlier walk.
  size_t errors_seen_at_start = 0;

 protected:
  void Reset() override {
    // The base reset still has to run, because this override adds a record of the call and does
    // not replace the clearing of per-walk state.
    ShaderTranslator::Reset();
    calls.push_back("Reset");
  }
  uint32_t GetDefaultRegisterCount() const override { return default_register_count; }
  void StartTranslation() override {
    errors_seen_at_start = errors().size();
    calls.push_back(fmt::format("Start regs={}", register_count()));
    // The list is not consumed here, so the same errors are reported again on the next walk unless
    // the test changes it.
    for (auto& [message, fatal] : errors_to_report) {
      EmitTranslationError(message, fatal);
    }
  }
  std::vector<uint8_t> CompleteTranslation() override {
    calls.push_back("Complete");
    // The bytes carry no terminating zero; GetBinaryString is expected to give back exactly this
    // text.
    return std::vector<uint8_t>(result_text.begin(), result_text.end());
  }
  void PostTranslation() override { calls.push_back("Post"); }
  void PreProcessControlFlowInstructions(std::vector<ControlFlowInstruction> cf) override {
    std::string text = fmt::format("PreProcess n={}", cf.size());
    // Opcodes are written as numbers, so the expected strings hold values such as 15 and 10 and
    // not names.
    for (const ControlFlowInstruction& i : cf) {
      text += fmt::format(" {}", static_cast<uint32_t>(i.opcode()));
    }
    calls.push_back(text);
  }
  void ProcessLabel(uint32_t c) override { calls.push_back(fmt::format("Label {}", c)); }
  void ProcessControlFlowNopInstruction(uint32_t c) override {
    calls.push_back(fmt::format("Nop {}", c));
  }
  void ProcessControlFlowInstructionBegin(uint32_t c) override {
    // The index the base class exposes must already match the argument when this hook runs, since
    // derived translators may read either one.
    EXPECT_EQ(current_cf_index(), c);
    calls.push_back(fmt::format("Begin {}", c));
  }
  void ProcessControlFlowInstructionEnd(uint32_t c) override {
    calls.push_back(fmt::format("End {}", c));
  }
  void ProcessExecInstructionBegin(const DecodedExec& e) override {
    calls.push_back(fmt::format("ExecBegin {} @{} x{}", e.mnemonic, e.instruction_address,
                                e.instruction_count));
  }
  void ProcessExecInstructionEnd(const DecodedExec& e) override {
    calls.push_back(fmt::format("ExecEnd {}", e.cf_index));
  }
  void ProcessLoopStartInstruction(const DecodedLoopStart& l) override {
    calls.push_back(fmt::format("LoopStart i{} L{}", l.loop_constant_index, l.skip_target));
  }
  void ProcessLoopEndInstruction(const DecodedLoopEnd& l) override {
    calls.push_back(fmt::format("LoopEnd i{} L{}", l.loop_constant_index, l.body_target));
  }
  void ProcessCallInstruction(const DecodedCall& c) override {
    calls.push_back(fmt::format("Call L{}", c.target));
  }
  void ProcessReturnInstruction(const DecodedReturn& r) override {
    calls.push_back(fmt::format("Return {}", r.cf_index));
  }
  void ProcessJumpInstruction(const DecodedJump& j) override {
    calls.push_back(fmt::format("Jump L{} kind={}", j.target, static_cast<uint32_t>(j.kind)));
  }
  // eM is the mask of export data registers written before this instruction, so the alloc still
  // shows the mask that it is about to clear.
  void ProcessAllocInstruction(const DecodedAlloc& a, uint8_t eM) override {
    calls.push_back(fmt::format("Alloc {} eM={}", static_cast<uint32_t>(a.kind), eM));
  }
  // Operand 0 is the source register and operand 1 the fetch constant, which gives "r0 vf95" in
  // the sample walk.
  void ProcessVertexFetchInstruction(const DecodedVertexFetch& f) override {
    calls.push_back(fmt::format("VFetch {} r{} vf{} stride={}", f.name, f.operands[0].index,
                                f.operands[1].index, f.stride));
  }
  void ProcessTextureFetchInstruction(const DecodedTextureFetch& f) override {
    calls.push_back(fmt::format("TFetch {} tf{}", f.name, f.operands[1].index));
  }
  void ProcessAluInstruction(const DecodedAlu& alu, uint8_t eM) override {
    calls.push_back(fmt::format("Alu {} {} eM={}", alu.vector_name, alu.scalar_name, eM));
  }
};

// Builds a shader and runs the analysis that TranslateAnalyzedShader insists on. The disassembly
// buffer is scratch space and is dropped on return.
std::unique_ptr<Shader> Analysed(ShaderType type, const std::vector<uint32_t>& words) {
  auto shader = std::make_unique<Shader>(type, 1, words.data(), words.size(), false);
  rex::string::StringBuffer buffer;
  shader->AnalyzeUcode(buffer);
  return shader;
}

TEST(ShaderTranslator, WalksTheSampleVertexShaderInOrder) {
  auto shader = Analysed(ShaderType::kVertex, SampleVertexShader());
  RecordingTranslator t;
  Shader::Translation* translation = shader->GetOrCreateTranslation(0);
  EXPECT_TRUE(t.TranslateAnalyzedShader(*translation));
  // Eight control-flow instructions, packed two to a three-word slot, fill slots 0 to 3, which is
  // why the first exec starts at slot 4. Labels appear before Begin just at 2 and 4, the targets
  // of the loop end and the loop start. The mini fetch repeats vf95 and stride 6 from the full
  // fetch ahead of it. The nop at 7 is still visited although the exece at 6 ends the program,
  // because the walk follows the order of the words and not the flow of execution.
  const std::vector<std::string> expected = {
      "Reset",
      "Start regs=5",
      "PreProcess n=8 1 7 1 8 3 12 2 0",
      "Begin 0",
      "ExecBegin exec @4 x2",
      "VFetch vfetch_full r0 vf95 stride=6",
      "VFetch vfetch_mini r0 vf95 stride=6",
      "ExecEnd 0",
      "End 0",
      "Begin 1",
      "LoopStart i0 L4",
      "End 1",
      "Label 2",
      "Begin 2",
      "ExecBegin exec @6 x1",
      "Alu mad retain_prev eM=0",
      "ExecEnd 2",
      "End 2",
      "Begin 3",
      "LoopEnd i0 L2",
      "End 3",
      "Label 4",
      "Begin 4",
      "ExecBegin cexec @7 x1",
      "Alu mul retain_prev eM=0",
      "ExecEnd 4",
      "End 4",
      "Begin 5",
      "Alloc 1 eM=0",
      "End 5",
      "Begin 6",
      "ExecBegin exece @8 x2",
      "Alu max rcp eM=0",
      "Alu max retain_prev eM=0",
      "ExecEnd 6",
      "End 6",
      "Begin 7",
      "Nop 7",
      "End 7",
      "Complete",
      "Post",
  };
  EXPECT_EQ(t.calls, expected);
  EXPECT_TRUE(translation->is_translated());
  EXPECT_TRUE(translation->is_valid());
  EXPECT_EQ(translation->GetBinaryString(), "text");
  EXPECT_TRUE(translation->errors().empty());
}

TEST(ShaderTranslator, EmptyProgramCallsOnlyTheFrame) {
  // Two words are too few for one three-word control-flow pair, so there are no instructions to
  // walk. The frame calls must still come, so that a translator can emit a complete, empty shader.
  std::vector<uint32_t> words = {0, 0};
  auto shader = Analysed(ShaderType::kPixel, words);
  RecordingTranslator t;
  EXPECT_TRUE(t.TranslateAnalyzedShader(*shader->GetOrCreateTranslation(0)));
  EXPECT_EQ(t.calls, (std::vector<std::string>{"Reset", "Start regs=0", "PreProcess n=0",
                                               "Complete", "Post"}));
}

TEST(ShaderTranslator, IgnoredOpcodeGivesOnlyBeginAndEnd) {
  ProgramBuilder b(ShaderType::kVertex);
  // This opcode, 15 in the PreProcess list, has no hook of its own. The return after it shows the
  // walk carrying on normally.
  b.Raw(EncodeControlFlow(ControlFlowOpcode::kMarkVsFetchDone));
  b.Return();
  auto shader = Analysed(ShaderType::kVertex, b.Build());
  RecordingTranslator t;
  t.TranslateAnalyzedShader(*shader->GetOrCreateTranslation(0));
  EXPECT_EQ(t.calls, (std::vector<std::string>{"Reset", "Start regs=0", "PreProcess n=2 15 10",
                                               "Begin 0", "End 0", "Begin 1", "Return 1", "End 1",
                                               "Complete", "Post"}));
}

TEST(ShaderTranslator, RegisterCount) {
  struct Case {
    bool dynamic;
    uint32_t static_register;  // highest static temporary written
    uint32_t default_count;
    uint32_t expected;
  };
  // Without dynamic addressing the count is the highest written register plus one: 9 gives 10.
  // With it the count is the larger of that and the default: 10 against 64 gives 64, and 40
  // against 32 gives 40.
  const Case cases[] = {{false, 9, 64, 10}, {true, 9, 64, 64}, {true, 39, 32, 40}};
  for (const Case& c : cases) {
    ProgramBuilder b(ShaderType::kVertex);
    DecodedResult dest = Reg(c.static_register);
    std::vector<Instruction> instructions = {Alu(AluVectorOpcode::kAdd, dest, {R(0), R(0)})};
    if (c.dynamic) {
      // A destination relative to the address register can land anywhere, so analysis can no
      // longer bound the registers from the static writes alone.
      instructions.push_back(Alu(AluVectorOpcode::kAdd, RelAL(Reg(0)), {R(0), R(0)}));
    }
    b.Exec(instructions, {.end = true});
    auto shader = Analysed(ShaderType::kVertex, b.Build());
    RecordingTranslator t;
    t.default_register_count = c.default_count;
    t.TranslateAnalyzedShader(*shader->GetOrCreateTranslation(0));
    // Entry 0 is Reset, so entry 1 is the Start line that carries the register count.
    EXPECT_EQ(t.calls[1], fmt::format("Start regs={}", c.expected));
  }
}

TEST(ShaderTranslator, ErrorsDecideValidityButNeverStopTheWalk) {
  // Created ahead of the walks so that it is listening when the translator logs its errors.
  qel::test::LogLines log("gpu");
  auto shader = Analysed(ShaderType::kPixel, SamplePixelShader());
  RecordingTranslator t;
  t.errors_to_report = {{"minor thing", false}};
  Shader::Translation* minor = shader->GetOrCreateTranslation(1);
  EXPECT_TRUE(t.TranslateAnalyzedShader(*minor));
  EXPECT_TRUE(minor->is_valid());
  ASSERT_EQ(minor->errors().size(), 1u);
  EXPECT_FALSE(minor->errors()[0].is_fatal);
  EXPECT_EQ(minor->errors()[0].message, "minor thing");
  EXPECT_TRUE(log.Contains("Shader translation error: minor thing"));

  t.errors_to_report = {{"minor thing", false}, {"unknown vector ALU opcode", true}};
  // A different modification gives a separate translation, which must end up with its own two
  // errors and not the one from the first walk as well.
  Shader::Translation* fatal = shader->GetOrCreateTranslation(2);
  // The list has not been cleared, so this is the length of the first walk, and the second must
  // add exactly as many entries. A walk cut short by the fatal error would add fewer.
  size_t calls_before = t.calls.size();
  EXPECT_FALSE(t.TranslateAnalyzedShader(*fatal));
  EXPECT_FALSE(fatal->is_valid());
  // Translated means the walk ran to its end, while valid means that it met no fatal error, so the
  // two differ here.
  EXPECT_TRUE(fatal->is_translated());
  EXPECT_EQ(fatal->errors().size(), 2u);
  EXPECT_EQ(fatal->GetBinaryString(), "text");  // the bytes are kept
  EXPECT_EQ(t.calls.back(), "Post");
  EXPECT_EQ(t.calls.size() - calls_before, calls_before);  // the whole walk ran again
  EXPECT_TRUE(log.Contains("Shader translation fatal error: unknown vector ALU opcode"));
}

TEST(ShaderTranslator, ConsecutiveWalksStartClean) {
  // The first shader ends with a full fetch; the second starts with a mini fetch, which must not
  // see the first shader's fetch.
  ProgramBuilder first(ShaderType::kVertex);
  // The source register 7 and the stride of 9 are distinctive, so that they would stand out if
  // they leaked into the second walk.
  first.Exec({VFetch(Reg(1), R(7, "x"), 30, kFmt32Float, 9)}, {.end = true});
  ProgramBuilder second(ShaderType::kVertex);
  second.Exec({VFetchMini(Reg(1), 30, kFmt32Float, 1)}, {.end = true});
  auto a = Analysed(ShaderType::kVertex, first.Build());
  auto b = Analysed(ShaderType::kVertex, second.Build());
  RecordingTranslator t;
  t.errors_to_report = {{"only the first", false}};
  t.TranslateAnalyzedShader(*a->GetOrCreateTranslation(0));
  t.errors_to_report.clear();
  // Removes the first walk's entries, so the search below cannot match one of them.
  t.calls.clear();
  Shader::Translation* tb = b->GetOrCreateTranslation(0);
  t.TranslateAnalyzedShader(*tb);
  EXPECT_EQ(t.errors_seen_at_start, 0u);
  EXPECT_TRUE(tb->errors().empty());
  // With no full fetch before it in its own shader, the mini fetch has nothing to inherit, and
  // register, constant and stride all read as zero.
  EXPECT_NE(std::find(t.calls.begin(), t.calls.end(), "VFetch vfetch_mini r0 vf0 stride=0"),
            t.calls.end());
}

TEST(ShaderTranslator, TwoWalksOfOneShaderGiveTheSameResult) {
  auto shader = Analysed(ShaderType::kVertex, SampleVertexShader());
  RecordingTranslator t;
  Shader::Translation* first = shader->GetOrCreateTranslation(1);
  // Both modifications go through one translator, so equal call lists show that the first walk
  // left nothing behind and that the base walk does not vary with the modification.
  Shader::Translation* second = shader->GetOrCreateTranslation(2);
  t.TranslateAnalyzedShader(*first);
  std::vector<std::string> first_calls = t.calls;
  t.calls.clear();
  t.TranslateAnalyzedShader(*second);
  EXPECT_EQ(t.calls, first_calls);
  EXPECT_EQ(first->GetBinaryString(), second->GetBinaryString());
  EXPECT_EQ(first->is_valid(), second->is_valid());
}

TEST(ShaderTranslator, UnanalysedShaderIsRefused) {
  qel::test::LogLines log("gpu");
  std::vector<uint32_t> words = SamplePixelShader();
  // Built directly instead of through Analysed, to leave out the analysis.
  Shader shader(ShaderType::kPixel, 1, words.data(), words.size(), false);
  RecordingTranslator t;
  Shader::Translation* translation = shader.GetOrCreateTranslation(0);
  EXPECT_FALSE(t.TranslateAnalyzedShader(*translation));
  // The refusal comes before Reset, so no hook runs at all. The translation also stays
  // untranslated, unlike one that failed with a fatal error.
  EXPECT_TRUE(t.calls.empty());
  EXPECT_FALSE(translation->is_translated());
  EXPECT_FALSE(translation->is_valid());
  EXPECT_TRUE(log.Contains("AnalyzeUcode must be done on the shader before translation"));
}

TEST(ShaderTranslator, ExportDataMasksBeforeEachInstruction) {
  DecodedAlu address = Alu(AluVectorOpcode::kMad, Export(ResultTarget::kMemoryExportAddress),
                           {R(0, "xxxx"), C(1), C(2)});
  auto data = [](uint32_t i) {
    return Alu(AluVectorOpcode::kMax, Export(ResultTarget::kMemoryExportData, i), {R(1), R(1)});
  };
  // Each instruction receives the mask as it stood before its own write. data(0) therefore sees 0
  // and sets bit 0, data(2) sees 1 and sets bit 2, and the following address write sees 1 | 4 = 5.
  ProgramBuilder b(ShaderType::kVertex);
  b.Exec({address, data(0), data(2), address});
  // The alloc itself is still handed 5, and the mask then starts again from 0 for the next exec.
  b.Alloc(AllocKind::kMemory, 1);
  b.Exec({address}, {.end = true});
  auto shader = BuildAnalyzedShader(b);
  RecordingTranslator t;
  t.TranslateAnalyzedShader(*shader->GetOrCreateTranslation(0));
  std::vector<std::string> alus;
  for (const std::string& c : t.calls) {
    // rfind with position 0 is a prefix test, so this keeps the ALU and alloc entries, whose eM
    // values matter here, and drops the rest.
    if (c.rfind("Alu", 0) == 0 || c.rfind("Alloc", 0) == 0) {
      alus.push_back(c);
    }
  }
  EXPECT_EQ(alus, (std::vector<std::string>{"Alu mad retain_prev eM=0", "Alu max retain_prev eM=0",
                                            "Alu max retain_prev eM=1", "Alu mad retain_prev eM=5",
                                            "Alloc 3 eM=5", "Alu mad retain_prev eM=0"}));
}

TEST(ShaderTranslator, ExecSlotsPastTheEndAreReportedNotRead) {
  ProgramBuilder b(ShaderType::kVertex);
  b.RawExec(1, 3, 0, true);  // slot 1 exists, 2 and 3 do not
  b.Nop();
  std::vector<uint32_t> words = b.Build();
  // Six words are two slots: slot 0 holds the control-flow pair and slot 1 is the single
  // instruction that lies inside the microcode.
  words.resize(6);
  auto shader = Analysed(ShaderType::kVertex, words);
  RecordingTranslator t;
  Shader::Translation* translation = shader->GetOrCreateTranslation(0);
  // Slots 2 and 3 yield one error each, but neither is fatal, so the translation still counts as
  // valid.
  EXPECT_TRUE(t.TranslateAnalyzedShader(*translation));
  ASSERT_EQ(translation->errors().size(), 2u);
  EXPECT_FALSE(translation->errors()[0].is_fatal);
  EXPECT_EQ(translation->errors()[0].message,
            "instruction slot 2 of control-flow instruction 0 is outside the microcode");
  // Exactly one ALU call shows that slot 1 was processed and that the two outside slots reached no
  // instruction hook.
  EXPECT_EQ(std::count(t.calls.begin(), t.calls.end(), "Alu add adds eM=0"), 1);
}

}  // namespace
