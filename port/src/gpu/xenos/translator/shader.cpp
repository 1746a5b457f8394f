/*
 * Keeps a shader's microcode in host order and scans it once for the facts that translation and
 * rendering need. AnalyzeUcode first finds the end of the control-flow program and its labels,
 * then decodes and disassembles each control-flow instruction. ScanExec hands the instructions of
 * each exec to the Gather methods, which fill the constant usage, bindings, register bound and
 * export masks. If export data is written, PropagateMemExportFlow then walks the control-flow
 * graph over those masks. Translations are created on demand, one per modification value, and
 * owned by the shader.
 */
#include "gpu/xenos/translator/shader.h"

#include "base/core_log.h"
#include "gpu/xenos/ucode_alu.h"
#include "gpu/xenos/ucode_control_flow.h"
#include "gpu/xenos/ucode_disassembler.h"
#include "gpu/xenos/ucode_fetch.h"

#include <rex/byte_swap.h>

#include <algorithm>
#include <bit>

namespace rex::graphics {

using rex::string::StringBuffer;

// The words are copied, so the caller's buffer is not needed afterwards. A null pointer or a zero
// count leaves the microcode empty.
Shader::Shader(ShaderType type, uint64_t ucode_hash, const uint32_t* ucode_words, size_t word_count,
               bool swap)
    : type_(type), ucode_hash_(ucode_hash) {
  if (!ucode_words || !word_count) {
    return;
  }
  ucode_.resize(word_count);
  if (!swap) {
    std::copy(ucode_words, ucode_words + word_count, ucode_.begin());
    return;
  }
  auto dst = reinterpret_cast<uintptr_t>(ucode_.data());
  auto src = reinterpret_cast<uintptr_t>(ucode_words);
  // The aligned copy is chosen only when both pointers are multiples of 32 bytes; one misaligned
  // side is enough to need the other routine.
  if ((dst % 32) || (src % 32)) {
    rex::memory::copy_and_swap_32_unaligned(ucode_.data(), ucode_words, word_count);
  } else {
    rex::memory::copy_and_swap_32_aligned(ucode_.data(), ucode_words, word_count);
  }
}

Shader::~Shader() = default;

// Hands back a raw owning pointer, which GetOrCreateTranslation puts into a unique_ptr at once.
Shader::Translation* Shader::CreateTranslationInstance(uint64_t modification) {
  return new Translation(*this, modification);
}

// Returned pointers stay valid as more translations are added, because the map holds each object
// through a unique_ptr. is_new may be null when the caller does not care.
Shader::Translation* Shader::GetOrCreateTranslation(uint64_t modification, bool* is_new) {
  auto it = translations_.find(modification);
  if (it != translations_.end()) {
    if (is_new) {
      *is_new = false;
    }
    return it->second.get();
  }
  Translation* translation = CreateTranslationInstance(modification);
  translations_.emplace(modification, std::unique_ptr<Translation>(translation));
  if (is_new) {
    *is_new = true;
  }
  return translation;
}

bool Shader::IsAluNop(const DecodedAlu& alu) {
  return rex::graphics::IsAluNop(alu);
}

// Two control-flow instructions share three dwords. Index 5 is the second half of slot 2, which
// starts at dword 6. The index is not checked, so callers must keep it inside the program.
ControlFlowInstruction Shader::GetControlFlow(uint32_t cf_index) const {
  ControlFlowPair pair = UnpackControlFlowPair(ucode_.data() + (cf_index >> 1) * 3);
  return (cf_index & 1) ? pair.b : pair.a;
}

void Shader::AnalyzeUcode(StringBuffer& buffer) {
  // A second scan would append every fetch to the bindings again, so repeated calls return here.
  if (is_ucode_analyzed_) {
    return;
  }

  // The control-flow program ends where the first instruction slot of any exec begins.
  control_flow_slot_count_ = static_cast<uint32_t>(ucode_.size() / 3);
  // The bound shrinks while the loop runs. With 30 slots and a first exec whose instructions begin
  // at slot 4, the count drops to 4 and the loop ends before it decodes ALU or fetch words as
  // control flow.
  for (uint32_t i = 0; i < control_flow_slot_count_; ++i) {
    ControlFlowPair pair = UnpackControlFlowPair(ucode_.data() + i * 3);
    for (const ControlFlowInstruction& cf : {pair.a, pair.b}) {
      switch (cf.opcode()) {
        case ControlFlowOpcode::kLoopStart:
        case ControlFlowOpcode::kLoopEnd:
        case ControlFlowOpcode::kCondCall:
        case ControlFlowOpcode::kCondJmp:
          // Labels are collected in this earlier pass because a backward branch is met after its
          // target has been printed.
          labels_.insert(GetControlFlowTarget(cf));
          break;
        default:
          if (IsControlFlowExec(cf.opcode())) {
            // Execs need not appear in address order, so the smallest address wins.
            control_flow_slot_count_ =
                std::min(control_flow_slot_count_, GetField(cf.words, cf_field::kExecAddress));
          }
          break;
      }
    }
  }

  buffer.Reset();
  // No full vertex fetch has been seen yet; mini fetches are parsed against these words.
  std::fill(std::begin(analysis_last_vfetch_full_), std::end(analysis_last_vfetch_full_), 0u);
  analysis_next_texture_binding_ = 0;

  for (uint32_t i = 0; i < control_flow_slot_count_; ++i) {
    ControlFlowPair pair = UnpackControlFlowPair(ucode_.data() + i * 3);
    for (uint32_t j = 0; j < 2; ++j) {
      const ControlFlowInstruction& cf = j ? pair.b : pair.a;
      // The same numbering as branch targets and labels_: two per slot, so the second half of slot
      // 3 is 7.
      uint32_t c = i * 2 + j;
      if (labels_.count(c)) {
        DisassembleLabel(c, buffer);
      }
      DisassembleControlFlowPrefix(i, j, buffer);
      switch (cf.opcode()) {
        case ControlFlowOpcode::kNop:
          DisassembleControlFlowNop(buffer);
          break;
        case ControlFlowOpcode::kLoopStart: {
          DecodedLoopStart loop;
          DecodeLoopStart(cf, c, loop);
          Disassemble(loop, buffer);
          constant_usage_.loop_bitmap |= 1u << loop.loop_constant_index;
          break;
        }
        case ControlFlowOpcode::kLoopEnd: {
          DecodedLoopEnd loop;
          DecodeLoopEnd(cf, c, loop);
          Disassemble(loop, buffer);
          constant_usage_.loop_bitmap |= 1u << loop.loop_constant_index;
          break;
        }
        case ControlFlowOpcode::kCondCall: {
          DecodedCall call;
          DecodeCall(cf, c, call);
          Disassemble(call, buffer);
          // Only the kConditional form tests a bool constant; the bitmap has 32 per word, so
          // constant 70 is word 2, bit 6.
          if (call.kind == FlowKind::kConditional) {
            constant_usage_.bool_bitmap[call.bool_constant_index >> 5] |=
                1u << (call.bool_constant_index & 31);
          }
          break;
        }
        case ControlFlowOpcode::kReturn: {
          DecodedReturn ret;
          DecodeReturn(cf, c, ret);
          Disassemble(ret, buffer);
          break;
        }
        case ControlFlowOpcode::kCondJmp: {
          DecodedJump jump;
          DecodeJump(cf, c, jump);
          Disassemble(jump, buffer);
          if (jump.kind == FlowKind::kConditional) {
            constant_usage_.bool_bitmap[jump.bool_constant_index >> 5] |=
                1u << (jump.bool_constant_index & 31);
          }
          break;
        }
        case ControlFlowOpcode::kAlloc: {
          DecodedAlloc alloc;
          DecodeAlloc(cf, c, type_ == ShaderType::kVertex, alloc);
          Disassemble(alloc, buffer);
          break;
        }
        case ControlFlowOpcode::kMarkVsFetchDone:
          break;
        // Whatever opcode remains is decoded as an exec. This is where the scan descends into ALU
        // and fetch instructions.
        default: {
          DecodedExec exec;
          DecodeExec(cf, c, exec);
          Disassemble(exec, buffer);
          ScanExec(exec, buffer);
          break;
        }
      }
    }
  }

  ucode_disassembly_ = buffer.to_string();

  // With a run-time index any constant may be read, so all 256 are marked as used. Otherwise the
  // count is the number of set bits: constants 0, 3 and 130 give 3.
  if (constant_usage_.float_dynamic_addressing) {
    constant_usage_.float_count = 256;
    std::fill(std::begin(constant_usage_.float_bitmap), std::end(constant_usage_.float_bitmap),
              ~uint64_t(0));
  } else {
    constant_usage_.float_count = 0;
    for (uint64_t bits : constant_usage_.float_bitmap) {
      constant_usage_.float_count += static_cast<uint32_t>(std::popcount(bits));
    }
  }

  // The vector gets its size on the first export data write, so an empty one means there is
  // nothing to propagate.
  if (!memexport_flow_.empty()) {
    PropagateMemExportFlow();
  }
  is_ucode_analyzed_ = true;
}

void Shader::ScanExec(const DecodedExec& exec, StringBuffer& buffer) {
  uint32_t sequence = exec.sequence;
  // Each instruction has two bits in the sequence, lowest first: bit 0 selects a fetch and bit 1 a
  // serialize. Sequence 6 (binary 0110) is a serialized ALU instruction followed by a fetch. The
  // shift sits in the loop header so that a skipped slot still consumes its bits.
  for (uint32_t k = 0; k < exec.instruction_count; ++k, sequence >>= 2) {
    uint32_t slot = exec.instruction_address + k;
    // Damaged microcode may name slots past its end; those are never read.
    if (!HasSlot(slot)) {
      continue;
    }
    const uint32_t* words = ucode_.data() + slot * 3;
    DisassembleInstructionPrefix(slot, buffer);
    if (sequence & 2) {
      DisassembleSerialize(buffer);
    }
    if (!(sequence & 1)) {
      // The exec's index goes along so that export data writes can be charged to that control-flow
      // instruction.
      GatherAluInstructionInformation(words, exec.cf_index, buffer);
    } else if (GetFetchOpcode(words) != FetchOpcode::kVertexFetch) {
      GatherTextureFetchInformation(words, buffer);
    } else {
      GatherVertexFetchInformation(words, buffer);
    }
  }
  if (exec.kind == FlowKind::kConditional) {
    constant_usage_.bool_bitmap[exec.bool_constant_index >> 5] |=
        1u << (exec.bool_constant_index & 31);
  }
}

void Shader::GatherAluInstructionInformation(const uint32_t* words, uint32_t cf_index,
                                             StringBuffer& buffer) {
  DecodedAlu alu;
  ParseAluInstruction(words, type_, alu);
  Disassemble(alu, buffer);

  // Either half of the instruction can kill the pixel, so both opcodes are looked up.
  if ((GetAluVectorOpInfo(alu.vector_opcode).flags & kAluOpKillsPixel) ||
      (GetAluScalarOpInfo(alu.scalar_opcode).flags & kAluOpKillsPixel)) {
    may_discard_ = true;
  }
  GatherAluResultInformation(alu.vector_and_constant_result, cf_index);
  GatherAluResultInformation(alu.scalar_result, cf_index);
  for (uint32_t i = 0; i < alu.vector_operand_count; ++i) {
    GatherOperandInformation(alu.vector_operands[i]);
  }
  for (uint32_t i = 0; i < alu.scalar_operand_count; ++i) {
    GatherOperandInformation(alu.scalar_operands[i]);
  }

  const DecodedResult& vr = alu.vector_and_constant_result;
  if (vr.target == ResultTarget::kMemoryExportAddress) {
    // The export address is a mad of the element index with a stream description held in a
    // float constant; that constant is what the renderer needs.
    uint32_t seen = 0;
    // Collects which of x, y, z and w the result takes. Any reordering reaches 0xF, while x, x, z,
    // w gives 0xD and is rejected because one part of the address would be lost.
    for (ComponentSource c : vr.components) {
      if (static_cast<uint32_t>(c) < 4) {
        seen |= 1u << static_cast<uint32_t>(c);
      }
    }
    const DecodedOperand& stream = alu.vector_operands[2];
    if (alu.vector_opcode == AluVectorOpcode::kMad && vr.write_mask == 0xF && seen == 0xF &&
        !vr.saturate && stream.source == OperandSource::kFloatConstant &&
        stream.index_mode == IndexMode::kStatic && !stream.negate && !stream.absolute &&
        stream.IsStandardSwizzle()) {
      export_stream_constants_.insert(stream.index);
    } else {
      QEL_GPU_ERROR(
          "ShaderTranslator::GatherAluInstructionInformation: Couldn't extract memexport stream "
          "constant index");
    }
  }
}

// The bound is one past the highest static index, so a write to register 7 raises it to 8. A
// dynamic index has no known bound and only sets the flag, so users of the bound must look at
// both.
void Shader::NoteRegisterWrite(const DecodedResult& result) {
  if (result.index_mode != IndexMode::kStatic) {
    uses_register_dynamic_addressing_ = true;
  } else {
    register_static_address_bound_ = std::max(register_static_address_bound_, result.index + 1);
  }
}

void Shader::GatherAluResultInformation(const DecodedResult& result, uint32_t cf_index) {
  uint32_t used = result.GetUsedWriteMask();
  // A result that writes no component must not raise the register bound or mark an output as
  // written.
  if (!used) {
    return;
  }
  switch (result.target) {
    case ResultTarget::kTemporary:
      NoteRegisterWrite(result);
      break;
    case ResultTarget::kInterpolant:
      interpolators_written_ |= 1u << (result.index & 31);
      break;
    case ResultTarget::kVertexExtras:
      // The used components are merged because several instructions may each write part of this
      // export.
      point_size_edge_flag_kill_vertex_ |= used;
      break;
    case ResultTarget::kMemoryExportData:
      memexport_eM_written_ |= static_cast<uint8_t>(1u << (result.index & 7));
      // Sized at two entries per slot, one for each control-flow instruction. Being non-empty is
      // also what makes AnalyzeUcode run the propagation.
      if (memexport_flow_.empty()) {
        memexport_flow_.resize(size_t(control_flow_slot_count_) * 2);
      }
      if (cf_index < memexport_flow_.size()) {
        memexport_flow_[cf_index].written_by_exec |= static_cast<uint8_t>(1u << (result.index & 7));
      }
      break;
    case ResultTarget::kColorOutput:
      color_output_mask_ |= 1u << (result.index & 31);
      break;
    case ResultTarget::kDepthOutput:
      outputs_depth_ = true;
      break;
    default:
      break;
  }
}

void Shader::GatherOperandInformation(const DecodedOperand& operand) {
  switch (operand.source) {
    case OperandSource::kRegister:
      if (operand.index_mode != IndexMode::kStatic) {
        uses_register_dynamic_addressing_ = true;
      } else {
        register_static_address_bound_ =
            std::max(register_static_address_bound_, operand.index + 1);
      }
      break;
    case OperandSource::kFloatConstant:
      if (operand.index_mode != IndexMode::kStatic) {
        constant_usage_.float_dynamic_addressing = true;
      } else {
        // There are 64 constants per word, so constant 130 is word 2, bit 2.
        constant_usage_.float_bitmap[(operand.index >> 6) & 3] |= uint64_t(1)
                                                                  << (operand.index & 63);
      }
      break;
    case OperandSource::kVertexFetchConstant:
      // An index beyond the vertex fetch constants is left out, since it has no bit in the bitmap.
      if (operand.index < kVertexFetchConstantCount) {
        constant_usage_.vertex_fetch_bitmap[operand.index >> 5] |= 1u << (operand.index & 31);
      }
      break;
    default:
      break;
  }
}

void Shader::GatherVertexFetchInformation(const uint32_t* words, StringBuffer& buffer) {
  DecodedVertexFetch fetch;
  // A true result marks a full fetch, whose words are kept as the base for the mini fetches after
  // it. Execs must therefore be scanned in program order.
  if (ParseVertexFetchInstruction(words, analysis_last_vfetch_full_, fetch)) {
    std::copy(words, words + 3, analysis_last_vfetch_full_);
  }
  Disassemble(fetch, buffer);

  if (fetch.result.GetUsedWriteMask()) {
    NoteRegisterWrite(fetch.result);
  }
  for (uint32_t i = 0; i < fetch.operand_count; ++i) {
    GatherOperandInformation(fetch.operands[i]);
  }
  // A fetch that takes nothing from memory needs no binding, but its register write and operands
  // still had to be noted above.
  if (!fetch.result.UsesValueComponents()) {
    return;
  }
  // A mini fetch binds through the constant its own words name.
  uint32_t fetch_constant = fetch.instruction_fetch_constant;
  for (VertexFetchBinding& binding : vertex_bindings_) {
    if (binding.fetch_constant == fetch_constant) {
      binding.attributes.push_back(fetch);
      return;
    }
  }
  VertexFetchBinding binding;
  binding.binding_index = static_cast<int32_t>(vertex_bindings_.size());
  binding.fetch_constant = fetch_constant;
  // The stride comes from the first fetch seen for this constant; later ones only add attributes.
  binding.stride_words = fetch.stride;
  binding.attributes.push_back(fetch);
  vertex_bindings_.push_back(std::move(binding));
}

void Shader::GatherTextureFetchInformation(const uint32_t* words, StringBuffer& buffer) {
  DecodedTextureFetch fetch;
  ParseTextureFetchInstruction(words, fetch);
  Disassemble(fetch, buffer);

  if (fetch.result.GetUsedWriteMask()) {
    NoteRegisterWrite(fetch.result);
  }
  for (uint32_t i = 0; i < fetch.operand_count; ++i) {
    GatherOperandInformation(fetch.operands[i]);
  }
  if (fetch.result.UsesValueComponents()) {
    uses_texture_fetch_results_ = true;
  }
  // State-setting fetches and fetch opcodes that are not decoded name no texture.
  if (!fetch.HasFetchConstant()) {
    return;
  }
  int32_t binding_index = -1;
  for (const TextureFetchBinding& binding : texture_bindings_) {
    if (binding.fetch_constant == fetch.fetch_constant()) {
      binding_index = binding.binding_index;
      break;
    }
  }
  // Fetches through constants 3, 5 and 3 get binding indices 0, 1 and 0, in three separate
  // entries. A search by constant may thus stop at the first entry.
  if (binding_index < 0) {
    binding_index = analysis_next_texture_binding_++;
  }
  TextureFetchBinding binding;
  binding.binding_index = binding_index;
  binding.fetch_constant = fetch.fetch_constant();
  binding.fetch = fetch;
  texture_bindings_.push_back(binding);
}

// Finds, for each control-flow instruction and for the shader's end, which export registers may
// already have been written on some path there. From each writer it follows all possible
// successors with an explicit stack, adding the writer's mask to whatever it reaches.
void Shader::PropagateMemExportFlow() {
  const uint32_t cf_count = control_flow_slot_count_ * 2;
  if (memexport_flow_.size() < cf_count) {
    memexport_flow_.resize(cf_count);
  }
  std::vector<uint32_t> stack;
  for (uint32_t c = 0; c < cf_count; ++c) {
    ControlFlowOpcode writer_op = GetControlFlow(c).opcode();
    // A call may run anything the shader exports.
    uint8_t h = writer_op == ControlFlowOpcode::kCondCall ? memexport_eM_written_
                                                          : memexport_flow_[c].written_by_exec;
    if (!h) {
      continue;
    }
    stack.clear();
    stack.push_back(c);
    bool first = true;
    // A successor past the last control-flow instruction counts as the end of the shader.
    auto push = [&](uint32_t target) {
      if (target < cf_count) {
        stack.push_back(target);
      } else {
        memexport_eM_written_before_end_ |= h;
      }
    };
    while (!stack.empty()) {
      uint32_t n = stack.back();
      stack.pop_back();
      // The writer's own writes do not precede it, so its first visit leaves written_before alone.
      // If a loop leads back to it, the second visit marks it.
      bool is_writer = first;
      first = false;
      MemExportFlow& flow = memexport_flow_[n];
      // An instruction that already has all these bits has passed them on before, so the walk
      // stops. This is also what ends it on loops.
      if ((flow.written_before & h) == h) {
        continue;
      }
      if (!is_writer) {
        flow.written_before |= h;
      }
      ControlFlowInstruction cf = GetControlFlow(n);
      switch (cf.opcode()) {
        case ControlFlowOpcode::kExecEnd:
          memexport_eM_written_before_end_ |= h;
          break;
        // These end the shader only if their condition holds, so the mask reaches both the end and
        // the next instruction.
        case ControlFlowOpcode::kCondExecEnd:
        case ControlFlowOpcode::kCondExecPredEnd:
        case ControlFlowOpcode::kCondExecPredCleanEnd:
          memexport_eM_written_before_end_ |= h;
          push(n + 1);
          break;
        // Either way out may be taken: a loop can be skipped or repeated, and a call can be passed
        // over or come back to the next instruction.
        case ControlFlowOpcode::kLoopStart:
        case ControlFlowOpcode::kLoopEnd:
        case ControlFlowOpcode::kCondCall:
          push(GetControlFlowTarget(cf));
          push(n + 1);
          break;
        // A return needs no successor, since the call has pushed its own following instruction. At
        // an alloc the walk also stops, so earlier writes are not carried past it.
        case ControlFlowOpcode::kReturn:
        case ControlFlowOpcode::kAlloc:
          break;
        case ControlFlowOpcode::kCondJmp:
          push(GetControlFlowTarget(cf));
          // Only a conditional jump can fall through to the next instruction.
          if (!GetFlag(cf.words, cf_field::kBranchUnconditional)) {
            push(n + 1);
          }
          break;
        default:
          push(n + 1);
          break;
      }
    }
  }
}

}  // namespace rex::graphics
