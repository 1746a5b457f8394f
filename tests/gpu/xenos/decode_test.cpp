// Decoding of raw microcode words: control flow, ALU and fetch instructions, with words built by
// explicit shifts from the hardware layout (not through the assembler's encoders).
#include "gpu/xenos/ucode_alu.h"
#include "gpu/xenos/ucode_control_flow.h"
#include "gpu/xenos/ucode_fetch.h"
#include "support/log_lines.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using namespace rex::graphics;

// n must be below 32, since shifting a 32-bit value by its width or more is undefined.
constexpr uint32_t Bit(uint32_t n) {
  return 1u << n;
}

TEST(ControlFlowDecode, ZeroWordsAreTwoNops) {
  const uint32_t w[3] = {0, 0, 0};
  ControlFlowPair p = UnpackControlFlowPair(w);
  EXPECT_EQ(p.a.opcode(), ControlFlowOpcode::kNop);
  EXPECT_EQ(p.b.opcode(), ControlFlowOpcode::kNop);
  EXPECT_STREQ(GetControlFlowOpcodeName(p.a.opcode()), "cnop");
}

// Two 48-bit instructions share 96 bits. A takes word 0 and the low half of word 1, while B's low
// part straddles words 1 and 2 and its 16-bit high part fills the top of word 2.
TEST(ControlFlowDecode, PairSplitsInstructionBAcrossTheLastTwoWords) {
  // A: exec at 0x123 (high opcode 1); B: jump (11) to 0x1ABC, unconditional.
  uint32_t a_low = 0x123, a_high = 1u << 12;
  uint32_t b_low = 0x1ABC | Bit(13), b_high = 11u << 12;
  // With b_low = 0x3ABC and b_high = 0xB000, the words come to 0x123, 0x3ABC1000 and 0xB0000000.
  const uint32_t w[3] = {a_low, a_high | (b_low << 16), (b_low >> 16) | (b_high << 16)};
  ControlFlowPair p = UnpackControlFlowPair(w);
  EXPECT_EQ(p.a.low(), a_low);
  EXPECT_EQ(p.a.high(), a_high);
  EXPECT_EQ(p.b.low(), b_low);
  EXPECT_EQ(p.b.high(), b_high);
  uint32_t packed[3];
  // Packing the decoded halves again must give back the same three words, which ties the two
  // functions to one layout.
  PackControlFlowPair(p.a, p.b, packed);
  EXPECT_EQ(0, std::memcmp(packed, w, sizeof(w)));
}

// One exec opcode with the bits added to its high part and the fields expected from them. The low
// part is the same for each case, so differences come from the high part alone.
struct ExecCase {
  uint32_t opcode;
  uint32_t high_extra;
  FlowKind kind;
  const char* mnemonic;
  bool end;
  bool predicate_clean;
  bool condition;
  uint32_t bool_constant;
};

TEST(ControlFlowDecode, ExecOpcodesGiveKindEndConditionAndPredicateClean) {
  // Bit 10 is the condition, but only predicated and conditional execs report it: opcode 2 has it
  // set and still expects false. In the conditional rows the bool constant index fills bits 2 to
  // 9, so 255 sets bit 9 without making opcode 3 predicate clean.
  const ExecCase cases[] = {
      {1, 0, FlowKind::kUnconditional, "exec", false, false, false, 0},
      {1, Bit(9), FlowKind::kUnconditional, "exec", false, true, false, 0},
      {2, Bit(9) | Bit(10), FlowKind::kUnconditional, "exece", true, true, false, 0},
      {5, Bit(10), FlowKind::kPredicated, "exec", false, false, true, 0},
      {6, Bit(9), FlowKind::kPredicated, "exece", true, true, false, 0},
      // Bit 9 is part of the bool constant index in a conditional exec: opcode 3 is never
      // predicate clean, opcode 13 always.
      {3, (0xFFu << 2) | Bit(10), FlowKind::kConditional, "cexec", false, false, true, 255},
      {4, 5u << 2, FlowKind::kConditional, "cexece", true, false, false, 5},
      {13, 0, FlowKind::kConditional, "cexec", false, true, false, 0},
      {14, (7u << 2) | Bit(10), FlowKind::kConditional, "cexece", true, true, true, 7},
  };
  for (const ExecCase& c : cases) {
    SCOPED_TRACE(c.opcode);
    // The low part is 0x09A5DABC: address 0xABC in bits 0 to 11, count 5 in bits 12 to 14, yield
    // in bit 15 and the sequence 0x9A5 from bit 16.
    ControlFlowInstruction cf{
        {0x0ABC | (5u << 12) | Bit(15) | (0x9A5u << 16), (c.opcode << 12) | c.high_extra}};
    DecodedExec e;
    // The 7 is the caller's position in the control flow program. It is copied into the record,
    // not read from the words.
    DecodeExec(cf, 7, e);
    EXPECT_EQ(e.cf_index, 7u);
    EXPECT_EQ(static_cast<uint32_t>(e.opcode), c.opcode);
    EXPECT_EQ(e.instruction_address, 0xABCu);
    EXPECT_EQ(e.instruction_count, 5u);
    EXPECT_TRUE(e.yield);
    EXPECT_EQ(e.sequence, 0x9A5u);
    EXPECT_EQ(e.kind, c.kind);
    EXPECT_STREQ(e.mnemonic, c.mnemonic);
    EXPECT_EQ(e.end, c.end);
    EXPECT_EQ(e.predicate_clean, c.predicate_clean);
    EXPECT_EQ(e.condition, c.condition);
    EXPECT_EQ(e.bool_constant_index, c.bool_constant);
  }
}

