/*
 * Drives one translation as a single pass over the control-flow program, calling a virtual
 * operation for each decoded instruction so that a derived class can produce the output.
 * TranslateAnalyzedShader prepares the walk state, unpacks the control-flow pairs and dispatches
 * them in index order; exec clauses branch off into their own loop over ALU and fetch slots.
 * Errors gather in errors_ during the walk and move into the translation at its end. The shader
 * must be analysed first, because labels, register bound and memory export flow come from that
 * analysis.
 */
#include "gpu/xenos/translator/shader_translator.h"

#include "base/core_log.h"
#include "gpu/xenos/ucode_alu.h"
#include "gpu/xenos/ucode_control_flow.h"
#include "gpu/xenos/ucode_fetch.h"

#include <fmt/format.h>

#include <algorithm>
#include <string>

namespace rex::graphics {

ShaderTranslator::ShaderTranslator() = default;

ShaderTranslator::~ShaderTranslator() = default;

void ShaderTranslator::Reset() {
  errors_.clear();
  std::fill(std::begin(last_vfetch_full_), std::end(last_vfetch_full_), 0u);
}

// Recording a fatal error doesn't stop the walk; it takes effect when validity is computed at the
// end.
void ShaderTranslator::EmitTranslationError(std::string_view message, bool is_fatal) {
  errors_.push_back({is_fatal, std::string(message)});
  QEL_GPU_ERROR("Shader translation {}error: {}", is_fatal ? "fatal " : "", message);
}

bool ShaderTranslator::TranslateAnalyzedShader(Shader::Translation& translation) {
  const Shader& shader = translation.shader();
  if (!shader.is_ucode_analyzed()) {
    QEL_GPU_ERROR("AnalyzeUcode must be done on the shader before translation");
    return false;
  }
  // Set before the virtual operations run, since current_shader() and current_modification()
  // dereference this pointer.
  current_translation_ = &translation;
  Reset();

  register_count_ = shader.register_static_address_bound();
  // With dynamic indexing the static bound can miss registers, so the count is raised to the
  // default: a bound of 10 becomes 64 unless GetDefaultRegisterCount is overridden.
  if (shader.uses_register_dynamic_addressing()) {
    register_count_ = std::max(register_count_, GetDefaultRegisterCount());
  }

  StartTranslation();

  // Each three-word slot holds two instructions, so 3 slots give indices 0 to 5, with index 5
  // being pair.b of slot 2.
  const uint32_t cf_count = shader.control_flow_slot_count() * 2;
  std::vector<ControlFlowInstruction> instructions;
  instructions.reserve(cf_count);
  for (uint32_t i = 0; i < shader.control_flow_slot_count(); ++i) {
    ControlFlowPair pair = UnpackControlFlowPair(shader.ucode_data() + i * 3);
    instructions.push_back(pair.a);
    instructions.push_back(pair.b);
  }
  PreProcessControlFlowInstructions(instructions);

  for (uint32_t n = 0; n < cf_count; ++n) {
    current_cf_index_ = n;
    // A jump target is announced before the instruction's own begin operation, so the label
    // precedes everything emitted for that index.
    if (shader.labels().count(n)) {
      ProcessLabel(n);
    }
    ProcessControlFlowInstructionBegin(n);
    TranslateControlFlowInstruction(instructions[n]);
    ProcessControlFlowInstructionEnd(n);
  }

  translation.errors_ = std::move(errors_);
  // A moved-from vector has unspecified contents; clearing makes it empty again.
  errors_.clear();
  translation.translated_binary_ = CompleteTranslation();
  translation.is_translated_ = true;
  // Non-fatal errors leave the translation valid, as does an empty list.
  translation.is_valid_ = std::none_of(translation.errors_.begin(), translation.errors_.end(),
                                       [](const TranslationError& e) { return e.is_fatal; });
  PostTranslation();
  return translation.is_valid_;
}

uint8_t ShaderTranslator::MemExportBefore(uint32_t cf_index) const {
  const std::vector<MemExportFlow>& flow = current_shader().memexport_flow();
  // The flow list may be empty, in which case no export data counts as written.
  return cf_index < flow.size() ? flow[cf_index].written_before : 0;
}

void ShaderTranslator::TranslateControlFlowInstruction(const ControlFlowInstruction& cf) {
  const uint32_t n = current_cf_index_;
  switch (cf.opcode()) {
    case ControlFlowOpcode::kNop:
      ProcessControlFlowNopInstruction(n);
      break;
    case ControlFlowOpcode::kLoopStart: {
      DecodedLoopStart loop;
      DecodeLoopStart(cf, n, loop);
      ProcessLoopStartInstruction(loop);
      break;
    }
    case ControlFlowOpcode::kLoopEnd: {
      DecodedLoopEnd loop;
      DecodeLoopEnd(cf, n, loop);
      ProcessLoopEndInstruction(loop);
      break;
    }
    case ControlFlowOpcode::kCondCall: {
      DecodedCall call;
      DecodeCall(cf, n, call);
      ProcessCallInstruction(call);
      break;
    }
    case ControlFlowOpcode::kReturn: {
      DecodedReturn ret;
      DecodeReturn(cf, n, ret);
      ProcessReturnInstruction(ret);
      break;
    }
    case ControlFlowOpcode::kCondJmp: {
      DecodedJump jump;
      DecodeJump(cf, n, jump);
      ProcessJumpInstruction(jump);
      break;
    }
    case ControlFlowOpcode::kAlloc: {
      DecodedAlloc alloc;
      DecodeAlloc(cf, n, current_shader().type() == ShaderType::kVertex, alloc);
      ProcessAllocInstruction(alloc, MemExportBefore(n));
      break;
    }
    // Nothing is decoded here, but the begin and end operations still run for this index.
    case ControlFlowOpcode::kMarkVsFetchDone:
      break;
    // The remaining opcodes are the eight exec forms.
    default: {
      DecodedExec exec;
      DecodeExec(cf, n, exec);
      TranslateExecInstructions(exec);
      break;
    }
  }
}

void ShaderTranslator::TranslateExecInstructions(const DecodedExec& exec) {
  const Shader& shader = current_shader();
  ProcessExecInstructionBegin(exec);
  uint8_t eM_before = MemExportBefore(exec.cf_index);
  uint32_t sequence = exec.sequence;
  // Two sequence bits belong to each instruction, the low one marking a fetch: binary 0100 means
  // ALU, then fetch. Shifting in the loop header keeps them aligned when the body continues early.
  for (uint32_t k = 0; k < exec.instruction_count; ++k, sequence >>= 2) {
    uint32_t slot = exec.instruction_address + k;
    // Slot 4 occupies words 12 to 14, so at least 15 words are needed.
    if ((size_t(slot) + 1) * 3 > shader.ucode_dword_count()) {
      // Damaged or truncated microcode: the slot is not part of the program and is never read.
      EmitTranslationError(
          fmt::format("instruction slot {} of control-flow instruction {} is outside the "
                      "microcode",
                      slot, exec.cf_index),
          false);
      continue;
    }
    const uint32_t* words = shader.ucode_data() + slot * 3;
    if (sequence & 1) {
      if (GetFetchOpcode(words) != FetchOpcode::kVertexFetch) {
        DecodedTextureFetch fetch;
        ParseTextureFetchInstruction(words, fetch);
        ProcessTextureFetchInstruction(fetch);
      } else {
        DecodedVertexFetch fetch;
        // A mini fetch takes its source and constant from the last full fetch, so those words are
        // kept, even across exec clauses, until the next full fetch or Reset.
        if (ParseVertexFetchInstruction(words, last_vfetch_full_, fetch)) {
          std::copy(words, words + 3, last_vfetch_full_);
        }
        ProcessVertexFetchInstruction(fetch);
      }
      continue;
    }
    DecodedAlu alu;
    ParseAluInstruction(words, shader.type(), alu);
    // The mask passed excludes this instruction's own exports, which are added below for the ones
    // after it: starting from 0x01, a write to eM2 makes it 0x05.
    ProcessAluInstruction(alu, eM_before);
    for (const DecodedResult* r : {&alu.vector_and_constant_result, &alu.scalar_result}) {
      if (r->target == ResultTarget::kMemoryExportData && r->GetUsedWriteMask()) {
        eM_before |= static_cast<uint8_t>(1u << (r->index & 7));
      }
    }
  }
  ProcessExecInstructionEnd(exec);
}

}  // namespace rex::graphics
