// Assembler -> decoder -> assembler is exact for every opcode of both ALU tables and every fetch
// and control-flow kind, and the decoded records hold what the assembler was given.
#include "gpu/xenos/ucode_alu.h"
#include "gpu/xenos/ucode_control_flow.h"
#include "gpu/xenos/ucode_fetch.h"
#include "support/ucode_assembler.h"

#include <gtest/gtest.h>

namespace {

using namespace rex::graphics;
using namespace qel::test::ucode;

// Encodes records into microcode words, parses them back and encodes the result again, failing
// when the words differ. Equal words could still hide a field that encoder and decoder both drop,
// so decoded ALU and fetch records are also compared with their input. ExpectAluRoundTrip does
// this for the ALU tests, while the fetch tests repeat the pattern inline. Control flow goes
// through ReencodeControlFlow, which compares words, and then through packed pairs. Many cases use
// large field values and uneven masks or swizzles, where a shortened or swapped field shows up.
void ExpectAluRoundTrip(const DecodedAlu& alu, ShaderType type) {
  Slot words = EncodeAlu(alu, type);
  DecodedAlu decoded;
  ParseAluInstruction(words.data(), type, decoded);
  EXPECT_EQ(EncodeAlu(decoded, type), words);
  EXPECT_EQ(decoded.vector_opcode, alu.vector_opcode);
  EXPECT_EQ(decoded.scalar_opcode, alu.scalar_opcode);
  EXPECT_EQ(decoded.predicated, alu.predicated);
  EXPECT_EQ(decoded.condition, alu.condition);
  EXPECT_EQ(decoded.vector_and_constant_result, alu.vector_and_constant_result);
  EXPECT_EQ(decoded.scalar_result, alu.scalar_result);
  // The decoded count is the limit because EveryVectorOpcode hands three operands to each opcode,
  // including those that read fewer.
  for (uint32_t i = 0; i < decoded.vector_operand_count; ++i) {
    EXPECT_EQ(decoded.vector_operands[i], alu.vector_operands[i]) << "vector operand " << i;
  }
  // ASSERT leaves this helper on a mismatch, so the loop below can't compare entries that only one
  // side has filled in. The calling test still goes on to its next case.
  ASSERT_EQ(decoded.scalar_operand_count, alu.scalar_operand_count);
  for (uint32_t i = 0; i < decoded.scalar_operand_count; ++i) {
    EXPECT_EQ(decoded.scalar_operands[i], alu.scalar_operands[i]) << "scalar operand " << i;
  }
}

TEST(UcodeRoundTrip, EveryVectorOpcode) {
  // Each opcode runs twice. The first form covers saturation, a mask with a gap, permuted
  // swizzles, negation and a temporary's absolute value; the second covers relative addressing, a
  // false predicate, high register numbers and the pixel shader path.
  for (uint32_t op = 0; op < 32; ++op) {
    SCOPED_TRACE(op);
    auto v = static_cast<AluVectorOpcode>(op);
    ExpectAluRoundTrip(Alu(v, Sat(Reg(3, "xy_w")), {R(1, "wzyx"), Neg(C(5)), Abs(R(2, "yyxw"))}),
                       ShaderType::kVertex);
    ExpectAluRoundTrip(Predicated(Alu(v, RelAL(Reg(63, "___w")),
                                      // Constants share one absolute flag.
                                      {Abs(Rel(C(255, "zwxy"), IndexMode::kA0)), Abs(C(4)),
                                       Rel(R(7), IndexMode::kAL)}),
                                  false),
                       ShaderType::kPixel);
  }
}

TEST(UcodeRoundTrip, EveryScalarOpcode) {
  for (uint32_t op = 0; op < 64; ++op) {
    SCOPED_TRACE(op);
    auto s = static_cast<AluScalarOpcode>(op);
    const AluScalarOpInfo& info = GetAluScalarOpInfo(s);
    DecodedAlu alu;
    // The opcode table decides which operands the scalar half can encode, so the record is built
    // to fit the kind.
    switch (info.operand_kind) {
      case AluScalarOperandKind::kNone:
        alu = ScalarAlu(s, Reg(4, "__z_"), {});
        break;
      case AluScalarOperandKind::kSource3:
        alu = ScalarAlu(s, Sat(Reg(4, "x__w")),
                        {info.component_count == 2 ? Neg(R(9, "wy")) : Abs(C(17, "z"))});
        break;
      case AluScalarOperandKind::kConstantAndTemp: {
        // 0x2A is 42 with a clear low bit, so even opcodes use r42 and odd ones r43. A temporary
        // of the other parity could not come back unchanged.
        uint32_t temp = 0x2A | (op & 1);  // the temporary's low bit is the opcode's
        alu = ScalarAlu(s, Reg(5, "_y__"), {Neg(C(200, "y")), Neg(R(temp, "w"))});
        break;
      }
    }
    ExpectAluRoundTrip(alu, ShaderType::kVertex);
    // The same half writing an export.
    alu.vector_and_constant_result.target = ResultTarget::kInterpolant;
    // Both halves get the same target and index, as in the export cases of the next test.
    // Operands, masks and modifiers stay as they were, so only the destination is new.
    alu.vector_and_constant_result.index = 7;
    alu.scalar_result.target = ResultTarget::kInterpolant;
    alu.scalar_result.index = 7;
    ExpectAluRoundTrip(alu, ShaderType::kVertex);
  }
}

TEST(UcodeRoundTrip, ExportsWithConstantComponents) {
  struct Case {
    ShaderType type;
    DecodedResult vector;
    const char* scalar_mask;
  };
  // The digits 0 and 1 in a vector mask stand for constants written to that component, and they
  // must come back as such, not as unwritten ones. Where both halves write, their masks don't
  // overlap: xy__ goes with __z_. The depth row leaves the vector half empty and writes x from the
  // scalar half alone.
  const Case cases[] = {
      {ShaderType::kVertex, Export(ResultTarget::kClipPosition, 0, "x1z0"), "____"},
      {ShaderType::kVertex, Export(ResultTarget::kClipPosition, 0, "xy__"), "__z_"},
      {ShaderType::kVertex, Export(ResultTarget::kVertexExtras, 0, "x___"), "_y__"},
      {ShaderType::kVertex, Export(ResultTarget::kMemoryExportAddress, 0, "xyzw"), "____"},
      {ShaderType::kPixel, Export(ResultTarget::kColorOutput, 2, "xyz1"), "____"},
      {ShaderType::kPixel, Export(ResultTarget::kDepthOutput, 0, "____"), "x___"},
      {ShaderType::kPixel, Export(ResultTarget::kMemoryExportData, 4, "0000"), "____"},
  };
  for (const Case& c : cases) {
    DecodedResult scalar = Dest(c.vector.target, c.vector.index, c.scalar_mask);
    ExpectAluRoundTrip(Alu(AluVectorOpcode::kMul, c.vector, {R(1), C(2)}, AluScalarOpcode::kRcp,
                           scalar, {R(3, "x")}),
                       c.type);
  }
}

TEST(UcodeRoundTrip, VertexFetches) {
  // The negative offset and exponent adjustment check sign extension: a decoder that treats either
  // field as unsigned would return a large positive number instead.
  DecodedVertexFetch full = VFetch(Reg(5, "zyx1"), R(2, "w"), 95, kFmt32_32_32Float, 12, -4);
  full.exp_adjust = -3;
  full.prefetch_count = 7;
  full.is_signed = true;
  full.is_integer = true;
  full.signed_rf_mode = 1;
  full.round_index = true;
  full.predicated = true;
  full.condition = true;
  full.operands[0].index_mode = IndexMode::kAL;
  full.result.index_mode = IndexMode::kAL;
  Slot full_words = EncodeVertexFetch(full);
  // A full fetch carries its own source and stride, so the words passed as the preceding full
  // fetch can be zero here. The return value tells the two kinds apart: true for full, false for
  // mini.
  const uint32_t zero[3] = {0, 0, 0};
  DecodedVertexFetch d;
  EXPECT_TRUE(ParseVertexFetchInstruction(full_words.data(), zero, d));
  EXPECT_EQ(EncodeVertexFetch(d), full_words);
  EXPECT_EQ(d.result, full.result);
  EXPECT_EQ(d.operands[0], full.operands[0]);
  EXPECT_EQ(d.operands[1], full.operands[1]);
  EXPECT_EQ(d.offset, -4);
  EXPECT_EQ(d.exp_adjust, -3);

  DecodedVertexFetch mini = VFetchMini(Reg(6, "xy__"), 95, kFmt8_8_8_8, 3);
  Slot mini_words = EncodeVertexFetch(mini);
  // The earlier full fetch has to be supplied, as a mini fetch takes its source r2.w and its
  // stride of 12 from there. The offset of 3 is its own and replaces the full fetch's -4.
  EXPECT_FALSE(ParseVertexFetchInstruction(mini_words.data(), full_words.data(), d));
  EXPECT_EQ(EncodeVertexFetch(d), mini_words);
  EXPECT_EQ(d.operands[0], full.operands[0]);  // taken from the full fetch
  EXPECT_EQ(d.stride, 12u);
  EXPECT_EQ(d.offset, 3);
}

TEST(UcodeRoundTrip, EveryTextureFetchOpcodeAndDimension) {
  const FetchOpcode opcodes[] = {FetchOpcode::kTextureFetch,
                                 FetchOpcode::kGetTextureBorderColorFrac,
                                 FetchOpcode::kGetTextureComputedLod,
                                 FetchOpcode::kGetTextureGradients,
                                 FetchOpcode::kGetTextureWeights,
                                 FetchOpcode::kSetTextureLod,
                                 FetchOpcode::kSetTextureGradientsHorz,
                                 FetchOpcode::kSetTextureGradientsVert};
  for (FetchOpcode op : opcodes) {
    for (uint32_t dim = 0; dim < 4; ++dim) {
      // The dimension stays below 4, so the last digit of the trace is the dimension and the
      // digits before it are the opcode.
      SCOPED_TRACE(static_cast<uint32_t>(op) * 10 + dim);
      DecodedTextureFetch f =
          TFetch(op, static_cast<TextureDimension>(dim), Reg(9, "xyz0"), R(4, "zyx"), 31);
      // The count is not known yet, so a first encode and parse finds it. The source is then
      // rebuilt with that many letters of zyx: two components give zy, three give zyx. Without
      // this step the operand comparison below would fail for shorter sources.
      f.operands[0].component_count = 0;
      // The decoder decides how many source components the opcode reads.
      DecodedTextureFetch probe;
      Slot probe_words = EncodeTextureFetch(f);
      ParseTextureFetchInstruction(probe_words.data(), probe);
      f.operands[0] = R(4, std::string_view("zyx").substr(0, probe.operands[0].component_count));
      // The sampling options are changed only on records with a second operand; the others keep
      // their defaults.
      if (f.operand_count == 2) {
        f.fetch_valid_only = false;
        f.unnormalized_coordinates = true;
        f.mag_filter = 0;
        f.min_filter = 1;
        f.mip_filter = 2;
        f.aniso_filter = 4;
        f.vol_mag_filter = 1;
        f.vol_min_filter = 0;
        f.use_computed_lod = false;
        f.use_register_lod = true;
        f.use_register_gradients = true;
        // The fractions are chosen to be exact in fixed point: -2.4375 is -39 / 16, and the
        // offsets are whole halves. -8.0 and 7.5 are -16 and 15 halves, the two ends of a five-bit
        // signed range.
        f.lod_bias = -2.4375f;
        f.offset_x = -8.0f;
        f.offset_y = 7.5f;
        f.offset_z = 0.5f;
      }
      f.predicated = true;
      Slot words = EncodeTextureFetch(f);
      DecodedTextureFetch d;
      ParseTextureFetchInstruction(words.data(), d);
      EXPECT_EQ(EncodeTextureFetch(d), words);
      // The names are C strings, so their characters are compared, not their pointers.
      EXPECT_STREQ(d.name, f.name);
      EXPECT_EQ(d.result, f.result);
      EXPECT_EQ(d.operand_count, f.operand_count);
      EXPECT_EQ(d.operands[0], f.operands[0]);
      EXPECT_FLOAT_EQ(d.lod_bias, f.lod_bias);
      EXPECT_FLOAT_EQ(d.offset_y, f.offset_y);
      EXPECT_EQ(d.aniso_filter, f.aniso_filter);
    }
  }
}

ControlFlowInstruction ReencodeControlFlow(const ControlFlowInstruction& cf, bool vs) {
  ControlFlowOpcode op = cf.opcode();
  // The exec family shares one record type and is handled before the switch, which leaves one case
  // for each other opcode that has fields.
  if (IsControlFlowExec(op)) {
    DecodedExec e;
    DecodeExec(cf, 0, e);
    return EncodeExec(e);
  }
  switch (op) {
    case ControlFlowOpcode::kLoopStart: {
      DecodedLoopStart l;
      DecodeLoopStart(cf, 0, l);
      return EncodeLoopStart(l);
    }
    case ControlFlowOpcode::kLoopEnd: {
      DecodedLoopEnd l;
      DecodeLoopEnd(cf, 0, l);
      return EncodeLoopEnd(l);
    }
    case ControlFlowOpcode::kCondCall: {
      DecodedCall c;
      DecodeCall(cf, 0, c);
      return EncodeCall(c);
    }
    case ControlFlowOpcode::kCondJmp: {
      DecodedJump j;
      DecodeJump(cf, 0, j);
      return EncodeJump(j);
    }
    case ControlFlowOpcode::kAlloc: {
      DecodedAlloc a;
      // Alloc is the one kind here whose decoding needs the shader type; the other branches ignore
      // vs.
      DecodeAlloc(cf, 0, vs, a);
      return EncodeAlloc(a);
    }
    default:
      // These opcodes are rebuilt from the opcode alone, so this branch reproduces an instruction
      // only if its remaining bits are what EncodeControlFlow writes.
      return EncodeControlFlow(op);
  }
}

TEST(UcodeRoundTrip, EveryControlFlowKind) {
  std::vector<ControlFlowInstruction> cfs;
  const ControlFlowOpcode execs[] = {ControlFlowOpcode::kExec,
                                     ControlFlowOpcode::kExecEnd,
                                     ControlFlowOpcode::kCondExec,
                                     ControlFlowOpcode::kCondExecEnd,
                                     ControlFlowOpcode::kCondExecPred,
                                     ControlFlowOpcode::kCondExecPredEnd,
                                     ControlFlowOpcode::kCondExecPredClean,
                                     ControlFlowOpcode::kCondExecPredCleanEnd};
  for (ControlFlowOpcode op : execs) {
    DecodedExec e;
    e.opcode = op;
    // Address and count have all their bits set, 12 and 3 of them, so a field cut short or
    // overlapping a neighbour changes the words.
    e.instruction_address = 0xFFF;
    e.instruction_count = 7;
    e.yield = true;
    e.sequence = 0xA5A;
    e.bool_constant_index = 0xC3;
    e.condition = true;
    e.predicate_clean = op == ControlFlowOpcode::kExec || op == ControlFlowOpcode::kCondExecPred;
    if (op == ControlFlowOpcode::kExec || op == ControlFlowOpcode::kExecEnd) {
      // An unconditional exec has no condition to test, so the flag is cleared for these two
      // opcodes.
      e.condition = false;
    }
    cfs.push_back(EncodeExec(e));
  }
  cfs.push_back(EncodeLoopStart({0, 31, true, 0x1FFF}));
  cfs.push_back(EncodeLoopEnd({0, true, true, 17, 0x1234}));
  for (FlowKind kind : {FlowKind::kUnconditional, FlowKind::kConditional, FlowKind::kPredicated}) {
    // The bool constant is nonzero only for the conditional form, and the condition is true only
    // for the two forms that test something.
    cfs.push_back(EncodeCall({0, 77, kind, kind == FlowKind::kConditional ? 201u : 0u,
                              kind != FlowKind::kUnconditional}));
    cfs.push_back(EncodeJump({0, 0x1FFE, kind, kind == FlowKind::kConditional ? 9u : 0u,
                              kind != FlowKind::kUnconditional}));
  }
  for (uint32_t kind = 0; kind < 4; ++kind) {
    // The size differs for each kind, running from 2 to 5. The final true matches the vertex
    // shader flag passed to ReencodeControlFlow below.
    cfs.push_back(EncodeAlloc({0, static_cast<AllocKind>(kind), kind + 2, true}));
  }
  cfs.push_back(EncodeControlFlow(ControlFlowOpcode::kNop));
  cfs.push_back(EncodeControlFlow(ControlFlowOpcode::kReturn));
  cfs.push_back(EncodeControlFlow(ControlFlowOpcode::kMarkVsFetchDone));
  for (size_t i = 0; i < cfs.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(ReencodeControlFlow(cfs[i], true), cfs[i]);
    // Through a packed pair, in either half.
    uint32_t slot[3];
    // A pair packs two 48-bit instructions into three 32-bit words, so the middle word holds parts
    // of both. The modulo pairs the last instruction with the first, which puts every instruction
    // once in each half.
    PackControlFlowPair(cfs[i], cfs[(i + 1) % cfs.size()], slot);
    ControlFlowPair pair = UnpackControlFlowPair(slot);
    EXPECT_EQ(pair.a, cfs[i]);
    EXPECT_EQ(pair.b, cfs[(i + 1) % cfs.size()]);
  }
}

}  // namespace