TEST(ControlFlowDecode, ExecWithCountZeroNamesNoInstructions) {
  DecodedExec e;
  // The address is still decoded when the count is 0, so code that walks the instructions has to
  // go by the count and not by the address.
  DecodeExec(ControlFlowInstruction{{0x10, 1u << 12}}, 0, e);
  EXPECT_EQ(e.instruction_count, 0u);
  EXPECT_EQ(e.instruction_address, 0x10u);
}

TEST(ControlFlowDecode, LoopsCallsJumpsAndAllocs) {
  DecodedLoopStart ls;
  // The target 0x1FFF fills its 13 bits and the loop constant 31 fills its five, so a mask one bit
  // too narrow would show up here. Bit 13, just above the target, is the repeat flag.
  DecodeLoopStart(ControlFlowInstruction{{0x1FFF | Bit(13) | (31u << 16), 7u << 12}}, 2, ls);
  EXPECT_EQ(ls.cf_index, 2u);
  EXPECT_EQ(ls.skip_target, 0x1FFFu);
  EXPECT_TRUE(ls.repeat);
  EXPECT_EQ(ls.loop_constant_index, 31u);

  DecodedLoopEnd le;
  // Loop end keeps the constant index at bit 16 like loop start, but its target is the start of
  // the body. Bit 21 marks the predicated break and bit 10 of the high part is the value it tests.
  DecodeLoopEnd(ControlFlowInstruction{{3 | (4u << 16) | Bit(21), (8u << 12) | Bit(10)}}, 5, le);
  EXPECT_EQ(le.body_target, 3u);
  EXPECT_EQ(le.loop_constant_index, 4u);
  EXPECT_TRUE(le.predicated_break);
  EXPECT_TRUE(le.condition);

  // Unconditional: nothing else is read, even with the other bits set.
  DecodedJump j;
  DecodeJump(ControlFlowInstruction{{9 | Bit(13) | Bit(14), (11u << 12) | (6u << 2) | Bit(10)}}, 1,
             j);
  EXPECT_EQ(j.target, 9u);
  EXPECT_EQ(j.kind, FlowKind::kUnconditional);
  EXPECT_EQ(j.bool_constant_index, 0u);
  EXPECT_FALSE(j.condition);

  DecodedCall c;
  // Bit 14 with bit 13 clear means predicated. The index 6 in the high part is then ignored and
  // reported as 0, while the condition is false because bit 10 is clear.
  DecodeCall(ControlFlowInstruction{{4 | Bit(14), (9u << 12) | (6u << 2)}}, 1, c);
  EXPECT_EQ(c.kind, FlowKind::kPredicated);
  EXPECT_EQ(c.bool_constant_index, 0u);
  EXPECT_FALSE(c.condition);

  // With bits 13 and 14 both clear the jump is conditional. The record j is reused, so the decoder
  // has to overwrite the kind, index and condition left by the unconditional jump.
  DecodeJump(ControlFlowInstruction{{4, (11u << 12) | (200u << 2) | Bit(10)}}, 1, j);
  EXPECT_EQ(j.kind, FlowKind::kConditional);
  EXPECT_EQ(j.bool_constant_index, 200u);
  EXPECT_TRUE(j.condition);

  DecodedAlloc a;
  // Only the low three bits of the size count, so 0xF gives 7. The value 3 at bit 9 selects
  // memory, and the shader type is passed in because the words do not supply it.
  DecodeAlloc(ControlFlowInstruction{{0xF, (12u << 12) | (3u << 9)}}, 3, true, a);
  EXPECT_EQ(a.kind, AllocKind::kMemory);
  EXPECT_EQ(a.size, 7u);
  EXPECT_TRUE(a.is_vertex_shader);
}

// ALU words: w0 dest/masks/scalar opcode, w1 swizzles/negates/predicate, w2 registers/opcode.
struct AluWords {
  // Fields that a test leaves out read as 0, and scalar opcode 0 is adds, not a no-op. A test that
  // wants no scalar operation has to set retain_prev (50).
  uint32_t w[3] = {0, 0, 0};
};

