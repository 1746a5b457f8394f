// Flow control. HLSL has no jumps, so the program becomes straight code guarded by a program
// counter: every label opens a block that runs while xe_pc is at or below it, a jump sets xe_pc,
// and a program that can jump backwards runs inside a bounded loop that starts again from the
// top and skips the blocks below xe_pc.
#include <fmt/format.h>

#include "gpu/xenos/translator/hlsl_shader_translator.h"

namespace qel::gpu {
namespace {

// Control-flow opcodes (bits 12-15 of the upper word).
constexpr uint32_t kCfLoopStart = 7;
constexpr uint32_t kCfLoopEnd = 8;
constexpr uint32_t kCfCall = 9;
constexpr uint32_t kCfReturn = 10;
constexpr uint32_t kCfJump = 11;

constexpr const char* Bool(bool value) {
  return value ? "true" : "false";
}

}  // namespace

std::string HlslShaderTranslator::BoolConstantTest(uint32_t index) {
  return fmt::format("((xe_bool_loop[{}][{}] & {}u) != 0u)", index >> 7, (index >> 5) & 3,
                     1u << (index & 31));
}

std::string HlslShaderTranslator::LoopConstantRef(uint32_t index) {
  return fmt::format("xe_bool_loop[{}][{}]", index / 4 + 2, index & 3);
}

void HlslShaderTranslator::ClosePredicateBlock() {
  if (predicate_block_open_) {
    CloseBlock();
    predicate_block_open_ = false;
  }
}

void HlslShaderTranslator::CloseConditionBlocks() {
  ClosePredicateBlock();
  if (condition_block_open_) {
    CloseBlock();
    condition_block_open_ = false;
  }
}

void HlslShaderTranslator::ReopenPcBlock() {
  CloseConditionBlocks();
  CloseBlock();
  OpenBlock(fmt::format("if (xe_pc <= {}u)", current_label_));
}

void HlslShaderTranslator::BeginCondition(uint32_t kind, uint32_t bool_constant, bool condition) {
  CloseConditionBlocks();
  if (kind == 2) {
    OpenBlock(fmt::format("if (xe_p0 == {})", Bool(condition)));
    condition_block_open_ = true;
  } else if (kind == 1) {
    OpenBlock(fmt::format("if ({} == {})", BoolConstantTest(bool_constant), Bool(condition)));
    condition_block_open_ = true;
  }
}

void HlslShaderTranslator::UpdatePredicateBlock(bool predicated, bool condition) {
  if (!predicated) {
    ClosePredicateBlock();
    return;
  }
  if (predicate_block_open_) {
    if (open_predicate_condition_ == condition) {
      return;
    }
    ClosePredicateBlock();
  }
  OpenBlock(fmt::format("if (xe_p0 == {})", Bool(condition)));
  predicate_block_open_ = true;
  open_predicate_condition_ = condition;
}

void HlslShaderTranslator::PreProcessControlFlowInstructions(
    std::vector<rex::graphics::ControlFlowInstruction> instructions) {
  loop_wrapper_ = false;
  current_label_ = 0;
  for (size_t i = 0; i < instructions.size(); ++i) {
    const uint32_t opcode = (instructions[i].high() >> 12) & 0xF;
    if (opcode == kCfLoopStart || opcode == kCfLoopEnd || opcode == kCfCall ||
        opcode == kCfReturn) {
      loop_wrapper_ = true;
    } else if (opcode == kCfJump && (instructions[i].low() & 0x1FFF) <= i) {
      loop_wrapper_ = true;
    }
  }
  if (loop_wrapper_) {
    // At most 65,535 passes: a guest loop that never ends still ends.
    AppendLine("uint xe_iterations = 0u;");
    OpenBlock("[loop] while (++xe_iterations < 65536u)");
  }
  OpenBlock("if (xe_pc <= 0u)");
}

void HlslShaderTranslator::ProcessLabel(uint32_t cf_index) {
  if (cf_index == 0) {
    return;
  }
  CloseConditionBlocks();
  CloseBlock();
  OpenBlock(fmt::format("if (xe_pc <= {}u)", cf_index));
  current_label_ = cf_index;
}

void HlslShaderTranslator::ProcessExecInstructionBegin(const rex::graphics::DecodedExec& exec) {
  exec_conditional_ = uint32_t(exec.kind) != 0;
  BeginCondition(uint32_t(exec.kind), exec.bool_constant_index, exec.condition);
}

void HlslShaderTranslator::ProcessExecInstructionEnd(const rex::graphics::DecodedExec& exec) {
  ClosePredicateBlock();
  if (!exec.end) {
    if (condition_block_open_) {
      CloseBlock();
      condition_block_open_ = false;
    }
    return;
  }
  // Inside the exec's condition block, if any: a conditional end ends the program only when its
  // condition holds. No label reaches 0xFFFFFFFF, so every later block is skipped.
  AppendLine("xe_pc = 0xFFFFFFFFu;");
  ReopenPcBlock();
}

void HlslShaderTranslator::ProcessLoopStartInstruction(
    const rex::graphics::DecodedLoopStart& loop) {
  const std::string constant = LoopConstantRef(loop.loop_constant_index);
  CloseConditionBlocks();
  OpenBlock("");
  AppendLineF("uint xe_count = {} & 0xFFu;", constant);
  OpenBlock("if (xe_count == 0u)");
  AppendLineF("xe_pc = {}u;", loop.skip_target);
  AppendLine("continue;");
  CloseBlock();
  AppendLine("xe_loop_count = uint4(xe_count, xe_loop_count.xyz);");
  if (loop.repeat) {
    AppendLine("xe_aL = int4(xe_aL.x, xe_aL.xyz);");
  } else {
    AppendLineF("xe_aL = int4(int(({} >> 8) & 0xFFu), xe_aL.xyz);", constant);
  }
  CloseBlock();
}

void HlslShaderTranslator::ProcessLoopEndInstruction(const rex::graphics::DecodedLoopEnd& loop) {
  const std::string constant = LoopConstantRef(loop.loop_constant_index);
  CloseConditionBlocks();
  AppendLine("xe_loop_count.x -= 1u;");
  std::string test = "xe_loop_count.x == 0u";
  if (loop.predicated_break) {
    test = fmt::format("{} || xe_p0 == {}", test, Bool(loop.condition));
  }
  OpenBlock(fmt::format("if ({})", test));
  AppendLine("xe_loop_count = uint4(xe_loop_count.yzw, 0u);");
  AppendLine("xe_aL = int4(xe_aL.yzw, 0);");
  CloseBlock();
  OpenBlock("else");
  // The step is the signed byte in bits 16-23 of the loop constant.
  AppendLineF("xe_aL.x += int(({} << 8) & 0xFF000000u) >> 24;", constant);
  AppendLineF("xe_pc = {}u;", loop.body_target);
  AppendLine("continue;");
  CloseBlock();
}

void HlslShaderTranslator::ProcessCallInstruction(const rex::graphics::DecodedCall&) {
  EmitTranslationError("call is not supported by the HLSL translator", false);
}

void HlslShaderTranslator::ProcessReturnInstruction(const rex::graphics::DecodedReturn&) {
  EmitTranslationError("return is not supported by the HLSL translator", false);
}

void HlslShaderTranslator::ProcessJumpInstruction(const rex::graphics::DecodedJump& jump) {
  const uint32_t kind = uint32_t(jump.kind) <= 2 ? uint32_t(jump.kind) : 0;
  BeginCondition(kind, jump.bool_constant_index, jump.condition);
  AppendLineF("xe_pc = {}u;", jump.target);
  if (loop_wrapper_) {
    AppendLine("continue;");
    CloseConditionBlocks();
  } else {
    // Only forward jumps: the reopened test fails when the jump was taken.
    ReopenPcBlock();
  }
}

}  // namespace qel::gpu
