// The scalar half of an ALU instruction. Its result stays in xe_ps, the guest's previous scalar,
// from one instruction to the next. Reciprocals and square-root reciprocals come clamped to the
// finite range or with infinities flushed to zero, and logc never gives -infinity.
#include <fmt/format.h>

#include <algorithm>

#include "gpu/xenos/translator/hlsl_shader_translator.h"

namespace qel::gpu {
namespace {

constexpr uint32_t kRetainPrev = 50;

// The largest finite float and its negative.
const std::string& Max() {
  static const std::string text = HlslShaderTranslator::FloatLiteral(3.40282346638528859812e38f);
  return text;
}
const std::string& NegMax() {
  static const std::string text = HlslShaderTranslator::FloatLiteral(-3.40282346638528859812e38f);
  return text;
}

}  // namespace

bool HlslShaderTranslator::EmitScalarOperation(const rex::graphics::DecodedAlu& alu) {
  const uint32_t opcode = uint32_t(alu.scalar_opcode);
  if (opcode == kRetainPrev) {
    return false;
  }
  std::string a = "0.0", b = "0.0", c = "0.0";
  bool a_b_differ = false;
  if (alu.scalar_operand_count >= 1) {
    const auto& op = alu.scalar_operands[0];
    const std::string text = SourceOperandText(op);
    a = text + ".x";
    b = text + ".y";
    const uint32_t count = std::clamp<uint32_t>(op.component_count, 1, 4);
    a_b_differ =
        (uint32_t(op.components[0]) & 3) != (uint32_t(op.components[std::min(1u, count - 1)]) & 3);
  }
  if (alu.scalar_operand_count >= 2) {
    c = SourceOperandText(alu.scalar_operands[1]) + ".x";
  }
  const std::string& max = Max();
  const std::string& neg_max = NegMax();
  bool wrote_predicate = false;
  std::string value;
  switch (opcode) {
    case 0:  // adds
      value = a + " + " + b;
      break;
    case 1:  // adds_prev
      value = a + " + xe_ps";
      break;
    case 2:  // muls
      value = a_b_differ ? "xe_mul1(" + a + ", " + b + ")" : a + " * " + b;
      break;
    case 3:  // muls_prev
      value = "xe_mul1(" + a + ", xe_ps)";
      break;
    case 4:  // muls_prev2
      value = fmt::format(
          "((xe_ps != {0}) && (abs(xe_ps) <= {1}) && (abs({3}) <= {1}) && ({3} > 0.0)) ? "
          "xe_mul1({2}, xe_ps) : {0}",
          neg_max, max, a, b);
      break;
    case 5:  // maxs
      value = a_b_differ ? "xe_max1(" + a + ", " + b + ")" : a;
      break;
    case 6:  // mins
      value = a_b_differ ? "xe_min1(" + a + ", " + b + ")" : a;
      break;
    case 7:  // seqs
      value = "float(" + a + " == 0.0)";
      break;
    case 8:  // sgts
      value = "float(" + a + " > 0.0)";
      break;
    case 9:  // sges
      value = "float(" + a + " >= 0.0)";
      break;
    case 10:  // snes
      value = "float(" + a + " != 0.0)";
      break;
    case 11:  // frcs
      value = "frac(" + a + ")";
      break;
    case 12:  // truncs
      value = "trunc(" + a + ")";
      break;
    case 13:  // floors
      value = "floor(" + a + ")";
      break;
    case 14:  // exp
      value = "exp2(" + a + ")";
      break;
    case 15:  // logc
      value = fmt::format("max(log2({}), {})", a, neg_max);
      break;
    case 16:  // log
      value = "log2(" + a + ")";
      break;
    case 17:  // rcpc
      value = fmt::format("clamp(1.0 / {}, {}, {})", a, neg_max, max);
      break;
    case 18:  // rcpf: an infinite result becomes a zero of the same sign
      AppendLineF("float xe_rcp = 1.0 / {};", a);
      value = "(isinf(xe_rcp) ? asfloat(asuint(xe_rcp) & 0x80000000u) : xe_rcp)";
      break;
    case 19:  // rcp
      value = "1.0 / " + a;
      break;
    case 20:  // rsqc
      value = fmt::format("clamp(rsqrt({}), {}, {})", a, neg_max, max);
      break;
    case 21:  // rsqf: an infinite result becomes a zero of the same sign
      // The infinite results are exactly those of a zero operand, and the test is made on the
      // operand: host rasterisers approximate rsqrt, and an approximated infinity need not
      // pass isinf (the software rasteriser's does not).
      AppendLineF("float xe_rcp = rsqrt({});", a);
      value = fmt::format("(({0}) == 0.0 ? asfloat(asuint({0}) & 0x80000000u) : xe_rcp)", a);
      break;
    case 22:  // rsq
      value = "rsqrt(" + a + ")";
      break;
    case 23:  // maxas
      AppendLineF("xe_a0 = int(clamp(floor({} + 0.5), -256.0, 255.0));", a);
      value = a_b_differ ? "xe_max1(" + a + ", " + b + ")" : a;
      break;
    case 24:  // maxasf
      AppendLineF("xe_a0 = int(clamp(floor({}), -256.0, 255.0));", a);
      value = a_b_differ ? "xe_max1(" + a + ", " + b + ")" : a;
      break;
    case 25:  // subs
      value = a + " - " + b;
      break;
    case 26:  // subs_prev
      value = a + " - xe_ps";
      break;
    case 27:
    case 28:
    case 29:
    case 30: {  // setp_eq, setp_ne, setp_gt, setp_ge
      static constexpr const char* kOps[] = {"==", "!=", ">", ">="};
      AppendLineF("xe_p0 = {} {} 0.0;", a, kOps[opcode - 27]);
      value = "(xe_p0 ? 0.0 : 1.0)";
      wrote_predicate = true;
      break;
    }
    case 31:  // setp_inv
      AppendLineF("float xe_inv_a = {};", a);
      AppendLine("xe_p0 = xe_inv_a == 1.0;");
      value = "(xe_p0 ? 0.0 : (xe_inv_a == 0.0 ? 1.0 : xe_inv_a))";
      wrote_predicate = true;
      break;
    case 32:  // setp_pop
      AppendLineF("float xe_pop = {} - 1.0;", a);
      AppendLine("xe_p0 = xe_pop <= 0.0;");
      value = "(xe_p0 ? 0.0 : xe_pop)";
      wrote_predicate = true;
      break;
    case 33:  // setp_clr
      AppendLine("xe_p0 = false;");
      value = max;
      wrote_predicate = true;
      break;
    case 34:  // setp_rstr
      AppendLineF("xe_p0 = {} == 0.0;", a);
      value = "(xe_p0 ? 0.0 : " + a + ")";
      wrote_predicate = true;
      break;
    case 35:
    case 36:
    case 37:
    case 38:
    case 39: {  // kills_eq, kills_gt, kills_ge, kills_ne, kills_one
      static constexpr const char* kConditions[] = {" == 0.0", " > 0.0", " >= 0.0", " != 0.0",
                                                    " == 1.0"};
      AppendLine("bool xe_skill = " + a + kConditions[opcode - 35] + ";");
      if (is_pixel_shader()) {
        OpenBlock("if (xe_skill)");
        AppendLine("discard;");
        CloseBlock();
      }
      value = "float(xe_skill)";
      break;
    }
    case 40:  // sqrt
      value = "sqrt(" + a + ")";
      break;
    case 42:
    case 43:  // mulsc
      value = "xe_mul1(" + a + ", " + c + ")";
      break;
    case 44:
    case 45:  // addsc
      value = a + " + " + c;
      break;
    case 46:
    case 47:  // subsc
      value = a + " - " + c;
      break;
    case 48:  // sin
      value = "sin(" + a + ")";
      break;
    case 49:  // cos
      value = "cos(" + a + ")";
      break;
    default:
      EmitTranslationError("unknown scalar ALU opcode", true);
      value = "0.0";
      break;
  }
  AppendLine("xe_ps = " + value + ";");
  return wrote_predicate;
}

}  // namespace qel::gpu
