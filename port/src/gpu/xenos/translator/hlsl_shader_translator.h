// qel::gpu::HlslShaderTranslator: turns an analysed guest shader into one HLSL source file for
// shader model 5.1 (entry "main", "vs_5_1" or "ps_5_1"). The base class walks the microcode and
// calls one operation per control-flow step and instruction; each appends lines to the body,
// and CompleteTranslation wraps the body into the file with the binding interface that the
// renderer fills (float constants at b0, `xe_system` at b1, guest memory at t0 space1, textures
// and samplers at tN and sN by binding index).
//
// Every generated name begins with "xe_" or "Xe"; every guest ALU or fetch instruction is one
// brace block; float constants are written as their bit patterns.
#pragma once

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "gpu/xenos/translator/shader_translator.h"

namespace qel::gpu {

// Whether a vertex shader's output position x and y are an unchanged copy of the x and y of one
// float vertex stream, and of which.
struct PositionPassThrough {
  uint8_t found = 0;
  uint32_t fetch_constant = 0;
  uint32_t offset = 0;  // in 32-bit words
  uint32_t stride = 0;  // in 32-bit words
  uint32_t format = 0;
  int32_t state = 0;  // 0 undecided, 1 a copy, -1 not a copy
};

class HlslShaderTranslator : public rex::graphics::ShaderTranslator {
 public:
  HlslShaderTranslator() = default;
  ~HlslShaderTranslator() override = default;

  // Read by the shader cache after a vertex shader's translation.
  const PositionPassThrough& position_pass_through() const { return position_pass_through_; }

  // The text of a float constant: "asfloat(0x{:08X}u)" of its bit pattern.
  static std::string FloatLiteral(float value);
  // The 32-bit words a vertex fetch of the format must load for the used components (4-bit
  // mask), as a 4-bit mask of words.
  static uint32_t VertexWordsToLoad(uint32_t format, uint32_t used_components);

 protected:
  void Reset() override;
  uint32_t GetDefaultRegisterCount() const override;
  void StartTranslation() override;
  std::vector<uint8_t> CompleteTranslation() override;
  void PreProcessControlFlowInstructions(
      std::vector<rex::graphics::ControlFlowInstruction> instructions) override;
  void ProcessLabel(uint32_t cf_index) override;
  void ProcessExecInstructionBegin(const rex::graphics::DecodedExec& exec) override;
  void ProcessExecInstructionEnd(const rex::graphics::DecodedExec& exec) override;
  void ProcessLoopStartInstruction(const rex::graphics::DecodedLoopStart& loop) override;
  void ProcessLoopEndInstruction(const rex::graphics::DecodedLoopEnd& loop) override;
  void ProcessCallInstruction(const rex::graphics::DecodedCall& call) override;
  void ProcessReturnInstruction(const rex::graphics::DecodedReturn& ret) override;
  void ProcessJumpInstruction(const rex::graphics::DecodedJump& jump) override;
  void ProcessVertexFetchInstruction(const rex::graphics::DecodedVertexFetch& fetch) override;
  void ProcessTextureFetchInstruction(const rex::graphics::DecodedTextureFetch& fetch) override;
  void ProcessAluInstruction(const rex::graphics::DecodedAlu& alu,
                             uint8_t export_eM_before) override;

 private:
  // Text emitter.
  void AppendLine(std::string_view text);
  // AppendLine of formatted text, without a temporary.
  template <typename... Args>
  void AppendLineF(fmt::format_string<Args...> format, Args&&... args) {
    body_.append(static_cast<size_t>(2 * std::max(depth_, 0) + 2), ' ');
    fmt::format_to(std::back_inserter(body_), format, std::forward<Args>(args)...);
    body_.push_back('\n');
  }
  void OpenBlock(std::string_view text);
  void CloseBlock();

  // Flow control.
  static std::string BoolConstantTest(uint32_t index);
  static std::string LoopConstantRef(uint32_t index);
  void BeginCondition(uint32_t kind, uint32_t bool_constant, bool condition);
  void UpdatePredicateBlock(bool predicated, bool condition);
  void ClosePredicateBlock();
  void CloseConditionBlocks();
  void ReopenPcBlock();

  // Operands and results.
  std::string RegisterRef(uint32_t index, uint32_t index_mode) const;
  std::string SourceOperandText(const rex::graphics::DecodedOperand& operand) const;
  std::string ScalarSourceText(const rex::graphics::DecodedOperand& operand,
                               uint32_t component) const;
  void StoreResult(const rex::graphics::DecodedResult& result, std::string_view value);
  static uint32_t CompareOperandComponents(const rex::graphics::DecodedOperand& a,
                                           const rex::graphics::DecodedOperand& b);

  // ALU halves; each reports whether it wrote the predicate.
  bool EmitVectorOperation(const rex::graphics::DecodedAlu& alu);
  bool EmitScalarOperation(const rex::graphics::DecodedAlu& alu);

  // Position pass-through detection.
  void TrackPositionCopy(const rex::graphics::DecodedAlu& alu);
  int32_t TrackFetchResult(const rex::graphics::DecodedResult& result);
  void TrackVertexFetch(const rex::graphics::DecodedVertexFetch& fetch);

  // The pieces of the finished file.
  void AppendHeader(std::string& out) const;
  static void AppendFixedHeader(std::string& out);
  void AppendTextureDeclarations(std::string& out) const;
  void AppendVertexMain(std::string& out) const;
  void AppendPixelMain(std::string& out) const;

  bool is_pixel_shader() const {
    return current_shader().type() == rex::graphics::ShaderType::kPixel;
  }
  uint64_t modification() const { return current_modification(); }
  uint32_t declared_register_count() const;

  std::string body_;
  int32_t depth_ = 0;
  bool condition_block_open_ = false;
  bool predicate_block_open_ = false;
  bool open_predicate_condition_ = false;
  uint32_t store_counter_ = 0;
  bool loop_wrapper_ = false;
  uint32_t current_label_ = 0;
  bool exec_conditional_ = false;
  int32_t tracked_register_ = -1;
  PositionPassThrough position_pass_through_;
};

}  // namespace qel::gpu
