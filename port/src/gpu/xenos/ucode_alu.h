// ALU instructions of the shader microcode: the bit layout of an ALU slot, the vector and scalar
// opcode tables, and the decoders into DecodedAlu and DecodedOperand. An ALU instruction is a
// vector half and a scalar half that run together; with the export bit both write one export.
#pragma once

#include "gpu/xenos/ucode.h"

namespace rex::graphics {

namespace alu_field {
// word 0
constexpr UcodeField kVectorDest{0, 0, 6};  // or the export index with kExport
constexpr UcodeField kVectorDestRelative{0, 6, 1};
constexpr UcodeField kAbsConstants{0, 7, 1};
constexpr UcodeField kScalarDest{0, 8, 6};
constexpr UcodeField kScalarDestRelative{0, 14, 1};  // with kExport: the constant-0 rule
constexpr UcodeField kExport{0, 15, 1};
constexpr UcodeField kVectorWriteMask{0, 16, 4};
constexpr UcodeField kScalarWriteMask{0, 20, 4};
constexpr UcodeField kVectorSaturate{0, 24, 1};
constexpr UcodeField kScalarSaturate{0, 25, 1};
constexpr UcodeField kScalarOpcode{0, 26, 6};
// word 1
constexpr UcodeField kSrc3Swizzle{1, 0, 8};
constexpr UcodeField kSrc2Swizzle{1, 8, 8};
constexpr UcodeField kSrc1Swizzle{1, 16, 8};
constexpr UcodeField kSrc3Negate{1, 24, 1};
constexpr UcodeField kSrc2Negate{1, 25, 1};
constexpr UcodeField kSrc1Negate{1, 26, 1};
constexpr UcodeField kPredicateCondition{1, 27, 1};
constexpr UcodeField kPredicated{1, 28, 1};
constexpr UcodeField kAddressA0{1, 29, 1};       // addressed constants use a0 (else aL)
constexpr UcodeField kConst1Relative{1, 30, 1};  // second constant slot is addressed
constexpr UcodeField kConst0Relative{1, 31, 1};  // first constant slot is addressed
// word 2
constexpr UcodeField kSrc3Register{2, 0, 8};
constexpr UcodeField kSrc2Register{2, 8, 8};
constexpr UcodeField kSrc1Register{2, 16, 8};
constexpr UcodeField kVectorOpcode{2, 24, 5};
constexpr UcodeField kSrc3IsTemp{2, 29, 1};
constexpr UcodeField kSrc2IsTemp{2, 30, 1};
constexpr UcodeField kSrc1IsTemp{2, 31, 1};
// The fields of source n (1-3), indexed by n - 1.
constexpr UcodeField kSrcSwizzle[3] = {kSrc1Swizzle, kSrc2Swizzle, kSrc3Swizzle};
constexpr UcodeField kSrcNegate[3] = {kSrc1Negate, kSrc2Negate, kSrc3Negate};
constexpr UcodeField kSrcRegister[3] = {kSrc1Register, kSrc2Register, kSrc3Register};
constexpr UcodeField kSrcIsTemp[3] = {kSrc1IsTemp, kSrc2IsTemp, kSrc3IsTemp};
}  // namespace alu_field

// A register byte of a temporary: bits 0-5 number, bit 6 indexed by aL, bit 7 absolute value. A
// register byte of a float constant is the constant number.
constexpr uint32_t kAluTempRegisterMask = 0x3F;
constexpr uint32_t kAluTempRelativeBit = 0x40;
constexpr uint32_t kAluTempAbsBit = 0x80;

// Export indices (w0 bits 0-5 with the export bit).
constexpr uint32_t kAluExportAddress = 32;
constexpr uint32_t kAluExportData0 = 33;  // eM0-eM4 are 33-37
constexpr uint32_t kAluExportDepth = 61;
constexpr uint32_t kAluExportPosition = 62;
constexpr uint32_t kAluExportPointSizeEdgeKill = 63;

// Opcode flags.
constexpr uint32_t kAluOpWritesA0 = 1;
constexpr uint32_t kAluOpChangesPredicate = 2;
constexpr uint32_t kAluOpKillsPixel = 4;

struct AluVectorOpInfo {
  const char* name;
  uint8_t src_masks[3];  // components read from sources 1-3, x=1 y=2 z=4 w=8
  uint8_t flags;

  uint32_t operand_count() const {
    return src_masks[2] ? 3 : src_masks[1] ? 2 : src_masks[0] ? 1 : 0;
  }
};

// Operand kinds of scalar opcodes.
enum class AluScalarOperandKind : uint8_t {
  kNone = 0,
  kSource3 = 1,          // one operand, source 3
  kConstantAndTemp = 2,  // a float constant and a temporary (mulsc, addsc, subsc)
};

struct AluScalarOpInfo {
  const char* name;
  AluScalarOperandKind operand_kind;
  uint8_t component_count;
  uint8_t flags;
};

const AluVectorOpInfo& GetAluVectorOpInfo(AluVectorOpcode op);  // opcode taken mod 32
const AluScalarOpInfo& GetAluScalarOpInfo(AluScalarOpcode op);  // opcode taken mod 64

// Decodes one ALU slot. An export index the shader type has no target for logs an error and
// decodes as target none.
void ParseAluInstruction(const uint32_t* words, ShaderType shader_type, DecodedAlu& out);

// Decodes source 1, 2 or 3 with 1, 2 or 4 components (3 leaves the components unset).
void ParseAluInstructionOperand(const uint32_t* words, uint32_t source, uint32_t component_count,
                                DecodedOperand& out);

// True when the instruction has no effect: scalar retain_prev, no written component in either
// result and a vector opcode without side effects.
bool IsAluNop(const DecodedAlu& alu);

}  // namespace rex::graphics