TEST(AluDecode, RegisterDestinationsAndFourComponentSwizzles) {
  AluWords a;
  // mad r5.xy_w, r1.wzyx, -c7, |r2|; scalar retain_prev to r9.z.
  a.w[0] = 5 | (9u << 8) | (0xBu << 16) | (0x4u << 20) | Bit(24) | (50u << 26);
  // Swizzle field k is (component - k) mod 4: wzyx -> 3, 1, 3, 1.
  uint32_t wzyx = 3 | (1u << 2) | (3u << 4) | (1u << 6);
  // Source 1's swizzle sits in bits 16 to 23, and bit 25 negates source 2. Fields are offsets from
  // their own component, so the untouched zero byte of source 2 already means xyzw and passes
  // IsStandardSwizzle.
  a.w[1] = (wzyx << 16) | Bit(25);
  // Bits 31, 30 and 29 make sources 1, 2 and 3 registers. Bit 30 is clear, so the 7 names constant
  // c7. In the last byte 0x80 is the absolute flag of register 2 and not part of its number.
  a.w[2] = (11u << 24) | Bit(31) | Bit(29) | (1u << 16) | (7u << 8) | (2u | 0x80u);
  DecodedAlu alu;
  ParseAluInstruction(a.w, ShaderType::kVertex, alu);
  EXPECT_STREQ(alu.vector_name, "mad");
  EXPECT_STREQ(alu.scalar_name, "retain_prev");
  const DecodedResult& vr = alu.vector_and_constant_result;
  EXPECT_EQ(vr.target, ResultTarget::kTemporary);
  EXPECT_EQ(vr.index, 5u);
  EXPECT_EQ(vr.write_mask, 0xBu);
  EXPECT_TRUE(vr.saturate);
  EXPECT_EQ(alu.scalar_result.index, 9u);
  EXPECT_EQ(alu.scalar_result.write_mask, 4u);
  ASSERT_EQ(alu.vector_operand_count, 3u);
  const DecodedOperand& s1 = alu.vector_operands[0];
  EXPECT_EQ(s1.source, OperandSource::kRegister);
  EXPECT_EQ(s1.index, 1u);
  EXPECT_EQ(s1.components[0], ComponentSource::kW);
  EXPECT_EQ(s1.components[1], ComponentSource::kZ);
  EXPECT_EQ(s1.components[2], ComponentSource::kY);
  EXPECT_EQ(s1.components[3], ComponentSource::kX);
  const DecodedOperand& s2 = alu.vector_operands[1];
  EXPECT_EQ(s2.source, OperandSource::kFloatConstant);
  EXPECT_EQ(s2.index, 7u);
  EXPECT_TRUE(s2.negate);
  EXPECT_TRUE(s2.IsStandardSwizzle());
  const DecodedOperand& s3 = alu.vector_operands[2];
  EXPECT_EQ(s3.source, OperandSource::kRegister);
  EXPECT_EQ(s3.index, 2u);
  EXPECT_TRUE(s3.absolute);
  EXPECT_EQ(alu.scalar_operand_count, 0u);
}

TEST(AluDecode, ConstantSlotsAndAddressing) {
  // add c3[a0-addressed first slot], c4 (second slot, static).
  AluWords a;
  // Bit 31 makes the first constant slot relative, bit 30 does the same for the second, and bit 29
  // picks a0 over aL. Both sources are constants here, so only source 1 is relative.
  a.w[1] = Bit(31) | Bit(29);
  a.w[2] = (0u << 24) | (3u << 16) | (4u << 8);
  DecodedAlu alu;
  ParseAluInstruction(a.w, ShaderType::kPixel, alu);
  EXPECT_EQ(alu.vector_operands[0].index_mode, IndexMode::kA0);
  EXPECT_EQ(alu.vector_operands[1].index_mode, IndexMode::kStatic);
  // Source 1 a temporary: source 2 takes the first slot; aL when bit 29 is clear.
  a.w[1] = Bit(31);
  // Turning source 1 into a temporary frees the first slot, and the same bit 31 of w1 now applies
  // to source 2.
  a.w[2] |= Bit(31);
  ParseAluInstruction(a.w, ShaderType::kPixel, alu);
  EXPECT_EQ(alu.vector_operands[1].index_mode, IndexMode::kAL);
  // Source 3 takes the first slot only when sources 1 and 2 are both temporaries.
  a.w[2] = (11u << 24) | Bit(31) | Bit(30) | 9;
  a.w[1] = Bit(31);
  ParseAluInstruction(a.w, ShaderType::kPixel, alu);
  EXPECT_EQ(alu.vector_operands[2].index_mode, IndexMode::kAL);
  // Source 2 becomes a constant again and takes the first slot. Source 3 drops to the second,
  // whose relative bit 30 in w1 is clear, hence static.
  a.w[2] &= ~Bit(30);
  ParseAluInstruction(a.w, ShaderType::kPixel, alu);
  EXPECT_EQ(alu.vector_operands[2].index_mode, IndexMode::kStatic);
  // Now only the second slot is relative, and through a0, so source 3 changes from static to a0
  // without any change to the operands.
  a.w[1] = Bit(30) | Bit(29);
  ParseAluInstruction(a.w, ShaderType::kPixel, alu);
  EXPECT_EQ(alu.vector_operands[2].index_mode, IndexMode::kA0);
  // Constants take the shared absolute flag of w0 bit 7.
  a.w[0] = Bit(7);
  ParseAluInstruction(a.w, ShaderType::kPixel, alu);
  EXPECT_TRUE(alu.vector_operands[2].absolute);
  // Source 1 is still a temporary (w2 bit 31), and the shared flag does not reach it.
  EXPECT_FALSE(alu.vector_operands[0].absolute);
}

