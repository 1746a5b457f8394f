// rex::graphics::Shader: one guest shader (vertex or pixel) known by the hash of its microcode.
// It keeps a host-order copy of the microcode, analyses it once into the facts the translators
// and the renderer need (end of the control-flow program, jump targets, registers, constants,
// exports, vertex and texture fetch bindings, the export-data flow), writes the disassembly
// while doing so, and owns its translations, one per 64-bit modification key.
//
// Not synchronised: a shader and its translations are used by one thread.
#pragma once

#include "gpu/xenos/ucode.h"

#include <rex/string_buffer.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

namespace rex::graphics {

class ShaderTranslator;

// Constants a shader reads.
struct ConstantUsage {
  uint64_t float_bitmap[4] = {};         // bit i: float constant i of 256
  uint32_t loop_bitmap = 0;              // bit i: loop constant i
  uint32_t bool_bitmap[8] = {};          // bit i: bool constant i of 256
  uint32_t vertex_fetch_bitmap[3] = {};  // bit i: vertex fetch constant i of 96
  uint32_t float_count = 0;
  bool float_dynamic_addressing = false;
};

struct VertexFetchBinding {
  int32_t binding_index = 0;    // order of first appearance
  uint32_t fetch_constant = 0;  // 0-95
  uint32_t stride_words = 0;
  std::vector<DecodedVertexFetch> attributes;  // one per fetch through this constant
};

struct TextureFetchBinding {
  int32_t binding_index = 0;    // shared by fetches through the same fetch constant
  uint32_t fetch_constant = 0;  // 0-31
  DecodedTextureFetch fetch;
};

// Per control-flow instruction: export data (eM0-eM4 as bits) possibly written before it, and
// written by its own exec clause.
struct MemExportFlow {
  uint8_t written_before = 0;
  uint8_t written_by_exec = 0;
};

struct TranslationError {
  bool is_fatal = false;
  std::string message;
};

class Shader {
 public:
  // One translation of the shader for one modification key; the HLSL translator stores the HLSL
  // text in the translated bytes.
  class Translation {
   public:
    Translation(Shader& shader, uint64_t modification)
        : shader_(shader), modification_(modification) {}
    virtual ~Translation() = default;
    Translation(const Translation&) = delete;
    Translation& operator=(const Translation&) = delete;

    Shader& shader() const { return shader_; }
    uint64_t modification() const { return modification_; }
    bool is_valid() const { return is_valid_; }
    bool is_translated() const { return is_translated_; }
    const std::vector<TranslationError>& errors() const { return errors_; }
    const std::vector<uint8_t>& translated_binary() const { return translated_binary_; }
    // The translated bytes as text.
    std::string GetBinaryString() const {
      return std::string(translated_binary_.begin(), translated_binary_.end());
    }

   private:
    friend class ShaderTranslator;

    Shader& shader_;
    uint64_t modification_;
    bool is_valid_ = false;
    bool is_translated_ = false;
    std::vector<TranslationError> errors_;
    std::vector<uint8_t> translated_binary_;
  };

  // Copies word_count words; with swap each word is byte-reversed (guest words are big-endian).
  Shader(ShaderType type, uint64_t ucode_hash, const uint32_t* ucode_words, size_t word_count,
         bool swap = true);
  virtual ~Shader();
  Shader(const Shader&) = delete;
  Shader& operator=(const Shader&) = delete;

  // Analyses the microcode once, writing the disassembly into buffer (reset first); later calls
  // return at once.
  void AnalyzeUcode(rex::string::StringBuffer& buffer);

  // The translation for a modification key, created on first use; *is_new tells which.
  Translation* GetOrCreateTranslation(uint64_t modification, bool* is_new = nullptr);

  static bool IsAluNop(const DecodedAlu& alu);

  ShaderType type() const { return type_; }
  const std::vector<uint32_t>& ucode() const { return ucode_; }
  const uint32_t* ucode_data() const { return ucode_.data(); }
  size_t ucode_dword_count() const { return ucode_.size(); }
  uint64_t ucode_hash() const { return ucode_hash_; }
  bool is_ucode_analyzed() const { return is_ucode_analyzed_; }
  const std::string& ucode_disassembly() const { return ucode_disassembly_; }

