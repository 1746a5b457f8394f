// Rectangle coverage of rectangle-list draws and the clear-shader probe, from vertices in guest
// memory.
#include "gpu/renderer/rect_coverage.h"

#include <gtest/gtest.h>
#include <rex/byte_swap.h>

#include <bit>
#include <cstring>
#include <vector>

#include "gpu/command_processor.h"
#include "gpu/renderer/draw_viewport.h"
#include "pipeline_fixture.h"
#include "renderer_fixture.h"

namespace qel::gpu::test {
namespace {

constexpr uint64_t kClearVs = 0xEE89AEA4D8D9836Cull;
constexpr uint64_t kClearPs = 0x5C92B939D26FC5C0ull;

// Holds the inputs of a measurement: a register array, a vertex buffer in guest memory, a vertex
// shader whose position is passed through, and a viewport of 1280 x 720. A test changes the part
// it is about and leaves the rest.
class RectCoverageTest : public RendererTest {
 protected:
  void SetUp() override {
    RendererTest::SetUp();
    const uint32_t guest = env_.AllocPhysical(0x10000);
    ASSERT_NE(guest, 0u);
    // Dropping the top three bits turns the guest address into the physical one, which both the
    // host lookup and the fetch constant take.
    physical_ = guest & 0x1FFFFFFFu;
    vs_ = MakeTestShader(false, 0x1234, false);
    // Read the position from fetch constant 3, at word 0 of vertices two words long. The layout
    // has to agree with the words given to PutVertices.
    vs_->host.position_pass_through = {true, 3, 0, 2, 0};
    viewport_.width = 1280;
    viewport_.height = 720;
    viewport_.ndc_scale[0] = viewport_.ndc_scale[1] = 1;
    viewport_.scissor_right = 1280;
    viewport_.scissor_bottom = 720;
  }

  // Vertices as the guest stores them (big-endian words), read through fetch constant 3.
  void PutVertices(const std::vector<float>& words) {
    uint8_t* at = env_.memory().HostAddressOfPhysical(physical_);
    for (size_t i = 0; i < words.size(); ++i) {
      const uint32_t value = rex::byte_swap(std::bit_cast<uint32_t>(words[i]));
      std::memcpy(at + i * 4, &value, 4);
    }
    // A fetch constant takes two registers, so number 3 starts at register 6. The address shares
    // its word with the two low bits, which works because the buffer is aligned to at least four
    // bytes.
    registers_[reg::SHADER_CONSTANT_FETCH_00_0 + 6] = physical_ | 3;
    // The byte size also sits above two low bits: six floats give 24 | 2 = 26.
    registers_[reg::SHADER_CONSTANT_FETCH_00_0 + 7] = (words.size() * 4) | 2;
  }

  // Primitive type 8 is the rectangle list, and the count is in vertices, three to a rectangle.
  DrawPacket Rectangles(uint32_t count) const {
    DrawPacket packet;
    packet.primitive_type = 8;
    packet.index_count = count;
    return packet;
  }

  // Coverage is clipped to the rectangle passed in, which is then overwritten with the result, so
  // each measurement starts from a fresh copy of the scissor.
  CoveredRect Scissor() const {
    return {viewport_.scissor_left, viewport_.scissor_top, viewport_.scissor_right,
            viewport_.scissor_bottom};
  }