TEST(AluDecode, ScalarOperandComponentsFromTheSourceThreeSwizzle) {
  AluWords a;
  // adds (0): two components, first = (bits 6-7 + 3) mod 4, second = bits 0-1.
  a.w[0] = (0u << 26) | (3u << 8) | (1u << 20);
  // Both formulas follow the relative swizzle: bits 6-7 are the field of component 3 and bits 0-1
  // that of component 0, which is why one adds 3 and the other adds nothing.
  a.w[1] = (1u << 6) | 2;  // first (1 + 3) mod 4 = x, second z
  // Bit 29 makes source 3 a register, so the scalar operand is r6. The vector opcode 2 (max) plays
  // no part in the checks.
  a.w[2] = Bit(29) | 6 | (2u << 24);
  DecodedAlu alu;
  ParseAluInstruction(a.w, ShaderType::kVertex, alu);
  ASSERT_EQ(alu.scalar_operand_count, 1u);
  const DecodedOperand& op = alu.scalar_operands[0];
  EXPECT_EQ(op.component_count, 2u);
  EXPECT_EQ(op.index, 6u);
  EXPECT_EQ(op.components[0], ComponentSource::kX);
  EXPECT_EQ(op.components[1], ComponentSource::kZ);
  // rcp (19): one component.
  a.w[0] = (19u << 26);
  a.w[1] = (3u << 6);  // (3 + 3) mod 4 = z
  ParseAluInstruction(a.w, ShaderType::kVertex, alu);
  EXPECT_EQ(alu.scalar_operands[0].component_count, 1u);
  EXPECT_EQ(alu.scalar_operands[0].components[0], ComponentSource::kZ);
  // setp_clr, opcode_41, retain_prev and 51-63 take no operand.
  for (uint32_t op_code : {33u, 41u, 50u, 51u, 63u}) {
    a.w[0] = op_code << 26;
    // The record still describes the one-operand rcp on the first pass, so the parser has to reset
    // the count and not just leave the operands alone.
    ParseAluInstruction(a.w, ShaderType::kVertex, alu);
    EXPECT_EQ(alu.scalar_operand_count, 0u) << op_code;
  }
}

TEST(AluDecode, MulscTakesAConstantAndATemporaryWithASpreadNumber) {
  AluWords a;
  // mulsc (43, odd): constant c200 (w2 bits 0-7), temporary number = 1 | (w2 bit 29 << 1) |
  // (w1 bits 2-5) = 1 | 2 | 0x28 = 43.
  a.w[0] = (43u << 26) | Bit(7) | (4u << 8) | (1u << 20);
  // Each operand needs only one component, from bits 6-7 and bits 0-1, which leaves bits 2-5 of
  // the swizzle free for the register number. Bit 24 negates both operands, as bit 7 of w0 makes
  // both absolute.
  a.w[1] = Bit(24) | (2u << 6) | 0x28 | 3;  // constant component (2 + 3) mod 4 = y; temp w
  // Bit 29 does not choose between register and constant in this opcode. It supplies bit 1 of the
  // temporary's number, and the first operand stays constant c200.
  a.w[2] = Bit(29) | 200;
  DecodedAlu alu;
  ParseAluInstruction(a.w, ShaderType::kPixel, alu);
  EXPECT_STREQ(alu.scalar_name, "mulsc");
  ASSERT_EQ(alu.scalar_operand_count, 2u);
  const DecodedOperand& c = alu.scalar_operands[0];
  EXPECT_EQ(c.source, OperandSource::kFloatConstant);
  EXPECT_EQ(c.index, 200u);
  EXPECT_TRUE(c.negate);
  EXPECT_TRUE(c.absolute);
  EXPECT_EQ(c.component_count, 1u);
  EXPECT_EQ(c.components[0], ComponentSource::kY);
  const DecodedOperand& r = alu.scalar_operands[1];
  EXPECT_EQ(r.source, OperandSource::kRegister);
  EXPECT_EQ(r.index, 43u);
  EXPECT_EQ(r.index_mode, IndexMode::kStatic);
  EXPECT_TRUE(r.negate);
  EXPECT_TRUE(r.absolute);
  EXPECT_EQ(r.components[0], ComponentSource::kW);
  // The even opcode gives an even number.
  a.w[0] = (a.w[0] & ~(63u << 26)) | (42u << 26);
  // Only the opcode changed. Its low bit is bit 0 of the temporary's number, so 43 becomes 42
  // while the other bits stay.
  ParseAluInstruction(a.w, ShaderType::kPixel, alu);
  EXPECT_EQ(alu.scalar_operands[1].index, 42u);
}

