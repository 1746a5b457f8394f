/*
 * Turns decoded microcode records into listing text, appended piece by piece to the StringBuffer
 * passed in. Each overload for a whole instruction writes through to its newline and leaves
 * registers, masks and swizzles to the overloads for DecodedResult and DecodedOperand. Slot
 * prefixes, labels and the serialize line are separate calls, so the caller has to make them
 * before the record they belong to. Fetch settings at their default are left out of the line.
 * Column widths are shared between the functions: a prefix takes 13 columns and a predicate 6, so
 * changing one string shifts the others out of line.
 */
#include "gpu/xenos/ucode_disassembler.h"

#include <fmt/format.h>

#include <charconv>

namespace rex::graphics {

using rex::string::StringBuffer;

namespace {

template <typename... Args>
void Appendf(StringBuffer& out, fmt::format_string<Args...> format, Args&&... args) {
  // The text is formatted locally and appended in one piece with an explicit length, because a
  // memory_buffer does not end its text with a null character.
  fmt::memory_buffer text;
  fmt::format_to(fmt::appender(text), format, std::forward<Args>(args)...);
  out.Append(std::string_view(text.data(), text.size()));
}

// Register and constant numbers are most of the text; they skip the formatter.
void AppendNumber(StringBuffer& out, uint32_t value) {
  // The largest uint32_t, 4294967295, has ten digits, so the conversion cannot run out of room and
  // its error code can be ignored.
  char digits[10];
  auto [end, ec] = std::to_chars(digits, digits + sizeof(digits), value);
  (void)ec;
  // to_chars writes no terminator; the length comes from the end pointer.
  out.Append(std::string_view(digits, static_cast<size_t>(end - digits)));
}

// Six spaces, the width of both predicate strings, so mnemonics stay in one column whether or not
// an instruction is predicated.
constexpr std::string_view kNoPrefix = "      ";

std::string_view PredicatePrefix(bool condition) {
  return condition ? " (p0) " : "(!p0) ";
}

std::string_view InstructionSlot(bool predicated, bool condition) {
  return predicated ? PredicatePrefix(condition) : kNoPrefix;
}

// Writes the number after a register letter: 5 gives "[5+aL]" or "[5+a0]" when relative and plain
// "5" when static. bracket_static turns the last into "[5]", which operands need after "_abs" to
// keep the number apart from the suffix.
void AppendIndex(StringBuffer& out, uint32_t index, IndexMode mode, bool bracket_static) {
  switch (mode) {
    case IndexMode::kAL:
      out.Append('[');
      AppendNumber(out, index);
      out.Append("+aL]");
      break;
    case IndexMode::kA0:
      out.Append('[');
      AppendNumber(out, index);
      out.Append("+a0]");
      break;
    default:
      if (bracket_static) {
        out.Append('[');
        AppendNumber(out, index);
        out.Append(']');
      } else {
        AppendNumber(out, index);
      }
      break;
  }
}

// The filter fields are two bits wide, so 3 can arrive here; the bound keeps it from indexing past
// the three names.
const char* FilterName(uint32_t filter) {
  static constexpr const char* kNames[] = {"point", "linear", "basemap"};
  return filter < 3 ? kNames[filter] : "?";
}

// Seven names for a three-bit field: 7 falls outside the table and gives "?".
const char* AnisoFilterName(uint32_t filter) {
  static constexpr const char* kNames[] = {"disabled", "max1to1",  "max2to1", "max4to1",
                                           "max8to1",  "max16to1", "keep"};
  return filter < 7 ? kNames[filter] : "?";
}

// Writes a call or jump up to its target, which the caller appends together with the newline. A
// conditional jump on a false b3 gives "      cjmp !b3, ", a predicated one " (p0) jmp " and an
// unconditional one "      jmp ".
void AppendBranchCondition(StringBuffer& out, const char* mnemonic, FlowKind kind, bool condition,
                           uint32_t bool_constant) {
  switch (kind) {
    case FlowKind::kPredicated:
      out.Append(PredicatePrefix(condition));
      Appendf(out, "{} ", mnemonic);
      break;
    case FlowKind::kConditional:
      Appendf(out, "      c{} {}b{}, ", mnemonic, condition ? "" : "!", bool_constant);
      break;
    default:
      Appendf(out, "      {} ", mnemonic);
      break;
  }
}

}  // namespace

// Null means the code has no name here; the vertex fetch line then prints the bare number, so an
// unlisted format still shows up in the dump.
const char* GetVertexFormatName(uint32_t data_format) {
  switch (data_format) {
    case 6:
      return "FMT_8_8_8_8";
    case 7:
      return "FMT_2_10_10_10";
    case 16:
      return "FMT_10_11_11";
    case 17:
      return "FMT_11_11_10";
    case 25:
      return "FMT_16_16";
    case 26:
      return "FMT_16_16_16_16";
    case 31:
      return "FMT_16_16_FLOAT";
    case 32:
      return "FMT_16_16_16_16_FLOAT";
    case 33:
      return "FMT_32";
    case 34:
      return "FMT_32_32";
    case 35:
      return "FMT_32_32_32_32";
    case 36:
      return "FMT_32_FLOAT";
    case 37:
      return "FMT_32_32_FLOAT";
    case 38:
      return "FMT_32_32_32_32_FLOAT";
    case 57:
      return "FMT_32_32_32_FLOAT";
    default:
      return nullptr;
  }
}

// The number is the control-flow index, the same one that loop, endloop, call and jmp lines print
// after their "L", so a reader can match a branch to its label.
void DisassembleLabel(uint32_t cf_index, StringBuffer& out) {
  Appendf(out, "                label L{}\n", cf_index);
}

// With slots padded to four columns and a one-digit half, this is 13 characters, as wide as the
// prefix of ALU and fetch instructions, so both kinds of line start in the same column.
void DisassembleControlFlowPrefix(uint32_t slot, uint32_t half, StringBuffer& out) {
  Appendf(out, "/* {:4d}.{} */ ", slot, half);
}

void DisassembleInstructionPrefix(uint32_t slot, StringBuffer& out) {
  Appendf(out, "/* {:4d}   */ ", slot);
}

// Goes between an instruction's prefix and its text. The 13 spaces after the newline replace the
// prefix that this line has used up, so the instruction that follows still lines up with its
// neighbours.
void DisassembleSerialize(StringBuffer& out) {
  out.Append("         serialize\n             ");
}

void DisassembleControlFlowNop(StringBuffer& out) {
  out.Append("      cnop\n");
}

// A conditional exec names its bool constant after the mnemonic, with "!" when it runs on false; a
// predicated one carries its condition in the six columns before the mnemonic.
void Disassemble(const DecodedExec& exec, StringBuffer& out) {
  switch (exec.kind) {
    case FlowKind::kConditional:
      Appendf(out, "      {} {}b{}", exec.mnemonic, exec.condition ? "" : "!",
              exec.bool_constant_index);
      break;
    case FlowKind::kPredicated:
      out.Append(PredicatePrefix(exec.condition));
      out.Append(exec.mnemonic);
      break;
    default:
      out.Append(kNoPrefix);
      out.Append(exec.mnemonic);
      break;
  }
  // Only the conditional form has an operand before this point, so only it needs a comma: "b3,
  // Yield=true" but "exec Yield=true".
  if (exec.yield) {
    if (exec.kind == FlowKind::kConditional) {
      out.Append(',');
    }
    out.Append(" Yield=true");
  }
  if (!exec.predicate_clean) {
    out.Append("    // PredicateClean=false");
  }
  out.Append('\n');
}

void Disassemble(const DecodedLoopStart& loop, StringBuffer& out) {
  Appendf(out, "      loop i{}, L{}", loop.loop_constant_index, loop.skip_target);
  if (loop.repeat) {
    out.Append(", Repeat=true");
  }
  out.Append('\n');
}

// Only a predicated break makes the condition meaningful; without one the condition is ignored and
// the columns stay blank.
void Disassemble(const DecodedLoopEnd& loop, StringBuffer& out) {
  out.Append(loop.predicated_break ? PredicatePrefix(loop.condition) : kNoPrefix);
  Appendf(out, "endloop i{}, L{}\n", loop.loop_constant_index, loop.body_target);
}

void Disassemble(const DecodedCall& call, StringBuffer& out) {
  AppendBranchCondition(out, "call", call.kind, call.condition, call.bool_constant_index);
  Appendf(out, "L{}\n", call.target);
}

void Disassemble(const DecodedReturn&, StringBuffer& out) {
  out.Append("      ret\n");
}

void Disassemble(const DecodedJump& jump, StringBuffer& out) {
  AppendBranchCondition(out, "jmp", jump.kind, jump.condition, jump.bool_constant_index);
  Appendf(out, "L{}\n", jump.target);
}

// The size is printed for memory exports alone. Interpolator allocations read "colors" in a pixel
// shader, and a kind outside the three cases leaves the text after "alloc" empty.
void Disassemble(const DecodedAlloc& alloc, StringBuffer& out) {
  out.Append("      alloc ");
  switch (alloc.kind) {
    case AllocKind::kMemory:
      Appendf(out, "export = {}", alloc.size);
      break;
    case AllocKind::kInterpolators:
      out.Append(alloc.is_vertex_shader ? "interpolators" : "colors");
      break;
    case AllocKind::kPosition:
      out.Append("position");
      break;
    default:
      break;
  }
  out.Append('\n');
}

// Writes a destination as name, index and mask. Position, point, export address and depth outputs
// are single registers, so their index is not printed.
void Disassemble(const DecodedResult& result, StringBuffer& out) {
  switch (result.target) {
    case ResultTarget::kTemporary:
      out.Append('r');
      AppendIndex(out, result.index, result.index_mode, false);
      break;
    case ResultTarget::kInterpolant:
      out.Append('o');
      AppendIndex(out, result.index, result.index_mode, false);
      break;
    case ResultTarget::kMemoryExportData:
      out.Append("eM");
      AppendIndex(out, result.index, result.index_mode, false);
      break;
    case ResultTarget::kColorOutput:
      out.Append("oC");
      AppendIndex(out, result.index, result.index_mode, false);
      break;
    case ResultTarget::kClipPosition:
      out.Append("oPos");
      break;
    case ResultTarget::kVertexExtras:
      out.Append("oPts");
      break;
    case ResultTarget::kMemoryExportAddress:
      out.Append("eA");
      break;
    case ResultTarget::kDepthOutput:
      out.Append("oDepth");
      break;
    default:
      break;
  }
  // A full mask in standard order needs no suffix. Both tests matter: a full mask may still
  // reorder components or write constants.
  if (result.write_mask == 0xF && result.IsStandardSwizzle()) {
    return;
  }
  // An empty mask is shortened to "._" instead of four underscores, which keeps a result that
  // writes nothing visible.
  if (result.write_mask == 0) {
    out.Append("._");
    return;
  }
  out.Append('.');
  // Each position stands for a destination component, so gaps are kept: mask 5 with standard
  // components gives ".x_z_".
  for (uint32_t k = 0; k < 4; ++k) {
    out.Append((result.write_mask & (1u << k)) ? GetComponentSourceChar(result.components[k])
                                               : '_');
  }
}

// Modifiers come in a fixed order of sign, letter, "_abs", index and swizzle, as in
// "-c_abs[12].xxxx". Fetch constants get no letter here; the fetch lines print "vf" and "tf"
// themselves.
void Disassemble(const DecodedOperand& operand, StringBuffer& out) {
  if (operand.negate) {
    out.Append('-');
  }
  if (operand.source == OperandSource::kRegister) {
    out.Append('r');
  } else if (operand.source == OperandSource::kFloatConstant) {
    out.Append('c');
  }
  if (operand.absolute) {
    out.Append("_abs");
  }
  AppendIndex(out, operand.index, operand.index_mode, operand.absolute);
  if (operand.IsStandardSwizzle()) {
    return;
  }
  out.Append('.');
  // One letter per component the operand really reads, so a one-component fetch source prints a
  // single letter. The second bound stops at four whatever the count says.
  for (uint32_t k = 0; k < operand.component_count && k < 4; ++k) {
    out.Append(GetComponentSourceChar(operand.components[k]));
  }
}

void Disassemble(const DecodedVertexFetch& fetch, StringBuffer& out) {
  out.Append("   ");
  out.Append(InstructionSlot(fetch.predicated, fetch.condition));
  out.Append(fetch.name);
  out.Append(' ');
  Disassemble(fetch.result, out);
  // A mini fetch has its source, constant and stride filled in from the last full fetch, so
  // printing them would suggest its own words carry them. For a full fetch, constant 31 prints as
  // vf64 and constant 95 as vf0.
  if (!fetch.is_mini) {
    out.Append(", ");
    Disassemble(fetch.operands[0], out);
    // Vertex fetch constants are numbered from the top in the guest's own listings.
    Appendf(out, ", vf{}", 95 - static_cast<int32_t>(fetch.operands[1].index));
    if (fetch.round_index) {
      out.Append(", RoundIndex=true");
    }
  }
  if (fetch.exp_adjust) {
    Appendf(out, ", ExpAdjust={}", fetch.exp_adjust);
  }
  if (fetch.offset) {
    Appendf(out, ", Offset={}", fetch.offset);
  }
  if (fetch.data_format) {
    if (const char* name = GetVertexFormatName(fetch.data_format)) {
      Appendf(out, ", DataFormat={}", name);
    } else {
      Appendf(out, ", DataFormat={}", fetch.data_format);
    }
  }
  if (!fetch.is_mini && fetch.stride) {
    Appendf(out, ", Stride={}", fetch.stride);
  }
  if (fetch.is_signed) {
    out.Append(", Signed=true");
  }
  if (fetch.is_integer) {
    out.Append(", NumFormat=integer");
  }
  // The field holds the count minus one: a stored 3 prints as 4, and a stored 0, a single
  // prefetch, is left out.
  if (fetch.prefetch_count) {
    Appendf(out, ", PrefetchCount={}", fetch.prefetch_count + 1);
  }
  out.Append('\n');
}

void Disassemble(const DecodedTextureFetch& fetch, StringBuffer& out) {
  out.Append("   ");
  out.Append(InstructionSlot(fetch.predicated, fetch.condition));
  if (!fetch.name) {
    // Not an opcode the system decodes: nothing of it is known but its place.
    out.Append("unknown_fetch\n");
    return;
  }
  out.Append(fetch.name);
  out.Append(' ');
  // Fetches that only set state have no destination, so their line starts with the source
  // register.
  if (fetch.result.target != ResultTarget::kNowhere) {
    Disassemble(fetch.result, out);
    out.Append(", ");
    Disassemble(fetch.operands[0], out);
    if (fetch.operand_count >= 2) {
      Appendf(out, ", tf{}", fetch.operands[1].index);
    }
  } else {
    Disassemble(fetch.operands[0], out);
    if (fetch.operand_count >= 2) {
      Appendf(out, "tf{}", fetch.operands[1].index);
    }
  }
  if (!fetch.fetch_valid_only) {
    out.Append(", FetchValidOnly=false");
  }
  if (fetch.unnormalized_coordinates) {
    out.Append(", UnnormalizedTextureCoords=true");
  }
  // Filters appear only when the instruction overrides its fetch constant. The same test guards
  // each of the six, with a separate marker value for the anisotropic one.
  if (fetch.mag_filter != kTextureFilterUseFetchConst) {
    Appendf(out, ", MagFilter={}", FilterName(fetch.mag_filter));
  }
  if (fetch.min_filter != kTextureFilterUseFetchConst) {
    Appendf(out, ", MinFilter={}", FilterName(fetch.min_filter));
  }
  if (fetch.mip_filter != kTextureFilterUseFetchConst) {
    Appendf(out, ", MipFilter={}", FilterName(fetch.mip_filter));
  }
  if (fetch.aniso_filter != kAnisoFilterUseFetchConst) {
    Appendf(out, ", AnisoFilter={}", AnisoFilterName(fetch.aniso_filter));
  }
  if (fetch.vol_mag_filter != kTextureFilterUseFetchConst) {
    Appendf(out, ", VolMagFilter={}", FilterName(fetch.vol_mag_filter));
  }
  if (fetch.vol_min_filter != kTextureFilterUseFetchConst) {
    Appendf(out, ", VolMinFilter={}", FilterName(fetch.vol_min_filter));
  }
  if (!fetch.use_computed_lod) {
    out.Append(", UseComputedLOD=false");
  }
  if (fetch.use_register_lod) {
    out.Append(", UseRegisterLOD=true");
  }
  if (fetch.use_register_gradients) {
    out.Append(", UseRegisterGradients=true");
  }
  if (fetch.lod_bias != 0.0f) {
    Appendf(out, ", LODBias={:g}", fetch.lod_bias);
  }
  if (fetch.offset_x != 0.0f) {
    Appendf(out, ", OffsetX={:g}", fetch.offset_x);
  }
  // An offset is shown only for axes the dimension has: y is dropped for 1D, and z for 1D and 2D,
  // even if the instruction's bits are set.
  if (fetch.dimension != TextureDimension::k1D && fetch.offset_y != 0.0f) {
    Appendf(out, ", OffsetY={:g}", fetch.offset_y);
  }
  if ((fetch.dimension == TextureDimension::k3D || fetch.dimension == TextureDimension::kCube) &&
      fetch.offset_z != 0.0f) {
    Appendf(out, ", OffsetZ={:g}", fetch.offset_z);
  }
  out.Append('\n');
}

namespace {

// Matches a bare "r0" exactly; a modifier, relative index or swizzle makes the operand worth
// printing.
bool IsStaticR0(const DecodedOperand& op) {
  return op.source == OperandSource::kRegister && op.index == 0 &&
         op.index_mode == IndexMode::kStatic && !op.negate && !op.absolute &&
         op.IsStandardSwizzle();
}

// A temporary other than static r0 is not filler even with an empty mask, so such an instruction
// is printed and its register number is not lost from the listing.
bool IsStaticR0OrNotRegister(const DecodedResult& r) {
  return r.target != ResultTarget::kTemporary ||
         (r.index == 0 && r.index_mode == IndexMode::kStatic);
}

}  // namespace

bool IsScalarOpDefaultNop(const DecodedAlu& alu) {
  const DecodedResult& r = alu.scalar_result;
  return alu.scalar_opcode == AluScalarOpcode::kRetainPrev && r.write_mask == 0 && !r.saturate &&
         IsStaticR0OrNotRegister(r);
}

// Besides max r0, r0 with an empty mask and no saturation, the target counts: an export target is
// treated differently from a temporary below.
bool IsVectorOpDefaultNop(const DecodedAlu& alu) {
  const DecodedResult& r = alu.vector_and_constant_result;
  if (alu.vector_opcode != AluVectorOpcode::kMax || r.write_mask != 0 || r.saturate ||
      alu.vector_operand_count < 2 || !IsStaticR0(alu.vector_operands[0]) ||
      !IsStaticR0(alu.vector_operands[1])) {
    return false;
  }
  if (r.target == ResultTarget::kTemporary) {
    return r.index == 0 && r.index_mode == IndexMode::kStatic;
  }
  // With an export target the vector half may be hidden only if the scalar half is printed. When
  // both are filler this returns false, so the line with the export target stays in the listing
  // instead of collapsing to "nop".
  return !IsScalarOpDefaultNop(alu);
}

void Disassemble(const DecodedAlu& alu, StringBuffer& out) {
  std::string_view slot = InstructionSlot(alu.predicated, alu.condition);
  bool vector_nop = IsVectorOpDefaultNop(alu);
  bool scalar_nop = IsScalarOpDefaultNop(alu);
  // Reached with a static r0 vector target only, since the vector test answers false for an export
  // target beside an idle scalar half.
  if (vector_nop && scalar_nop) {
    out.Append("   ");
    out.Append(slot);
    out.Append("nop\n");
    return;
  }
  if (!vector_nop) {
    out.Append("   ");
    out.Append(slot);
    out.Append(alu.vector_name);
    if (alu.vector_and_constant_result.saturate) {
      out.Append("_sat");
    }
    out.Append(' ');
    Disassemble(alu.vector_and_constant_result, out);
    for (uint32_t i = 0; i < alu.vector_operand_count; ++i) {
      out.Append(", ");
      Disassemble(alu.vector_operands[i], out);
    }
    out.Append('\n');
  }
  if (!scalar_nop) {
    // The scalar half shares a slot with the vector half and gets no prefix of its own. On a
    // second line, 16 characters stand in for the 13-column prefix and the three spaces; alone, it
    // takes the vector's place on the first line.
    out.Append(vector_nop ? "   " : "              + ");
    out.Append(slot);
    out.Append(alu.scalar_name);
    if (alu.scalar_result.saturate) {
      out.Append("_sat");
    }
    out.Append(' ');
    Disassemble(alu.scalar_result, out);
    for (uint32_t i = 0; i < alu.scalar_operand_count; ++i) {
      out.Append(", ");
      Disassemble(alu.scalar_operands[i], out);
    }
    out.Append('\n');
  }
}

}  // namespace rex::graphics
