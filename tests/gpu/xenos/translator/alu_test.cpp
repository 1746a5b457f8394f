// ALU instructions: the guest's arithmetic rules, same-operand shortcuts, operands, stores and
// unknown opcodes.
#include <gtest/gtest.h>

#include "golden_util.h"
#include "translate_util.h"

namespace qel::test {
namespace {

using namespace ucode;

// One instruction in a pixel (or vertex) shader that exports colour (or position) afterwards.
Translated One(const DecodedAlu& alu, ShaderType type = ShaderType::kPixel) {
  // The instructions under test mostly write r1, and the move exports r1, so the result feeds an
  // output.
  ProgramBuilder b(type);
  b.Exec({alu, Move(type == ShaderType::kPixel ? Export(ResultTarget::kColorOutput, 0)
                                               : Export(ResultTarget::kClipPosition),
                    R(1))},
         {.end = true});
  Translated t = Translate(b, 31 << 7);
  // Compiling here means that callers check the validity of the HLSL as well as the text they look
  // for. EXPECT is used because gtest's ASSERT macros need a function that returns void.
  EXPECT_TRUE(CompileHlsl(t.hlsl, type).ok) << t.hlsl;
  return t;
}

// The guest rule that zero times anything is zero needs the xe_mul helpers, since a plain multiply
// turns zero times infinity into NaN. A value times itself cannot meet that case, so a plain
// product does. The shortcut needs equal swizzles and modifiers too: r2 times -r2 keeps the
// helper. Dot products decide per component: r2.xyzw with r2.xyww differs only in the third, so
// that term alone uses xe_mul1. A maximum of equal operands reduces to the operand.
TEST(HlslAlu, SameOperandShortcuts) {
  struct Case {
    const char* name;
    DecodedAlu alu;
    const char* expect;
  } cases[] = {
      {"mul", Alu(AluVectorOpcode::kMul, Reg(1), {R(2), C(3)}),
       "float4 xe_vec = xe_mul((xe_r[2].xyzw), (xe_c[3].xyzw));"},
      {"mul same", Alu(AluVectorOpcode::kMul, Reg(1), {R(2, "yxwz"), R(2, "yxwz")}),
       "float4 xe_vec = (xe_r[2].yxwz) * (xe_r[2].yxwz);"},
      {"mul other modifier", Alu(AluVectorOpcode::kMul, Reg(1), {R(2), Neg(R(2))}),
       "float4 xe_vec = xe_mul((xe_r[2].xyzw), (-xe_r[2].xyzw));"},
      {"max same", Alu(AluVectorOpcode::kMax, Reg(1), {Abs(R(2)), Abs(R(2))}),
       "float4 xe_vec = (abs(xe_r[2].xyzw));"},
      {"min", Alu(AluVectorOpcode::kMin, Reg(1), {R(2), R(3)}),
       "float4 xe_vec = xe_min((xe_r[2].xyzw), (xe_r[3].xyzw));"},
      {"mad same", Alu(AluVectorOpcode::kMad, Reg(1), {C(4), C(4), R(2)}),
       "float4 xe_vec = (xe_c[4].xyzw) * (xe_c[4].xyzw) + (xe_r[2].xyzw);"},
      {"dp4 partly same", Alu(AluVectorOpcode::kDp4, Reg(1), {R(2, "xyzw"), R(2, "xyww")}),
       "float4 xe_vec = ((xe_r[2].xyzw).x * (xe_r[2].xyww).x + (xe_r[2].xyzw).y * (xe_r[2].xyww).y"
       " + xe_mul1((xe_r[2].xyzw).z, (xe_r[2].xyww).z) + (xe_r[2].xyzw).w * "
       "(xe_r[2].xyww).w).xxxx;"},
      {"muls differ", ScalarAlu(AluScalarOpcode::kMuls, Reg(1, "x___"), {R(2, "xy")}),
       "xe_ps = xe_mul1((xe_r[2].xyyy).x, (xe_r[2].xyyy).y);"},
      {"muls same", ScalarAlu(AluScalarOpcode::kMuls, Reg(1, "x___"), {R(2, "zz")}),
       "xe_ps = (xe_r[2].zzzz).x * (xe_r[2].zzzz).y;"},
      {"maxs same", ScalarAlu(AluScalarOpcode::kMaxs, Reg(1, "x___"), {R(2, "ww")}),
       "xe_ps = (xe_r[2].wwww).x;"},
  };
  for (const Case& c : cases) {
    Translated t = One(c.alu);
    EXPECT_TRUE(HasLines(t.hlsl, c.expect)) << c.name << "\n" << t.hlsl;
  }
}

// 0x7F7FFFFF and 0xFF7FFFFF are the bits of the largest finite float and its negative. The clamped
// forms turn an infinite result into these: rcpc of 0 gives the largest float, and logc of 0 its
// negative. Rcpf instead keeps just the sign bit, giving a signed zero. For setp_pop, an input of
// 3 gives 2 with the predicate false, and an input of 1 gives 0 with it true. Exp has no clamp.
TEST(HlslAlu, GuestArithmeticConstants) {
  struct Case {
    AluScalarOpcode op;
    const char* expect;
  } cases[] = {
      {AluScalarOpcode::kRcpc,
       "xe_ps = clamp(1.0 / (xe_r[2].xxxx).x, asfloat(0xFF7FFFFFu), asfloat(0x7F7FFFFFu));"},
      {AluScalarOpcode::kLogc, "xe_ps = max(log2((xe_r[2].xxxx).x), asfloat(0xFF7FFFFFu));"},
      {AluScalarOpcode::kRcpf,
       "float xe_rcp = 1.0 / (xe_r[2].xxxx).x;\n"
       "        xe_ps = (isinf(xe_rcp) ? asfloat(asuint(xe_rcp) & 0x80000000u) : xe_rcp);"},
      {AluScalarOpcode::kSetpPop,
       "float xe_pop = (xe_r[2].xxxx).x - 1.0;\n      xe_p0 = xe_pop <= 0.0;\n"
       "        xe_ps = (xe_p0 ? 0.0 : xe_pop);"},
      {AluScalarOpcode::kExp, "xe_ps = exp2((xe_r[2].xxxx).x);"},
  };
  for (const Case& c : cases) {
    Translated t = One(ScalarAlu(c.op, Reg(1, "x___"), {R(2, "x")}));
    EXPECT_TRUE(HasLines(t.hlsl, c.expect)) << c.expect << "\n" << t.hlsl;
  }
  // One instruction has two effects: the address register takes the floor of the first operand,
  // limited to -256..255, while the scalar result is the ordinary maximum of both.
  Translated maxasf = One(ScalarAlu(AluScalarOpcode::kMaxAsf, Reg(1, "x___"), {R(2, "xy")}));
  EXPECT_TRUE(HasLines(maxasf.hlsl,
                       "xe_a0 = int(clamp(floor((xe_r[2].xyyy).x), -256.0, 255.0));\n"
                       "      xe_ps = xe_max1((xe_r[2].xyyy).x, (xe_r[2].xyyy).y);"));
  Translated clr = One(ScalarAlu(AluScalarOpcode::kSetpClr, Reg(1, "x___"), {}));
  EXPECT_TRUE(HasLines(clr.hlsl, "xe_p0 = false;\n      xe_ps = asfloat(0x7F7FFFFFu);"));
  // The product is formed only if the previous scalar is finite and the second operand is finite
  // and above zero. Otherwise the result is the negative largest float, which is also rejected as
  // a previous value, so it carries through a chain of these instructions.
  Translated prev2 = One(ScalarAlu(AluScalarOpcode::kMulsPrev2, Reg(1, "x___"), {R(2, "xy")}));
  EXPECT_TRUE(
      HasLines(prev2.hlsl,
               "xe_ps = ((xe_ps != asfloat(0xFF7FFFFFu)) && (abs(xe_ps) <= asfloat(0x7F7FFFFFu)) "
               "&& (abs((xe_r[2].xyyy).y) <= asfloat(0x7F7FFFFFu)) && ((xe_r[2].xyyy).y > 0.0)) ? "
               "xe_mul1((xe_r[2].xyyy).x, xe_ps) : asfloat(0xFF7FFFFFu);"));
}

TEST(HlslAlu, StoreSelectorsAndSaturate) {
  // An export with constant components: x from the value, y 0... as the export masks give them.
  ProgramBuilder b(ShaderType::kVertex);
  // The mask "x10w" takes x and w from the result and writes literals to y and z. Saturation acts
  // on the temporary before the component stores, and the literals bypass it.
  b.Exec(
      {Alu(AluVectorOpcode::kAdd, Sat(Export(ResultTarget::kInterpolant, 3, "x10w")), {R(1), C(2)}),
       Move(Export(ResultTarget::kClipPosition), R(1))},
      {.end = true});
  Translated t = Translate(b);
  EXPECT_TRUE(HasLines(t.hlsl,
                       "          float4 xe_store0 = xe_vec;\n"
                       "          xe_store0 = saturate(xe_store0);\n"
                       "          xe_out.o[3].x = xe_store0.x;\n"
                       "          xe_out.o[3].y = 1.0;\n"
                       "          xe_out.o[3].z = 0.0;\n"
                       "          xe_out.o[3].w = xe_store0.w;\n"))
      << t.hlsl;
  EXPECT_TRUE(CompileHlsl(t.hlsl, ShaderType::kVertex).ok);
}

// The sum wraps within the 256 constants instead of running past the array: 200 with a0 = 100
// reads 300 & 255 = 44, and 7 with aL = -8 reads 255. When both modifiers are set, abs is applied
// inside the negation.
TEST(HlslAlu, ConstantIndexModes) {
  Translated a0 = One(Alu(AluVectorOpcode::kAdd, Reg(1), {Rel(C(200), IndexMode::kA0), R(1)}));
  EXPECT_TRUE(HasLines(a0.hlsl, "(xe_c[uint(200 + xe_a0) & 255u].xyzw)"));
  Translated al = One(Alu(AluVectorOpcode::kAdd, Reg(1), {Rel(C(7), IndexMode::kAL), R(1)}));
  EXPECT_TRUE(HasLines(al.hlsl, "(xe_c[uint(7 + xe_aL.x) & 255u].xyzw)"));
  Translated neg_abs = One(Alu(AluVectorOpcode::kAdd, Reg(1), {Neg(Abs(R(3, "xyyy"))), R(1)}));
  EXPECT_TRUE(HasLines(neg_abs.hlsl, "(-abs(xe_r[3].xyyy))"));
}

// A vector kill fires if any of the four comparisons holds, and the instruction still yields 1 or
// 0 in its result.
TEST(HlslAlu, KillsDiscardOnlyInPixelShaders) {
  const DecodedAlu kill = Alu(AluVectorOpcode::kKillGt, Reg(1, "x___"), {C(255, "xxxx"), R(2)});
  Translated ps = One(kill, ShaderType::kPixel);
  EXPECT_TRUE(HasLines(ps.hlsl,
                       "        bool xe_kill = any((xe_c[255].xxxx) > (xe_r[2].xyzw));\n"
                       "        if (xe_kill) {\n          discard;\n        }\n"
                       "        float4 xe_vec = float(xe_kill).xxxx;\n"));
  // HLSL allows discard in pixel shaders only, so the vertex form keeps the comparison and the
  // result but drops the statement; otherwise the compile check in One would fail.
  Translated vs = One(kill, ShaderType::kVertex);
  EXPECT_TRUE(HasLines(vs.hlsl, "bool xe_kill = any("));
  EXPECT_FALSE(Has(vs.hlsl, "discard;"));
  Translated skill = One(ScalarAlu(AluScalarOpcode::kKillsOne, Reg(1, "x___"), {R(2, "y")}));
  EXPECT_TRUE(
      HasLines(skill.hlsl, "bool xe_skill = (xe_r[2].yyyy).x == 1.0;\n        if (xe_skill) {\n"));
}

TEST(HlslAlu, CubeAndSetpPush) {
  // The first operand r2.zzxy holds z, z, x, y, so taking its z, w and x components recovers the
  // direction as r2.x, r2.y, r2.z.
  Translated cube = One(Alu(AluVectorOpcode::kCube, Reg(1), {R(2, "zzxy"), R(2, "yxzz")}));
  EXPECT_TRUE(HasLines(cube.hlsl,
                       "float3 xe_cube_dir = float3((xe_r[2].zzxy).z, (xe_r[2].zzxy).w, "
                       "(xe_r[2].zzxy).x);\n        float4 xe_cube;\n"));
  EXPECT_TRUE(HasLines(cube.hlsl, "float4 xe_vec = xe_cube;"));
  // The predicate comes from the w components and the result from the x components. With a.x = 2
  // the result is 3; with a.x = 0 and b.x at least 0 it is 0.
  Translated push = One(Alu(AluVectorOpcode::kSetpGePush, Reg(1), {R(2), C(0)}));
  EXPECT_TRUE(HasLines(push.hlsl,
                       "xe_p0 = (xe_push_a.w == 0.0) && (xe_push_b.w >= 0.0);\n"
                       "        float4 xe_vec = (((xe_push_a.x == 0.0) && (xe_push_b.x >= 0.0)) ? "
                       "0.0 : xe_push_a.x + 1.0).xxxx;"));
}

// An opcode without a translation must make the whole result invalid, unlike the tolerated errors
// in the fetch tests, which leave it valid. The emitted text must stay balanced and compilable, so
// the error path still has to close its blocks and declare what later lines use.
TEST(HlslAlu, UnknownOpcodesInvalidateTheTranslation) {
  for (const DecodedAlu& alu :
       {Alu(AluVectorOpcode::kOpcode30, Reg(1), {}), Alu(AluVectorOpcode::kOpcode31, Reg(1), {}),
        ScalarAlu(AluScalarOpcode::kOpcode41, Reg(1, "x___"), {}),
        ScalarAlu(static_cast<AluScalarOpcode>(63), Reg(1, "x___"), {})}) {
    ProgramBuilder b(ShaderType::kPixel);
    b.Exec({alu, Move(Export(ResultTarget::kColorOutput, 0), R(1))}, {.end = true});
    Translated t = Translate(b, 31 << 7);
    EXPECT_FALSE(t.valid);
    EXPECT_TRUE(t.HasError("unknown vector ALU opcode", true) ||
                t.HasError("unknown scalar ALU opcode", true));
    EXPECT_TRUE(BracesNestWithinMain(t.hlsl));
    EXPECT_TRUE(CompileHlsl(t.hlsl, ShaderType::kPixel).ok) << "still well formed";
  }
}

// With an empty mask, the retain-previous instruction has no effect. The one xe_vec that remains
// belongs to the colour export.
TEST(HlslAlu, NopInstructionsEmitNothing) {
  ProgramBuilder b(ShaderType::kPixel);
  b.Exec({ScalarAlu(AluScalarOpcode::kRetainPrev, Reg(1, "____"), {}),
          Move(Export(ResultTarget::kColorOutput, 0), R(1))},
         {.end = true});
  Translated t = Translate(b, 31 << 7);
  EXPECT_EQ(Count(t.hlsl, "float4 xe_vec"), 1u);
}

}  // namespace
}  // namespace qel::test