TEST(AluDecode, ExportMasksWithConstantComponents) {
  // V = 0011, S = 0110, constant-0 rule set: const1 = 0010, const0 = 1000.
  AluWords a;
  // Where both masks are set the component is constant 1, 0011 & 0110 = 0010. Under bit 14, where
  // neither is set it is constant 0, the complement of 0111, which is 1000.
  a.w[0] = 62 | Bit(15) | Bit(14) | (0x3u << 16) | (0x6u << 20) | (2u << 26);
  DecodedAlu alu;
  ParseAluInstruction(a.w, ShaderType::kVertex, alu);
  const DecodedResult& vr = alu.vector_and_constant_result;
  EXPECT_EQ(vr.target, ResultTarget::kClipPosition);
  EXPECT_EQ(vr.index, 0u);
  // The constants are written with the vector result: 0011 | 1000 = 1011. Component 1 stays in the
  // mask but takes the constant 1 instead of the vector's y.
  EXPECT_EQ(vr.write_mask, 0xBu);
  EXPECT_EQ(vr.components[0], ComponentSource::kX);
  EXPECT_EQ(vr.components[1], ComponentSource::kOne);
  EXPECT_EQ(vr.components[2], ComponentSource::kZ);
  EXPECT_EQ(vr.components[3], ComponentSource::kZero);
  EXPECT_EQ(alu.scalar_result.target, ResultTarget::kClipPosition);
  // The scalar side keeps only what it writes alone, 0110 without 0011, which is 0100.
  EXPECT_EQ(alu.scalar_result.write_mask, 0x4u);
  // Without the rule there is no constant 0.
  a.w[0] &= ~Bit(14);
  // With bit 14 clear the mask falls back to the vector's own 0011, and the unwritten component 3
  // returns to its plain w.
  ParseAluInstruction(a.w, ShaderType::kVertex, alu);
  EXPECT_EQ(alu.vector_and_constant_result.write_mask, 0x3u);
  EXPECT_EQ(alu.vector_and_constant_result.components[3], ComponentSource::kW);
}

// e is the export number in the destination field, and its meaning depends on the shader type. The
// index counts from the start of the target's own range, so 37 becomes memory export data 37 - 33
// = 4.
struct ExportCase {
  uint32_t e;
  ShaderType type;
  ResultTarget target;
  uint32_t index;
};

TEST(AluDecode, ExportIndicesByShaderType) {
  const ExportCase cases[] = {
      {0, ShaderType::kVertex, ResultTarget::kInterpolant, 0},
      {15, ShaderType::kVertex, ResultTarget::kInterpolant, 15},
      {3, ShaderType::kPixel, ResultTarget::kColorOutput, 3},
      {32, ShaderType::kVertex, ResultTarget::kMemoryExportAddress, 0},
      {32, ShaderType::kPixel, ResultTarget::kMemoryExportAddress, 0},
      {33, ShaderType::kPixel, ResultTarget::kMemoryExportData, 0},
      {37, ShaderType::kVertex, ResultTarget::kMemoryExportData, 4},
      {61, ShaderType::kPixel, ResultTarget::kDepthOutput, 0},
      {62, ShaderType::kVertex, ResultTarget::kClipPosition, 0},
      {63, ShaderType::kVertex, ResultTarget::kVertexExtras, 0},
  };
  for (const ExportCase& c : cases) {
    AluWords a;
    // Bit 15 turns the destination field into an export number. Without it the same value would
    // name a temporary register.
    a.w[0] = c.e | Bit(15) | (0xFu << 16);
    DecodedAlu alu;
    ParseAluInstruction(a.w, c.type, alu);
    EXPECT_EQ(alu.vector_and_constant_result.target, c.target) << c.e;
    EXPECT_EQ(alu.vector_and_constant_result.index, c.index) << c.e;
  }
}

TEST(AluDecode, UnsupportedExportLogsAndDecodesAsNone) {
  qel::test::LogLines log("gpu");
  // Some of these numbers belong to the other shader type only, such as 62 in a pixel shader.
  // Others lie one past a range: 4 after the colour outputs, 16 after the interpolants and 38
  // after the memory export data.
  const std::pair<uint32_t, ShaderType> cases[] = {
      {62, ShaderType::kPixel}, {4, ShaderType::kPixel},   {61, ShaderType::kVertex},
      {63, ShaderType::kPixel}, {16, ShaderType::kVertex}, {38, ShaderType::kPixel}};
  for (auto [e, type] : cases) {
    // Messages from earlier cases are dropped, so a match can only come from the parse below.
    log.Clear();
    AluWords a;
    // The scalar mask is set too, so the test shows that both results lose their target and not
    // just the vector one.
    a.w[0] = e | Bit(15) | (0xFu << 16) | (0x1u << 20);
    DecodedAlu alu;
    ParseAluInstruction(a.w, type, alu);
    EXPECT_EQ(alu.vector_and_constant_result.target, ResultTarget::kNowhere) << e;
    EXPECT_EQ(alu.vector_and_constant_result.index, 0u);
    EXPECT_EQ(alu.scalar_result.target, ResultTarget::kNowhere);
    EXPECT_TRUE(log.Contains("ShaderTranslator::ParseAluInstruction: Unsupported write to export " +
                             std::to_string(e)))
        << e;
  }
}

