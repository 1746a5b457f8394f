// Text disassembly of decoded microcode records, for people reading shader dumps (nothing parses
// it back). Each record appends its line(s) to a rex::string::StringBuffer; the analysis of a
// shader strings them together with the label and prefix lines below.
#pragma once

#include "gpu/xenos/ucode.h"

#include <rex/string_buffer.h>

#include <cstdint>

namespace rex::graphics {

// "                label L{c}\n"
void DisassembleLabel(uint32_t cf_index, rex::string::StringBuffer& out);
// "/* {slot:4d}.{half} */ " before a control-flow instruction.
void DisassembleControlFlowPrefix(uint32_t slot, uint32_t half, rex::string::StringBuffer& out);
// "/* {slot:4d}   */ " before an ALU or fetch instruction of an exec clause.
void DisassembleInstructionPrefix(uint32_t slot, rex::string::StringBuffer& out);
// The line of a serialized instruction, before the instruction itself.
void DisassembleSerialize(rex::string::StringBuffer& out);
// "      cnop\n"
void DisassembleControlFlowNop(rex::string::StringBuffer& out);

void Disassemble(const DecodedExec& exec, rex::string::StringBuffer& out);
void Disassemble(const DecodedLoopStart& loop, rex::string::StringBuffer& out);
void Disassemble(const DecodedLoopEnd& loop, rex::string::StringBuffer& out);
void Disassemble(const DecodedCall& call, rex::string::StringBuffer& out);
void Disassemble(const DecodedReturn& ret, rex::string::StringBuffer& out);
void Disassemble(const DecodedJump& jump, rex::string::StringBuffer& out);
void Disassemble(const DecodedAlloc& alloc, rex::string::StringBuffer& out);
void Disassemble(const DecodedVertexFetch& fetch, rex::string::StringBuffer& out);
void Disassemble(const DecodedTextureFetch& fetch, rex::string::StringBuffer& out);
void Disassemble(const DecodedAlu& alu, rex::string::StringBuffer& out);
// Pieces of instruction lines.
void Disassemble(const DecodedResult& result, rex::string::StringBuffer& out);
void Disassemble(const DecodedOperand& operand, rex::string::StringBuffer& out);

// Whether a half of an ALU instruction is the assembler's filler for "nothing" (max r0, r0, r0
// with no mask; retain_prev with no mask).
bool IsVectorOpDefaultNop(const DecodedAlu& alu);
bool IsScalarOpDefaultNop(const DecodedAlu& alu);

// Names of vertex data formats ("FMT_32_32_FLOAT"), or null for a code without a name.
const char* GetVertexFormatName(uint32_t data_format);

}  // namespace rex::graphics
