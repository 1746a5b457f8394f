/*
 * Checks where renderer calls go: with no entries installed they are counted and answered as not
 * taken, and with a filled table they reach its entries until an empty table replaces it. The
 * installed table and the default counts live outside the tests and are reached through free
 * functions, while the recording entries write to one global that the second test reads back.
 */
#include <gtest/gtest.h>

#include <vector>

#include "gpu/command_processor.h"
#include "gpu/renderer_interface.h"

namespace qel::gpu {
namespace {

// Records what reaches the renderer's entries, and takes occlusion queries when told to.
struct Recorded {
  std::vector<uint32_t> frames;
  std::vector<DrawPacket> draws;
  bool take_queries = true;
  int published = 0;
};
// The entries below capture nothing and write here. Nothing clears it between tests.
Recorded recorded;

RendererCalls RecordingCalls() {
  RendererCalls calls;
  calls.end_native_frame = [](uint32_t front_buffer, uint32_t, uint32_t) {
    recorded.frames.push_back(front_buffer);
  };
  calls.execute_native_draw = [](CommandProcessor&, const DrawPacket& packet, ShaderCache&) {
    recorded.draws.push_back(packet);
  };
  calls.execute_resolve = [](const GuestRegisters&) {};
  calls.submit_and_poll_queries = [] { return true; };
  calls.native_occlusion_query_event = [](uint32_t, bool, uint32_t) {
    return recorded.take_queries;
  };
  calls.signal_native_occlusion_published = [] { ++recorded.published; };
  calls.update_native_gamma_ramp = [](const std::array<uint32_t, 256>&,
                                      const std::array<std::array<uint32_t, 3>, 128>&, uint32_t) {};
  return calls;
}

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

TEST(RendererInterface, FilledEntriesReceiveTheCallsUntilEmptiedAgain) {
  SetRendererCalls(RecordingCalls());
  EndFrame(0x1E000000, 1280, 720);
  EXPECT_TRUE(OcclusionQueryEvent(0x2000, false, 1000));
  SignalOcclusionPublished();
  // An empty table turns the recording off: the frame at 0x1000 goes to the default count, and
  // recorded.frames keeps 0x1E000000 alone.
  SetRendererCalls({});
  EndFrame(0x1000, 1, 1);
  EXPECT_EQ(recorded.frames, std::vector<uint32_t>{0x1E000000});
  EXPECT_EQ(recorded.published, 1);
  EXPECT_EQ(DefaultRendererCalls().end_frames.load(), 1u);
}

}  // namespace
}  // namespace qel::gpu
