// The guest GPU's shader microcode: the packed-field helper shared by the three instruction
// families, the shared enumerations and the decoded instruction records that the analysis, the
// translator walk, the disassembler and the HLSL translator all read.
//
// A program is an array of 32-bit words in host order, grouped in slots of three words. The first
// slots hold control-flow instructions (two per slot); ALU and fetch instructions take one slot
// each. Control-flow instructions are addressed by control-flow index, ALU and fetch instructions
// by slot number. The layouts of the families live in ucode_control_flow.h, ucode_fetch.h and
// ucode_alu.h; every field there is a UcodeField, read and written by the helpers below.
#pragma once

#include <cstdint>

namespace rex::graphics {

// One packed field: bits [shift, shift + width) of word `word` of an instruction.
struct UcodeField {
  uint8_t word;
  uint8_t shift;
  uint8_t width;

  constexpr uint32_t mask() const { return width >= 32 ? ~0u : ((1u << width) - 1u); }
};

constexpr uint32_t GetField(const uint32_t* words, UcodeField f) {
  return (words[f.word] >> f.shift) & f.mask();
}
constexpr bool GetFlag(const uint32_t* words, UcodeField f) {
  return GetField(words, f) != 0;
}
// The field read as a two's-complement number of its width.
constexpr int32_t GetSignedField(const uint32_t* words, UcodeField f) {
  uint32_t v = GetField(words, f);
  uint32_t sign = 1u << (f.width - 1);
  return static_cast<int32_t>((v ^ sign) - sign);
}
// Stores the low bits of value into the field; other bits of the word are kept.
constexpr void SetField(uint32_t* words, UcodeField f, uint32_t value) {
  words[f.word] = (words[f.word] & ~(f.mask() << f.shift)) | ((value & f.mask()) << f.shift);
}

enum class ShaderType : uint32_t {
  kVertex = 0,
  kPixel = 1,
};

// Where an instruction's result goes.
enum class ResultTarget : uint32_t {
  kNowhere = 0,
  kTemporary = 1,
  kInterpolant = 2,
  kClipPosition = 3,
  kVertexExtras = 4,  // x point size, y edge flag, z kill vertex
  kMemoryExportAddress = 5,
  kMemoryExportData = 6,
  kColorOutput = 7,
  kDepthOutput = 8,
};

// Components a target can receive; every write mask is clipped to them.
constexpr uint32_t GetResultTargetComponentCount(ResultTarget target) {
  switch (target) {
    case ResultTarget::kNowhere:
      return 0;
    case ResultTarget::kVertexExtras:
      return 3;
    case ResultTarget::kDepthOutput:
      return 1;
    default:
      return 4;
  }
}

enum class OperandSource : uint32_t {
  kRegister = 0,
  kFloatConstant = 1,
  kVertexFetchConstant = 2,
  kTextureFetchConstant = 3,
};

enum class IndexMode : uint32_t {
  kStatic = 0,
  kA0 = 1,  // plus the address register a0
  kAL = 2,  // plus the loop index aL
};

enum class ComponentSource : uint32_t {
  kX = 0,
  kY = 1,
  kZ = 2,
  kW = 3,
  kZero = 4,
  kOne = 5,
};

// Letters of ComponentSource values, "xyzw01".
constexpr char GetComponentSourceChar(ComponentSource c) {
  return static_cast<uint32_t>(c) < 6 ? "xyzw01"[static_cast<uint32_t>(c)] : '?';
}

// Control-flow opcodes (bits 12-15 of the high word).
enum class ControlFlowOpcode : uint32_t {
  kNop = 0,
  kExec = 1,
  kExecEnd = 2,
  kCondExec = 3,
  kCondExecEnd = 4,
  kCondExecPred = 5,
  kCondExecPredEnd = 6,
  kLoopStart = 7,
  kLoopEnd = 8,
  kCondCall = 9,
  kReturn = 10,
  kCondJmp = 11,
  kAlloc = 12,
  kCondExecPredClean = 13,
  kCondExecPredCleanEnd = 14,
  kMarkVsFetchDone = 15,  // carries nothing the system decodes; ignored everywhere
};

constexpr bool IsControlFlowExec(ControlFlowOpcode op) {
  switch (op) {
    case ControlFlowOpcode::kExec:
    case ControlFlowOpcode::kExecEnd:
    case ControlFlowOpcode::kCondExec:
    case ControlFlowOpcode::kCondExecEnd:
    case ControlFlowOpcode::kCondExecPred:
    case ControlFlowOpcode::kCondExecPredEnd:
    case ControlFlowOpcode::kCondExecPredClean:
    case ControlFlowOpcode::kCondExecPredCleanEnd:
      return true;
    default:
      return false;
  }
}

// How an exec, call or jump is conditioned.
enum class FlowKind : uint32_t {
  kUnconditional = 0,
  kConditional = 1,  // on a bool constant
  kPredicated = 2,   // on the predicate p0
};

// Kinds of an alloc instruction.
enum class AllocKind : uint32_t {
  kNone = 0,
  kPosition = 1,
  kInterpolators = 2,  // colours in a pixel shader
  kMemory = 3,         // memory export
};

// Fetch opcodes (bits 0-4 of word 0 of a fetch slot).
enum class FetchOpcode : uint32_t {
  kVertexFetch = 0,
  kTextureFetch = 1,
  kGetTextureBorderColorFrac = 16,
  kGetTextureComputedLod = 17,
  kGetTextureGradients = 18,
  kGetTextureWeights = 19,
  kSetTextureLod = 24,
  kSetTextureGradientsHorz = 25,
  kSetTextureGradientsVert = 26,
};

enum class TextureDimension : uint32_t {
  k1D = 0,
  k2D = 1,
  k3D = 2,
  kCube = 3,
};

// Filter fields: 0 point, 1 linear, 2 basemap, 3 taken from the fetch constant.
constexpr uint32_t kTextureFilterUseFetchConst = 3;
// Anisotropic filter: 0 disabled, 1..5 max 1:1 .. 16:1, 7 taken from the fetch constant.
constexpr uint32_t kAnisoFilterUseFetchConst = 7;

// Vector ALU opcodes (bits 24-28 of word 2).
enum class AluVectorOpcode : uint32_t {
  kAdd = 0,
  kMul = 1,
  kMax = 2,
  kMin = 3,
  kSeq = 4,
  kSgt = 5,
  kSge = 6,
  kSne = 7,
  kFrc = 8,
  kTrunc = 9,
  kFloor = 10,
  kMad = 11,
  kCndEq = 12,
  kCndGe = 13,
  kCndGt = 14,
  kDp4 = 15,
  kDp3 = 16,
  kDp2Add = 17,
  kCube = 18,
  kMax4 = 19,
  kSetpEqPush = 20,
  kSetpNePush = 21,
  kSetpGtPush = 22,
  kSetpGePush = 23,
  kKillEq = 24,
  kKillGt = 25,
  kKillGe = 26,
  kKillNe = 27,
  kDst = 28,
  kMaxA = 29,
  kOpcode30 = 30,
  kOpcode31 = 31,
};

// Scalar ALU opcodes (bits 26-31 of word 0).
enum class AluScalarOpcode : uint32_t {
  kAdds = 0,
  kAddsPrev = 1,
  kMuls = 2,
  kMulsPrev = 3,
  kMulsPrev2 = 4,
  kMaxs = 5,
  kMins = 6,
  kSeqs = 7,
  kSgts = 8,
  kSges = 9,
  kSnes = 10,
  kFrcs = 11,
  kTruncs = 12,
  kFloors = 13,
  kExp = 14,
  kLogc = 15,
  kLog = 16,
  kRcpc = 17,
  kRcpf = 18,
  kRcp = 19,
  kRsqc = 20,
  kRsqf = 21,
  kRsq = 22,
  kMaxAs = 23,
  kMaxAsf = 24,
  kSubs = 25,
  kSubsPrev = 26,
  kSetpEq = 27,
  kSetpNe = 28,
  kSetpGt = 29,
  kSetpGe = 30,
  kSetpInv = 31,
  kSetpPop = 32,
  kSetpClr = 33,
  kSetpRstr = 34,
  kKillsEq = 35,
  kKillsGt = 36,
  kKillsGe = 37,
  kKillsNe = 38,
  kKillsOne = 39,
  kSqrt = 40,
  kOpcode41 = 41,
  kMulsc0 = 42,  // the low opcode bit is bit 0 of the temporary's number
  kMulsc1 = 43,
  kAddsc0 = 44,
  kAddsc1 = 45,
  kSubsc0 = 46,
  kSubsc1 = 47,
  kSin = 48,
  kCos = 49,
  kRetainPrev = 50,
  // 51-63 have no operation.
};

// A control-flow instruction: 48 bits kept as the low word (words[0]) and the high 16 bits
// widened to a word (words[1]).
struct ControlFlowInstruction {
  uint32_t words[2] = {0, 0};

