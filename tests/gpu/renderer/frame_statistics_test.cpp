// The frame statistics in native_gpu.log: the 2 s block with its windows, the hitch lines, and
// the debug layer's messages, with an injected renderer clock.
#include <rex/cvar.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "gpu/renderer/frame_end.h"
#include "gpu/renderer/frame_statistics.h"
#include "gpu/renderer/init_device.h"
#include "gpu/renderer/occlusion_queries.h"
#include "gpu/renderer/renderer_clock_seam.h"
#include "renderer_fixture.h"

namespace qel::gpu::test {
namespace {

// Fills the renderer state's counters by hand, calls the statistics code with a chosen time and
// then compares the log text and the counters left behind. Times are nanoseconds counted from a
// fixed start, so a report window or a hitch interval can land exactly on its limit, or just
// beside it, without waiting. The resets follow who reads a counter: some go to zero at each frame
// end, some with the 2 s block, some with the hitch check, and running totals stay. The debug
// message tests also need a device, created with the debug layer on.
constexpr int64_t kStart = 1000000000000;  // the renderer's start on the test clock
constexpr int64_t kMs = 1000000;

class FrameStatisticsTest : public RendererTest {
 protected:
  void SetUp() override {
    RendererTest::SetUp();
    // The first report window is measured from startTime, so kStart + 2000 ms is exactly two
    // seconds into it.
    State().startTime = kStart;
  }