  GuestRegisters registers_{};
  uint32_t physical_ = 0;
  std::unique_ptr<TestShader> vs_;
  DrawViewport viewport_;
};

TEST_F(RectCoverageTest, FullScreenRectangleCoversTheViewport) {
  // Top left, top right and bottom left. The fourth corner is implied by the other three.
  PutVertices({-1, 1, 1, 1, -1, -1});
  CoveredRect rect = Scissor();
  ASSERT_TRUE(MeasureRectListCoverage(registers_, &vs_->host, Rectangles(3), viewport_, rect));
  EXPECT_EQ(rect.left, 0);
  EXPECT_EQ(rect.top, 0);
  EXPECT_EQ(rect.right, 1280);
  EXPECT_EQ(rect.bottom, 720);
}

TEST_F(RectCoverageTest, FractionalCornersRoundOutwardsAndAreClippedToTheScissor) {
  // NDC of pixels 10.3 and 20.7 across, 5.5 and 9.25 down.
  auto nx = [](float px) { return px / 640.0f - 1.0f; };
  // NDC y points up and pixel y down, hence the flipped sign: row 0 is 1 and row 720 is -1.
  auto ny = [](float py) { return 1.0f - py / 360.0f; };
  PutVertices({nx(10.3f), ny(5.5f), nx(20.7f), ny(5.5f), nx(10.3f), ny(9.25f)});
  CoveredRect rect = Scissor();
  ASSERT_TRUE(MeasureRectListCoverage(registers_, &vs_->host, Rectangles(3), viewport_, rect));
  // Left and top round down, right and bottom round up: 10.3 to 20.7 becomes 10 to 21, and 5.5 to
  // 9.25 becomes 5 to 10.
  EXPECT_EQ(rect.left, 10);
  EXPECT_EQ(rect.top, 5);
  EXPECT_EQ(rect.right, 21);
  EXPECT_EQ(rect.bottom, 10);
  // A clip narrower than the rectangle on both sides has to come back as the horizontal result.
  rect = {12, 0, 15, 720};
  ASSERT_TRUE(MeasureRectListCoverage(registers_, &vs_->host, Rectangles(3), viewport_, rect));
  EXPECT_EQ(rect.left, 12);
  EXPECT_EQ(rect.right, 15);
}

TEST_F(RectCoverageTest, BaseVertexElementOffsetAndViewportPlacement) {
  // Three words a vertex, the position at word 1; two vertices before the draw's first.
  vs_->host.position_pass_through = {true, 3, 1, 3, 0};
  // The base vertex skips the two vertices of nines. Reading them would stretch the rectangle far
  // beyond the expected edges.
  registers_[reg::VGT_INDX_OFFSET] = 2;
  PutVertices({9, 9, 9, 9, 9, 9, 0, -1, 1, 0, 1, 1, 0, -1, -1});
  viewport_.x = 100;
  viewport_.y = 50;
  viewport_.width = 200;
  viewport_.height = 100;
  viewport_.ndc_offset[0] = 0.5f;
  CoveredRect rect = Scissor();
  ASSERT_TRUE(MeasureRectListCoverage(registers_, &vs_->host, Rectangles(3), viewport_, rect));
  // The offset of 0.5 NDC is a quarter of the 200 pixel width, so 100 to 300 moves to 150 to 350.
  // The right edge passes the viewport's own 300, so the scissor is the limit here and not the
  // viewport.
  EXPECT_EQ(rect.left, 150);
  EXPECT_EQ(rect.top, 50);
  EXPECT_EQ(rect.right, 350);
  EXPECT_EQ(rect.bottom, 150);
}

TEST_F(RectCoverageTest, DrawsThatAreNotMeasured) {
  // 26 words are 13 vertices, so the draw of 13 below is not refused for running off the end of
  // the buffer.
  PutVertices(std::vector<float>(26, 0.0f));
  // Four different values, so a write to any edge by a refused measurement shows up in the memcmp.
  const CoveredRect preset = {1, 2, 3, 4};
  auto unchanged = [&](const DrawPacket& packet, const HostShader* vs) {
    CoveredRect rect = preset;
    EXPECT_FALSE(MeasureRectListCoverage(registers_, vs, packet, viewport_, rect));
    EXPECT_EQ(std::memcmp(&rect, &preset, sizeof(rect)), 0);
  };
  DrawPacket indexed = Rectangles(3);
  indexed.indexed = true;
  unchanged(indexed, &vs_->host);
  unchanged(Rectangles(13), &vs_->host);
  unchanged(Rectangles(0), &vs_->host);
  DrawPacket triangles = Rectangles(3);
  triangles.primitive_type = 4;
  unchanged(triangles, &vs_->host);
  // A shader made without the pass-through summary gives no way to find the position in the
  // vertex.
  auto noSummary = MakeTestShader(false, 0x1234, false);
  unchanged(Rectangles(3), &noSummary->host);
  // Only 16 bytes are left below 0x20000000, while three vertices take 24. This case comes last
  // because it spoils the fetch constant for the ones above.
  registers_[reg::SHADER_CONSTANT_FETCH_00_0 + 6] = 0x1FFFFFF0u | 3;  // beyond guest memory
  unchanged(Rectangles(3), &vs_->host);
}

// Adds a pair of shaders with clear hashes and vertices of seven words: position, depth and four
// colour channels. The summary's stride of 7 must match what PutClear writes.
class ClearProbeTest : public RectCoverageTest {
 protected:
  void SetUp() override {
    RectCoverageTest::SetUp();
    clearVs_ = MakeTestShader(false, kClearVs, false);
    clearVs_->host.position_pass_through = {true, 3, 0, 7, 0};
    clearPs_ = MakeTestShader(true, kClearPs, false);
  }

  // Four vertices of x, y, depth and colour.
  void PutClear(float depth, const float (&colors)[4][4], float depthOfLast) {
    std::vector<float> words;
    for (int v = 0; v < 4; ++v) {
      words.insert(words.end(), {static_cast<float>(v), 0.0f, v == 3 ? depthOfLast : depth});
      words.insert(words.end(), colors[v], colors[v] + 4);
    }
    PutVertices(words);
  }

