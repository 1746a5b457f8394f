/*
 * Builds guest shader programs from decoded instruction records, the reverse of decoding. Short
 * helpers such as R, C, Reg, Alu, VFetch and TFetch make the records. ProgramBuilder collects them
 * as control-flow entries, and each adding method returns the entry's index, the unit in which
 * jump, call and loop targets count. Build then gives the instructions their addresses, has the
 * Encode functions produce their bits and packs everything into host-order words. ToGuest swaps
 * those to guest byte order, and BuildAnalyzedShader goes the whole way to an analysed Shader.
 */
#include "support/ucode_assembler.h"

#include "gpu/xenos/translator/shader.h"
#include "gpu/xenos/ucode_alu.h"
#include "gpu/xenos/ucode_control_flow.h"
#include "gpu/xenos/ucode_fetch.h"

#include <rex/byte_swap.h>

#include <cmath>

namespace qel::test::ucode {

using namespace rex::graphics;

namespace {

ControlFlowInstruction WithOpcode(ControlFlowOpcode op) {
  ControlFlowInstruction cf;
  SetField(cf.words, cf_field::kOpcode, static_cast<uint32_t>(op));
  return cf;
}

// Any letter not listed here, 'x' included, gives kX.
ComponentSource Letter(char c) {
  switch (c) {
    case 'y':
      return ComponentSource::kY;
    case 'z':
      return ComponentSource::kZ;
    case 'w':
      return ComponentSource::kW;
    case '0':
      return ComponentSource::kZero;
    case '1':
      return ComponentSource::kOne;
    default:
      return ComponentSource::kX;
  }
}

// Jumps and calls have the same fields, so one template serves both records. Only the fields the
// kind uses are written; a bool constant set on a predicated jump is dropped.
template <typename Record>
ControlFlowInstruction EncodeBranch(ControlFlowOpcode op, const Record& r) {
  ControlFlowInstruction cf = WithOpcode(op);
  SetField(cf.words, cf_field::kBranchTarget, r.target);
  switch (r.kind) {
    case FlowKind::kUnconditional:
      SetField(cf.words, cf_field::kBranchUnconditional, 1);
      break;
    case FlowKind::kPredicated:
      SetField(cf.words, cf_field::kBranchPredicated, 1);
      SetField(cf.words, cf_field::kBranchCondition, r.condition);
      break;
    // Leaving both the unconditional and the predicated bit clear is what marks a branch as
    // conditional.
    case FlowKind::kConditional:
      SetField(cf.words, cf_field::kBranchBoolConstant, r.bool_constant_index);
      SetField(cf.words, cf_field::kBranchCondition, r.condition);
      break;
  }
  return cf;
}

// Packs four 3-bit selectors, x lowest, with 7 for a component that is not written. "xyz1" gives
// 0, 1, 2 and 5, which pack to 0xA88; "xy__" gives 0, 1, 7 and 7, or 0xFC8.
uint32_t EncodeFetchSwizzle(const DecodedResult& r) {
  uint32_t swizzle = 0;
  for (uint32_t k = 0; k < 4; ++k) {
    uint32_t sel = 7;
    if (r.write_mask & (1u << k)) {
      sel = static_cast<uint32_t>(r.components[k]);  // x-w 0-3, constant 0 4, constant 1 5
    }
    swizzle |= (sel & 7) << (3 * k);
  }
  return swizzle;
}

void EncodeFetchDest(const DecodedResult& r, uint32_t* w) {
  SetField(w, fetch_field::kDstRegister, r.index);
  SetField(w, fetch_field::kDstRelative, r.index_mode == IndexMode::kAL);
  SetField(w, fetch_field::kDstSwizzle, EncodeFetchSwizzle(r));
}

void EncodeFetchSource(const DecodedOperand& op, uint32_t* w) {
  SetField(w, fetch_field::kSrcRegister, op.index);
  SetField(w, fetch_field::kSrcRelative, op.index_mode == IndexMode::kAL);
}

// Keeps the two bits that tell x to w apart. The constants 0 and 1 have no form in a source
// swizzle and would fold onto x and y.
uint32_t C2(ComponentSource c) {
  return static_cast<uint32_t>(c) & 3;
}

// Sets the constant-slot bits for a float constant read through source n (1-3). Sources are
// encoded in order, so the temporary flags of the earlier sources are already set.
void EncodeConstantIndexMode(uint32_t* w, uint32_t source, IndexMode mode) {
  if (mode == IndexMode::kStatic) {
    return;
  }
  // True when no earlier source is a constant. With sources c1, r0, c2 the third one is not the
  // first constant, so it takes slot 1; with r0, r1, c2 it takes slot 0.
  bool first =
      source == 1 || (source == 2 && GetFlag(w, alu_field::kSrc1IsTemp)) ||
      (source == 3 && GetFlag(w, alu_field::kSrc1IsTemp) && GetFlag(w, alu_field::kSrc2IsTemp));
  SetField(w, first ? alu_field::kConst0Relative : alu_field::kConst1Relative, 1);
  // There is one such field for the whole instruction, so its relative constants have to share the
  // same mode.
  SetField(w, alu_field::kAddressA0, mode == IndexMode::kA0);
}

// A temporary carries its relative and absolute marks as bits of the register field; a constant
// uses that field for its index alone, so its marks go to separate fields.
void EncodeAluSource(uint32_t* w, uint32_t source, const DecodedOperand& op,
                     uint32_t component_count) {
  uint32_t n = source - 1;
  if (op.negate) {
    SetField(w, alu_field::kSrcNegate[n], 1);
  }
  if (op.source == OperandSource::kRegister) {
    SetField(w, alu_field::kSrcIsTemp[n], 1);
    uint32_t reg = (op.index & kAluTempRegisterMask) |
                   (op.index_mode == IndexMode::kAL ? kAluTempRelativeBit : 0) |
                   (op.absolute ? kAluTempAbsBit : 0);
    SetField(w, alu_field::kSrcRegister[n], reg);
  } else {
    SetField(w, alu_field::kSrcRegister[n], op.index);
    // The flag covers the instruction's constants together, so one absolute constant makes the
    // others absolute too.
    if (op.absolute) {
      SetField(w, alu_field::kAbsConstants, 1);
    }
    EncodeConstantIndexMode(w, source, op.index_mode);
  }
  // Starts from the bits already there, because one- and two-component operands fill only some of
  // them and must leave the rest.
  uint32_t s = GetField(w, alu_field::kSrcSwizzle[n]);
  switch (component_count) {
    case 4:
      // Each letter is stored as its distance from its own position, so "xyzw" is 0. "wzyx" gives
      // distances 3, 1, 3 and 1, packed two bits each into 0x77.
      s = 0;
      for (uint32_t k = 0; k < 4; ++k) {
        s |= ((C2(op.components[k]) - k) & 3) << (2 * k);
      }
      break;
    // The first component takes the top pair, counted from w, and the second the bottom pair,
    // counted from x: "xy" gives 1 << 6 and 1, or 0x41.
    case 2:
      s |= ((C2(op.components[0]) - 3) & 3) << 6;
      s |= C2(op.components[1]);
      break;
    case 1:
      s |= ((C2(op.components[0]) - 3) & 3) << 6;
      break;
    default:
      break;
  }
  SetField(w, alu_field::kSrcSwizzle[n], s);
}

// Interpolants and colour targets both count from 0; the stage of the program tells them apart.
// The other targets have fixed numbers, to which memory export data adds its element index.
uint32_t ExportIndex(const DecodedResult& r, ShaderType type) {
  switch (r.target) {
    case ResultTarget::kInterpolant:
    case ResultTarget::kColorOutput:
      return r.index;
    case ResultTarget::kMemoryExportAddress:
      return kAluExportAddress;
    case ResultTarget::kMemoryExportData:
      return kAluExportData0 + r.index;
    case ResultTarget::kDepthOutput:
      return kAluExportDepth;
    case ResultTarget::kClipPosition:
      return kAluExportPosition;
    case ResultTarget::kVertexExtras:
      return kAluExportPointSizeEdgeKill;
    default:
      // Nothing the type supports: 16 is no target in either stage.
      return type == ShaderType::kVertex ? 16 : 16;
  }
}

}  // namespace

ControlFlowInstruction EncodeExec(const DecodedExec& e) {
  ControlFlowInstruction cf = WithOpcode(e.opcode);
  uint32_t* w = cf.words;
  SetField(w, cf_field::kExecAddress, e.instruction_address);
  SetField(w, cf_field::kExecCount, e.instruction_count);
  SetField(w, cf_field::kExecYield, e.yield);
  SetField(w, cf_field::kExecSequence, e.sequence);
  switch (e.opcode) {
    case ControlFlowOpcode::kExec:
    case ControlFlowOpcode::kExecEnd:
      SetField(w, cf_field::kExecPredicateClean, e.predicate_clean);
      break;
    case ControlFlowOpcode::kCondExecPred:
    case ControlFlowOpcode::kCondExecPredEnd:
      SetField(w, cf_field::kExecPredicateClean, e.predicate_clean);
      SetField(w, cf_field::kExecCondition, e.condition);
      break;
    // Execs on a bool constant state a clean predicate through their opcode, chosen in CondExec,
    // so predicate_clean is not written here.
    default:
      SetField(w, cf_field::kExecBoolConstant, e.bool_constant_index);
      SetField(w, cf_field::kExecCondition, e.condition);
      break;
  }
  return cf;
}

ControlFlowInstruction EncodeLoopStart(const DecodedLoopStart& l) {
  ControlFlowInstruction cf = WithOpcode(ControlFlowOpcode::kLoopStart);
  SetField(cf.words, cf_field::kLoopStartSkipTarget, l.skip_target);
  SetField(cf.words, cf_field::kLoopStartRepeat, l.repeat);
  SetField(cf.words, cf_field::kLoopStartConstant, l.loop_constant_index);
  return cf;
}

ControlFlowInstruction EncodeLoopEnd(const DecodedLoopEnd& l) {
  ControlFlowInstruction cf = WithOpcode(ControlFlowOpcode::kLoopEnd);
  SetField(cf.words, cf_field::kLoopEndBodyTarget, l.body_target);
  SetField(cf.words, cf_field::kLoopEndConstant, l.loop_constant_index);
  SetField(cf.words, cf_field::kLoopEndPredicatedBreak, l.predicated_break);
  SetField(cf.words, cf_field::kLoopEndCondition, l.condition);
  return cf;
}

ControlFlowInstruction EncodeCall(const DecodedCall& c) {
  return EncodeBranch(ControlFlowOpcode::kCondCall, c);
}

ControlFlowInstruction EncodeReturn(const DecodedReturn&) {
  return WithOpcode(ControlFlowOpcode::kReturn);
}

ControlFlowInstruction EncodeJump(const DecodedJump& j) {
  return EncodeBranch(ControlFlowOpcode::kCondJmp, j);
}

ControlFlowInstruction EncodeAlloc(const DecodedAlloc& a) {
  ControlFlowInstruction cf = WithOpcode(ControlFlowOpcode::kAlloc);
  SetField(cf.words, cf_field::kAllocSize, a.size);
  SetField(cf.words, cf_field::kAllocKind, static_cast<uint32_t>(a.kind));
  return cf;
}

ControlFlowInstruction EncodeControlFlow(ControlFlowOpcode opcode) {
  return WithOpcode(opcode);
}

// The vector sources have to be encoded before the scalar one, which may share source 3 with them
// and, when it reads a relative constant, looks at the temporary flags of sources 1 and 2.
Slot EncodeAlu(const DecodedAlu& alu, ShaderType type) {
  Slot slot{};
  uint32_t* w = slot.data();
  SetField(w, alu_field::kVectorOpcode, static_cast<uint32_t>(alu.vector_opcode));
  SetField(w, alu_field::kScalarOpcode, static_cast<uint32_t>(alu.scalar_opcode));
  SetField(w, alu_field::kPredicated, alu.predicated);
  SetField(w, alu_field::kPredicateCondition, alu.condition);

  const DecodedResult& vr = alu.vector_and_constant_result;
  const DecodedResult& sr = alu.scalar_result;
  // The vector result alone decides whether this is an export, so a scalar-only export needs a
  // vector result with the same target; ScalarAlu provides it.
  if (vr.target != ResultTarget::kTemporary) {
    uint32_t const0 = 0, const1 = 0;
    for (uint32_t k = 0; k < 4; ++k) {
      if (!(vr.write_mask & (1u << k))) {
        continue;
      }
      if (vr.components[k] == ComponentSource::kZero) {
        const0 |= 1u << k;
      } else if (vr.components[k] == ComponentSource::kOne) {
        const1 |= 1u << k;
      }
    }
    // For exports the two write masks together describe each component: a bit in one mask takes
    // that unit's result, a bit in both means constant 1. A 0 is left out of both, and the
    // scalar's relative bit tells it from an unwritten component. That bit covers every component
    // missing from both masks, so unwritten and 0 cannot be mixed in one export. "xy01" with no
    // scalar write gives a vector mask of 0b1011, a scalar mask of 0b1000 and the bit set.
    uint32_t plain = vr.write_mask & ~const0 & ~const1;
    SetField(w, alu_field::kExport, 1);
    SetField(w, alu_field::kVectorDest, ExportIndex(vr, type));
    SetField(w, alu_field::kVectorWriteMask, plain | const1);
    SetField(w, alu_field::kScalarWriteMask, const1 | sr.write_mask);
    SetField(w, alu_field::kScalarDestRelative, const0 != 0);
  } else {
    SetField(w, alu_field::kVectorDest, vr.index);
    SetField(w, alu_field::kVectorDestRelative, vr.index_mode == IndexMode::kAL);
    SetField(w, alu_field::kVectorWriteMask, vr.write_mask);
    SetField(w, alu_field::kScalarDest, sr.index);
    SetField(w, alu_field::kScalarDestRelative, sr.index_mode == IndexMode::kAL);
    SetField(w, alu_field::kScalarWriteMask, sr.write_mask);
  }
  SetField(w, alu_field::kVectorSaturate, vr.saturate);
  SetField(w, alu_field::kScalarSaturate, sr.saturate);

  // The opcode table sets the count, not vector_operand_count, so an operand that Alu did not
  // receive is encoded from its default.
  uint32_t vcount = GetAluVectorOpInfo(alu.vector_opcode).operand_count();
  for (uint32_t i = 0; i < vcount && i < 3; ++i) {
    EncodeAluSource(w, i + 1, alu.vector_operands[i], 4);
  }
  const AluScalarOpInfo& sinfo = GetAluScalarOpInfo(alu.scalar_opcode);
  switch (sinfo.operand_kind) {
    case AluScalarOperandKind::kNone:
      break;
    case AluScalarOperandKind::kSource3:
      // Uses the same source field as a third vector operand, so a three-operand vector opcode can
      // be paired only with a scalar operand that agrees with it.
      EncodeAluSource(w, 3, alu.scalar_operands[0], sinfo.component_count);
      break;
    case AluScalarOperandKind::kConstantAndTemp: {
      const DecodedOperand& c = alu.scalar_operands[0];
      const DecodedOperand& r = alu.scalar_operands[1];
      SetField(w, alu_field::kSrc3Register, c.index);
      SetField(w, alu_field::kSrc3Negate, c.negate);
      if (c.absolute) {
        SetField(w, alu_field::kAbsConstants, 1);
      }
      EncodeConstantIndexMode(w, 3, c.index_mode);
      SetField(w, alu_field::kSrc3IsTemp, (r.index >> 1) & 1);
      // The constant takes source 3's register field, so the temporary's index is spread out: bit
      // 1 goes into the temporary flag, bits 2 to 5 into the middle of the swizzle, and bit 0 is
      // not stored. r6.y gives flag 1, 4 from the index and 1 for y; with a constant read through
      // w, the swizzle is 5.
      uint32_t s = (((C2(c.components[0]) - 3) & 3) << 6) | (r.index & 0x3C) | C2(r.components[0]);
      SetField(w, alu_field::kSrc3Swizzle, s);
      break;
    }
  }
  return slot;
}

Slot EncodeVertexFetch(const DecodedVertexFetch& f) {
  Slot slot{};
  uint32_t* w = slot.data();
  SetField(w, fetch_field::kOpcode, 0);
  EncodeFetchDest(f.result, w);
  SetField(w, fetch_field::kPredicated, f.predicated);
  SetField(w, fetch_field::kPredicateCondition, f.condition);
  SetField(w, vfetch_field::kMini, f.is_mini);
  // Every fetch names its constant; a mini fetch reads through the full fetch's operands.
  uint32_t fetch_constant = f.is_mini ? f.instruction_fetch_constant : f.operands[1].index;
  // Splits the constant number into a group of three and a place in it: 95 becomes 31 and 2.
  SetField(w, vfetch_field::kConstIndex, fetch_constant / 3);
  SetField(w, vfetch_field::kConstIndexSelect, fetch_constant % 3);
  // A mini fetch leaves source, stride and rounding at zero, since it takes them from the full
  // fetch before it.
  if (!f.is_mini) {
    EncodeFetchSource(f.operands[0], w);
    SetField(w, vfetch_field::kSrcComponent, C2(f.operands[0].components[0]));
    SetField(w, vfetch_field::kStride, f.stride);
    SetField(w, vfetch_field::kRoundIndex, f.round_index);
  }
  SetField(w, vfetch_field::kDataFormat, f.data_format);
  SetField(w, vfetch_field::kOffset, static_cast<uint32_t>(f.offset));
  SetField(w, vfetch_field::kExpAdjust, static_cast<uint32_t>(f.exp_adjust));
  SetField(w, vfetch_field::kPrefetchCount, f.prefetch_count);
  SetField(w, vfetch_field::kSigned, f.is_signed);
  SetField(w, vfetch_field::kInteger, f.is_integer);
  SetField(w, vfetch_field::kSignedRfMode, f.signed_rf_mode);
  return slot;
}

Slot EncodeTextureFetch(const DecodedTextureFetch& f) {
  Slot slot{};
  uint32_t* w = slot.data();
  SetField(w, fetch_field::kOpcode, static_cast<uint32_t>(f.opcode));
  SetField(w, fetch_field::kPredicated, f.predicated);
  SetField(w, fetch_field::kPredicateCondition, f.condition);
  SetField(w, tfetch_field::kDimension, static_cast<uint32_t>(f.dimension));
  EncodeFetchSource(f.operands[0], w);
  uint32_t swizzle = 0;
  // Here letters are stored as they are, two bits each, not as distances as in ALU sources: "xyz"
  // gives 0x24. Coordinates past the count stay 0.
  for (uint32_t k = 0; k < f.operands[0].component_count && k < 3; ++k) {
    swizzle |= C2(f.operands[0].components[k]) << (2 * k);
  }
  SetField(w, tfetch_field::kSrcSwizzle, swizzle);
  bool sets_state = IsTextureStateFetch(f.opcode);
  if (sets_state) {
    return slot;
  }
  EncodeFetchDest(f.result, w);
  SetField(w, tfetch_field::kConstIndex, f.operands[1].index);
  SetField(w, tfetch_field::kFetchValidOnly, f.fetch_valid_only);
  SetField(w, tfetch_field::kUnnormalizedCoords, f.unnormalized_coordinates);
  SetField(w, tfetch_field::kMagFilter, f.mag_filter);
  SetField(w, tfetch_field::kMinFilter, f.min_filter);
  SetField(w, tfetch_field::kMipFilter, f.mip_filter);
  SetField(w, tfetch_field::kAnisoFilter, f.aniso_filter);
  SetField(w, tfetch_field::kVolMagFilter, f.vol_mag_filter);
  SetField(w, tfetch_field::kVolMinFilter, f.vol_min_filter);
  SetField(w, tfetch_field::kUseComputedLod, f.use_computed_lod);
  SetField(w, tfetch_field::kUseRegisterLod, f.use_register_lod);
  SetField(w, tfetch_field::kUseRegisterGradients, f.use_register_gradients);
  // The bias is stored in sixteenths, so -0.5 becomes -8; the offsets below are stored in halves.
  SetField(w, tfetch_field::kLodBias,
           static_cast<uint32_t>(static_cast<int32_t>(std::lround(f.lod_bias * 16.0f))));
  SetField(w, tfetch_field::kOffsetX,
           static_cast<uint32_t>(static_cast<int32_t>(std::lround(f.offset_x * 2.0f))));
  SetField(w, tfetch_field::kOffsetY,
           static_cast<uint32_t>(static_cast<int32_t>(std::lround(f.offset_y * 2.0f))));
  SetField(w, tfetch_field::kOffsetZ,
           static_cast<uint32_t>(static_cast<int32_t>(std::lround(f.offset_z * 2.0f))));
  return slot;
}

DecodedOperand R(uint32_t index, std::string_view swizzle) {
  DecodedOperand op;
  op.source = OperandSource::kRegister;
  op.index = index;
  op.component_count = static_cast<uint32_t>(swizzle.size() < 4 ? swizzle.size() : 4);
  // Components past the count keep their defaults, as the decoders leave them.
  for (uint32_t k = 0; k < op.component_count; ++k) {
    op.components[k] = Letter(swizzle[k]);
  }
  return op;
}

DecodedOperand C(uint32_t index, std::string_view swizzle) {
  DecodedOperand op = R(index, swizzle);
  op.source = OperandSource::kFloatConstant;
  return op;
}

DecodedOperand Neg(DecodedOperand op) {
  op.negate = !op.negate;
  return op;
}

DecodedOperand Abs(DecodedOperand op) {
  op.absolute = true;
  return op;
}

DecodedOperand Rel(DecodedOperand op, IndexMode mode) {
  op.index_mode = mode;
  return op;
}

// The place in the mask picks the destination component and the letter its source. "zy1_" writes x
// from z, y from y and z as 1, with write mask 0b0111. A mask shorter than four letters leaves the
// rest unwritten.
DecodedResult Dest(ResultTarget target, uint32_t index, std::string_view mask) {
  DecodedResult r;
  r.target = target;
  r.index = index;
  r.write_mask = 0;
  for (uint32_t k = 0; k < 4; ++k) {
    char c = k < mask.size() ? mask[k] : '_';
    if (c == '_') {
      r.components[k] = static_cast<ComponentSource>(k);
      continue;
    }
    r.write_mask |= 1u << k;
    r.components[k] = Letter(c);
  }
  return r;
}

DecodedResult Reg(uint32_t index, std::string_view mask) {
  return Dest(ResultTarget::kTemporary, index, mask);
}

DecodedResult Export(ResultTarget target, uint32_t index, std::string_view mask) {
  return Dest(target, index, mask);
}

DecodedResult Sat(DecodedResult result) {
  result.saturate = true;
  return result;
}

DecodedResult RelAL(DecodedResult result) {
  result.index_mode = IndexMode::kAL;
  return result;
}

DecodedAlu Alu(AluVectorOpcode vector_opcode, DecodedResult vector_result,
               std::initializer_list<DecodedOperand> vector_operands, AluScalarOpcode scalar_opcode,
               DecodedResult scalar_result, std::initializer_list<DecodedOperand> scalar_operands) {
  DecodedAlu alu;
  alu.vector_opcode = vector_opcode;
  alu.scalar_opcode = scalar_opcode;
  alu.vector_name = GetAluVectorOpInfo(vector_opcode).name;
  alu.scalar_name = GetAluScalarOpInfo(scalar_opcode).name;
  alu.vector_and_constant_result = vector_result;
  if (scalar_result.target == ResultTarget::kNowhere) {
    scalar_result.target = ResultTarget::kTemporary;
  }
  // An instruction has a single export destination, so the scalar result follows the vector's
  // target and index whatever the caller gave.
  if (vector_result.target != ResultTarget::kTemporary) {
    scalar_result.target = vector_result.target;
    scalar_result.index = vector_result.index;
  }
  alu.scalar_result = scalar_result;
  alu.vector_operand_count = 0;
  for (const DecodedOperand& op : vector_operands) {
    if (alu.vector_operand_count < 3) {
      alu.vector_operands[alu.vector_operand_count++] = op;
    }
  }
  alu.scalar_operand_count = 0;
  for (const DecodedOperand& op : scalar_operands) {
    if (alu.scalar_operand_count < 2) {
      alu.scalar_operands[alu.scalar_operand_count++] = op;
    }
  }
  return alu;
}

DecodedAlu ScalarAlu(AluScalarOpcode scalar_opcode, DecodedResult scalar_result,
                     std::initializer_list<DecodedOperand> scalar_operands) {
  // The vector half has to hold something: max of r0 with itself and an empty mask writes nothing.
  DecodedResult vector_result = Reg(0, "____");
  // EncodeAlu reads the export target from the vector result, so it is copied there. The mask, the
  // saturate flag and the component sources are then reset, or the scalar's settings would also
  // act on the vector half.
  if (scalar_result.target != ResultTarget::kTemporary) {
    vector_result = scalar_result;
    vector_result.write_mask = 0;
    vector_result.saturate = false;
    vector_result.components[0] = ComponentSource::kX;
    vector_result.components[1] = ComponentSource::kY;
    vector_result.components[2] = ComponentSource::kZ;
    vector_result.components[3] = ComponentSource::kW;
  }
  return Alu(AluVectorOpcode::kMax, vector_result, {R(0), R(0)}, scalar_opcode, scalar_result,
             scalar_operands);
}

DecodedAlu Predicated(DecodedAlu alu, bool condition) {
  alu.predicated = true;
  alu.condition = condition;
  return alu;
}

DecodedVertexFetch VFetch(DecodedResult dest, DecodedOperand src, uint32_t fetch_constant,
                          uint32_t data_format, uint32_t stride, int32_t offset) {
  DecodedVertexFetch f;
  f.result = dest;
  f.operands[0] = src;
  // Only the first letter of src counts: the vertex index is a single component.
  f.operands[0].component_count = 1;
  f.operands[1].source = OperandSource::kVertexFetchConstant;
  f.operands[1].index = fetch_constant;
  f.operands[1].component_count = 0;
  // Kept apart from operands[1] because EncodeVertexFetch takes the constant of a mini fetch from
  // here.
  f.instruction_fetch_constant = fetch_constant;
  f.data_format = data_format;
  f.stride = stride;
  f.offset = offset;
  return f;
}

DecodedVertexFetch VFetchMini(DecodedResult dest, uint32_t fetch_constant, uint32_t data_format,
                              int32_t offset) {
  // r0.x and the stride of 0 are fillers; EncodeVertexFetch writes neither for a mini fetch.
  DecodedVertexFetch f = VFetch(dest, R(0, "x"), fetch_constant, data_format, 0, offset);
  f.is_mini = true;
  f.name = "vfetch_mini";
  return f;
}

DecodedTextureFetch TFetch(FetchOpcode opcode, TextureDimension dimension, DecodedResult dest,
                           DecodedOperand src, uint32_t fetch_constant) {
  DecodedTextureFetch f;
  f.opcode = opcode;
  f.dimension = dimension;
  f.name = GetTextureFetchName(opcode, dimension);
  f.operands[0] = src;
  bool sets_state = IsTextureStateFetch(opcode);
  // Returns before the result and the constant are stored, so both arguments are ignored for these
  // opcodes.
  if (sets_state) {
    f.operand_count = 1;
    return f;
  }
  f.result = dest;
  f.operand_count = 2;
  f.operands[1].source = OperandSource::kTextureFetchConstant;
  f.operands[1].index = fetch_constant;
  f.operands[1].component_count = 0;
  return f;
}

bool Instruction::is_fetch() const {
  // Raw words do not say which unit they are for, so a Slot carries its own flag. Of the decoded
  // kinds, whatever is not ALU is a fetch.
  if (std::holds_alternative<Slot>(body)) {
    return is_fetch_raw;
  }
  return !std::holds_alternative<DecodedAlu>(body);
}

Instruction Serialize(Instruction i) {
  i.serialize = true;
  return i;
}

// Address, count and sequence are left for Build, which knows the final layout; values set in exec
// for them would be overwritten.
uint32_t ProgramBuilder::AddExec(DecodedExec exec, std::vector<Instruction> instructions) {
  Entry e;
  e.is_exec = true;
  e.exec = exec;
  e.instructions = std::move(instructions);
  cf_.push_back(std::move(e));
  return static_cast<uint32_t>(cf_.size() - 1);
}

uint32_t ProgramBuilder::Exec(std::vector<Instruction> instructions, ExecOptions o) {
  DecodedExec e;
  e.opcode = o.end ? ControlFlowOpcode::kExecEnd : ControlFlowOpcode::kExec;
  e.yield = o.yield;
  e.predicate_clean = o.predicate_clean;
  return AddExec(e, std::move(instructions));
}

uint32_t ProgramBuilder::CondExec(uint32_t bool_constant, bool condition,
                                  std::vector<Instruction> instructions, ExecOptions o) {
  DecodedExec e;
  if (o.predicate_clean) {
    e.opcode =
        o.end ? ControlFlowOpcode::kCondExecPredCleanEnd : ControlFlowOpcode::kCondExecPredClean;
  } else {
    e.opcode = o.end ? ControlFlowOpcode::kCondExecEnd : ControlFlowOpcode::kCondExec;
  }
  e.bool_constant_index = bool_constant;
  e.condition = condition;
  e.yield = o.yield;
  return AddExec(e, std::move(instructions));
}

uint32_t ProgramBuilder::PredExec(bool condition, std::vector<Instruction> instructions,
                                  ExecOptions o) {
  DecodedExec e;
  e.opcode = o.end ? ControlFlowOpcode::kCondExecPredEnd : ControlFlowOpcode::kCondExecPred;
  e.condition = condition;
  e.yield = o.yield;
  e.predicate_clean = o.predicate_clean;
  return AddExec(e, std::move(instructions));
}

// Encodes at once with the caller's address, count and sequence, which Build then leaves alone. It
// adds no instructions, so the address may refer to slots of another exec.
uint32_t ProgramBuilder::RawExec(uint32_t address, uint32_t count, uint32_t sequence, bool end) {
  DecodedExec e;
  e.opcode = end ? ControlFlowOpcode::kExecEnd : ControlFlowOpcode::kExec;
  e.instruction_address = address;
  e.instruction_count = count;
  e.sequence = sequence;
  e.predicate_clean = true;
  return Raw(EncodeExec(e));
}

uint32_t ProgramBuilder::Loop(uint32_t loop_constant, uint32_t skip_target, bool repeat) {
  DecodedLoopStart l;
  l.loop_constant_index = loop_constant;
  l.skip_target = skip_target;
  l.repeat = repeat;
  return Raw(EncodeLoopStart(l));
}

uint32_t ProgramBuilder::EndLoop(uint32_t loop_constant, uint32_t body_target,
                                 bool predicated_break, bool condition) {
  DecodedLoopEnd l;
  l.loop_constant_index = loop_constant;
  l.body_target = body_target;
  l.predicated_break = predicated_break;
  l.condition = condition;
  return Raw(EncodeLoopEnd(l));
}

uint32_t ProgramBuilder::Jump(uint32_t target, FlowKind kind, uint32_t bool_constant,
                              bool condition) {
  DecodedJump j;
  j.target = target;
  j.kind = kind;
  j.bool_constant_index = bool_constant;
  j.condition = condition;
  return Raw(EncodeJump(j));
}

uint32_t ProgramBuilder::Call(uint32_t target, FlowKind kind, uint32_t bool_constant,
                              bool condition) {
  DecodedCall c;
  c.target = target;
  c.kind = kind;
  c.bool_constant_index = bool_constant;
  c.condition = condition;
  return Raw(EncodeCall(c));
}

uint32_t ProgramBuilder::Return() {
  return Raw(EncodeControlFlow(ControlFlowOpcode::kReturn));
}

uint32_t ProgramBuilder::Alloc(AllocKind kind, uint32_t size) {
  DecodedAlloc a;
  a.kind = kind;
  a.size = size;
  return Raw(EncodeAlloc(a));
}

uint32_t ProgramBuilder::Nop() {
  return Raw(EncodeControlFlow(ControlFlowOpcode::kNop));
}

// Stores the instruction already encoded; Build copies it through unchanged.
uint32_t ProgramBuilder::Raw(ControlFlowInstruction cf) {
  Entry e;
  e.cf = cf;
  cf_.push_back(std::move(e));
  return static_cast<uint32_t>(cf_.size() - 1);
}

// Puts the control-flow pairs first, three words to a pair, and the instruction slots, also three
// words each, after them. Exec addresses count in these three-word units from the start of the
// program, so the first slot has the number of pairs as its address. Three entries make two pairs;
// if the first exec has six instructions, it gets address 2 and the next exec 8.
std::vector<uint32_t> ProgramBuilder::Build() const {
  uint32_t pairs = static_cast<uint32_t>((cf_.size() + 1) / 2);
  std::vector<ControlFlowInstruction> cfs;
  std::vector<uint32_t> slots;
  uint32_t next_slot = pairs;
  for (const Entry& e : cf_) {
    if (!e.is_exec) {
      cfs.push_back(e.cf);
      continue;
    }
    DecodedExec exec = e.exec;
    exec.instruction_address = next_slot;
    exec.instruction_count = static_cast<uint32_t>(e.instructions.size());
    exec.sequence = 0;
    for (uint32_t k = 0; k < e.instructions.size(); ++k) {
      const Instruction& in = e.instructions[k];
      // Two bits per instruction, the low one for a fetch and the high one for serialize. An ALU
      // instruction followed by a serialized fetch gives 0b1100.
      exec.sequence |= (in.is_fetch() ? 1u : 0u) << (2 * k);
      exec.sequence |= (in.serialize ? 1u : 0u) << (2 * k + 1);
      Slot slot{};
      if (auto* alu = std::get_if<DecodedAlu>(&in.body)) {
        slot = EncodeAlu(*alu, type_);
      } else if (auto* vf = std::get_if<DecodedVertexFetch>(&in.body)) {
        slot = EncodeVertexFetch(*vf);
      } else if (auto* tf = std::get_if<DecodedTextureFetch>(&in.body)) {
        slot = EncodeTextureFetch(*tf);
      } else {
        slot = std::get<Slot>(in.body);
      }
      slots.insert(slots.end(), slot.begin(), slot.end());
    }
    next_slot += exec.instruction_count;
    cfs.push_back(EncodeExec(exec));
  }
  // pairs was rounded up, so an odd count needs a filler or the last pair would read past the end
  // of cfs.
  if (cfs.size() % 2) {
    cfs.push_back(EncodeControlFlow(ControlFlowOpcode::kNop));
  }
  std::vector<uint32_t> words(pairs * 3);
  for (uint32_t i = 0; i < pairs; ++i) {
    PackControlFlowPair(cfs[2 * i], cfs[2 * i + 1], &words[3 * i]);
  }
  words.insert(words.end(), slots.begin(), slots.end());
  return words;
}

std::vector<uint32_t> ToGuest(const std::vector<uint32_t>& host_words) {
  std::vector<uint32_t> out(host_words.size());
  for (size_t i = 0; i < host_words.size(); ++i) {
    out[i] = rex::byte_swap(host_words[i]);
  }
  return out;
}

// Runs the analysis before handing over the shader, so the caller gets its results and not a bare
// program. ucode_hash is passed on as given, not computed from the words.
std::unique_ptr<Shader> BuildAnalyzedShader(const ProgramBuilder& program, uint64_t ucode_hash) {
  std::vector<uint32_t> guest = ToGuest(program.Build());
  auto shader =
      std::make_unique<Shader>(program.type(), ucode_hash, guest.data(), guest.size(), true);
  rex::string::StringBuffer buffer;
  shader->AnalyzeUcode(buffer);
  return shader;
}

}  // namespace qel::test::ucode