TEST(AluDecode, OpcodeTablesHaveTheOperandCountsAndFlags) {
  EXPECT_EQ(GetAluVectorOpInfo(AluVectorOpcode::kMad).operand_count(), 3u);
  EXPECT_EQ(GetAluVectorOpInfo(AluVectorOpcode::kDp2Add).operand_count(), 3u);
  EXPECT_EQ(GetAluVectorOpInfo(AluVectorOpcode::kFrc).operand_count(), 1u);
  EXPECT_EQ(GetAluVectorOpInfo(AluVectorOpcode::kOpcode30).operand_count(), 0u);
  EXPECT_EQ(GetAluVectorOpInfo(AluVectorOpcode::kMaxA).flags, kAluOpWritesA0);
  EXPECT_EQ(GetAluVectorOpInfo(AluVectorOpcode::kSetpGePush).flags, kAluOpChangesPredicate);
  EXPECT_EQ(GetAluVectorOpInfo(AluVectorOpcode::kKillNe).flags, kAluOpKillsPixel);
  int changes_predicate = 0, kills = 0, two_components = 0;
  // The scalar opcode field has six bits, so the loop reads an entry for each of its 64 values,
  // the unnamed ones included. The totals catch a flag that is added to or lost from the table.
  for (uint32_t op = 0; op < 64; ++op) {
    const AluScalarOpInfo& info = GetAluScalarOpInfo(static_cast<AluScalarOpcode>(op));
    changes_predicate += (info.flags & kAluOpChangesPredicate) ? 1 : 0;
    kills += (info.flags & kAluOpKillsPixel) ? 1 : 0;
    two_components +=
        info.operand_kind == AluScalarOperandKind::kSource3 && info.component_count == 2;
  }
  EXPECT_EQ(changes_predicate, 8);  // setp_eq .. setp_rstr
  EXPECT_EQ(kills, 5);
  EXPECT_EQ(two_components, 8);
  EXPECT_STREQ(GetAluScalarOpInfo(static_cast<AluScalarOpcode>(57)).name, "opcode_57");
  // The low opcode bit belongs to the temporary's number, as in mulsc, so the opcode with that bit
  // set still has the plain name.
  EXPECT_STREQ(GetAluScalarOpInfo(AluScalarOpcode::kSubsc1).name, "subsc");
}

TEST(AluDecode, IsAluNopNeedsRetainPrevNoWritesAndNoSideEffects) {
  AluWords a;
  // Scalar opcode 50 is retain_prev. Both write masks are 0, so neither half of the instruction
  // leaves a result.
  a.w[0] = 50u << 26;
  a.w[2] = 2u << 24;  // max
  DecodedAlu alu;
  ParseAluInstruction(a.w, ShaderType::kVertex, alu);
  EXPECT_TRUE(IsAluNop(alu));
  // A mask bit beyond the target's components does not count: oPts has three.
  a.w[0] = 63 | Bit(15) | (0x8u << 16) | (50u << 26);
  ParseAluInstruction(a.w, ShaderType::kVertex, alu);
  EXPECT_TRUE(IsAluNop(alu));
  a.w[0] = 50u << 26;
  // The write mask is still empty here, so only the kill keeps the instruction from being a no-op.
  // Dropping it would lose discarded pixels.
  a.w[2] = 24u << 24;  // kill_eq has a side effect
  ParseAluInstruction(a.w, ShaderType::kPixel, alu);
  EXPECT_FALSE(IsAluNop(alu));
  a.w[2] = 2u << 24;
  // retain_prev with a mask bit set copies the previous scalar into r0.x. That is a write, so the
  // opcode alone does not make a no-op.
  a.w[0] = (50u << 26) | (1u << 20);
  ParseAluInstruction(a.w, ShaderType::kPixel, alu);
  EXPECT_FALSE(IsAluNop(alu));
}

TEST(FetchDecode, DestinationSwizzleSelectors) {
  // x <- z (2), y <- constant 0 (4), z <- constant 0 via 6, w not written (7).
  DecodedResult r;
  // Each destination component has a three-bit selector: 0 to 3 pick a source component, 4 and 6
  // give 0, 5 gives 1 and 7 skips the write. Skipping w leaves the mask 0x7, and the true argument
  // asks for aL addressing of the destination.
  ParseFetchResult(12, 2 | (4u << 3) | (6u << 6) | (7u << 9), true, r);
  EXPECT_EQ(r.target, ResultTarget::kTemporary);
  EXPECT_EQ(r.index, 12u);
  EXPECT_EQ(r.index_mode, IndexMode::kAL);
  EXPECT_FALSE(r.saturate);
  EXPECT_EQ(r.write_mask, 0x7u);
  EXPECT_EQ(r.components[0], ComponentSource::kZ);
  EXPECT_EQ(r.components[1], ComponentSource::kZero);
  EXPECT_EQ(r.components[2], ComponentSource::kZero);
  ParseFetchResult(0, 5, false, r);
  EXPECT_EQ(r.components[0], ComponentSource::kOne);
}

