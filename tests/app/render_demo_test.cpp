// The stand-in title's demo shaders are the programs their listing names, as the tests' shader
// assembler encodes them.
#include <gtest/gtest.h>
#include <rex/guest_access.h>
#include <title/fixtures.h>
#include <title/render_demo.h>

#include <vector>

#include "support/ucode_assembler.h"

namespace {

using namespace qel::test::ucode;

TEST(RenderDemo, ShadersAreTheAssembledPrograms) {
  ProgramBuilder vertex(ShaderType::kVertex);
  vertex.Exec({VFetch(Reg(1, "xyz1"), R(0, "x"), 95, kFmt32_32_32Float, 3),
               Alu(AluVectorOpcode::kMax, Export(ResultTarget::kClipPosition), {R(1), R(1)})},
              {.end = true});
  ProgramBuilder pixel(ShaderType::kPixel);
  pixel.Exec({Alu(AluVectorOpcode::kMax, Export(ResultTarget::kColorOutput, 0), {C(0), C(0)})},
             {.end = true});
  EXPECT_EQ(vertex.Build(), std::vector<uint32_t>(std::begin(title::kDemoVertexShader),
                                                  std::end(title::kDemoVertexShader)));
  EXPECT_EQ(pixel.Build(), std::vector<uint32_t>(std::begin(title::kDemoPixelShader),
                                                 std::end(title::kDemoPixelShader)));
}

// A GPU that reads nothing: the render thread fills the ring up to one dword short of its read
// pointer and then waits for room instead of writing over packets not yet read.
TEST(RenderDemo, FramesWaitForRoomInTheRing) {
  title::fixtures::GuestEnv env;
  ASSERT_TRUE(env.ok());
  title::RenderDemo demo;
  demo.ring = env.AllocPhysical(title::kRingBytes);
  demo.write_back = env.AllocPhysical(0x1000);
  ASSERT_NE(demo.ring, 0u);
  ASSERT_NE(demo.write_back, 0u);
  static uint32_t write_pointer = 0;
  ASSERT_TRUE(env.memory().AddVirtualMappedRange(
      title::kGpuRegisterWindow, 0xFFFF0000u, 0x10000, nullptr,
      [](void*, void*, uint32_t) { return 0u; },
      [](void*, void*, uint32_t, uint32_t value) { write_pointer = value; }));
  constexpr uint32_t kRingDwords = title::kRingBytes / 4;
  uint32_t written = 0;
  while (title::RenderDemoFrame(env.context(), env.base(), demo, 0)) {
    ++written;
    ASSERT_LT(demo.dwords, kRingDwords) << "frame " << written << " overran the unread packets";
  }
  EXPECT_GT(written, 100u);
  EXPECT_EQ(write_pointer, demo.write);
  const uint32_t frames = demo.frames;
  // The GPU reads everything (its read pointer is written back big-endian): room again.
  rex::memory::StoreGuest32(env.base(), demo.write_back, demo.write);
  EXPECT_TRUE(title::RenderDemoFrame(env.context(), env.base(), demo, 0));
  EXPECT_EQ(demo.frames, frames + 1);
}

}  // namespace
