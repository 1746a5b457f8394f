// Position pass-through detection: tells the renderer whether a vertex shader's output position
// x and y are exactly the x and y of one float vertex stream, and which stream. Only the first
// full vertex fetch can be the candidate; any write that may touch its register's x or y, and
// any position write that is not a plain move of it, rules it out.
#include "gpu/xenos/translator/hlsl_shader_translator.h"

namespace qel::gpu {
namespace {

// Follows one register through translation in tracked_register_: -1 before a full vertex fetch has
// been judged, a register number while the candidate holds, and -2 once it is ruled out, which
// lasts until Reset. TrackVertexFetch picks the candidate and TrackPositionCopy records the
// verdict in position_pass_through_.state, where a -1 is not replaced by a later copy. Calls must
// follow program order, because a copy is judged by what the register holds at that point.
constexpr uint32_t kTargetRegister = 1;
constexpr uint32_t kTargetPosition = 3;
constexpr uint32_t kIndexStatic = 0;
constexpr uint32_t kIndexLoop = 2;
constexpr uint32_t kVectorMax = 2;

bool WritesXOrY(const rex::graphics::DecodedResult& result) {
  return (result.GetUsedWriteMask() & 0x3) != 0;
}

}  // namespace

int32_t HlslShaderTranslator::TrackFetchResult(const rex::graphics::DecodedResult& result) {
  const int32_t was = tracked_register_;
  // A loop-relative write may land on the tracked register whatever its base index, so it counts
  // as a hit.
  if (tracked_register_ >= 0 && uint32_t(result.target) == kTargetRegister && WritesXOrY(result) &&
      (uint32_t(result.index_mode) == kIndexLoop ||
       result.index == static_cast<uint32_t>(tracked_register_))) {
    tracked_register_ = -2;
  }
  return was;
}

void HlslShaderTranslator::TrackVertexFetch(const rex::graphics::DecodedVertexFetch& fetch) {
  // A mini fetch leaves the tracker at -1, so a later full fetch can still become the candidate.
  if (tracked_register_ != -1 || fetch.is_mini) {
    TrackFetchResult(fetch.result);
    return;
  }
  const auto& r = fetch.result;
  const uint32_t format = fetch.data_format;
  // The fetch must run unconditionally and put unchanged x and y in place; a swapped yx result is
  // refused.
  const bool accepted = !fetch.predicated && !exec_conditional_ &&
                        uint32_t(r.target) == kTargetRegister &&
                        uint32_t(r.index_mode) == kIndexStatic && (r.write_mask & 0x3) == 0x3 &&
                        uint32_t(r.components[0]) == 0 && uint32_t(r.components[1]) == 1 &&
                        fetch.exp_adjust == 0 && (format == 37 || format == 38 || format == 57);
  if (!accepted) {
    tracked_register_ = -2;
    return;
  }
  tracked_register_ = static_cast<int32_t>(r.index);
  position_pass_through_.found = 1;
  position_pass_through_.fetch_constant = fetch.operands[1].index;
  position_pass_through_.offset = static_cast<uint32_t>(fetch.offset);
  position_pass_through_.stride = fetch.stride;
  position_pass_through_.format = format;
}

void HlslShaderTranslator::TrackPositionCopy(const rex::graphics::DecodedAlu& alu) {
  const auto& vr = alu.vector_and_constant_result;
  const auto& sr = alu.scalar_result;
  if (uint32_t(vr.target) == kTargetPosition && WritesXOrY(vr)) {
    // A move appears as max of an operand with itself. loop_wrapper_ excludes programs that can
    // run code again, where text order no longer tells what the register holds.
    bool copy = tracked_register_ >= 0 && !alu.predicated && !exec_conditional_ && !loop_wrapper_ &&
                !vr.saturate && uint32_t(alu.vector_opcode) == kVectorMax &&
                alu.vector_operand_count >= 2 &&
                CompareOperandComponents(alu.vector_operands[0], alu.vector_operands[1]) == 15;
    if (copy) {
      const auto& op = alu.vector_operands[0];
      copy = uint32_t(op.source) == 0 && op.index == static_cast<uint32_t>(tracked_register_) &&
             uint32_t(op.index_mode) == kIndexStatic && !op.negate && !op.absolute &&
             uint32_t(op.components[0]) == 0 && uint32_t(op.components[1]) == 1 &&
             uint32_t(vr.components[0]) == 0 && uint32_t(vr.components[1]) == 1;
    }
    if (!copy) {
      position_pass_through_.state = -1;
    } else if (position_pass_through_.state != -1) {
      position_pass_through_.state = 1;
    }
  }
  if (uint32_t(sr.target) == kTargetPosition && WritesXOrY(sr)) {
    position_pass_through_.state = -1;
  }
  if (tracked_register_ >= 0) {
    // Checked after the copy, since sources are read before results are stored: an instruction may
    // copy the register to the position and overwrite it in its scalar half.
    for (const auto* r : {&vr, &sr}) {
      if (uint32_t(r->target) == kTargetRegister && WritesXOrY(*r) &&
          (uint32_t(r->index_mode) == kIndexLoop ||
           r->index == static_cast<uint32_t>(tracked_register_))) {
        tracked_register_ = -2;
      }
    }
  }
}

}  // namespace qel::gpu