TEST(FetchDecode, FullVertexFetch) {
  uint32_t w[3];
  // r3.xyz1 <- vf(11*3+2 = 35), source r7.y aL, prefetch field 2.
  w[0] = 0 | (7u << 5) | Bit(11) | (3u << 12) | (11u << 20) | (2u << 25) | (2u << 27) | (1u << 30);
  // The selectors 0, 1, 2 and 5 give xyz1. The exponent is a signed six-bit field, so 0x3E is 62 -
  // 64 = -2. Bit 31 makes the fetch predicated, and its condition is bit 31 of the next word.
  w[1] = (0 | (1u << 3) | (2u << 6) | (5u << 9)) | Bit(12) | Bit(13) | Bit(14) | Bit(15) |
         (57u << 16) | (0x3Eu << 24) | Bit(31);
  // The offset is a signed 23-bit field from bit 8, so all ones means -1 and ends just below the
  // condition bit.
  w[2] = 12 | (0x7FFFFFu << 8) | Bit(31);  // offset -1
  const uint32_t zero[3] = {0, 0, 0};
  DecodedVertexFetch f;
  // True reports a full fetch, whose words a mini fetch needs later as the second argument.
  EXPECT_TRUE(ParseVertexFetchInstruction(w, zero, f));
  EXPECT_STREQ(f.name, "vfetch_full");
  EXPECT_FALSE(f.is_mini);
  EXPECT_TRUE(f.predicated);
  EXPECT_TRUE(f.condition);
  EXPECT_EQ(f.result.index, 3u);
  EXPECT_EQ(f.result.components[3], ComponentSource::kOne);
  EXPECT_EQ(f.operands[0].index, 7u);
  EXPECT_EQ(f.operands[0].index_mode, IndexMode::kAL);
  EXPECT_EQ(f.operands[0].component_count, 1u);
  EXPECT_EQ(f.operands[0].components[0], ComponentSource::kY);
  EXPECT_EQ(f.operands[1].source, OperandSource::kVertexFetchConstant);
  EXPECT_EQ(f.operands[1].index, 35u);
  EXPECT_EQ(f.stride, 12u);
  EXPECT_EQ(f.offset, -1);
  EXPECT_EQ(f.exp_adjust, -2);
  EXPECT_EQ(f.prefetch_count, 2u);
  EXPECT_EQ(f.data_format, 57u);
  EXPECT_TRUE(f.round_index && f.is_signed && f.is_integer);
  EXPECT_EQ(f.signed_rf_mode, 1u);
}

TEST(FetchDecode, MiniVertexFetchTakesSourceConstantAndStrideFromTheLastFullFetch) {
  // Bit 30 of w1 marks the mini form, and 0x688 is the plain xyzw destination swizzle. The offset
  // 5 and format 6 are its own and must survive whatever full fetch it is paired with.
  uint32_t mini[3] = {(4u << 12) | (3u << 20), (0xFFFu & 0x688) | Bit(30) | (6u << 16), 5u << 8};
  const uint32_t zero[3] = {0, 0, 0};
  DecodedVertexFetch f;
  EXPECT_FALSE(ParseVertexFetchInstruction(mini, zero, f));
  EXPECT_STREQ(f.name, "vfetch_mini");
  EXPECT_EQ(f.operands[0].index, 0u);
  EXPECT_EQ(f.operands[1].index, 0u);
  EXPECT_EQ(f.stride, 0u);
  EXPECT_EQ(f.offset, 5);
  EXPECT_EQ(f.data_format, 6u);
  // The full fetch supplies source r9, constant 2 * 3 + 1 = 7, stride 16 and index rounding in bit
  // 15, none of which the mini's own words provide.
  const uint32_t full[3] = {(9u << 5) | (2u << 20) | (1u << 25), Bit(15), 16};
  EXPECT_FALSE(ParseVertexFetchInstruction(mini, full, f));
  EXPECT_EQ(f.operands[0].index, 9u);
  EXPECT_EQ(f.operands[1].index, 7u);
  EXPECT_EQ(f.stride, 16u);
  EXPECT_TRUE(f.round_index);
  EXPECT_EQ(f.instruction_fetch_constant, 9u);  // its own words name constant 3*3+0
}

TEST(FetchDecode, VertexFetchConstantNeverLeavesTheNinetySixConstants) {
  const uint32_t zero[3] = {0, 0, 0};
  // The largest legal pair is 31 * 3 + 2 = 95, the last of the 96 constants.
  uint32_t w[3] = {(31u << 20) | (2u << 25), 0, 0};
  DecodedVertexFetch f;
  ParseVertexFetchInstruction(w, zero, f);
  EXPECT_EQ(f.operands[1].index, 95u);
  // 31 * 3 + 3 would be 96, one past the end, so the decoder answers 0 in both fields and an index
  // into the constants stays in range.
  w[0] = (31u << 20) | (3u << 25);  // select 3 exists only in damaged words
  ParseVertexFetchInstruction(w, zero, f);
  EXPECT_EQ(f.operands[1].index, 0u);
  EXPECT_EQ(f.instruction_fetch_constant, 0u);
}

