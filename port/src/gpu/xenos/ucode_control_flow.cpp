/*
 * Converts between the packed form of control-flow instructions, two 48-bit instructions in three
 * 32-bit words, and separate instructions, and decodes those into records. A pair is unpacked
 * first, then each half goes to the decoder that matches its opcode. Only DecodeExec looks at the
 * opcode itself; the others read their fields unchecked, so the caller must choose correctly. Each
 * decoder resets its record and stores the caller's cf_index in it.
 */
#include "gpu/xenos/ucode_control_flow.h"

namespace rex::graphics {

// The second instruction straddles words 1 and 2. With w[1] = 0x12345678 and w[2] = 0x9ABCDEF0, a
// gets the high part 0x5678, while b gets the low word 0xDEF01234 and the high part 0x9ABC.
ControlFlowPair UnpackControlFlowPair(const uint32_t* w) {
  ControlFlowPair pair;
  pair.a.words[0] = w[0];
  pair.a.words[1] = w[1] & 0xFFFF;
  pair.b.words[0] = (w[1] >> 16) | (w[2] << 16);
  pair.b.words[1] = w[2] >> 16;
  return pair;
}

// Reverses UnpackControlFlowPair. Masking a's high part to 16 bits keeps stray upper bits from
// mixing into the low bits of b, which share w[1].
void PackControlFlowPair(const ControlFlowInstruction& a, const ControlFlowInstruction& b,
                         uint32_t* w) {
  w[0] = a.low();
  w[1] = (a.high() & 0xFFFF) | (b.low() << 16);
  w[2] = (b.low() >> 16) | ((b.high() & 0xFFFF) << 16);
}

// Names are not unique: entries 1 and 5 are both exec, and 3 and 13 both cexec. A name alone
// cannot be turned back into an opcode.
const char* GetControlFlowOpcodeName(ControlFlowOpcode op) {
  static constexpr const char* kNames[16] = {"cnop",  "exec",  "exece",   "cexec", "cexece", "exec",
                                             "exece", "loop",  "endloop", "call",  "ret",    "jmp",
                                             "alloc", "cexec", "cexece",  ""};
  return kNames[static_cast<uint32_t>(op) & 15];
}

// The address, count, yield and sequence fields are read before the switch, whatever the opcode.
// For an opcode outside the three groups, the kind, mnemonic and end flag keep their reset values.
void DecodeExec(const ControlFlowInstruction& cf, uint32_t cf_index, DecodedExec& out) {
  const uint32_t* w = cf.words;
  out = DecodedExec{};
  out.cf_index = cf_index;
  out.opcode = cf.opcode();
  out.instruction_address = GetField(w, cf_field::kExecAddress);
  out.instruction_count = GetField(w, cf_field::kExecCount);
  out.yield = GetFlag(w, cf_field::kExecYield);
  out.sequence = GetField(w, cf_field::kExecSequence);
  switch (out.opcode) {
    case ControlFlowOpcode::kExec:
    case ControlFlowOpcode::kExecEnd:
      out.kind = FlowKind::kUnconditional;
      out.end = out.opcode == ControlFlowOpcode::kExecEnd;
      out.mnemonic = out.end ? "exece" : "exec";
      // Nothing is tested here, so the condition bit in the word is not read.
      out.condition = false;
      out.predicate_clean = GetFlag(w, cf_field::kExecPredicateClean);
      break;
    // These test the predicate instead of a bool constant, so bool_constant_index keeps its reset
    // value and the predicate-clean bit can still be read from the word.
    case ControlFlowOpcode::kCondExecPred:
    case ControlFlowOpcode::kCondExecPredEnd:
      out.kind = FlowKind::kPredicated;
      out.end = out.opcode == ControlFlowOpcode::kCondExecPredEnd;
      out.mnemonic = out.end ? "exece" : "exec";
      out.condition = GetFlag(w, cf_field::kExecCondition);
      out.predicate_clean = GetFlag(w, cf_field::kExecPredicateClean);
      break;
    case ControlFlowOpcode::kCondExec:
    case ControlFlowOpcode::kCondExecEnd:
    case ControlFlowOpcode::kCondExecPredClean:
    case ControlFlowOpcode::kCondExecPredCleanEnd:
      out.kind = FlowKind::kConditional;
      out.end = out.opcode == ControlFlowOpcode::kCondExecEnd ||
                out.opcode == ControlFlowOpcode::kCondExecPredCleanEnd;
      out.mnemonic = out.end ? "cexece" : "cexec";
      out.bool_constant_index = GetField(w, cf_field::kExecBoolConstant);
      out.condition = GetFlag(w, cf_field::kExecCondition);
      // Bit 9 overlaps the bool constant index here; the opcode itself says whether the
      // predicate is clean.
      out.predicate_clean = out.opcode == ControlFlowOpcode::kCondExecPredClean ||
                            out.opcode == ControlFlowOpcode::kCondExecPredCleanEnd;
      break;
    default:
      break;
  }
}

// The loop constant index is present in both the start and the end instruction, so either record
// can be used without finding its partner.
void DecodeLoopStart(const ControlFlowInstruction& cf, uint32_t cf_index, DecodedLoopStart& out) {
  const uint32_t* w = cf.words;
  out = DecodedLoopStart{};
  out.cf_index = cf_index;
  out.loop_constant_index = GetField(w, cf_field::kLoopStartConstant);
  out.repeat = GetFlag(w, cf_field::kLoopStartRepeat);
  out.skip_target = GetField(w, cf_field::kLoopStartSkipTarget);
}

void DecodeLoopEnd(const ControlFlowInstruction& cf, uint32_t cf_index, DecodedLoopEnd& out) {
  const uint32_t* w = cf.words;
  out = DecodedLoopEnd{};
  out.cf_index = cf_index;
  out.predicated_break = GetFlag(w, cf_field::kLoopEndPredicatedBreak);
  // Copied even when predicated_break is false.
  out.condition = GetFlag(w, cf_field::kLoopEndCondition);
  out.loop_constant_index = GetField(w, cf_field::kLoopEndConstant);
  out.body_target = GetField(w, cf_field::kLoopEndBodyTarget);
}

namespace {

// Calls and jumps share one layout.
template <typename Record>
void DecodeBranch(const ControlFlowInstruction& cf, uint32_t cf_index, Record& out) {
  // Record can be any type with these members; it is deduced from the out argument of DecodeCall
  // and DecodeJump.
  const uint32_t* w = cf.words;
  out = Record{};
  out.cf_index = cf_index;
  out.target = GetField(w, cf_field::kBranchTarget);
  // The unconditional bit takes priority over the predicated bit. Returning here leaves condition
  // and bool_constant_index at their reset values.
  if (GetFlag(w, cf_field::kBranchUnconditional)) {
    out.kind = FlowKind::kUnconditional;
    return;
  }
  // The bool constant index is filled in only for the conditional kind, so check kind before using
  // it.
  if (GetFlag(w, cf_field::kBranchPredicated)) {
    out.kind = FlowKind::kPredicated;
  } else {
    out.kind = FlowKind::kConditional;
    out.bool_constant_index = GetField(w, cf_field::kBranchBoolConstant);
  }
  out.condition = GetFlag(w, cf_field::kBranchCondition);
}

}  // namespace

void DecodeCall(const ControlFlowInstruction& cf, uint32_t cf_index, DecodedCall& out) {
  DecodeBranch(cf, cf_index, out);
}

// A return takes nothing from the instruction words, so its position is all there is to record.
void DecodeReturn(const ControlFlowInstruction&, uint32_t cf_index, DecodedReturn& out) {
  out = DecodedReturn{};
  out.cf_index = cf_index;
}

void DecodeJump(const ControlFlowInstruction& cf, uint32_t cf_index, DecodedJump& out) {
  DecodeBranch(cf, cf_index, out);
}

// The shader type is not read from the instruction, so the caller supplies it. The kind is a plain
// cast of the field, without a check that it names a known AllocKind.
void DecodeAlloc(const ControlFlowInstruction& cf, uint32_t cf_index, bool is_vertex_shader,
                 DecodedAlloc& out) {
  const uint32_t* w = cf.words;
  out = DecodedAlloc{};
  out.cf_index = cf_index;
  out.kind = static_cast<AllocKind>(GetField(w, cf_field::kAllocKind));
  out.size = GetField(w, cf_field::kAllocSize);
  out.is_vertex_shader = is_vertex_shader;
}

}  // namespace rex::graphics
