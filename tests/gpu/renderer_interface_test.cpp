#include <gtest/gtest.h>

#include <vector>

#include "gpu/command_processor.h"
#include "gpu/renderer_interface.h"

namespace qel::gpu {
namespace {

// Records what reaches the renderer, and takes occlusion queries when told to.
class RecordingRenderer final : public Renderer {
 public:
  std::vector<uint32_t> frames;
  std::vector<DrawPacket> draws;
  bool take_queries = true;
  int published = 0;
  void EndFrame(uint32_t front_buffer, uint32_t, uint32_t) override {
    frames.push_back(front_buffer);
  }
  void ExecuteDraw(CommandProcessor&, const DrawPacket& packet, ShaderCache&) override {
    draws.push_back(packet);
  }
  void ExecuteResolve(CommandProcessor&, const DrawPacket&) override {}
  bool FlushAndPollQueries() override { return true; }
  bool OcclusionQueryEvent(uint32_t, bool, uint32_t) override { return take_queries; }
  void SignalOcclusionPublished() override { ++published; }
  void UpdateGammaRamp(const std::array<uint32_t, 256>&,
                       const std::array<std::array<uint32_t, 3>, 128>&, uint32_t) override {}
};

TEST(RendererInterface, DefaultCountsAndTakesNothing) {
  CommandProcessor cp;
  EndFrame(0x1000, 1280, 720);
  EXPECT_FALSE(FlushAndPollQueries());
  EXPECT_FALSE(OcclusionQueryEvent(0x2000, true, 1000));
  UpdateGammaRamp(cp.gamma.ramp, cp.gamma.pwl, 0);
  ExecuteResolve(cp, DrawPacket{});
  const RendererCallCounts& calls = DefaultRendererCalls();
  EXPECT_EQ(calls.end_frames.load(), 1u);
  EXPECT_EQ(calls.query_polls.load(), 1u);
  EXPECT_EQ(calls.occlusion_events.load(), 1u);
  EXPECT_EQ(calls.gamma_updates.load(), 1u);
  EXPECT_EQ(calls.resolves.load(), 1u);
}

TEST(RendererInterface, InstalledRendererReceivesTheCallsUntilRemoved) {
  RecordingRenderer renderer;
  SetRenderer(&renderer);
  EndFrame(0x1E000000, 1280, 720);
  EXPECT_TRUE(OcclusionQueryEvent(0x2000, false, 1000));
  SignalOcclusionPublished();
  SetRenderer(nullptr);
  EndFrame(0x1000, 1, 1);
  EXPECT_EQ(renderer.frames, std::vector<uint32_t>{0x1E000000});
  EXPECT_EQ(renderer.published, 1);
  EXPECT_EQ(DefaultRendererCalls().end_frames.load(), 1u);
}

}  // namespace
}  // namespace qel::gpu
