// Flow control: the program-counter blocks, the bounded loop wrapper, loops, jumps, predicate
// blocks and the unsupported calls and returns.
#include <gtest/gtest.h>

#include "golden_util.h"
#include "translate_util.h"

namespace qel::test {
namespace {

using namespace ucode;

// Each test assembles a small microcode program with ProgramBuilder, translates it and searches
// the HLSL for exact fragments, so a change in emitted names or layout breaks a check even when
// behaviour stays the same. Trailing numbers in the programs are control-flow indices; jump and
// loop targets use them, and the generated code compares them with xe_pc. Most tests also compile
// the HLSL, since matching fragments alone would not show that the whole shader is well formed.
// Add ties the constant index to the destination register, which keeps the instructions of a
// program apart in the output.
DecodedAlu Add(uint32_t dest) {
  return Alu(AluVectorOpcode::kAdd, Reg(dest), {R(0), C(dest)});
}

TEST(HlslFlow, ForwardOnlyProgramsHaveNoLoopWrapper) {
  ProgramBuilder b(ShaderType::kVertex);
  b.Exec({Add(1)});                             // 0
  b.Jump(3, FlowKind::kConditional, 33, true);  // 1
  b.Exec({Add(2)});                             // 2
  b.Exec({Add(3)}, {.end = true});              // 3
  Translated t = Translate(b);
  ASSERT_TRUE(t.valid);
  EXPECT_FALSE(Has(t.hlsl, "xe_iterations"));
  EXPECT_FALSE(Has(t.hlsl, "[loop]"));
  // Bool constant 33: element 0, component 1, bit 1.
  EXPECT_TRUE(Has(t.hlsl,
                  "    if (((xe_bool_loop[0][1] & 2u) != 0u) == true) {\n"
                  "      xe_pc = 3u;\n"
                  "    }\n"
                  "  }\n"
                  "  if (xe_pc <= 0u) {\n"))
      << t.hlsl;
  // Falling through leaves xe_pc at 0 and the taken jump sets it to 3. Only the former passes the
  // `<= 0u` guard around entry 2, while both pass this one, so entry 3 runs either way.
  EXPECT_TRUE(Has(t.hlsl, "  }\n  if (xe_pc <= 3u) {\n"));
  EXPECT_TRUE(CompileHlsl(t.hlsl, ShaderType::kVertex).ok);
}

TEST(HlslFlow, BackwardJumpTurnsTheWrapperOn) {
  // A jump to its own index counts as backward too: its block has already been entered, so only
  // another pass of the wrapper can reach it again.
  for (uint32_t target : {0u, 1u}) {  // earlier, and the jump's own index
    ProgramBuilder b(ShaderType::kVertex);
    b.Exec({Add(1)});                                 // 0
    b.Jump(target, FlowKind::kPredicated, 0, false);  // 1
    b.Exec({Add(2)}, {.end = true});                  // 2
    Translated t = Translate(b);
    ASSERT_TRUE(t.valid);
    // The counter is incremented before the comparison, so the body runs at most 65535 times,
    // which bounds a guest loop that would never end.
    EXPECT_TRUE(Has(t.hlsl,
                    "  uint xe_iterations = 0u;\n"
                    "  [loop] while (++xe_iterations < 65536u) {\n"
                    "    if (xe_pc <= 0u) {\n"))
        << target;
    // The target block lies earlier in the text, so setting xe_pc is not enough; `continue`
    // restarts the guards from the top.
    EXPECT_TRUE(Has(t.hlsl,
                    "      if (xe_p0 == false) {\n"
                    "        xe_pc = " +
                        std::to_string(target) +
                        "u;\n"
                        "        continue;\n"
                        "      }\n"));
    // Running off the last block must leave the wrapper, or the program would start another pass.
    EXPECT_TRUE(Has(t.hlsl, "    break;\n  }\n"));
    EXPECT_TRUE(CompileHlsl(t.hlsl, ShaderType::kVertex).ok);
  }
}

TEST(HlslFlow, LoopStartAndEnd) {
  ProgramBuilder b(ShaderType::kVertex);
  b.Loop(6, 4);                   // 0
  b.Loop(9, 3, /*repeat=*/true);  // 1
  b.Exec({Alu(AluVectorOpcode::kAdd, RelAL(Reg(1)),
              {Rel(R(2), IndexMode::kAL), Rel(C(250), IndexMode::kAL)})});  // 2
  // Jumping back to 2, just past the loop start, keeps the inner loop from being pushed again on
  // each pass.
  b.EndLoop(9, 2, /*predicated_break=*/true, /*condition=*/false);          // 3
  // The outer loop goes back to 1, the inner loop start, so each outer pass sets up the inner
  // count afresh.
  b.EndLoop(6, 1);                                                          // 4
  b.Exec({Add(1)}, {.end = true});                                          // 5
  Translated t = Translate(b, 12);  // 12 registers for the relative ones
  ASSERT_TRUE(t.valid);
  // Loop constant 6: element 3, component 2.
  EXPECT_TRUE(Has(t.hlsl,
                  "      {\n"
                  "        uint xe_count = xe_bool_loop[3][2] & 0xFFu;\n"
                  "        if (xe_count == 0u) {\n"
                  "          xe_pc = 4u;\n"
                  "          continue;\n"
                  "        }\n"
                  "        xe_loop_count = uint4(xe_count, xe_loop_count.xyz);\n"
                  "        xe_aL = int4(int((xe_bool_loop[3][2] >> 8) & 0xFFu), xe_aL.xyz);\n"
                  "      }\n"))
      << t.hlsl;
  // A repeating loop pushes a copy of the current xe_aL.x instead of loading a start value from
  // its constant.
  EXPECT_TRUE(Has(t.hlsl, "xe_aL = int4(xe_aL.x, xe_aL.xyz);"));
  // Loop constant 9 is word 8 + 9 = 17, hence element 4, component 1. The step is its third byte,
  // moved to the top and shifted down as a signed int, so 0xFF steps by -1. Leaving by count or by
  // predicate pops both stacks, which brings back the outer loop's values.
  EXPECT_TRUE(Has(t.hlsl,
                  "      xe_loop_count.x -= 1u;\n"
                  "      if (xe_loop_count.x == 0u || xe_p0 == false) {\n"
                  "        xe_loop_count = uint4(xe_loop_count.yzw, 0u);\n"
                  "        xe_aL = int4(xe_aL.yzw, 0);\n"
                  "      }\n"
                  "      else {\n"
                  "        xe_aL.x += int((xe_bool_loop[4][1] << 8) & 0xFF000000u) >> 24;\n"
                  "        xe_pc = 2u;\n"
                  "        continue;\n"
                  "      }\n"));
  // Without a predicated break, the count alone ends the loop.
  EXPECT_TRUE(Has(t.hlsl, "      if (xe_loop_count.x == 0u) {\n"));
  // The loop index clamps relative registers to the array and wraps relative constants.
  EXPECT_TRUE(Has(t.hlsl,
                  "(xe_r[clamp(2 + xe_aL.x, 0, 11)].xyzw) + "
                  "(xe_c[uint(250 + xe_aL.x) & 255u].xyzw)"));
  EXPECT_TRUE(Has(t.hlsl, "xe_r[clamp(1 + xe_aL.x, 0, 11)].x = xe_store0.x;"));
  EXPECT_TRUE(CompileHlsl(t.hlsl, ShaderType::kVertex).ok);
}

TEST(HlslFlow, ConditionalEndSetsTheCounterInsideItsCondition) {
  ProgramBuilder b(ShaderType::kVertex);
  b.CondExec(7, false, {Add(1)}, {.end = true});  // 0
  b.Exec({Add(2)}, {.end = true});                // 1
  Translated t = Translate(b);
  EXPECT_TRUE(Has(t.hlsl, "    if (((xe_bool_loop[0][0] & 128u) != 0u) == false) {\n"));
  // 0xFFFFFFFF is above the limit of each later guard, so nothing more runs. Set outside the
  // condition's braces, it would also end the program when the condition fails and entry 1 should
  // run.
  EXPECT_TRUE(Has(t.hlsl, "      xe_pc = 0xFFFFFFFFu;\n    }\n  }\n  if (xe_pc <= 0u) {\n"))
      << t.hlsl;
}

TEST(HlslFlow, PredicateBlocksAreSharedAndClosedByPredicateWrites) {
  ProgramBuilder b(ShaderType::kPixel);
  b.Exec({Predicated(Add(1), true), Predicated(Add(2), true),
          Predicated(ScalarAlu(AluScalarOpcode::kSetpEq, Reg(3, "x___"), {R(1, "x")}), true),
          Predicated(Add(4), true), Predicated(Add(5), false), Add(6)},
         {.end = true});
  Translated t = Translate(b, 31 << 7);
  ASSERT_TRUE(t.valid);
  // Two true blocks (split by the predicate write) and one false block.
  EXPECT_EQ(Count(t.hlsl, "if (xe_p0 == true) {"), 2u) << t.hlsl;
  EXPECT_EQ(Count(t.hlsl, "if (xe_p0 == false) {"), 1u);
  // The count of two above ensures that the second search finds a block; a result of npos would
  // otherwise satisfy the last ordering check.
  const size_t first = t.hlsl.find("if (xe_p0 == true) {");
  const size_t set = t.hlsl.find("xe_p0 = (xe_r[1].xxxx).x == 0.0;");
  const size_t second = t.hlsl.find("if (xe_p0 == true) {", first + 1);
  EXPECT_LT(first, t.hlsl.find("xe_r[2].x = "));
  EXPECT_LT(t.hlsl.find("xe_r[2].x = "), set);
  EXPECT_LT(set, second);
  EXPECT_TRUE(CompileHlsl(t.hlsl, ShaderType::kPixel).ok);
}

TEST(HlslFlow, CallsAndReturnsAreReportedButValid) {
  ProgramBuilder b(ShaderType::kVertex);
  b.Exec({Add(1)});                 // 0
  b.Call(3);                        // 1
  b.Exec({Add(2)}, {.end = true});  // 2
  b.Exec({Add(3)});                 // 3
  b.Return();                       // 4
  Translated t = Translate(b);
  EXPECT_TRUE(t.valid);
  EXPECT_TRUE(t.HasError("call is not supported by the HLSL translator", false));
  EXPECT_TRUE(t.HasError("return is not supported by the HLSL translator", false));
  // The wrapper is expected here although the program has no backward jump.
  EXPECT_TRUE(Has(t.hlsl, "[loop] while (++xe_iterations < 65536u)"));
  EXPECT_TRUE(CompileHlsl(t.hlsl, ShaderType::kVertex).ok);
}

}  // namespace
}  // namespace qel::test