TEST(FetchDecode, TextureFetchFields) {
  uint32_t w[3];
  // tfetch2D r1 <- r2.yx through tf 30, unnormalised, filters, bias -1.5, offsets.
  w[0] = 1 | (2u << 5) | (1u << 12) | Bit(19) | (30u << 20) | Bit(25) | (1u << 26) | (0u << 28);
  // The filters are packed from bit 12 up: mag 1, min 0, mip 2 and aniso 5, with the volume
  // filters from bit 24. Their values differ, so most swapped fields would show.
  w[1] =
      0x688 | (1u << 12) | (0u << 14) | (2u << 16) | (5u << 18) | (1u << 24) | (2u << 26) | Bit(29);
  // The LOD bias is a signed seven-bit count of sixteenths, -24 / 16 = -1.5. The offsets are
  // signed five-bit counts of halves: 3 gives 1.5, -1 gives -0.5, and 16 wraps to -16 and gives
  // -8, the lowest value.
  w[2] = Bit(0) | ((static_cast<uint32_t>(-24) & 0x7F) << 2) | (1u << 14) | (3u << 16) |
         ((static_cast<uint32_t>(-1) & 0x1F) << 21) | (16u << 26);
  DecodedTextureFetch f;
  ParseTextureFetchInstruction(w, f);
  EXPECT_STREQ(f.name, "tfetch2D");
  EXPECT_EQ(f.dimension, TextureDimension::k2D);
  EXPECT_EQ(f.operand_count, 2u);
  EXPECT_EQ(f.operands[0].component_count, 2u);
  EXPECT_EQ(f.operands[0].components[0], ComponentSource::kY);
  EXPECT_EQ(f.operands[0].components[1], ComponentSource::kX);
  EXPECT_EQ(f.operands[1].source, OperandSource::kTextureFetchConstant);
  EXPECT_EQ(f.fetch_constant(), 30u);
  EXPECT_TRUE(f.fetch_valid_only);
  EXPECT_TRUE(f.unnormalized_coordinates);
  EXPECT_EQ(f.mag_filter, 1u);
  EXPECT_EQ(f.min_filter, 0u);
  EXPECT_EQ(f.mip_filter, 2u);
  EXPECT_EQ(f.aniso_filter, 5u);
  EXPECT_EQ(f.vol_mag_filter, 1u);
  EXPECT_EQ(f.vol_min_filter, 2u);
  EXPECT_FALSE(f.use_computed_lod);
  EXPECT_TRUE(f.use_register_lod);
  EXPECT_TRUE(f.use_register_gradients);
  EXPECT_FLOAT_EQ(f.lod_bias, -1.5f);
  EXPECT_FLOAT_EQ(f.offset_x, 1.5f);
  EXPECT_FLOAT_EQ(f.offset_y, -0.5f);
  EXPECT_FLOAT_EQ(f.offset_z, -8.0f);
}

TEST(FetchDecode, TextureFetchNamesAndSourceComponentCounts) {
  struct Case {
    uint32_t opcode, dimension;
    const char* name;
    uint32_t count;
  };
  // The dimension in w2 shapes the name and count of the first five rows. The gradient and LOD
  // opcodes have fixed names and counts: setTexLOD takes one component even with dimension 2.
  const Case cases[] = {
      {1, 0, "tfetch1D", 1},         {1, 3, "tfetchCube", 3},      {16, 2, "getBCF3D", 3},
      {17, 1, "getCompTexLOD2D", 2}, {19, 3, "getWeightsCube", 3}, {18, 0, "getGradients", 2},
      {24, 2, "setTexLOD", 1},       {25, 0, "setGradientH", 3},   {26, 1, "setGradientV", 3}};
  for (const Case& c : cases) {
    uint32_t w[3] = {c.opcode | (5u << 12) | (4u << 20), 0, c.dimension << 14};
    DecodedTextureFetch f;
    ParseTextureFetchInstruction(w, f);
    EXPECT_STREQ(f.name, c.name);
    EXPECT_EQ(f.operands[0].component_count, c.count) << c.name;
  }
}

TEST(FetchDecode, SetTexLodHasOneSourceNoConstantNoResultAndKeepsDefaults) {
  // The destination 7 and constant 9 are set on purpose, to show that they are ignored. w1 is 0,
  // so the filter values 3 and 7 checked below are the record's defaults and not decoded fields.
  uint32_t w[3] = {24 | (3u << 5) | (7u << 12) | (9u << 20) | (2u << 26), 0, 0};
  DecodedTextureFetch f;
  ParseTextureFetchInstruction(w, f);
  EXPECT_EQ(f.operand_count, 1u);
  EXPECT_EQ(f.operands[0].index, 3u);
  EXPECT_EQ(f.operands[0].components[0], ComponentSource::kZ);
  EXPECT_EQ(f.result.target, ResultTarget::kNowhere);
  EXPECT_TRUE(f.fetch_valid_only);
  EXPECT_EQ(f.mag_filter, 3u);
  EXPECT_EQ(f.aniso_filter, 7u);
  EXPECT_TRUE(f.use_computed_lod);
}

TEST(FetchDecode, UnknownTextureOpcodeLeavesTheRecordAlone) {
  // Opcode 5 matches no texture instruction. The parser returns nothing, so a caller can tell this
  // case by the null name, provided the record was fresh as it is here.
  uint32_t w[3] = {5 | (3u << 12), 0x123, 0};
  DecodedTextureFetch f;
  ParseTextureFetchInstruction(w, f);
  EXPECT_EQ(f.name, nullptr);
  EXPECT_EQ(f.operand_count, 0u);
  EXPECT_EQ(f.result.target, ResultTarget::kNowhere);
}

}  // namespace
