// rex::graphics::ShaderTranslator: the base class of shader translators. It walks an analysed
// shader's control-flow program in order, decodes every control-flow, ALU and fetch instruction
// and hands each to a virtual operation; it collects the errors the derived class reports, asks
// it for the finished bytes and stores bytes, errors and validity in the translation.
//
// One walk at a time on the calling thread; the translator keeps state only for the walk in
// progress.
#pragma once

#include "gpu/xenos/translator/shader.h"
#include "gpu/xenos/ucode.h"

#include <cstdint>
#include <string_view>
#include <vector>

namespace rex::graphics {

class ShaderTranslator {
 public:
  ShaderTranslator();
  virtual ~ShaderTranslator();
  ShaderTranslator(const ShaderTranslator&) = delete;
  ShaderTranslator& operator=(const ShaderTranslator&) = delete;

  // Walks the translation's shader, which must be analysed; returns the translation's validity
  // (false without any change for an unanalysed shader).
  bool TranslateAnalyzedShader(Shader::Translation& translation);

 protected:
  // Clears the state of the walk: the error list and the last full vertex fetch.
  virtual void Reset();
  // Temporaries assumed when the shader indexes registers dynamically.
  virtual uint32_t GetDefaultRegisterCount() const { return 64; }
  // Records an error of the current translation and logs it; a fatal one makes it invalid.
  virtual void EmitTranslationError(std::string_view message, bool is_fatal = true);
  virtual void StartTranslation() {}
  virtual std::vector<uint8_t> CompleteTranslation() { return {}; }
  virtual void PostTranslation() {}
  virtual void PreProcessControlFlowInstructions(std::vector<ControlFlowInstruction> instructions) {
    (void)instructions;
  }
  virtual void ProcessLabel(uint32_t cf_index) { (void)cf_index; }
  virtual void ProcessControlFlowNopInstruction(uint32_t cf_index) { (void)cf_index; }
  virtual void ProcessControlFlowInstructionBegin(uint32_t cf_index) { (void)cf_index; }
  virtual void ProcessControlFlowInstructionEnd(uint32_t cf_index) { (void)cf_index; }
  virtual void ProcessExecInstructionBegin(const DecodedExec& exec) { (void)exec; }
  virtual void ProcessExecInstructionEnd(const DecodedExec& exec) { (void)exec; }
  virtual void ProcessLoopStartInstruction(const DecodedLoopStart& loop) { (void)loop; }
  virtual void ProcessLoopEndInstruction(const DecodedLoopEnd& loop) { (void)loop; }
  virtual void ProcessCallInstruction(const DecodedCall& call) { (void)call; }
  virtual void ProcessReturnInstruction(const DecodedReturn& ret) { (void)ret; }
  virtual void ProcessJumpInstruction(const DecodedJump& jump) { (void)jump; }
  // export_eM_before: export data (bits eM0-eM4) possibly written before the instruction.
  virtual void ProcessAllocInstruction(const DecodedAlloc& alloc, uint8_t export_eM_before) {
    (void)alloc;
    (void)export_eM_before;
  }
  virtual void ProcessVertexFetchInstruction(const DecodedVertexFetch& fetch) { (void)fetch; }
  virtual void ProcessTextureFetchInstruction(const DecodedTextureFetch& fetch) { (void)fetch; }
  virtual void ProcessAluInstruction(const DecodedAlu& alu, uint8_t export_eM_before) {
    (void)alu;
    (void)export_eM_before;
  }

  // During a walk (the translation stays set after it, until the next walk).
  Shader::Translation& current_translation() const { return *current_translation_; }
  Shader& current_shader() const { return current_translation_->shader(); }
  uint64_t current_modification() const { return current_translation_->modification(); }
  uint32_t register_count() const { return register_count_; }
  uint32_t current_cf_index() const { return current_cf_index_; }
  const std::vector<TranslationError>& errors() const { return errors_; }

 private:
  void TranslateControlFlowInstruction(const ControlFlowInstruction& cf);
  void TranslateExecInstructions(const DecodedExec& exec);
  uint8_t MemExportBefore(uint32_t cf_index) const;

  Shader::Translation* current_translation_ = nullptr;
  std::vector<TranslationError> errors_;
  uint32_t register_count_ = 0;
  uint32_t current_cf_index_ = 0;
  uint32_t last_vfetch_full_[3] = {};
};

}  // namespace rex::graphics
