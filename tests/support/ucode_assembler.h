// A small assembler for guest shader microcode, for tests and benches: instructions are written
// as decoded records (the same records the decoders produce) and encoded back into words, so a
// test reads as a list of fields rather than hex.
//
//   using namespace qel::test::ucode;
//   ProgramBuilder b(ShaderType::kVertex);
//   b.Exec({VFetch(Reg(1, "xyz1"), R(0, "x"), 95, kFmt32_32_32Float, 3),
//           Alu(AluVectorOpcode::kMax, Export(ResultTarget::kClipPosition), {R(1), R(1)})},
//          /*end=*/true);
//   std::vector<uint32_t> words = b.Build();  // host order; ToGuest() gives the game's order
//
// The Encode functions are the inverse of the decoders for canonical input: fields a decoder
// does not read (the scalar destination of an export, the swizzle bits of unused components, the
// filters of setTexLOD, ...) are encoded as zero.
#pragma once

#include "gpu/xenos/ucode.h"

#include <array>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string_view>
#include <variant>
#include <vector>

namespace rex::graphics {
class Shader;
}

namespace qel::test::ucode {

using rex::graphics::AllocKind;
using rex::graphics::AluScalarOpcode;
using rex::graphics::AluVectorOpcode;
using rex::graphics::ComponentSource;
using rex::graphics::ControlFlowInstruction;
using rex::graphics::ControlFlowOpcode;
using rex::graphics::DecodedAlloc;
using rex::graphics::DecodedAlu;
using rex::graphics::DecodedCall;
using rex::graphics::DecodedExec;
using rex::graphics::DecodedJump;
using rex::graphics::DecodedLoopEnd;
using rex::graphics::DecodedLoopStart;
using rex::graphics::DecodedOperand;
using rex::graphics::DecodedResult;
using rex::graphics::DecodedReturn;
using rex::graphics::DecodedTextureFetch;
using rex::graphics::DecodedVertexFetch;
using rex::graphics::FetchOpcode;
using rex::graphics::FlowKind;
using rex::graphics::IndexMode;
using rex::graphics::OperandSource;
using rex::graphics::ResultTarget;
using rex::graphics::ShaderType;
using rex::graphics::TextureDimension;

using Slot = std::array<uint32_t, 3>;

// Vertex data formats by their disassembly names.
constexpr uint32_t kFmt8_8_8_8 = 6;
constexpr uint32_t kFmt2_10_10_10 = 7;
constexpr uint32_t kFmt16_16 = 25;
constexpr uint32_t kFmt16_16_16_16 = 26;
constexpr uint32_t kFmt16_16Float = 31;
constexpr uint32_t kFmt32Float = 36;
constexpr uint32_t kFmt32_32Float = 37;
constexpr uint32_t kFmt32_32_32_32Float = 38;
constexpr uint32_t kFmt32_32_32Float = 57;

// --- Encoders -------------------------------------------------------------------------------

ControlFlowInstruction EncodeExec(const DecodedExec& exec);
ControlFlowInstruction EncodeLoopStart(const DecodedLoopStart& loop);
ControlFlowInstruction EncodeLoopEnd(const DecodedLoopEnd& loop);
ControlFlowInstruction EncodeCall(const DecodedCall& call);
ControlFlowInstruction EncodeReturn(const DecodedReturn& ret);
ControlFlowInstruction EncodeJump(const DecodedJump& jump);
ControlFlowInstruction EncodeAlloc(const DecodedAlloc& alloc);
ControlFlowInstruction EncodeControlFlow(ControlFlowOpcode opcode);  // nop, ret, opcode 15

Slot EncodeAlu(const DecodedAlu& alu, ShaderType shader_type);
// A mini fetch encodes only its own fields (its source, constant and stride come from the last
// full fetch).
Slot EncodeVertexFetch(const DecodedVertexFetch& fetch);
Slot EncodeTextureFetch(const DecodedTextureFetch& fetch);

// --- Operands and results -------------------------------------------------------------------

// A temporary or float constant read with the given swizzle (1, 2 or 4 letters of "xyzw").
DecodedOperand R(uint32_t index, std::string_view swizzle = "xyzw");
DecodedOperand C(uint32_t index, std::string_view swizzle = "xyzw");
DecodedOperand Neg(DecodedOperand op);
DecodedOperand Abs(DecodedOperand op);
DecodedOperand Rel(DecodedOperand op, IndexMode mode);

// A result: one character per component, "xyzw01" for the source of a written component and
// "_" for one not written ("x_zw", "xyz1").
DecodedResult Dest(ResultTarget target, uint32_t index, std::string_view mask = "xyzw");
DecodedResult Reg(uint32_t index, std::string_view mask = "xyzw");
DecodedResult Export(ResultTarget target, uint32_t index = 0, std::string_view mask = "xyzw");
DecodedResult Sat(DecodedResult result);
DecodedResult RelAL(DecodedResult result);

// An ALU instruction; the scalar half defaults to retain_prev writing nothing. In an export the
// scalar result's target and index are taken from the vector result.
DecodedAlu Alu(AluVectorOpcode vector_opcode, DecodedResult vector_result,
               std::initializer_list<DecodedOperand> vector_operands,
               AluScalarOpcode scalar_opcode = AluScalarOpcode::kRetainPrev,
               DecodedResult scalar_result = {},
               std::initializer_list<DecodedOperand> scalar_operands = {});
// A scalar-only instruction (vector half: max r0 = r0, r0 with an empty mask).
DecodedAlu ScalarAlu(AluScalarOpcode scalar_opcode, DecodedResult scalar_result,
                     std::initializer_list<DecodedOperand> scalar_operands);
DecodedAlu Predicated(DecodedAlu alu, bool condition);

// Vertex fetches: source register with one component, fetch constant 0-95, stride and offset in
// words.
DecodedVertexFetch VFetch(DecodedResult dest, DecodedOperand src, uint32_t fetch_constant,
                          uint32_t data_format, uint32_t stride, int32_t offset = 0);
DecodedVertexFetch VFetchMini(DecodedResult dest, uint32_t fetch_constant, uint32_t data_format,
                              int32_t offset);
// A texture fetch of any opcode; state-setting opcodes (24-26) take no dest and no constant.
DecodedTextureFetch TFetch(FetchOpcode opcode, TextureDimension dimension, DecodedResult dest,
                           DecodedOperand src, uint32_t fetch_constant);

// --- Programs -------------------------------------------------------------------------------

// One instruction of an exec clause.
struct Instruction {
  std::variant<DecodedAlu, DecodedVertexFetch, DecodedTextureFetch, Slot> body;
  bool serialize = false;
  bool is_fetch_raw = false;  // for a raw Slot: the sequence's fetch bit