  constexpr uint32_t low() const { return words[0]; }
  constexpr uint32_t high() const { return words[1]; }
  constexpr ControlFlowOpcode opcode() const {
    return static_cast<ControlFlowOpcode>((words[1] >> 12) & 0xF);
  }
  bool operator==(const ControlFlowInstruction&) const = default;
};

struct DecodedResult {
  ResultTarget target = ResultTarget::kNowhere;
  uint32_t index = 0;
  IndexMode index_mode = IndexMode::kStatic;
  bool saturate = false;
  uint32_t write_mask = 0;  // bit k = component k
  ComponentSource components[4] = {ComponentSource::kX, ComponentSource::kY, ComponentSource::kZ,
                                   ComponentSource::kW};

  // The write mask clipped to the components the target has.
  uint32_t GetUsedWriteMask() const {
    return write_mask & ((1u << GetResultTargetComponentCount(target)) - 1u);
  }
  // Whether a written component takes a component of the value (x-w) rather than a constant.
  bool UsesValueComponents() const {
    uint32_t used = GetUsedWriteMask();
    for (uint32_t k = 0; k < 4; ++k) {
      if ((used & (1u << k)) && static_cast<uint32_t>(components[k]) < 4) {
        return true;
      }
    }
    return false;
  }
  bool IsStandardSwizzle() const {
    return components[0] == ComponentSource::kX && components[1] == ComponentSource::kY &&
           components[2] == ComponentSource::kZ && components[3] == ComponentSource::kW;
  }
  bool operator==(const DecodedResult&) const = default;
};

struct DecodedOperand {
  OperandSource source = OperandSource::kRegister;
  uint32_t index = 0;
  IndexMode index_mode = IndexMode::kStatic;
  bool negate = false;
  bool absolute = false;
  uint32_t component_count = 0;  // 1-4
  ComponentSource components[4] = {ComponentSource::kX, ComponentSource::kY, ComponentSource::kZ,
                                   ComponentSource::kW};