  // Gives whole lines, oldest first and without their newline. A line that holds the text twice is
  // still one entry, so the size of the result counts log lines.
  std::vector<std::string> LinesWith(const std::string& text) const {
    std::vector<std::string> lines;
    std::istringstream in(Log());
    for (std::string line; std::getline(in, line);) {
      if (line.find(text) != std::string::npos)
        lines.push_back(line);
    }
    return lines;
  }
  // The log line holding text, without the log's time prefix; empty when there is none.
  std::string Line(const std::string& text) const {
    // The newest matching line wins, so after a second block the first one is no longer seen. The
    // cut starts at the text itself, which is why a full comparison has to begin with the same
    // words that were searched for.
    const std::vector<std::string> lines = LinesWith(text);
    if (lines.empty())
      return {};
    return lines.back().substr(lines.back().find(text));
  }
};

TEST_F(FrameStatisticsTest, FirstBlockComesTwoSecondsAfterStartAndCountsEveryFrame) {
  RendererState& s = State();
  s.frameNumber = 9;
  // One millisecond short of the window, so no block is written. The call still clears the
  // per-frame counters, so the values for the block are set only after it.
  EndFrameStatistics(kStart + 1999 * kMs, 0x1F000000);
  EXPECT_TRUE(LinesWith("fps |").empty()) << Log();

  s.frameNumber = 10;
  s.draw_number = 120;
  s.draws_skipped = 3;
  s.draws_pending = 2;
  s.resolve_counters.copies = 4;
  s.resolve_counters.draws = 1;
  s.resolve_counters.guest_copies = 2;
  s.resolve_counters.writebacks_armed = 1;
  // The resolved= field shows the number of map entries, six here; the addresses only need to
  // differ, or entries would replace each other.
  for (uint32_t i = 0; i < 6; ++i)
    s.resolvedTextures[0x00100000 + i * 0x1000] = std::make_unique<ResolvedTexture>();
  s.tile_transfers = 8;
  s.overwritten_skips = 1;
  s.tile_clears = 2;
  s.mirroredPlanes = 3;
  // 1572864 bytes, which the line shows as 1.5MB because a megabyte is 1048576 bytes here.
  s.uploaded_bytes = 3 * 1048576 / 2;
  s.lastLargeResolve = 0x00400000;
  s.created_resources = 5;
  s.pipeline_stats.period_created = 4;
  // 40 ms spent within a 2 s window is printed as a rate, 20 ms/s.
  s.pipeline_stats.period_create_ns = 40 * kMs;
  s.midFrameSubmits = 2;
  s.early_submits = {3, 1};
  s.stale_writeback_texels = 17;
  s.pages_spared.store(9);
  GetOcclusionCounters().published.store(50);
  GetOcclusionCounters().visible.store(30);
  GetOcclusionCounters().unknown.store(2);
  GetOcclusionCounters().stale.store(1);
  s.resolve_counters.dropped = 11;
  // Ten frames since the start, in 2 s, give 5.0 fps.
  EndFrameStatistics(kStart + 2000 * kMs, 0x1F000000);

  EXPECT_EQ(Line("5.0 fps"),
            "5.0 fps | ms/s: pso 20 (4 new) tex check 0 tex upload 0 | resources created 5 | "
            "texture heaps 0 MB, 0 placed, blocks reused 0, given up 0")
      << Log();
  EXPECT_EQ(Line("native frame"),
            "native frame 10: draws=120 skipped=3 pending=2 pipelines=0 rts=0 resolved=6 "
            "front=1F000000 present=00400000 vertex_upload=1.5MB textures=0 binds "
            "tex/resolved/null=0/0/0 uploads=0 (0.0MB) flushes=0 resolves copy/draw=4/1 "
            "guest-res copies=2 transfers=8 (skipped 1, cleared 2, mirrored tile parts 3) "
            "writebacks=1");
  EXPECT_EQ(Line("occlusion queries"),
            "occlusion queries: 50 (30 visible, 2 unknown, 1 stale), mid-frame submits 2 (early "
            "3, 1 of them for an idle GPU) | stale write-back texels 17 | resolve pages spared "
            "from block invalidation 9, resolved textures dropped 11");
  EXPECT_NE(Line("draw phases ms/s: setup 0 rt 0 pso 0 vertex 0 tex 0 smp 0 tables 0 edram 0 "
                 "const 0 record 0 | gpu fence wait 0 present 0"),
            "");
  // No timestamps: no GPU phase line.
  EXPECT_TRUE(LinesWith("gpu ms/frame").empty());

  // Report-window counters start again; running ones stay; per-frame ones are reset.
  EXPECT_EQ(s.pipeline_stats.period_created, 0u);
  EXPECT_EQ(s.created_resources, 0u);
  EXPECT_EQ(s.midFrameSubmits, 0u);
  EXPECT_EQ(s.pages_spared.load(), 0u);
  EXPECT_EQ(GetOcclusionCounters().published.load(), 0u);
  // Its neighbours in resolve_counters go back to 0 while this one keeps its 11, so the struct
  // cannot simply be cleared as a whole.
  EXPECT_EQ(s.resolve_counters.dropped, 11u);
  EXPECT_EQ(s.resolve_counters.copies, 0u);
  EXPECT_EQ(s.resolve_counters.draws, 0u);
  EXPECT_EQ(s.resolve_counters.guest_copies, 0u);
  EXPECT_EQ(s.resolve_counters.writebacks_armed, 0u);
  EXPECT_EQ(s.draw_number, 0u);
  EXPECT_EQ(s.tile_transfers, 0u);
  EXPECT_EQ(s.uploaded_bytes, 0u);
  EXPECT_EQ(s.report_time, kStart + 2000 * kMs);
  EXPECT_EQ(s.report_frame, 10u);

  // The next block waits another 2 s, and its fps counts only the frames since the first.
  s.frameNumber = 70;
  EndFrameStatistics(kStart + 3999 * kMs, 0);
  EXPECT_EQ(LinesWith("fps |").size(), 1u);
  EndFrameStatistics(kStart + 4000 * kMs, 0);
  EXPECT_NE(Line("30.0 fps"), "");
}

TEST_F(FrameStatisticsTest, PerFrameCountersResetEveryFrameEvenWithoutABlock) {
  RendererState& s = State();
  s.draw_number = 4;
  s.tile_clears = 1;
  s.pipeline_stats.period_created = 2;  // report window: kept
  EndFrameStatistics(kStart + kMs, 0);
  EXPECT_TRUE(LinesWith("native frame").empty());
  EXPECT_EQ(s.draw_number, 0u);
  EXPECT_EQ(s.tile_clears, 0u);
  EXPECT_EQ(s.pipeline_stats.period_created, 2u);
}

TEST_F(FrameStatisticsTest, GpuPhasesAreAveragedPerFrameAndDivideByOneWithoutFrames) {
  RendererState& s = State();
  s.timestampFrequency = 1000000;  // 1 tick = 1 us
  // At 1 us per tick, 2000 + 500 + 250 + 1250 ticks are 4 ms, the expected total. The frame count
  // of zero is replaced by a divisor of one, so the sums appear undivided.
  s.phase_ticks = {2000, 500, 0, 250, 0, 0, 1250};
  EndFrameStatistics(kStart + 2000 * kMs, 0);  // no frames since the start
  EXPECT_EQ(Line("gpu ms/frame"),
            "gpu ms/frame: draw 2.00 transfer 0.50 resolve 0.00 clear 0.25 upload 0.00 copy "
            "0.00 present 1.25 | total 4.00")
      << Log();

  s.frameNumber = 4;
  // 4000 ticks are 4 ms, spread over the four frames since the last block: 1.00 ms each.
  s.phase_ticks = {4000, 0, 0, 0, 0, 0, 0};
  EndFrameStatistics(kStart + 4000 * kMs, 0);
  EXPECT_NE(Line("gpu ms/frame: draw 1.00 transfer 0.00"), "");
  EXPECT_EQ(s.phase_ticks[0], 0u);
}

TEST_F(FrameStatisticsTest, DrawPhasesScaleTheSampledTicksAndWaitsArePerSecond) {
  RendererState& s = State();
  s.tsc_ns_per_tick = 0.5;              // no calibration in the test
  s.draw_phase_ticks[1] = 1000000;      // x8 x 0.5 ns = 4 ms in 2 s: 2 ms/s
  s.draw_phase_ticks[9] = 25000000;     // 100 ms: 50 ms/s
  // The same wait is kept once per reader. The block takes index 1, where 30 ms over 2 s prints as
  // 15, and must leave the 7 ms at index 0 alone.
  s.gpu_wait_ns = {7 * kMs, 30 * kMs};  // the report copy
  s.present_time_ns.store(10 * kMs);
  EndFrameStatistics(kStart + 2000 * kMs, 0);
  EXPECT_EQ(Line("draw phases"),
            "draw phases ms/s: setup 0 rt 2 pso 0 vertex 0 tex 0 smp 0 tables 0 edram 0 const 0 "
            "record 50 | gpu fence wait 15 present 5")
      << Log();
  EXPECT_EQ(s.draw_phase_ticks[9], 0u);
  EXPECT_EQ(s.gpu_wait_ns[1], 0u);
  EXPECT_EQ(s.gpu_wait_ns[0], 7 * kMs);  // the hitch copy is the hitch check's
  EXPECT_EQ(s.present_time_ns.load(), 0u);
}

// One row of the hitch rule. The two preparation times count as a sum against 8 ms, the interval
// alone against 50 ms, and both limits are exclusive: 5 + 4 = 9 ms is a hitch, 4 + 4 = 8 ms is
// not.
struct HitchCase {
  const char* name;
  int64_t intervalMs;
  uint64_t shaderNs;
  uint64_t psoNs;
  bool hitch;
};

// GoogleTest finds this through argument-dependent lookup, so it has to stay in the namespace of
// HitchCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const HitchCase& c, std::ostream* out) {
  *out << c.name;
}

class HitchTest : public FrameStatisticsTest, public ::testing::WithParamInterface<HitchCase> {};

TEST_P(HitchTest, PreparationOverEightMsOrAnIntervalOverFiftyMsIsAHitch) {
  const HitchCase& c = GetParam();
  RendererState& s = State();
  CheckForHitch(kStart);  // the first check: interval 0, starts the hitch clock
  EXPECT_TRUE(LinesWith("hitch:").empty());
  s.frameNumber = 41;
  s.shader_lookup_ns = c.shaderNs;
  s.slow_shader_lookups = 2;
  s.pipeline_stats.hitch_create_ns = c.psoNs;
  s.pipeline_stats.hitch_created = 3;
  s.pipeline_stats.hitch_queued = 1;
  s.gpu_wait_ns = {1500000, 0};
  s.max_gpu_frame_ms = 12.25;
  // The interval is the distance to the previous check at kStart, so a row's intervalMs is exactly
  // what gets compared with the limit.
  CheckForHitch(kStart + c.intervalMs * kMs);
  EXPECT_EQ(LinesWith("hitch:").size(), c.hitch ? 1u : 0u) << c.name << "\n" << Log();
  // Hitch or not, the window starts again.
  EXPECT_EQ(s.shader_lookup_ns, 0u);
  EXPECT_EQ(s.pipeline_stats.hitch_created, 0u);
  EXPECT_EQ(s.gpu_wait_ns[0], 0u);
  EXPECT_EQ(s.max_gpu_frame_ms, 0.0);
  EXPECT_EQ(s.hitch_time, kStart + c.intervalMs * kMs);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HitchTest,
    ::testing::Values(HitchCase{"shaders and pipelines add up", 16, 5 * kMs, 4 * kMs, true},
                      HitchCase{"eight ms is not over", 16, 4 * kMs, 4 * kMs, false},
                      HitchCase{"a late frame alone", 51, 0, 0, true},
                      HitchCase{"fifty ms is not over", 50, 0, 0, false}),
    [](const auto& info) {
      // GoogleTest accepts only letters, digits and underscores in a test name, so "a late frame
      // alone" becomes a_late_frame_alone. Names must still differ after the replacement.
      std::string name = info.param.name;
      // The cast to unsigned char matters because isalnum is undefined for negative values other
      // than EOF.
      for (char& ch : name)
        ch = std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
      return name;
    });

TEST_F(FrameStatisticsTest, HitchLineCarriesTheWindowsFields) {
  RendererState& s = State();
  CheckForHitch(kStart);
  s.frameNumber = 41;
  s.shader_lookup_ns = 5 * kMs;
  s.slow_shader_lookups = 2;
  // The first two entries feed the uploads and convert figures of the hitch line, 2.0 ms each. The
  // third has a different value so that a mix-up with the block's copy would show.
  s.texture_wait_ns = {2 * kMs, 2 * kMs, 3 * kMs};
  s.pipeline_stats.hitch_create_ns = 4 * kMs;
  s.pipeline_stats.hitch_created = 3;
  s.pipeline_stats.hitch_queued = 1;
  s.gpu_wait_ns = {1500000, 0};
  // 12.25 lies exactly halfway between two printed decimals, and the expected text has the even
  // one, 12.2.
  s.max_gpu_frame_ms = 12.25;
  // 16.5 ms is well below the interval limit; the line is written because 5 + 4 = 9 ms of
  // preparation exceed 8 ms.
  CheckForHitch(kStart + 16 * kMs + 500000);
  EXPECT_EQ(Line("hitch:"),
            "hitch: frame 41 interval 16.5 ms | shaders 5.0 ms (2 slow) pso 4.0 ms (3 new, 1 "
            "queued) uploads 2.0 ms (0 textures, 0.0 MB: convert 2.0 ms, ring full 0 x 0.0 ms) "
            "create 0.0 ms | gpu fence wait 1.5 ms, gpu frame up to 12.2 ms")
      << Log();
  // The report copy of the conversion waits stays for the 2 s block.
  EXPECT_EQ(s.texture_wait_ns[0], 0u);
  EXPECT_EQ(s.texture_wait_ns[2], static_cast<uint64_t>(3 * kMs));
}

TEST_F(FrameStatisticsTest, FramesNotPresentedGetNoHitchCheckAndTheirWindowAddsUp) {
  // No game window: frames end without a picture.
  ASSERT_TRUE(InitDevice());
  RendererState& s = State();
  // Only the time is replaced; waiting on events keeps the system implementation. The system clock
  // is put back after the second frame end.
  seam::SetRendererClock({[] { return kStart + 16 * kMs; }, SystemRendererClock().wait_event});
  s.shader_lookup_ns = 5 * kMs;
  EndNativeFrame(0x01200000, 1280, 720);
  // Added, not assigned: the 5 ms of the first frame must still be there. The sum of 10 ms is over
  // the preparation limit, so a check at the second frame end would have written a line and
  // cleared it.
  s.shader_lookup_ns += 5 * kMs;
  EndNativeFrame(0x01200000, 1280, 720);
  seam::SetRendererClock(SystemRendererClock());
  EXPECT_EQ(s.frameNumber, 2u);
  EXPECT_EQ(s.hitch_time, 0);
  EXPECT_EQ(s.shader_lookup_ns, 10 * kMs);
  EXPECT_TRUE(LinesWith("hitch:").empty());
}

class DebugMessagesTest : public FrameStatisticsTest {
 protected:
  void SetUp() override {
    FrameStatisticsTest::SetUp();
    // The flag has to be set before InitDevice, which enables the debug layer and fetches the info
    // queue.
    rex::cvar::SetFlagByName("qel_native_gpu_debug_layer", "true");
    ASSERT_TRUE(InitDevice());
    ASSERT_TRUE(State().infoQueue);
  }
  // Returns void because the ASSERT macros return from the function they stand in. A failure here
  // therefore ends this helper, not the calling test.
  void Add(D3D12_MESSAGE_SEVERITY severity, const char* text) {
    ASSERT_TRUE(SUCCEEDED(State().infoQueue->AddMessage(D3D12_MESSAGE_CATEGORY_MISCELLANEOUS,
                                                        severity, D3D12_MESSAGE_ID_UNKNOWN, text)));
  }
};

TEST_F(DebugMessagesTest, BarrierErrorsAndWarningsAreWrittenAndTheStoreIsCleared) {
  RendererState& s = State();
  // A transition of a null resource on a list of our own: the debug layer's barrier check.
  ComPtr<ID3D12CommandAllocator> allocator;
  ComPtr<ID3D12GraphicsCommandList> list;
  ASSERT_TRUE(SUCCEEDED(
      s.device->CreateCommandAllocator(D3D12_COMMAND_LIST_TYPE_DIRECT, IID_PPV_ARGS(&allocator))));
  ASSERT_TRUE(SUCCEEDED(s.device->CreateCommandList(
      0, D3D12_COMMAND_LIST_TYPE_DIRECT, allocator.Get(), nullptr, IID_PPV_ARGS(&list))));
  // Zero initialisation leaves the transition's pResource null, and that is the error the debug
  // layer is meant to report.
  D3D12_RESOURCE_BARRIER barrier = {};
  barrier.Type = D3D12_RESOURCE_BARRIER_TYPE_TRANSITION;
  barrier.Transition.Subresource = D3D12_RESOURCE_BARRIER_ALL_SUBRESOURCES;
  barrier.Transition.StateBefore = D3D12_RESOURCE_STATE_COMMON;
  barrier.Transition.StateAfter = D3D12_RESOURCE_STATE_COPY_DEST;
  list->ResourceBarrier(1, &barrier);
  // One message for each other severity. The warning and the corruption are written, the latter
  // under the ERROR label; info and message are dropped.
  Add(D3D12_MESSAGE_SEVERITY_WARNING, "a warning");
  Add(D3D12_MESSAGE_SEVERITY_INFO, "an info");
  Add(D3D12_MESSAGE_SEVERITY_MESSAGE, "a message");
  Add(D3D12_MESSAGE_SEVERITY_CORRUPTION, "a corruption");
  s.frameNumber = 7;
  s.draw_number = 12;
  DrainDebugLayerMessages();

  const std::vector<std::string> lines = LinesWith("D3D12 ");
  std::vector<std::string> written;
  for (const std::string& line : lines) {
    // Initialisation also logs lines with "D3D12 " in them, such as the one about the debug layer;
    // the frame and draw numbers single out the drained ones.
    if (line.find("(frame 7, draws 12)") != std::string::npos)
      written.push_back(line.substr(line.find("D3D12 ")));
  }
  ASSERT_EQ(written.size(), 3u) << Log();
  // Only the beginning is compared, as the rest is the debug layer's own wording.
  EXPECT_EQ(
      written[0].rfind("D3D12 ERROR (frame 7, draws 12): ID3D12CommandList::ResourceBarrier", 0),
      0u);
  EXPECT_EQ(written[1], "D3D12 warning (frame 7, draws 12): a warning");
  EXPECT_EQ(written[2], "D3D12 ERROR (frame 7, draws 12): a corruption");
  // The dropped info and message entries have to leave the queue as well.
  EXPECT_EQ(s.infoQueue->GetNumStoredMessages(), 0u);
  EXPECT_EQ(s.debug_messages_written, 3u);
}

TEST_F(DebugMessagesTest, AtMostTwoThousandMessagesAreWrittenInARun) {
  RendererState& s = State();
  for (int frame = 0; frame < 3; ++frame) {
    // Three rounds of 900 make 2700. The first two are written in full, the third only up to the
    // limit, 2000 - 1800 = 200, yet its queue is emptied too.
    for (int i = 0; i < 900; ++i)
      Add(D3D12_MESSAGE_SEVERITY_WARNING, "over and over");
    s.frameNumber = static_cast<uint64_t>(frame);
    DrainDebugLayerMessages();
    EXPECT_EQ(s.infoQueue->GetNumStoredMessages(), 0u);
  }
  EXPECT_EQ(s.debug_messages_written, 2000u);
  EXPECT_EQ(LinesWith("): over and over").size(), 2000u);
  EXPECT_EQ(LinesWith("D3D12 warning (frame 2, ").size(), 200u);
}

}  // namespace
}  // namespace qel::gpu::test