  const std::vector<VertexFetchBinding>& vertex_bindings() const { return vertex_bindings_; }
  const std::vector<TextureFetchBinding>& texture_bindings() const { return texture_bindings_; }
  const ConstantUsage& constant_usage() const { return constant_usage_; }
  const std::set<uint32_t>& labels() const { return labels_; }
  // Number of control-flow slots (pairs); the program has twice as many instructions.
  uint32_t control_flow_slot_count() const { return control_flow_slot_count_; }
  uint32_t register_static_address_bound() const { return register_static_address_bound_; }
  uint32_t interpolators_written() const { return interpolators_written_; }
  // Bit 0 point size, 1 edge flag, 2 kill vertex.
  uint32_t point_size_edge_flag_kill_vertex() const { return point_size_edge_flag_kill_vertex_; }
  uint32_t color_output_mask() const { return color_output_mask_; }
  bool uses_register_dynamic_addressing() const { return uses_register_dynamic_addressing_; }
  bool may_discard() const { return may_discard_; }
  bool uses_texture_fetch_results() const { return uses_texture_fetch_results_; }
  bool outputs_depth() const { return outputs_depth_; }
  // Empty, or one entry per control-flow instruction.
  const std::vector<MemExportFlow>& memexport_flow() const { return memexport_flow_; }
  uint8_t memexport_eM_written() const { return memexport_eM_written_; }
  uint8_t memexport_eM_written_before_end() const { return memexport_eM_written_before_end_; }
  const std::set<uint32_t>& export_stream_constants() const { return export_stream_constants_; }

 protected:
  virtual Translation* CreateTranslationInstance(uint64_t modification);

 private:
  // Control-flow instruction c, read from its slot.
  ControlFlowInstruction GetControlFlow(uint32_t cf_index) const;
  bool HasSlot(uint32_t slot) const { return (static_cast<size_t>(slot) + 1) * 3 <= ucode_.size(); }

  void ScanExec(const DecodedExec& exec, rex::string::StringBuffer& buffer);
  void GatherAluInstructionInformation(const uint32_t* words, uint32_t cf_index,
                                       rex::string::StringBuffer& buffer);
  void GatherAluResultInformation(const DecodedResult& result, uint32_t cf_index);
  void GatherOperandInformation(const DecodedOperand& operand);
  void NoteRegisterWrite(const DecodedResult& result);
  void GatherVertexFetchInformation(const uint32_t* words, rex::string::StringBuffer& buffer);
  void GatherTextureFetchInformation(const uint32_t* words, rex::string::StringBuffer& buffer);
  void PropagateMemExportFlow();

  ShaderType type_;
  std::vector<uint32_t> ucode_;
  uint64_t ucode_hash_;
  bool is_ucode_analyzed_ = false;
  std::string ucode_disassembly_;
  std::vector<VertexFetchBinding> vertex_bindings_;
  std::vector<TextureFetchBinding> texture_bindings_;
  ConstantUsage constant_usage_;
  std::set<uint32_t> labels_;
  uint32_t control_flow_slot_count_ = 0;
  uint32_t register_static_address_bound_ = 0;
  uint32_t interpolators_written_ = 0;
  uint32_t point_size_edge_flag_kill_vertex_ = 0;
  uint32_t color_output_mask_ = 0;
  bool uses_register_dynamic_addressing_ = false;
  bool may_discard_ = false;
  bool uses_texture_fetch_results_ = false;
  bool outputs_depth_ = false;
  std::vector<MemExportFlow> memexport_flow_;
  uint8_t memexport_eM_written_ = 0;
  uint8_t memexport_eM_written_before_end_ = 0;
  std::set<uint32_t> export_stream_constants_;
  std::unordered_map<uint64_t, std::unique_ptr<Translation>> translations_;

  // Analysis pass state.
  uint32_t analysis_last_vfetch_full_[3] = {};
  int32_t analysis_next_texture_binding_ = 0;
};

}  // namespace rex::graphics
