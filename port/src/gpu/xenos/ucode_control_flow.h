// Control-flow instructions of the shader microcode: their bit layout, the pair unpacking and the
// decoders into DecodedExec, DecodedLoopStart, DecodedLoopEnd, DecodedCall, DecodedReturn,
// DecodedJump and DecodedAlloc. Decoders are pure; every field is masked to its width, so any
// pair of words decodes.
#pragma once

#include "gpu/xenos/ucode.h"

namespace rex::graphics {

// Fields of a control-flow instruction; word 0 is the low word, word 1 the (widened) high word.
namespace cf_field {
constexpr UcodeField kOpcode{1, 12, 4};
// exec (opcodes 1-6, 13, 14)
constexpr UcodeField kExecAddress{0, 0, 12};
constexpr UcodeField kExecCount{0, 12, 3};
constexpr UcodeField kExecYield{0, 15, 1};
constexpr UcodeField kExecSequence{0, 16, 12};
constexpr UcodeField kExecBoolConstant{1, 2, 8};    // conditional execs only
constexpr UcodeField kExecPredicateClean{1, 9, 1};  // unconditional and predicated execs only
constexpr UcodeField kExecCondition{1, 10, 1};
// loop start (7)
constexpr UcodeField kLoopStartSkipTarget{0, 0, 13};
constexpr UcodeField kLoopStartRepeat{0, 13, 1};
constexpr UcodeField kLoopStartConstant{0, 16, 5};
// loop end (8)
constexpr UcodeField kLoopEndBodyTarget{0, 0, 13};
constexpr UcodeField kLoopEndConstant{0, 16, 5};
constexpr UcodeField kLoopEndPredicatedBreak{0, 21, 1};
constexpr UcodeField kLoopEndCondition{1, 10, 1};
// call (9) and jump (11)
constexpr UcodeField kBranchTarget{0, 0, 13};
constexpr UcodeField kBranchUnconditional{0, 13, 1};
constexpr UcodeField kBranchPredicated{0, 14, 1};
constexpr UcodeField kBranchBoolConstant{1, 2, 8};
constexpr UcodeField kBranchCondition{1, 10, 1};
// alloc (12)
constexpr UcodeField kAllocSize{0, 0, 3};
constexpr UcodeField kAllocKind{1, 9, 2};
}  // namespace cf_field

// Low bits 0-12 of a loop start, loop end, call or jump: the control-flow index it names.
constexpr uint32_t GetControlFlowTarget(const ControlFlowInstruction& cf) {
  return GetField(cf.words, cf_field::kBranchTarget);
}

struct ControlFlowPair {
  ControlFlowInstruction a;  // index 2n
  ControlFlowInstruction b;  // index 2n + 1
};

// Slot words w0, w1, w2 to instructions A (w0, w1 bits 0-15) and B ((w1 >> 16) | (w2 << 16),
// w2 bits 16-31).
ControlFlowPair UnpackControlFlowPair(const uint32_t* slot_words);
// The inverse: two instructions to the three slot words (high bits above 16 are dropped).
void PackControlFlowPair(const ControlFlowInstruction& a, const ControlFlowInstruction& b,
                         uint32_t* slot_words);

// Mnemonic of a control-flow opcode as the disassembly prints it (call and jump give the
// unconditional form; opcode 15 gives "").
const char* GetControlFlowOpcodeName(ControlFlowOpcode op);

void DecodeExec(const ControlFlowInstruction& cf, uint32_t cf_index, DecodedExec& out);
void DecodeLoopStart(const ControlFlowInstruction& cf, uint32_t cf_index, DecodedLoopStart& out);
void DecodeLoopEnd(const ControlFlowInstruction& cf, uint32_t cf_index, DecodedLoopEnd& out);
void DecodeCall(const ControlFlowInstruction& cf, uint32_t cf_index, DecodedCall& out);
void DecodeReturn(const ControlFlowInstruction& cf, uint32_t cf_index, DecodedReturn& out);
void DecodeJump(const ControlFlowInstruction& cf, uint32_t cf_index, DecodedJump& out);
void DecodeAlloc(const ControlFlowInstruction& cf, uint32_t cf_index, bool is_vertex_shader,
                 DecodedAlloc& out);

}  // namespace rex::graphics