  std::unique_ptr<TestShader> clearVs_;
  std::unique_ptr<TestShader> clearPs_;
};

constexpr float kSame[4][4] = {{0.25f, 0.5f, 0.75f, 1},
                               {0.25f, 0.5f, 0.75f, 1},
                               {0.25f, 0.5f, 0.75f, 1},
                               {0.25f, 0.5f, 0.75f, 1}};

TEST_F(ClearProbeTest, AgreeingVerticesGiveDepthAndColour) {
  PutClear(0.5f, kSame, 0.5f);
  ClearProbe probe;
  ProbeClearDraw(registers_, &clearVs_->host, &clearPs_->host, Rectangles(4), probe);
  EXPECT_EQ(probe.stencil_clear, 1);
  EXPECT_EQ(probe.depth_clear, 1);
  EXPECT_EQ(probe.color_clear, 1);
  // Exact comparison works because the values are powers of two or their sums and are only moved,
  // not computed.
  EXPECT_EQ(probe.depth, 0.5f);
  EXPECT_EQ(probe.color[0], 0.25f);
  EXPECT_EQ(probe.color[3], 1.0f);
}

TEST_F(ClearProbeTest, DifferentColoursStillClearDepth) {
  float colors[4][4];
  std::memcpy(colors, kSame, sizeof(colors));
  // One green channel in one vertex is enough to withdraw the colour clear, while depth still
  // agrees.
  colors[2][1] = 0.0f;
  PutClear(1.0f, colors, 1.0f);
  ClearProbe probe;
  ProbeClearDraw(registers_, &clearVs_->host, &clearPs_->host, Rectangles(4), probe);
  EXPECT_EQ(probe.depth_clear, 1);
  EXPECT_EQ(probe.color_clear, 0);
  // The reverse case: the colours agree again and the last vertex has another depth, so the two
  // answers are shown to be independent.
  PutClear(1.0f, kSame, 0.0f);
  ProbeClearDraw(registers_, &clearVs_->host, &clearPs_->host, Rectangles(4), probe);
  EXPECT_EQ(probe.depth_clear, 0);
  EXPECT_EQ(probe.color_clear, 1);
}

TEST_F(ClearProbeTest, NoPixelShaderClearsNoColour) {
  PutClear(0.5f, kSame, 0.5f);
  ClearProbe probe;
  ProbeClearDraw(registers_, &clearVs_->host, nullptr, Rectangles(4), probe);
  EXPECT_EQ(probe.stencil_clear, 1);
  EXPECT_EQ(probe.depth_clear, 1);
  EXPECT_EQ(probe.color_clear, 0);
}

TEST_F(ClearProbeTest, BothClearShadersOfEachStageAreRecognised) {
  PutClear(0.5f, kSame, 0.5f);
  // Runs all four pairings of two vertex and two pixel hashes, so neither stage may depend on
  // which partner it gets.
  for (uint64_t vs_hash : {kClearVs, uint64_t{0xA6266DE8A68D98CCull}}) {
    for (uint64_t ps_hash : {kClearPs, uint64_t{0x5BE83A44992757E0ull}}) {
      auto vs = MakeTestShader(false, vs_hash, false);
      // The new shader has no summary of its own and needs the seven-word layout to be accepted.
      vs->host.position_pass_through = clearVs_->host.position_pass_through;
      auto ps = MakeTestShader(true, ps_hash, false);
      ClearProbe probe;
      ProbeClearDraw(registers_, &vs->host, &ps->host, Rectangles(4), probe);
      EXPECT_EQ(probe.color_clear, 1) << std::hex << vs_hash << " " << ps_hash;
    }
  }
}

TEST_F(ClearProbeTest, OtherShadersAreNotClears) {
  PutClear(0.5f, kSame, 0.5f);
  auto zero = [](const ClearProbe& p) {
    return p.stencil_clear == 0 && p.depth_clear == 0 && p.color_clear == 0 && p.depth == 0 &&
           p.color[0] == 0 && p.color[1] == 0 && p.color[2] == 0 && p.color[3] == 0;
  };
  ClearProbe probe;
  probe.stencil_clear = 9;  // the result is zeroed first
  ProbeClearDraw(registers_, &vs_->host, &clearPs_->host, Rectangles(4), probe);
  EXPECT_TRUE(zero(probe));
  auto otherPs = MakeTestShader(true, 0x42, false);
  // The previous call has zeroed the probe, so it is dirtied again. Otherwise a call that wrote
  // nothing would pass.
  probe.stencil_clear = 9;
  ProbeClearDraw(registers_, &clearVs_->host, &otherPs->host, Rectangles(4), probe);
  EXPECT_TRUE(zero(probe));
  // With a known hash but a stride of 6 the vertex does not have the clear layout. The change
  // stays in the fixture's shader, so this case is last.
  clearVs_->host.position_pass_through.stride = 6;
  probe.stencil_clear = 9;
  ProbeClearDraw(registers_, &clearVs_->host, &clearPs_->host, Rectangles(4), probe);
  EXPECT_TRUE(zero(probe));
}

}  // namespace
}  // namespace qel::gpu::test
