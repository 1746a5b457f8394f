// The stand-in title's demo shaders are the programs their listing names, as the tests' shader
// assembler encodes them.
#include <gtest/gtest.h>
#include <title/render_demo.h>

#include <vector>

#include "support/ucode_assembler.h"

namespace {

using namespace qel::test::ucode;

TEST(RenderDemo, ShadersAreTheAssembledPrograms) {
  ProgramBuilder vertex(ShaderType::kVertex);
  vertex.Exec({VFetch(Reg(1, "xyz1"), R(0, "x"), 95, kFmt32_32_32Float, 3),
               Alu(AluVectorOpcode::kMax, Export(ResultTarget::kPosition), {R(1), R(1)})},
              {.end = true});
  ProgramBuilder pixel(ShaderType::kPixel);
  pixel.Exec({Alu(AluVectorOpcode::kMax, Export(ResultTarget::kColor, 0), {R(0), R(0)})},
             {.end = true});
  EXPECT_EQ(vertex.Build(), std::vector<uint32_t>(std::begin(title::kDemoVertexShader),
                                                  std::end(title::kDemoVertexShader)));
  EXPECT_EQ(pixel.Build(), std::vector<uint32_t>(std::begin(title::kDemoPixelShader),
                                                 std::end(title::kDemoPixelShader)));
}

}  // namespace