  bool IsStandardSwizzle() const {
    return component_count == 4 && components[0] == ComponentSource::kX &&
           components[1] == ComponentSource::kY && components[2] == ComponentSource::kZ &&
           components[3] == ComponentSource::kW;
  }
  bool operator==(const DecodedOperand&) const = default;
};

struct DecodedExec {
  uint32_t cf_index = 0;
  ControlFlowOpcode opcode = ControlFlowOpcode::kExec;
  const char* mnemonic = "exec";     // "exec", "exece", "cexec" or "cexece"
  uint32_t instruction_address = 0;  // first slot
  uint32_t instruction_count = 0;    // 0-7
  FlowKind kind = FlowKind::kUnconditional;
  uint32_t bool_constant_index = 0;
  bool condition = false;
  bool end = false;
  bool predicate_clean = false;
  bool yield = false;
  uint32_t sequence = 0;  // 12 bits: bit 2k fetch, bit 2k+1 serialize, for instruction k

  bool IsFetch(uint32_t k) const { return (sequence >> (2 * k)) & 1; }
  bool IsSerialized(uint32_t k) const { return (sequence >> (2 * k + 1)) & 1; }
};

struct DecodedLoopStart {
  uint32_t cf_index = 0;
  uint32_t loop_constant_index = 0;
  bool repeat = false;
  uint32_t skip_target = 0;  // control-flow index after the loop
};

struct DecodedLoopEnd {
  uint32_t cf_index = 0;
  bool predicated_break = false;
  bool condition = false;
  uint32_t loop_constant_index = 0;
  uint32_t body_target = 0;  // control-flow index where the body begins
};

struct DecodedCall {
  uint32_t cf_index = 0;
  uint32_t target = 0;
  FlowKind kind = FlowKind::kUnconditional;
  uint32_t bool_constant_index = 0;
  bool condition = false;
};

struct DecodedReturn {
  uint32_t cf_index = 0;
};

struct DecodedJump {
  uint32_t cf_index = 0;
  uint32_t target = 0;
  FlowKind kind = FlowKind::kUnconditional;
  uint32_t bool_constant_index = 0;
  bool condition = false;
};

struct DecodedAlloc {
  uint32_t cf_index = 0;
  AllocKind kind = AllocKind::kNone;
  uint32_t size = 0;
  bool is_vertex_shader = false;
};

struct DecodedVertexFetch {
  FetchOpcode opcode = FetchOpcode::kVertexFetch;
  const char* name = "vfetch_full";  // "vfetch_full" or "vfetch_mini"
  bool is_mini = false;
  bool predicated = false;
  bool condition = false;
  DecodedResult result;
  uint32_t operand_count = 2;
  // Source register and vertex fetch constant; a mini fetch takes both from the last full fetch.
  DecodedOperand operands[2];
  // The vertex fetch constant the instruction's own words name (for a full fetch the same as
  // operands[1]).
  uint32_t instruction_fetch_constant = 0;
  uint32_t data_format = 0;
  int32_t offset = 0;   // in 32-bit words
  uint32_t stride = 0;  // in 32-bit words
  int32_t exp_adjust = 0;
  uint32_t prefetch_count = 0;  // stored minus 1
  uint32_t signed_rf_mode = 0;
  bool round_index = false;
  bool is_signed = false;
  bool is_integer = false;
};

// The defaults of the fields are those every decoder caller supplies: opcodes 24-26 and unknown
// opcodes keep them.
struct DecodedTextureFetch {
  FetchOpcode opcode = FetchOpcode::kTextureFetch;
  const char* name = nullptr;  // null for an opcode without a name
  TextureDimension dimension = TextureDimension::k1D;
  bool predicated = false;
  bool condition = false;
  DecodedResult result;
  uint32_t operand_count = 0;  // 1 or 2
  DecodedOperand operands[2];  // source register, texture fetch constant
  bool fetch_valid_only = true;
  bool unnormalized_coordinates = false;
  uint32_t mag_filter = kTextureFilterUseFetchConst;
  uint32_t min_filter = kTextureFilterUseFetchConst;
  uint32_t mip_filter = kTextureFilterUseFetchConst;
  uint32_t aniso_filter = kAnisoFilterUseFetchConst;
  uint32_t vol_mag_filter = kTextureFilterUseFetchConst;
  uint32_t vol_min_filter = kTextureFilterUseFetchConst;
  bool use_computed_lod = true;
  bool use_register_lod = false;
  bool use_register_gradients = false;
  float lod_bias = 0.0f;
  float offset_x = 0.0f;
  float offset_y = 0.0f;
  float offset_z = 0.0f;

  // The texture fetch constant read, when the opcode has one (operand 1).
  bool HasFetchConstant() const { return operand_count >= 2; }
  uint32_t fetch_constant() const { return operands[1].index; }
};

struct DecodedAlu {
  AluVectorOpcode vector_opcode = AluVectorOpcode::kAdd;
  AluScalarOpcode scalar_opcode = AluScalarOpcode::kAdds;
  const char* vector_name = "";
  const char* scalar_name = "";
  bool predicated = false;
  bool condition = false;
  DecodedResult vector_and_constant_result;
  DecodedResult scalar_result;
  uint32_t vector_operand_count = 0;
  DecodedOperand vector_operands[3];
  uint32_t scalar_operand_count = 0;
  DecodedOperand scalar_operands[2];
};

}  // namespace rex::graphics
