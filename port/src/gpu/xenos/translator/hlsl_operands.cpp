// Operands, results and the frame of one ALU instruction: both halves read their sources before
// either writes, so each instruction computes into block-local values and stores them last.
#include <fmt/format.h>

#include <algorithm>
#include <bit>

#include "gpu/xenos/translator/hlsl_shader_translator.h"

namespace qel::gpu {
namespace {

// ResultTarget values.
constexpr uint32_t kTargetRegister = 1;
constexpr uint32_t kTargetInterpolator = 2;
constexpr uint32_t kTargetPosition = 3;
constexpr uint32_t kTargetPointSizeEdgeKill = 4;
constexpr uint32_t kTargetColor = 7;
constexpr uint32_t kTargetDepth = 8;

// OperandSource values.
constexpr uint32_t kSourceRegister = 0;
constexpr uint32_t kSourceConstant = 1;

// IndexMode values.
constexpr uint32_t kIndexA0 = 1;
constexpr uint32_t kIndexLoop = 2;

constexpr char kLetters[] = "xyzw";

// Folding to two bits keeps the lookup inside the four letters. StoreResult must therefore catch
// selectors 4 and 5 first, or they would come out as x and y.
char Letter(uint32_t component) {
  return kLetters[component & 3];
}

}  // namespace

std::string HlslShaderTranslator::FloatLiteral(float value) {
  return fmt::format("asfloat(0x{:08X}u)", std::bit_cast<uint32_t>(value));
}

// Only the loop-relative mode adds xe_aL.x. The index is written as a signed literal, so a
// negative sum clamps to 0; with 10 registers, index 8 plus 5 clamps to 9.
std::string HlslShaderTranslator::RegisterRef(uint32_t index, uint32_t index_mode) const {
  if (index_mode == kIndexLoop) {
    // A relative register never leaves the array.
    return fmt::format("xe_r[clamp({} + xe_aL.x, 0, {})]", index,
                       static_cast<int32_t>(declared_register_count()) - 1);
  }
  return fmt::format("xe_r[{}]", index);
}

// The result is parenthesised so callers can append a swizzle or put it next to an operator.
// Swizzle, absolute value and negation are applied in that order, so an operand with both
// modifiers reads as -abs(v).
std::string HlslShaderTranslator::SourceOperandText(
    const rex::graphics::DecodedOperand& operand) const {
  std::string text;
  const uint32_t mode = uint32_t(operand.index_mode);
  switch (uint32_t(operand.source)) {
    case kSourceRegister:
      text = RegisterRef(operand.index, mode);
      break;
    case kSourceConstant:
      // A relative constant wraps modulo 256.
      if (mode == kIndexA0) {
        // The mask also brings negative sums into range: index 1 with xe_a0 at -3 reads element
        // 254.
        text = fmt::format("xe_c[uint({} + xe_a0) & 255u]", operand.index);
      } else if (mode == kIndexLoop) {
        text = fmt::format("xe_c[uint({} + xe_aL.x) & 255u]", operand.index);
      } else {
        text = fmt::format("xe_c[{}]", operand.index & 255);
      }
      break;
    default:
      text = "float4(0.0, 0.0, 0.0, 0.0)";
      break;
  }
  // The last given component fills the remaining lanes: a count of 1 with w yields .wwww, and a
  // count of 2 with x, y yields .xyyy.
  const uint32_t count = std::clamp<uint32_t>(operand.component_count, 1, 4);
  text += '.';
  for (uint32_t i = 0; i < 4; ++i) {
    text += Letter(uint32_t(operand.components[std::min(i, count - 1)]));
  }
  if (operand.absolute) {
    text = "abs(" + text + ")";
  }
  if (operand.negate) {
    text = "-" + text;
  }
  return "(" + text + ")";
}

// The component counts lanes after the swizzle: for an operand swizzled .wzyx, component 0 reads
// w.
std::string HlslShaderTranslator::ScalarSourceText(const rex::graphics::DecodedOperand& operand,
                                                   uint32_t component) const {
  return SourceOperandText(operand) + "." + Letter(component);
}

// Compares how the operands are written, not what they hold: two registers with equal contents
// give 0. EmitVectorOperation drops the zero-factor helpers on the strength of this mask, so a
// difference in index mode or modifier must clear it entirely.
uint32_t HlslShaderTranslator::CompareOperandComponents(const rex::graphics::DecodedOperand& a,
                                                        const rex::graphics::DecodedOperand& b) {
  if (uint32_t(a.source) != uint32_t(b.source) || a.index != b.index ||
      uint32_t(a.index_mode) != uint32_t(b.index_mode) || a.negate != b.negate ||
      a.absolute != b.absolute) {
    return 0;
  }
  // Counts are widened as in SourceOperandText, so w with a count of 1 matches an explicit .wwww
  // in all four lanes.
  const uint32_t count_a = std::clamp<uint32_t>(a.component_count, 1, 4);
  const uint32_t count_b = std::clamp<uint32_t>(b.component_count, 1, 4);
  uint32_t mask = 0;
  for (uint32_t i = 0; i < 4; ++i) {
    if ((uint32_t(a.components[std::min(i, count_a - 1)]) & 3) ==
        (uint32_t(b.components[std::min(i, count_b - 1)]) & 3)) {
      mask |= 1u << i;
    }
  }
  return mask;
}

// The value is HLSL text, evaluated once into a temporary; saturation then acts on the temporary
// before components are picked from it. Results with an empty mask or a target the stage lacks
// emit nothing.
void HlslShaderTranslator::StoreResult(const rex::graphics::DecodedResult& result,
                                       std::string_view value) {
  const uint32_t mask = result.GetUsedWriteMask();
  if (!mask) {
    return;
  }
  std::string destination;
  const uint32_t target = uint32_t(result.target);
  // The decoder gives colour and depth only to pixel shaders and interpolators, position and
  // the misc vector only to vertex shaders; the other stage has no such variable to write.
  const bool vertex_only = target == kTargetInterpolator || target == kTargetPosition ||
                           target == kTargetPointSizeEdgeKill;
  const bool pixel_only = target == kTargetColor || target == kTargetDepth;
  if (is_pixel_shader() ? vertex_only : pixel_only) {
    return;
  }
  switch (target) {
    case kTargetRegister:
      destination = RegisterRef(result.index, uint32_t(result.index_mode));
      break;
    case kTargetInterpolator:
      // xe_out.o has 16 elements, so a higher index is dropped.
      if (result.index > 15) {
        return;
      }
      destination = fmt::format("xe_out.o[{}]", result.index);
      break;
    case kTargetPosition:
      destination = "xe_position";
      break;
    case kTargetPointSizeEdgeKill:
      destination = "xe_out.misc";
      break;
    case kTargetColor:
      destination = fmt::format("xe_color[{}]", result.index & 3);
      break;
    case kTargetDepth:
      destination = "xe_depth";
      break;
    default:
      // Export address and data have no host counterpart here.
      return;
  }
  const std::string temporary = fmt::format("xe_store{}", store_counter_++);
  OpenBlock("");
  AppendLineF("float4 {} = {};", temporary, value);
  if (result.saturate) {
    AppendLineF("{0} = saturate({0});", temporary);
  }
  for (uint32_t i = 0; i < 4; ++i) {
    if (!(mask & (1u << i))) {
      continue;
    }
    // Depth takes only component 0, written without a letter.
    const std::string_view dot = target == kTargetDepth ? "" : ".";
    const std::string_view letter = target == kTargetDepth ? "" : std::string_view(&kLetters[i], 1);
    const uint32_t selector = uint32_t(result.components[i]);
    // Selectors 5 and 4 write constants; others pick a lane. With mask 5, selector 3 in lane 0 and
    // selector 5 in lane 2, x takes the temporary's w and z takes 1.0.
    if (selector == 5) {
      AppendLineF("{}{}{} = 1.0;", destination, dot, letter);
    } else if (selector == 4) {
      AppendLineF("{}{}{} = 0.0;", destination, dot, letter);
    } else {
      AppendLineF("{}{}{} = {}.{};", destination, dot, letter, temporary, Letter(selector));
    }
    if (target == kTargetDepth) {
      break;
    }
  }
  CloseBlock();
}

void HlslShaderTranslator::ProcessAluInstruction(const rex::graphics::DecodedAlu& alu,
                                                 uint8_t /*export_written_before*/) {
  // Returning before UpdatePredicateBlock leaves an open predicate block open across a nop.
  if (rex::graphics::Shader::IsAluNop(alu)) {
    return;
  }
  TrackPositionCopy(alu);
  UpdatePredicateBlock(alu.predicated, alu.condition);
  OpenBlock("");
  bool wrote_predicate = EmitVectorOperation(alu);
  // The |= always runs the scalar half, even when the vector half has already written the
  // predicate.
  wrote_predicate |= EmitScalarOperation(alu);
  StoreResult(alu.vector_and_constant_result, "xe_vec");
  StoreResult(alu.scalar_result, "xe_ps.xxxx");
  CloseBlock();
  if (wrote_predicate) {
    // The next predicated instruction must test the new value.
    ClosePredicateBlock();
  }
}

}  // namespace qel::gpu
