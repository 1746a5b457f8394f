// The vector half of an ALU instruction, with the guest's arithmetic: a zero factor beats
// infinity and NaN, max and min return the second operand when the comparison fails, and
// comparisons give 1.0 or 0.0.
#include <fmt/format.h>

#include <bit>

#include "gpu/xenos/translator/hlsl_shader_translator.h"

namespace qel::gpu {
namespace {

// Turns one decoded vector opcode into a single HLSL expression and emits it as the local xe_vec.
// Operand text is built first, the opcode then picks the expression, and opcodes that need
// statements append them before the closing declaration. ProcessAluInstruction opens the block
// that keeps these locals apart from the next instruction's, and stores xe_vec only after the
// scalar half has been emitted. The returned flag tells it that xe_p0 changed.
constexpr char kLetters[] = "xyzw";

}  // namespace

bool HlslShaderTranslator::EmitVectorOperation(const rex::graphics::DecodedAlu& alu) {
  const auto& ops = alu.vector_operands;
  // Operands past the decoded count read as zero, so all three texts can be built before the
  // opcode is known.
  auto operand = [&](uint32_t i) -> std::string {
    return i < alu.vector_operand_count ? SourceOperandText(ops[i])
                                        : std::string("float4(0.0, 0.0, 0.0, 0.0)");
  };
  const std::string a = operand(0), b = operand(1), c = operand(2);
  const bool have_two = alu.vector_operand_count >= 2;
  // Bit i is set when lane i of both operands reads the same value: r1.xyzw against r1.xyww gives
  // 11, as only lane z differs. With a single operand the mask is 0 and no shortcut applies.
  const uint32_t same_mask = have_two ? CompareOperandComponents(ops[0], ops[1]) : 0;
  const bool same = same_mask == 15;
  // One product term of a dot product.
  auto term = [&](uint32_t i) {
    // A lane multiplied by itself never pairs zero with infinity or NaN, so a plain product
    // suffices. For a mask of 11, lanes x and y go this way and z goes through xe_mul1.
    if (same_mask & (1u << i)) {
      return fmt::format("{0}.{1} * {2}.{1}", a, kLetters[i], b);
    }
    return fmt::format("xe_mul1({0}.{1}, {2}.{1})", a, kLetters[i], b);
  };
  bool wrote_predicate = false;
  std::string value;
  const uint32_t opcode = uint32_t(alu.vector_opcode);
  switch (opcode) {
    case 0:  // add
      value = a + " + " + b;
      break;
    case 1:  // mul
      value = same ? a + " * " + b : "xe_mul(" + a + ", " + b + ")";
      break;
    case 2:  // max
      value = same ? a : "xe_max(" + a + ", " + b + ")";
      break;
    case 3:  // min
      value = same ? a : "xe_min(" + a + ", " + b + ")";
      break;
    case 4:  // seq
      value = "float4(" + a + " == " + b + ")";
      break;
    case 5:  // sgt
      value = "float4(" + a + " > " + b + ")";
      break;
    case 6:  // sge
      value = "float4(" + a + " >= " + b + ")";
      break;
    case 7:  // sne
      value = "float4(" + a + " != " + b + ")";
      break;
    case 8:  // frc
      value = "frac(" + a + ")";
      break;
    case 9:  // trunc
      value = "trunc(" + a + ")";
      break;
    case 10:  // floor
      value = "floor(" + a + ")";
      break;
    case 11:  // mad
      value = same ? a + " * " + b + " + " + c : "xe_mul(" + a + ", " + b + ") + " + c;
      break;
    case 12:  // cndeq
      value = "((" + a + " == 0.0) ? " + b + " : " + c + ")";
      break;
    case 13:  // cndge
      value = "((" + a + " >= 0.0) ? " + b + " : " + c + ")";
      break;
    case 14:  // cndgt
      value = "((" + a + " > 0.0) ? " + b + " : " + c + ")";
      break;
    case 15:  // dp4
      value = "(" + term(0) + " + " + term(1) + " + " + term(2) + " + " + term(3) + ").xxxx";
      break;
    case 16:  // dp3
      value = "(" + term(0) + " + " + term(1) + " + " + term(2) + ").xxxx";
      break;
    case 17:  // dp2add
      value = "(" + term(0) + " + " + term(1) + " + " + c + ".x).xxxx";
      break;
    case 18:  // cube: direction in z, w, x; ties prefer z, then y
      // Only the first operand is read. The result holds two face coordinates, twice the major
      // axis and the face number. For the direction (1.0, 0.5, 0.25) x is largest and positive,
      // which gives (-0.5, -0.25, 2.0, 0.0).
      AppendLineF("float3 xe_cube_dir = float3({0}.z, {0}.w, {0}.x);", a);
      AppendLine("float4 xe_cube;");
      OpenBlock(
          "if (abs(xe_cube_dir.z) >= abs(xe_cube_dir.x) && abs(xe_cube_dir.z) >= "
          "abs(xe_cube_dir.y))");
      AppendLine(
          "xe_cube = float4(-xe_cube_dir.y, xe_cube_dir.z < 0.0 ? -xe_cube_dir.x : xe_cube_dir.x, "
          "2.0 * xe_cube_dir.z, xe_cube_dir.z < 0.0 ? 5.0 : 4.0);");
      CloseBlock();
      OpenBlock("else if (abs(xe_cube_dir.y) >= abs(xe_cube_dir.x))");
      AppendLine(
          "xe_cube = float4(xe_cube_dir.y < 0.0 ? -xe_cube_dir.z : xe_cube_dir.z, xe_cube_dir.x, "
          "2.0 * xe_cube_dir.y, xe_cube_dir.y < 0.0 ? 3.0 : 2.0);");
      CloseBlock();
      OpenBlock("else");
      AppendLine(
          "xe_cube = float4(-xe_cube_dir.y, xe_cube_dir.x < 0.0 ? xe_cube_dir.z : -xe_cube_dir.z, "
          "2.0 * xe_cube_dir.x, xe_cube_dir.x < 0.0 ? 1.0 : 0.0);");
      CloseBlock();
      value = "xe_cube";
      break;
    case 19:  // max4
      value = fmt::format("max(max({0}.x, {0}.y), max({0}.z, {0}.w)).xxxx", a);
      break;
    case 20:
    case 21:
    case 22:
    case 23: {  // setp_*_push
      static constexpr const char* kOps[] = {"==", "!=", ">", ">="};
      const char* op = kOps[opcode - 20];
      AppendLineF("float4 xe_push_a = {}; float4 xe_push_b = {};", a, b);
      // The w lanes decide the predicate and the x lanes the counter. For opcode 20, a.x = 0 with
      // b.x = 0 gives 0.0, while a.x = 2 gives 3.0 whatever b.x is.
      AppendLineF("xe_p0 = (xe_push_a.w == 0.0) && (xe_push_b.w {} 0.0);", op);
      value = fmt::format(
          "(((xe_push_a.x == 0.0) && (xe_push_b.x {} 0.0)) ? 0.0 : xe_push_a.x + 1.0).xxxx", op);
      wrote_predicate = true;
      break;
    }
    case 24:
    case 25:
    case 26:
    case 27: {  // kill_*
      static constexpr const char* kOps[] = {"==", ">", ">=", "!="};
      AppendLineF("bool xe_kill = any({} {} {});", a, kOps[opcode - 24], b);
      // discard exists only in pixel shaders; the flag itself is computed in both stages because
      // the result below reads it.
      if (is_pixel_shader()) {
        OpenBlock("if (xe_kill)");
        AppendLine("discard;");
        CloseBlock();
      }
      value = "float(xe_kill).xxxx";
      break;
    }
    case 28:  // dst
      value = fmt::format("float4(1.0, xe_mul1({0}.y, {1}.y), {0}.z, {1}.w)", a, b);
      break;
    case 29:  // maxa
      // Rounds to nearest and clamps before the cast: 2.5 becomes 3 and 300.0 becomes 255.
      AppendLineF("xe_a0 = int(clamp(floor({}.w + 0.5), -256.0, 255.0));", a);
      value = same ? a : "xe_max(" + a + ", " + b + ")";
      break;
    default:
      EmitTranslationError("unknown vector ALU opcode", true);
      // The zero keeps xe_vec declared, so the StoreResult that follows still names a variable
      // that exists.
      value = "float4(0.0, 0.0, 0.0, 0.0)";
      break;
  }
  AppendLine("float4 xe_vec = " + value + ";");
  return wrote_predicate;
}

}  // namespace qel::gpu
