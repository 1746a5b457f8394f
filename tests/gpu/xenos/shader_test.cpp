// Analysis of whole shaders: bounds, labels, registers, constants, bindings, exports and the
// export-data flow; the microcode copy and the translations.
#include "gpu/xenos/translator/shader.h"
#include "sample_programs.h"
#include "support/log_lines.h"
#include "support/ucode_assembler.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

namespace {

using namespace rex::graphics;
using namespace qel::test::ucode;

// Builds a shader from words already in host order (the last constructor argument turns swapping
// off) and analyses it at once. The text buffer is local and dropped on return, so tests read the
// results from the shader itself.
std::unique_ptr<Shader> Analysed(ShaderType type, const std::vector<uint32_t>& words) {
  auto shader = std::make_unique<Shader>(type, 0x1234, words.data(), words.size(), false);
  rex::string::StringBuffer buffer;
  shader->AnalyzeUcode(buffer);
  return shader;
}

TEST(ShaderAnalysis, SampleVertexShaderFacts) {
  auto s = Analysed(ShaderType::kVertex, SampleVertexShader());
  EXPECT_TRUE(s->is_ucode_analyzed());
  // Seven control-flow instructions, two to a slot, round up to four slots.
  EXPECT_EQ(s->control_flow_slot_count(), 4u);
  // The labels are the two branch targets: 4, where the loop is skipped to, and 2, where its end
  // goes back to.
  EXPECT_EQ(s->labels(), (std::set<uint32_t>{2, 4}));
  EXPECT_EQ(s->register_static_address_bound(), 5u);  // r0..r4
  EXPECT_FALSE(s->uses_register_dynamic_addressing());
  EXPECT_EQ(s->interpolators_written(), 1u);
  EXPECT_EQ(s->point_size_edge_flag_kill_vertex(), 0u);
  EXPECT_EQ(s->color_output_mask(), 0u);
  EXPECT_FALSE(s->may_discard());
  EXPECT_FALSE(s->outputs_depth());
  const ConstantUsage& c = s->constant_usage();
  EXPECT_EQ(c.float_bitmap[0], (1ull << 4) | (1ull << 5));
  EXPECT_EQ(c.float_count, 2u);
  EXPECT_EQ(c.loop_bitmap, 1u);
  EXPECT_EQ(c.bool_bitmap[0], 1u << 5);
  // The bitmap has 32 bits a word: 95 = 2 * 32 + 31, hence word 2, bit 31.
  EXPECT_EQ(c.vertex_fetch_bitmap[2], 1u << 31);  // constant 95
  // Both fetches name constant 95, so they become two attributes of one binding. The mini fetch
  // adds its own offset of 3 words but no second stride.
  ASSERT_EQ(s->vertex_bindings().size(), 1u);
  const VertexFetchBinding& b = s->vertex_bindings()[0];
  EXPECT_EQ(b.binding_index, 0);
  EXPECT_EQ(b.fetch_constant, 95u);
  EXPECT_EQ(b.stride_words, 6u);
  ASSERT_EQ(b.attributes.size(), 2u);
  EXPECT_FALSE(b.attributes[0].is_mini);
  EXPECT_TRUE(b.attributes[1].is_mini);
  EXPECT_EQ(b.attributes[1].offset, 3);
  EXPECT_TRUE(s->memexport_flow().empty());
  EXPECT_EQ(s->memexport_eM_written(), 0u);
}

TEST(ShaderAnalysis, SamplePixelShaderFacts) {
  auto s = Analysed(ShaderType::kPixel, SamplePixelShader());
  EXPECT_EQ(s->control_flow_slot_count(), 1u);
  EXPECT_TRUE(s->labels().empty());
  // The kill writes its result to r2.x, which makes r2 the highest register and the bound 3.
  EXPECT_EQ(s->register_static_address_bound(), 3u);
  EXPECT_TRUE(s->may_discard());
  EXPECT_TRUE(s->uses_texture_fetch_results());
  EXPECT_EQ(s->color_output_mask(), 1u);
  EXPECT_EQ(s->constant_usage().float_count, 0u);
  ASSERT_EQ(s->texture_bindings().size(), 2u);
  EXPECT_EQ(s->texture_bindings()[0].fetch_constant, 3u);
  EXPECT_EQ(s->texture_bindings()[0].binding_index, 0);
  EXPECT_EQ(s->texture_bindings()[1].fetch_constant, 7u);
  EXPECT_EQ(s->texture_bindings()[1].binding_index, 1);
  EXPECT_EQ(s->texture_bindings()[1].fetch.dimension, TextureDimension::k2D);
}

// A pair of control-flow instructions takes three dwords, so none of these sizes holds even one
// slot. Analysis must still mark the shader as analysed, or a caller waiting for that flag would
// see it as unprocessed.
TEST(ShaderAnalysis, TinyMicrocodeIsAnalysedAndEmpty) {
  for (size_t n : {0u, 1u, 2u}) {
    std::vector<uint32_t> words(n, 0x11111111);
    auto s = Analysed(ShaderType::kVertex, words);
    EXPECT_TRUE(s->is_ucode_analyzed());
    EXPECT_EQ(s->control_flow_slot_count(), 0u);
    EXPECT_TRUE(s->labels().empty());
    EXPECT_EQ(s->ucode_disassembly(), "");
  }
}

// The control-flow program has no length field; it ends where the lowest exec address begins. The
// exec here points at slot 1, so only slot 0 is read as control flow. The jump shares slot 0 with
// the ending exec, and its target 7 is still recorded as a label.
TEST(ShaderAnalysis, FirstExecAddressBoundsTheControlFlowProgram) {
  ProgramBuilder b(ShaderType::kVertex);
  b.RawExec(1, 1, 0, true);
  b.Jump(7);
  b.Nop();
  b.Nop();  // slot 1 holds control-flow-looking words but is the exec's ALU slot
  auto s = Analysed(ShaderType::kVertex, b.Build());
  EXPECT_EQ(s->control_flow_slot_count(), 1u);
  EXPECT_EQ(s->labels(), (std::set<uint32_t>{7}));
}

// A relative index may reach a constant that is not known until run time, so one such operand
// marks the whole file as used: 4 words of 64 bits, 256 constants. The plain c9 beside it makes no
// difference. Both index modes, a0 and aL, must behave alike.
TEST(ShaderAnalysis, DynamicFloatAddressingUsesEveryConstant) {
  for (IndexMode mode : {IndexMode::kA0, IndexMode::kAL}) {
    ProgramBuilder b(ShaderType::kVertex);
    b.Exec({Alu(AluVectorOpcode::kAdd, Reg(0), {Rel(C(3), mode), C(9)})}, {.end = true});
    auto s = Analysed(ShaderType::kVertex, b.Build());
    const ConstantUsage& c = s->constant_usage();
    EXPECT_TRUE(c.float_dynamic_addressing);
    EXPECT_EQ(c.float_count, 256u);
    for (uint64_t bits : c.float_bitmap) {
      EXPECT_EQ(bits, ~0ull);
    }
  }
}

// The highest register named directly is r9, which gives a bound of 9 + 1 = 10. Counting the
// empty-masked r30 would give 31. The relative r1 and r2 set the dynamic flag, which tells users
// of the bound that it does not cover what the shader may touch.
TEST(ShaderAnalysis, DynamicRegisterAddressingAndStaticBound) {
  ProgramBuilder b(ShaderType::kVertex);
  b.Exec({Alu(AluVectorOpcode::kAdd, RelAL(Reg(2)), {R(9), Rel(R(1), IndexMode::kAL)}),
          // A write the target cannot take (oPts.w) does not count.
          ScalarAlu(AluScalarOpcode::kRcp, Reg(30, "____"), {R(3, "x")})},
         {.end = true});
  auto s = Analysed(ShaderType::kVertex, b.Build());
  EXPECT_TRUE(s->uses_register_dynamic_addressing());
  EXPECT_EQ(s->register_static_address_bound(), 10u);
}

// Bindings are listed per fetch, while binding_index numbers the distinct fetch constants in order
// of first use. Constant 3 appears as 2D and as cube and keeps index 0 both times; constant 5 then
// gets 1. The set-LOD instruction names constant 0 but adds no entry, so three bindings come out
// of four instructions.
TEST(ShaderAnalysis, TextureBindingsShareIndicesByFetchConstant) {
  ProgramBuilder b(ShaderType::kPixel);
  b.Exec({TFetch(FetchOpcode::kTextureFetch, TextureDimension::k2D, Reg(0), R(0, "xy"), 3),
          TFetch(FetchOpcode::kSetTextureLod, TextureDimension::k2D, {}, R(1, "x"), 0),
          TFetch(FetchOpcode::kTextureFetch, TextureDimension::kCube, Reg(1), R(0, "xyz"), 3),
          TFetch(FetchOpcode::kTextureFetch, TextureDimension::k2D, Reg(2), R(0, "xy"), 5)},
         {.end = true});
  auto s = Analysed(ShaderType::kPixel, b.Build());
  ASSERT_EQ(s->texture_bindings().size(), 3u);
  EXPECT_EQ(s->texture_bindings()[0].binding_index, 0);
  EXPECT_EQ(s->texture_bindings()[1].binding_index, 0);
  EXPECT_EQ(s->texture_bindings()[1].fetch.dimension, TextureDimension::kCube);
  EXPECT_EQ(s->texture_bindings()[2].binding_index, 1);
  EXPECT_EQ(s->texture_bindings()[2].fetch_constant, 5u);
}

// The mask stores literal 0 and 1, so no fetched component reaches r6. The register still counts
// towards the bound (6 + 1 = 7) and the binding is still listed; only the uses-results flag stays
// off.
TEST(ShaderAnalysis, TextureFetchWritingOnlyConstantsDoesNotUseResults) {
  ProgramBuilder b(ShaderType::kPixel);
  b.Exec({TFetch(FetchOpcode::kTextureFetch, TextureDimension::k2D, Reg(6, "01__"), R(0, "xy"), 1)},
         {.end = true});
  auto s = Analysed(ShaderType::kPixel, b.Build());
  EXPECT_FALSE(s->uses_texture_fetch_results());
  EXPECT_EQ(s->register_static_address_bound(), 7u);
  EXPECT_EQ(s->texture_bindings().size(), 1u);
}

// Unlike a texture fetch, a vertex fetch that stores just literals leaves no binding. Its
// destination r7 and its fetch constant 10 are still recorded, so the constant bitmap can name a
// constant that has no entry in vertex_bindings.
TEST(ShaderAnalysis, VertexFetchOfConstantsOnlyAddsNoBinding) {
  ProgramBuilder b(ShaderType::kVertex);
  b.Exec({VFetch(Reg(7, "0101"), R(0, "x"), 10, kFmt32Float, 1)}, {.end = true});
  auto s = Analysed(ShaderType::kVertex, b.Build());
  EXPECT_TRUE(s->vertex_bindings().empty());
  EXPECT_EQ(s->register_static_address_bound(), 8u);
  EXPECT_EQ(s->constant_usage().vertex_fetch_bitmap[0], 1u << 10);
}

// The sample shader covers a mini fetch that shares its full fetch's constant. Here the constants
// differ, 4 and 5, so a second binding is made instead of a second attribute.
TEST(ShaderAnalysis, MiniFetchBindsThroughItsOwnConstant) {
  ProgramBuilder b(ShaderType::kVertex);
  b.Exec({VFetch(Reg(1), R(0, "x"), 4, kFmt32_32_32_32Float, 8),
          VFetchMini(Reg(2), 5, kFmt32Float, 4)},
         {.end = true});
  auto s = Analysed(ShaderType::kVertex, b.Build());
  ASSERT_EQ(s->vertex_bindings().size(), 2u);
  EXPECT_EQ(s->vertex_bindings()[1].fetch_constant, 5u);
  EXPECT_EQ(s->vertex_bindings()[1].binding_index, 1);
  // Its stride and source come from the full fetch.
  EXPECT_EQ(s->vertex_bindings()[1].stride_words, 8u);
}

// Masks carry one bit per target or component: colour target 2 gives 1 << 2 = 4, interpolant 9
// gives 1 << 9, and writing x and z of the vertex extras gives 1 + 4 = 5. Depth has a flag of its
// own and must not leak into the colour mask.
TEST(ShaderAnalysis, ExportsAndColourTargets) {
  ProgramBuilder b(ShaderType::kPixel);
  b.Exec({Alu(AluVectorOpcode::kMax, Export(ResultTarget::kColorOutput, 2), {R(0), R(0)}),
          ScalarAlu(AluScalarOpcode::kRcp, Export(ResultTarget::kDepthOutput, 0, "x___"),
                    {R(0, "x")})},
         {.end = true});
  auto s = Analysed(ShaderType::kPixel, b.Build());
  EXPECT_EQ(s->color_output_mask(), 4u);
  EXPECT_TRUE(s->outputs_depth());

  ProgramBuilder v(ShaderType::kVertex);
  v.Exec({ScalarAlu(AluScalarOpcode::kMaxs, Export(ResultTarget::kVertexExtras, 0, "x_z_"),
                    {R(0, "xy")}),
          Alu(AluVectorOpcode::kMax, Export(ResultTarget::kInterpolant, 9), {R(0), R(0)})},
         {.end = true});
  auto vs = Analysed(ShaderType::kVertex, v.Build());
  EXPECT_EQ(vs->point_size_edge_flag_kill_vertex(), 5u);
  EXPECT_EQ(vs->interpolators_written(), 1u << 9);
}

// mad eA, r0.x..., c(stream) is how the guest computes an export address.
DecodedAlu ExportAddress(uint32_t stream_constant) {
  // The stream constant is the third operand, the addend of the mad; the tests below change that
  // operand or the result to break the pattern.
  return Alu(AluVectorOpcode::kMad, Export(ResultTarget::kMemoryExportAddress, 0, "xyzw"),
             {R(0, "xxxx"), C(1), C(stream_constant)});
}

// The maximum of r1 with itself is a plain move, so this writes the four components of the chosen
// eM register and sets bit index in the flow masks.
DecodedAlu ExportData(uint32_t index) {
  return Alu(AluVectorOpcode::kMax, Export(ResultTarget::kMemoryExportData, index), {R(1), R(1)});
}

// The stream constant is recognised only from a plain mad into eA. Negating the addend, forcing a
// component to a literal or saturating the result each changes the address, so no constant may be
// reported then and a message is logged instead.
TEST(ShaderAnalysis, ExportStreamConstantsAndTheUnrecognisedForm) {
  qel::test::LogLines log("gpu");
  ProgramBuilder b(ShaderType::kVertex);
  b.Exec({ExportAddress(20), ExportData(0)}, {.end = true});
  auto s = Analysed(ShaderType::kVertex, b.Build());
  EXPECT_EQ(s->export_stream_constants(), (std::set<uint32_t>{20}));
  EXPECT_FALSE(log.Contains("Couldn't extract"));

  DecodedAlu negated = ExportAddress(21);
  negated.vector_operands[2].negate = true;
  DecodedAlu constant_y = ExportAddress(22);
  constant_y.vector_and_constant_result.components[1] = ComponentSource::kOne;
  DecodedAlu saturated = ExportAddress(23);
  saturated.vector_and_constant_result.saturate = true;
  for (const DecodedAlu& alu : {negated, constant_y, saturated}) {
    // Cleared for each case, so that a message left by the case before cannot satisfy the check
    // below.
    log.Clear();
    ProgramBuilder bad(ShaderType::kVertex);
    bad.Exec({alu}, {.end = true});
    auto t = Analysed(ShaderType::kVertex, bad.Build());
    EXPECT_TRUE(t->export_stream_constants().empty());
    EXPECT_TRUE(
        log.Contains("ShaderTranslator::GatherAluInstructionInformation: Couldn't "
                     "extract memexport stream constant index"));
  }
}

// Bit n of the masks stands for eMn, and flow has one entry per control-flow instruction. Each
// entry gives what the instruction itself writes and what may have been written on some path
// before it.
TEST(ShaderAnalysis, ExportDataFlowThroughALoop) {
  ProgramBuilder b(ShaderType::kVertex);
  uint32_t loop = b.Loop(0, 3);                                // 0
  uint32_t body = b.Exec({ExportAddress(20), ExportData(0)});  // 1
  b.EndLoop(0, body);                                          // 2
  b.Exec({ExportData(2)}, {.end = true});                      // 3
  auto s = Analysed(ShaderType::kVertex, b.Build());
  ASSERT_EQ(s->control_flow_slot_count(), 2u);
  const std::vector<MemExportFlow>& flow = s->memexport_flow();
  ASSERT_EQ(flow.size(), 4u);
  EXPECT_EQ(loop, 0u);
  EXPECT_EQ(flow[0].written_before, 0u);
  // The loop end goes back to the body: eM0 is possibly written before the writer itself.
  EXPECT_EQ(flow[1].written_by_exec, 1u);
  EXPECT_EQ(flow[1].written_before, 1u);
  EXPECT_EQ(flow[2].written_before, 1u);
  // Two paths reach this exec: the loop end, with eM0 written, and the loop start when the body is
  // skipped, with nothing written. The union of both is kept, so a set bit means possibly, not
  // certainly, written.
  EXPECT_EQ(flow[3].written_before, 1u);
  EXPECT_EQ(flow[3].written_by_exec, 4u);
  EXPECT_EQ(s->memexport_eM_written(), 5u);
  // The ending exec's own write of eM2 counts as well: 1 | 4 = 5.
  EXPECT_EQ(s->memexport_eM_written_before_end(), 5u);
}

// Checks where the propagation must stop. The jump does not fall through to instruction 2, and the
// return passes nothing on to instruction 4.
TEST(ShaderAnalysis, ExportDataFlowStopsAtAnUnconditionalJumpAndAReturn) {
  ProgramBuilder b(ShaderType::kVertex);
  b.Exec({ExportData(1)});    // 0
  b.Jump(3);                  // 1
  b.Exec({ExportData(3)});    // 2: skipped by the jump, and writes eM3
  b.Return();                 // 3
  b.Exec({}, {.end = true});  // 4
  auto s = Analysed(ShaderType::kVertex, b.Build());
  const std::vector<MemExportFlow>& flow = s->memexport_flow();
  // Five instructions fill three slots, and the padding one in the last slot has an entry too.
  ASSERT_EQ(flow.size(), 6u);
  EXPECT_EQ(flow[1].written_before, 2u);
  EXPECT_EQ(flow[2].written_before, 0u);
  // The jump brings eM1 (2) and the fall-through from instruction 2 brings eM3 (8). That exec
  // cannot be reached, yet its write is still merged: the flow follows edges without testing
  // reachability.
  EXPECT_EQ(flow[3].written_before, 2u | 8u);
  EXPECT_EQ(flow[4].written_before, 0u);  // nothing follows a return
  // The one ending exec writes no eM and no write flows into it. What was written on the way to
  // the return is not counted here.
  EXPECT_EQ(s->memexport_eM_written_before_end(), 0u);
}

TEST(ShaderAnalysis, CopiesTheMicrocodeInHostOrder) {
  std::vector<uint32_t> host = SamplePixelShader();
  std::vector<uint32_t> guest = ToGuest(host);
  // Also from an address that is not a multiple of 32 bytes.
  std::vector<uint8_t> bytes(guest.size() * 4 + 36);
  // The data starts 4 bytes into the buffer, and the extra 36 bytes leave 32 free behind it. The
  // copy must come out the same as from the vector's own start.
  std::memcpy(bytes.data() + 4, guest.data(), guest.size() * 4);
  const uint32_t* sources[] = {guest.data(), reinterpret_cast<const uint32_t*>(bytes.data() + 4)};
  for (const uint32_t* source : sources) {
    Shader s(ShaderType::kPixel, 7, source, guest.size(), true);
    EXPECT_EQ(s.ucode(), host);
    EXPECT_EQ(s.ucode_hash(), 7u);
  }
  Shader unswapped(ShaderType::kPixel, 7, host.data(), host.size(), false);
  EXPECT_EQ(unswapped.ucode(), host);
  // A null source wins over the stated count of 5, giving an empty shader.
  Shader empty(ShaderType::kPixel, 7, nullptr, 5, true);
  EXPECT_EQ(empty.ucode_dword_count(), 0u);
}

// A second call must return before touching anything: the caller's buffer keeps its text, and the
// bindings stay at 2 where a repeated pass would append to 4.
TEST(ShaderAnalysis, AnalysesOnlyOnce) {
  auto s = Analysed(ShaderType::kPixel, SamplePixelShader());
  rex::string::StringBuffer other;
  other.Append("kept");
  s->AnalyzeUcode(other);
  EXPECT_EQ(other.to_string(), "kept");
  EXPECT_EQ(s->texture_bindings().size(), 2u);
}

// A translation is created the first time its modification key is asked for and is neither
// translated nor valid at that point. Asking again returns the same pointer and sets is_new to
// false, so a caller can tell whether work is still to be done. The flag pointer may be left out,
// as the request for key 6 does.
TEST(ShaderTranslations, OnePerModificationKey) {
  auto s = Analysed(ShaderType::kPixel, SamplePixelShader());
  bool is_new = false;
  Shader::Translation* a = s->GetOrCreateTranslation(5, &is_new);
  EXPECT_TRUE(is_new);
  EXPECT_FALSE(a->is_translated());
  EXPECT_FALSE(a->is_valid());
  EXPECT_EQ(&a->shader(), s.get());
  EXPECT_EQ(a->modification(), 5u);
  EXPECT_EQ(s->GetOrCreateTranslation(5, &is_new), a);
  EXPECT_FALSE(is_new);
  EXPECT_NE(s->GetOrCreateTranslation(6), a);
  EXPECT_EQ(a->GetBinaryString(), "");
}

}  // namespace