  Instruction(const DecodedAlu& alu) : body(alu) {}
  Instruction(const DecodedVertexFetch& vf) : body(vf) {}
  Instruction(const DecodedTextureFetch& tf) : body(tf) {}
  Instruction(const Slot& raw, bool is_fetch) : body(raw), is_fetch_raw(is_fetch) {}
  bool is_fetch() const;
};
Instruction Serialize(Instruction i);

struct ExecOptions {
  bool end = false;
  bool yield = false;
  bool predicate_clean = true;
};

// Builds a program: control-flow instructions in order (each call returns its control-flow
// index), the instruction slots of the execs placed right after the control-flow slots. An odd
// number of control-flow instructions is padded with a cnop.
class ProgramBuilder {
 public:
  explicit ProgramBuilder(ShaderType type) : type_(type) {}

  uint32_t Exec(std::vector<Instruction> instructions, ExecOptions options = {});
  uint32_t CondExec(uint32_t bool_constant, bool condition, std::vector<Instruction> instructions,
                    ExecOptions options = {});
  uint32_t PredExec(bool condition, std::vector<Instruction> instructions,
                    ExecOptions options = {});
  // An exec whose address and count are given as they are, not placed by the builder.
  uint32_t RawExec(uint32_t address, uint32_t count, uint32_t sequence, bool end = false);
  uint32_t Loop(uint32_t loop_constant, uint32_t skip_target, bool repeat = false);
  uint32_t EndLoop(uint32_t loop_constant, uint32_t body_target, bool predicated_break = false,
                   bool condition = false);
  uint32_t Jump(uint32_t target, FlowKind kind = FlowKind::kUnconditional,
                uint32_t bool_constant = 0, bool condition = false);
  uint32_t Call(uint32_t target, FlowKind kind = FlowKind::kUnconditional,
                uint32_t bool_constant = 0, bool condition = false);
  uint32_t Return();
  uint32_t Alloc(AllocKind kind, uint32_t size);
  uint32_t Nop();
  uint32_t Raw(ControlFlowInstruction cf);

  uint32_t next_cf_index() const { return static_cast<uint32_t>(cf_.size()); }
  ShaderType type() const { return type_; }

  // Host-order words.
  std::vector<uint32_t> Build() const;

 private:
  struct Entry {
    ControlFlowInstruction cf;
    bool is_exec = false;
    DecodedExec exec;
    std::vector<Instruction> instructions;
  };
  uint32_t AddExec(DecodedExec exec, std::vector<Instruction> instructions);

  ShaderType type_;
  std::vector<Entry> cf_;
};

// The words as the game stores them (each 32-bit word byte-reversed).
std::vector<uint32_t> ToGuest(const std::vector<uint32_t>& host_words);

// A shader made from the program as the shader cache makes one (from the guest's byte order),
// already analysed.
std::unique_ptr<rex::graphics::Shader> BuildAnalyzedShader(const ProgramBuilder& program,
                                                           uint64_t ucode_hash = 0);

}  // namespace qel::test::ucode
