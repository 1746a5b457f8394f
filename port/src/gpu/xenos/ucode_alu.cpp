/*
 * Decodes the three 32-bit words of an ALU slot into a record holding two results and their
 * operands. ParseAluInstruction reads both opcodes first, because the table rows they select
 * decide how many operands to decode and from where. Destinations and write masks come next, then
 * ParseAluInstructionOperand unpacks the sources, asking the constant helpers which address
 * register applies. IsAluNop works afterwards on the finished record, not on the words. The tables
 * are constant and the decoders keep no state between calls; each one resets its output record
 * before filling it.
 */
#include "gpu/xenos/ucode_alu.h"

#include "base/core_log.h"

namespace rex::graphics {

namespace {

// Indexed directly by the 5-bit opcode, so row order is the encoding and rows must not be moved.
// The last nonzero mask sets the operand count: dp2add {3, 3, 1} has three operands, max4 {15, 0,
// 0} has one, and the two opcode_ rows have none.
constexpr AluVectorOpInfo kVectorOps[32] = {
    {"add", {15, 15, 0}, 0},
    {"mul", {15, 15, 0}, 0},
    {"max", {15, 15, 0}, 0},
    {"min", {15, 15, 0}, 0},
    {"seq", {15, 15, 0}, 0},
    {"sgt", {15, 15, 0}, 0},
    {"sge", {15, 15, 0}, 0},
    {"sne", {15, 15, 0}, 0},
    {"frc", {15, 0, 0}, 0},
    {"trunc", {15, 0, 0}, 0},
    {"floor", {15, 0, 0}, 0},
    {"mad", {15, 15, 15}, 0},
    {"cndeq", {15, 15, 15}, 0},
    {"cndge", {15, 15, 15}, 0},
    {"cndgt", {15, 15, 15}, 0},
    {"dp4", {15, 15, 0}, 0},
    {"dp3", {7, 7, 0}, 0},
    {"dp2add", {3, 3, 1}, 0},
    {"cube", {15, 15, 0}, 0},
    {"max4", {15, 0, 0}, 0},
    {"setp_eq_push", {9, 9, 0}, kAluOpChangesPredicate},
    {"setp_ne_push", {9, 9, 0}, kAluOpChangesPredicate},
    {"setp_gt_push", {9, 9, 0}, kAluOpChangesPredicate},
    {"setp_ge_push", {9, 9, 0}, kAluOpChangesPredicate},
    {"kill_eq", {15, 15, 0}, kAluOpKillsPixel},
    {"kill_gt", {15, 15, 0}, kAluOpKillsPixel},
    {"kill_ge", {15, 15, 0}, kAluOpKillsPixel},
    {"kill_ne", {15, 15, 0}, kAluOpKillsPixel},
    {"dst", {6, 10, 0}, 0},
    {"maxa", {15, 15, 0}, kAluOpWritesA0},
    {"opcode_30", {0, 0, 0}, 0},
    {"opcode_31", {0, 0, 0}, 0},
};

using K = AluScalarOperandKind;
// Indexed by the 6-bit opcode. mulsc, addsc and subsc take two equal rows each (42 to 47), because
// the low opcode bit is part of a register number for them; both rows of a pair must stay the
// same. The component count is used only for kSource3 rows.
constexpr AluScalarOpInfo kScalarOps[64] = {
    {"adds", K::kSource3, 2, 0},
    {"adds_prev", K::kSource3, 1, 0},
    {"muls", K::kSource3, 2, 0},
    {"muls_prev", K::kSource3, 1, 0},
    {"muls_prev2", K::kSource3, 2, 0},
    {"maxs", K::kSource3, 2, 0},
    {"mins", K::kSource3, 2, 0},
    {"seqs", K::kSource3, 1, 0},
    {"sgts", K::kSource3, 1, 0},
    {"sges", K::kSource3, 1, 0},
    {"snes", K::kSource3, 1, 0},
    {"frcs", K::kSource3, 1, 0},
    {"truncs", K::kSource3, 1, 0},
    {"floors", K::kSource3, 1, 0},
    {"exp", K::kSource3, 1, 0},
    {"logc", K::kSource3, 1, 0},
    {"log", K::kSource3, 1, 0},
    {"rcpc", K::kSource3, 1, 0},
    {"rcpf", K::kSource3, 1, 0},
    {"rcp", K::kSource3, 1, 0},
    {"rsqc", K::kSource3, 1, 0},
    {"rsqf", K::kSource3, 1, 0},
    {"rsq", K::kSource3, 1, 0},
    {"maxas", K::kSource3, 2, kAluOpWritesA0},
    {"maxasf", K::kSource3, 2, kAluOpWritesA0},
    {"subs", K::kSource3, 2, 0},
    {"subs_prev", K::kSource3, 1, 0},
    {"setp_eq", K::kSource3, 1, kAluOpChangesPredicate},
    {"setp_ne", K::kSource3, 1, kAluOpChangesPredicate},
    {"setp_gt", K::kSource3, 1, kAluOpChangesPredicate},
    {"setp_ge", K::kSource3, 1, kAluOpChangesPredicate},
    {"setp_inv", K::kSource3, 1, kAluOpChangesPredicate},
    {"setp_pop", K::kSource3, 1, kAluOpChangesPredicate},
    {"setp_clr", K::kNone, 1, kAluOpChangesPredicate},
    {"setp_rstr", K::kSource3, 1, kAluOpChangesPredicate},
    {"kills_eq", K::kSource3, 1, kAluOpKillsPixel},
    {"kills_gt", K::kSource3, 1, kAluOpKillsPixel},
    {"kills_ge", K::kSource3, 1, kAluOpKillsPixel},
    {"kills_ne", K::kSource3, 1, kAluOpKillsPixel},
    {"kills_one", K::kSource3, 1, kAluOpKillsPixel},
    {"sqrt", K::kSource3, 1, 0},
    {"opcode_41", K::kNone, 1, 0},
    {"mulsc", K::kConstantAndTemp, 1, 0},
    {"mulsc", K::kConstantAndTemp, 1, 0},
    {"addsc", K::kConstantAndTemp, 1, 0},
    {"addsc", K::kConstantAndTemp, 1, 0},
    {"subsc", K::kConstantAndTemp, 1, 0},
    {"subsc", K::kConstantAndTemp, 1, 0},
    {"sin", K::kSource3, 1, 0},
    {"cos", K::kSource3, 1, 0},
    {"retain_prev", K::kNone, 1, 0},
    {"opcode_51", K::kNone, 1, 0},
    {"opcode_52", K::kNone, 1, 0},
    {"opcode_53", K::kNone, 1, 0},
    {"opcode_54", K::kNone, 1, 0},
    {"opcode_55", K::kNone, 1, 0},
    {"opcode_56", K::kNone, 1, 0},
    {"opcode_57", K::kNone, 1, 0},
    {"opcode_58", K::kNone, 1, 0},
    {"opcode_59", K::kNone, 1, 0},
    {"opcode_60", K::kNone, 1, 0},
    {"opcode_61", K::kNone, 1, 0},
    {"opcode_62", K::kNone, 1, 0},
    {"opcode_63", K::kNone, 1, 0},
};

// Maps an export index to its target for the shader type; false when there is none.
bool GetExportTarget(uint32_t e, ShaderType type, ResultTarget& target, uint32_t& index) {
  // On failure index is 0 but target keeps the caller's value, so only the return value tells
  // whether target was set.
  bool vs = type == ShaderType::kVertex;
  index = 0;
  // For a vertex shader 0-15 are interpolants; for a pixel shader only 0-3 have a target and 4-15
  // fail.
  if (e <= 15) {
    if (vs) {
      target = ResultTarget::kInterpolant;
      index = e;
      return true;
    }
    if (e <= 3) {
      target = ResultTarget::kColorOutput;
      index = e;
      return true;
    }
    return false;
  }
  if (e == kAluExportAddress) {
    target = ResultTarget::kMemoryExportAddress;
    return true;
  }
  // Exports 33 to 37 become data indices 0 to 4, so 35 gives index 2.
  if (e >= kAluExportData0 && e <= kAluExportData0 + 4) {
    target = ResultTarget::kMemoryExportData;
    index = e - kAluExportData0;
    return true;
  }
  if (e == kAluExportDepth && !vs) {
    target = ResultTarget::kDepthOutput;
    return true;
  }
  if (e == kAluExportPosition && vs) {
    target = ResultTarget::kClipPosition;
    return true;
  }
  if (e == kAluExportPointSizeEdgeKill && vs) {
    target = ResultTarget::kVertexExtras;
    return true;
  }
  return false;
}

// Whether a float-constant source n (1-3) uses the first constant slot: source 1 always,
// source 2 when source 1 is a temporary, source 3 when sources 1 and 2 both are.
bool UsesFirstConstantSlot(const uint32_t* w, uint32_t source) {
  // With constants in sources 1 and 2, source 1 takes the first slot and source 2 the second. If
  // source 1 is a temporary and source 2 a constant, source 2 takes the first slot and source 3
  // the second.
  switch (source) {
    case 1:
      return true;
    case 2:
      return GetFlag(w, alu_field::kSrc1IsTemp);
    default:
      return GetFlag(w, alu_field::kSrc1IsTemp) && GetFlag(w, alu_field::kSrc2IsTemp);
  }
}

// Each constant slot has its own relative flag, but one bit picks a0 or aL for both. Two addressed
// constants in one instruction therefore share the same address register.
IndexMode ConstantIndexMode(const uint32_t* w, uint32_t source) {
  bool relative = UsesFirstConstantSlot(w, source) ? GetFlag(w, alu_field::kConst0Relative)
                                                   : GetFlag(w, alu_field::kConst1Relative);
  if (!relative) {
    return IndexMode::kStatic;
  }
  return GetFlag(w, alu_field::kAddressA0) ? IndexMode::kA0 : IndexMode::kAL;
}

// Masking after the addition makes swizzle offsets wrap, for example 3 + 3 = 6 gives component 2.
// It also drops higher swizzle bits, so callers need not isolate the 2-bit field first.
ComponentSource Swz(uint32_t v) {
  return static_cast<ComponentSource>(v & 3);
}

}  // namespace

// The mask keeps the lookup inside the table for any enum value. The reference points into a
// static table, so it can be kept.
const AluVectorOpInfo& GetAluVectorOpInfo(AluVectorOpcode op) {
  return kVectorOps[static_cast<uint32_t>(op) & 31];
}

const AluScalarOpInfo& GetAluScalarOpInfo(AluScalarOpcode op) {
  return kScalarOps[static_cast<uint32_t>(op) & 63];
}

void ParseAluInstructionOperand(const uint32_t* w, uint32_t source, uint32_t component_count,
                                DecodedOperand& out) {
  out = DecodedOperand{};
  // Sources 1-3 become array indices 0-2. Any other number falls back to index 1, which is source
  // 2, so the field arrays are not read out of bounds.
  uint32_t n = (source < 1 || source > 3) ? 2 : source - 1;
  out.negate = GetFlag(w, alu_field::kSrcNegate[n]);
  uint32_t reg = GetField(w, alu_field::kSrcRegister[n]);
  // The register byte has two layouts. For a temporary, 0xC5 means register 5, indexed by aL, with
  // absolute value.
  if (GetFlag(w, alu_field::kSrcIsTemp[n])) {
    out.source = OperandSource::kRegister;
    out.index = reg & kAluTempRegisterMask;
    out.index_mode = (reg & kAluTempRelativeBit) ? IndexMode::kAL : IndexMode::kStatic;
    out.absolute = (reg & kAluTempAbsBit) != 0;
  } else {
    // A constant number fills the whole byte, leaving no room for modifiers. Absolute value
    // therefore comes from one flag shared by the instruction's constants, and the index mode from
    // the slot flags.
    out.source = OperandSource::kFloatConstant;
    out.index = reg;
    out.absolute = GetFlag(w, alu_field::kAbsConstants);
    out.index_mode = ConstantIndexMode(w, n + 1);
  }
  out.component_count = component_count;
  uint32_t s = GetField(w, alu_field::kSrcSwizzle[n]);
  switch (component_count) {
    case 4:
      // Each 2-bit field is the distance from the component's own position.
      for (uint32_t k = 0; k < 4; ++k) {
        // A swizzle of 0 is the identity xyzw. To repeat x, the offsets are 0, 3, 2, 1, which pack
        // to 0x6C; at k = 3 that is 1 + 3 = 4, wrapped to 0.
        out.components[k] = Swz((s >> (2 * k)) + k);
      }
      break;
    case 2:
      // The first component uses the w position (bits 6-7, offset 3) and the second the x position
      // (bits 0-1, offset 0). A swizzle of 0 thus selects w, then x.
      out.components[0] = Swz((s >> 6) + 3);
      out.components[1] = Swz(s);
      break;
    case 1:
      // A single component uses the w position as well, so a swizzle of 0 reads w rather than x.
      out.components[0] = Swz((s >> 6) + 3);
      break;
    default:
      break;
  }
}

void ParseAluInstruction(const uint32_t* w, ShaderType shader_type, DecodedAlu& out) {
  out = DecodedAlu{};
  out.vector_opcode = static_cast<AluVectorOpcode>(GetField(w, alu_field::kVectorOpcode));
  out.scalar_opcode = static_cast<AluScalarOpcode>(GetField(w, alu_field::kScalarOpcode));
  const AluVectorOpInfo& vinfo = GetAluVectorOpInfo(out.vector_opcode);
  const AluScalarOpInfo& sinfo = GetAluScalarOpInfo(out.scalar_opcode);
  out.vector_name = vinfo.name;
  out.scalar_name = sinfo.name;
  out.predicated = GetFlag(w, alu_field::kPredicated);
  out.condition = GetFlag(w, alu_field::kPredicateCondition);

  DecodedResult& vr = out.vector_and_constant_result;
  DecodedResult& sr = out.scalar_result;
  uint32_t v = GetField(w, alu_field::kVectorWriteMask);
  uint32_t s = GetField(w, alu_field::kScalarWriteMask);
  bool is_export = GetFlag(w, alu_field::kExport);
  // Both halves write the same export here. The vector destination field holds the export index,
  // the scalar destination field is not read, and the scalar relative bit changes meaning to the
  // constant-0 rule.
  if (is_export) {
    uint32_t e = GetField(w, alu_field::kVectorDest);
    ResultTarget target = ResultTarget::kNowhere;
    uint32_t index = 0;
    if (!GetExportTarget(e, shader_type, target, index)) {
      QEL_GPU_ERROR("ShaderTranslator::ParseAluInstruction: Unsupported write to export {}", e);
      // Decoding goes on with no target, so the masks and operands are still filled in.
      target = ResultTarget::kNowhere;
      index = 0;
    }
    vr.target = sr.target = target;
    vr.index = sr.index = index;
    vr.index_mode = sr.index_mode = IndexMode::kStatic;
    // Components written by both halves become constant 1; with the constant-0 rule, those
    // written by neither become constant 0.
    uint32_t const1 = v & s;
    uint32_t const0 = GetFlag(w, alu_field::kScalarDestRelative) ? (~(v | s) & 0xF) : 0;
    // With v = 0011, s = 0110 and the constant-0 rule on, const1 is 0010 and const0 is 1000. The
    // vector result then writes 1011: x from the vector half, y as 1 and w as 0. The scalar result
    // writes only z, 0100.
    vr.write_mask = (v & ~s) | const1 | const0;
    for (uint32_t k = 0; k < 4; ++k) {
      if (const0 & (1u << k)) {
        vr.components[k] = ComponentSource::kZero;
      } else if (const1 & (1u << k)) {
        vr.components[k] = ComponentSource::kOne;
      } else {
        vr.components[k] = static_cast<ComponentSource>(k);
      }
    }
    // Shared components were already given to the vector result as constant 1, so removing them
    // here leaves one writer per component.
    sr.write_mask = s & ~v;
  } else {
    // Without an export, each half has its own register and relative bit. The masks are taken as
    // they are, and overlapping bits do not produce constants.
    vr.target = ResultTarget::kTemporary;
    vr.index = GetField(w, alu_field::kVectorDest);
    vr.index_mode =
        GetFlag(w, alu_field::kVectorDestRelative) ? IndexMode::kAL : IndexMode::kStatic;
    vr.write_mask = v;
    sr.target = ResultTarget::kTemporary;
    sr.index = GetField(w, alu_field::kScalarDest);
    sr.index_mode =
        GetFlag(w, alu_field::kScalarDestRelative) ? IndexMode::kAL : IndexMode::kStatic;
    sr.write_mask = s;
  }
  vr.saturate = GetFlag(w, alu_field::kVectorSaturate);
  sr.saturate = GetFlag(w, alu_field::kScalarSaturate);

  // Operands are decoded with four components whatever the source mask says, so even dp3 gets a
  // full swizzle.
  out.vector_operand_count = vinfo.operand_count();
  for (uint32_t i = 0; i < out.vector_operand_count; ++i) {
    ParseAluInstructionOperand(w, i + 1, 4, out.vector_operands[i]);
  }

  switch (sinfo.operand_kind) {
    case AluScalarOperandKind::kNone:
      out.scalar_operand_count = 0;
      break;
    // This is the same source 3 that a three-operand vector opcode reads. mad paired with adds
    // decodes it twice, with four components for mad and two for adds.
    case AluScalarOperandKind::kSource3:
      out.scalar_operand_count = 1;
      ParseAluInstructionOperand(w, 3, sinfo.component_count, out.scalar_operands[0]);
      break;
    // Source 3 is split between two operands. Its register byte is always the constant number,
    // swizzle bits 6-7 select the constant's component and bits 0-1 the temporary's. The negate
    // and absolute flags apply to both.
    case AluScalarOperandKind::kConstantAndTemp: {
      out.scalar_operand_count = 2;
      bool negate = GetFlag(w, alu_field::kSrc3Negate);
      bool absolute = GetFlag(w, alu_field::kAbsConstants);
      uint32_t swizzle = GetField(w, alu_field::kSrc3Swizzle);
      DecodedOperand& c = out.scalar_operands[0];
      c = DecodedOperand{};
      c.source = OperandSource::kFloatConstant;
      c.index = GetField(w, alu_field::kSrc3Register);
      c.index_mode = ConstantIndexMode(w, 3);
      c.negate = negate;
      c.absolute = absolute;
      c.component_count = 1;
      c.components[0] = Swz((swizzle >> 6) + 3);
      // The temporary's number is spread over the opcode's low bit, the source-3 temporary
      // flag and swizzle bits 2-5.
      DecodedOperand& r = out.scalar_operands[1];
      r = DecodedOperand{};
      r.source = OperandSource::kRegister;
      // Opcode 43 with the flag set and swizzle 0x14 gives 1 | 2 | 20 = register 23. The parts do
      // not overlap and cover 0-63.
      r.index = (static_cast<uint32_t>(out.scalar_opcode) & 1) |
                (GetField(w, alu_field::kSrc3IsTemp) << 1) | (swizzle & 0x3C);
      r.index_mode = IndexMode::kStatic;
      r.negate = negate;
      r.absolute = absolute;
      r.component_count = 1;
      r.components[0] = Swz(swizzle);
      break;
    }
  }
}

// The vector flags matter because a kill, predicate change or a0 write takes effect without any
// written component. With empty masks and retain_prev, max is a nop but maxa is not.
bool IsAluNop(const DecodedAlu& alu) {
  return alu.scalar_opcode == AluScalarOpcode::kRetainPrev &&
         alu.scalar_result.GetUsedWriteMask() == 0 &&
         alu.vector_and_constant_result.GetUsedWriteMask() == 0 &&
         GetAluVectorOpInfo(alu.vector_opcode).flags == 0;
}

}  // namespace rex::graphics
