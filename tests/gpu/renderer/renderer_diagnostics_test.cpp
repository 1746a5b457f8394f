/*
 * Checks the renderer's debugging aids through their visible results: parsed sets, yes or no
 * answers, and text files read back from a temporary folder. The list tests first call the parsers
 * directly and then go through the settings, which they empty again at the end. The trace tests
 * write through the shared renderer state, where the current entry or the open file decides
 * whether a record is kept. The timing report gets invented GPU stamps, so its totals, order and
 * section limits can be worked out by hand.
 */
#include "gpu/renderer/renderer_diagnostics.h"

#include <gtest/gtest.h>
#include <rex/cvar.h>

#include <sstream>
#include <string>
#include <vector>

#include "gpu/command_processor.h"
#include "gpu/renderer/cycle_counter.h"
#include "gpu/renderer/frame_captures.h"
#include "gpu/renderer/init_device.h"
#include "gpu/renderer/renderer_state.h"
#include "renderer_fixture.h"
#include "support/temp_dir.h"

namespace qel::gpu {
namespace {

using Set = std::unordered_set<uint64_t>;

struct ListCase {
  const char* text;
  Set first;   // skip list: vertex prefixes; capture list: draw numbers
  Set second;  // skip list: pixel prefixes; capture list: vertex prefixes
};

TEST(SkipList, ReadsTaggedHexNumbersAndIgnoresTheRest) {
  // Digits must follow the tag at once, so "vs" alone or with a space gives nothing, while
  // "ps1vs2ps3" needs no separator. Seventeen hex digits do not fit 64 bits and give the largest
  // value instead of wrapping.
  const ListCase cases[] = {
      {"vs1234ABCD, ps00FF00FF", {0x1234ABCD}, {0x00FF00FF}},
      {"vs", {}, {}},
      {"vsx12 ps 12 xs12", {}, {}},
      {"ps1vs2ps3", {2}, {1, 3}},
      {"vs1234ABCD00", {0x1234ABCD00}, {}},
      {"vs123456789ABCDEF01", {~0ull}, {}},
  };
  for (const ListCase& c : cases) {
    // The 99 in both sets must be gone afterwards: parsing replaces the old contents and does not
    // add to them.
    Set vertex = {99}, pixel = {99};
    ParseSkipList(c.text, vertex, pixel);
    EXPECT_EQ(vertex, c.first) << c.text;
    EXPECT_EQ(pixel, c.second) << c.text;
  }
}

TEST(CaptureList, ReadsDrawNumbersAndVertexPrefixes) {
  // Draw numbers are decimal, and words around them are ignored. Only "vs" is a tag here, so
  // "ps12" counts as draw 12.
  const ListCase cases[] = {
      {"12, 40 vs00AB00CD", {12, 40}, {0x00AB00CD}},
      {"draw7;draw 8", {7, 8}, {}},
      {"ps12", {12}, {}},
      {"", {}, {}},
  };
  for (const ListCase& c : cases) {
    Set draws = {99}, vertex = {99};
    ParseCaptureList(c.text, draws, vertex);
    EXPECT_EQ(draws, c.first) << c.text;
    EXPECT_EQ(vertex, c.second) << c.text;
  }
}

TEST(SkipList, FollowsTheSettingAndNeedsAPixelShaderForPsEntries) {
  rex::cvar::SetFlagByName("qel_native_gpu_skip_shaders", "vs1234ABCD, ps00FF00FF");
  // An eight-digit entry is compared with the upper 32 bits of the hash, so the low half may be
  // anything.
  EXPECT_TRUE(IsShaderSkipped(0x1234ABCD00000001ull, 0));
  EXPECT_TRUE(IsShaderSkipped(0x5555555500000000ull, 0x00FF00FF12345678ull));
  EXPECT_FALSE(IsShaderSkipped(0x5555555500000000ull, 0x00FF00FE12345678ull));
  // The prefix from the ps entry appears here in the vertex hash and must not match, as the two
  // lists are separate.
  EXPECT_FALSE(IsShaderSkipped(0x00FF00FF00000000ull, 0));
  rex::cvar::SetFlagByName("qel_native_gpu_skip_shaders", "");
  EXPECT_FALSE(IsShaderSkipped(0x1234ABCD00000001ull, 0));
}

TEST(CaptureList, FollowsTheSetting) {
  rex::cvar::SetFlagByName("qel_native_gpu_capture_after_draws", "12, 40, vs00AB00CD");
  EXPECT_TRUE(IsCaptureAfterDraw(12, 0));
  EXPECT_TRUE(IsCaptureAfterDraw(40, 0));
  EXPECT_FALSE(IsCaptureAfterDraw(41, 0));
  // Draw 41 is not listed, but its vertex prefix is. Either match is enough.
  EXPECT_TRUE(IsCaptureAfterDraw(41, 0x00AB00CD00000000ull));
  rex::cvar::SetFlagByName("qel_native_gpu_capture_after_draws", "41");  // read again at once
  EXPECT_FALSE(IsCaptureAfterDraw(12, 0));
  EXPECT_TRUE(IsCaptureAfterDraw(41, 0));
  // The setting outlives the test, so it is emptied for those that follow.
  rex::cvar::SetFlagByName("qel_native_gpu_capture_after_draws", "");
}

TEST(TraceRing, EventsGoToTheCurrentEntryOnly) {
  RendererState& s = State();
  // Sent before the ring is sized here. Entry 1 must end up with a single record, so this event
  // may not turn up there.
  TraceEvent("occlusion result", 0x1000, 5, 1);
  s.trace_ring.resize(2);
  s.current_trace_entry = 1;
  TraceEvent("occlusion result", 0x2000, 7, 0);
  ASSERT_EQ(s.trace_ring[1].records.size(), 1u);
  EXPECT_TRUE(s.trace_ring[0].records.empty());
  const TraceRecord& r = s.trace_ring[1].records[0];
  EXPECT_STREQ(r.label, "occlusion result");
  // An event has no fields of its own: its address goes to the first texture slot, and its two
  // numbers to count and primitive_type.
  EXPECT_EQ(r.texture_addresses[0], 0x2000u);
  EXPECT_EQ(r.count, 7u);
  EXPECT_EQ(r.primitive_type, 0u);
}

TEST(TraceRing, DrawAndResolveRecordsAreDumpedWithTheirFields) {
  qel::test::TempDir folder;
  RendererState& s = State();
  // The dump expects exactly two records, so entry 0 must start empty. If the ring still has two
  // entries from the test above, shrinking drops entry 1, the one that test filled.
  s.trace_ring.resize(1);
  s.trace_ring[0].frameNumber = 9;
  s.current_trace_entry = 0;
  GuestRegisters registers{};
  // All bits set show how wide each printed field is: 2047 is 11 bits of base, 15 is four bits of
  // colour format, and the depth format keeps one bit.
  registers[reg::RB_COLOR_INFO] = 0xFFFFFFFF;
  registers[reg::RB_DEPTH_INFO] = 0xFFFFFFFF;
  registers[reg::RB_COLOR_MASK] = 0xFFFFFFFF;
  DrawPacket packet;
  packet.primitive_type = 4;
  packet.index_count = 3;
  TraceDraw(registers, packet, nullptr, nullptr);
  // The packed words hold the format above the source base, and y above x: (16 << 16) | 8 prints
  // as 8,16.
  TraceResolveRecord(true, (5u << 16) + 12, 2, 0x1F000000, (16u << 16) | 8, (720u << 16) | 1280);
  const std::string path = (folder.path() / "frame_9.txt").string();
  ASSERT_TRUE(WriteRingDumpFile(path, s.trace_ring[0]));
  EXPECT_EQ(qel::test::ReadFile(path),
            "frame 9 (stamp 9): 2 entries\n"
            "0 draw: prim 4 count 3 vs 0000000000000000 ps 0000000000000000 | rt0 2047/15 mask "
            "FFFF blend 00000000 depth 2047/1 dc 00000000 | consts vs 00000000 ps 00000000 | tex "
            "00000000 00000000 00000000 00000000\n"
            "1 resolve depth: src 12 fmt 5 rect 8,16-1280,720 -> 1F000000 cmd 2\n");
}

TEST(TracePrintf, WritesOnlyWhileATraceIsOpen) {
  qel::test::TempDir folder;
  // With no file open the text is dropped, so "lost 1" must not appear in the file opened later.
  TracePrintf("lost %d\n", 1);
  EXPECT_FALSE(FrameTraceOpen());
  const std::string path = (folder.path() / "trace.txt").string();
  State().trace_file = qel::fileio::Open(path, "w");
  ASSERT_NE(State().trace_file, nullptr);
  EXPECT_TRUE(FrameTraceOpen());
  TracePrintf("kept %d\n", 2);
  // The handle is released before the read, because text still buffered in an open file could be
  // missing. It also ends the trace for later tests.
  State().trace_file.reset();
  EXPECT_EQ(qel::test::ReadFile(path), "kept 2\n");
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    lines.push_back(line);
  return lines;
}

// Counts the lines after the heading at from, up to the next heading or the end of the text, and
// leaves both headings out.
size_t Count(const std::vector<std::string>& lines, size_t from, const std::string& end) {
  size_t n = 0;
  for (size_t i = from + 1; i < lines.size() && lines[i] != end; ++i)
    ++n;
  return n;
}

// A missing line gives lines.size(), which the caller has to compare against before using the
// result as an index.
size_t Find(const std::vector<std::string>& lines, const std::string& line) {
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i] == line)
      return i;
  }
  return lines.size();
}

TEST(DrawTimingReport, SortsAndLimitsItsSections) {
  qel::test::TempDir folder;
  // 50 draws of 50 pixel shaders and 2 vertex shaders; draw i takes i microseconds at 1 MHz.
  std::vector<DrawTiming> timings;
  std::vector<uint64_t> stamps;
  for (uint32_t i = 0; i < 50; ++i) {
    // The two numbers after the hashes index the begin and end stamps, so draw i uses stamps 2i
    // and 2i + 1. The lowest bit of i alternates between vertex shaders A0 and A1.
    timings.push_back({i, 0xA0 + (i & 1), 0x100 + i, 2 * i, 2 * i + 1, 64});
    stamps.push_back(1000);
    stamps.push_back(1000 + i);
  }
  // The last draw's end stamp was not resolved: it counts 0.
  const std::string path = (folder.path() / "gpu_draws.txt").string();
  // 99 of the 100 stamps are given as valid, which cuts off index 99, the end of draw 49.
  WriteDrawTimingReport(timings, 99, stamps.data(), 1000000, path.c_str());
  const std::vector<std::string> lines = Lines(qel::test::ReadFile(path));
  ASSERT_FALSE(lines.empty());
  // 0 + 1 + ... + 48 = 1176. Draw 49 would have added 49.
  EXPECT_EQ(lines[0], "50 draws, 1176 us of GPU time");
  const size_t pixel = Find(lines, "--- by pixel shader ---");
  const size_t vertex = Find(lines, "--- by vertex shader ---");
  const size_t slowest = Find(lines, "--- slowest draws ---");
  const size_t all = Find(lines, "--- all draws ---");
  ASSERT_LT(all, lines.size());
  // The pixel shader section stops at 30 of 50 and the slowest draws at 40, while the list of all
  // draws is not cut.
  EXPECT_EQ(Count(lines, pixel, "--- by vertex shader ---"), 30u);
  EXPECT_EQ(Count(lines, vertex, "--- slowest draws ---"), 2u);
  EXPECT_EQ(Count(lines, slowest, "--- all draws ---"), 40u);
  EXPECT_EQ(lines.size() - all - 1, 50u);
  EXPECT_EQ(lines[pixel + 1], "      48 us     1 draws  0000000000000130");
  // A0 has the even draws: 0 + 2 + ... + 48 = 600 over 25 draws. A1 comes to 576 and so ranks
  // second.
  EXPECT_EQ(lines[vertex + 1], "     600 us    25 draws  00000000000000A0");
  EXPECT_EQ(lines[slowest + 1],
            "      48 us  draw 48 vs 00000000000000A0 ps 0000000000000130 viewport 64 px");
  // Ties: the later record first; draw 49 (unresolved) and draw 0 both took 0.
  EXPECT_EQ(lines[all + 50], "     0.0 us  draw 49 vs 00000000000000A1 ps 0000000000000131");
}

TEST(DrawTimingReport, AnEndStampBelowItsBeginCountsZero) {
  qel::test::TempDir folder;
  const std::vector<DrawTiming> timings = {{3, 1, 2, 0, 1, 0}};
  // The end is 100 ticks before the begin. An unsigned difference would wrap to an enormous time,
  // so the expected total is 0.
  const uint64_t stamps[2] = {500, 400};
  const std::string path = (folder.path() / "gpu_draws.txt").string();
  WriteDrawTimingReport(timings, 2, stamps, 1000000, path.c_str());
  EXPECT_EQ(Lines(qel::test::ReadFile(path))[0], "1 draws, 0 us of GPU time");
}

TEST(DrawTimingReport, AFolderInTheWayWritesNothing) {
  qel::test::TempDir folder;
  // A folder with the report's name makes opening the file fail. The call must simply return and
  // leave the folder in place.
  std::filesystem::create_directory(folder.path() / "gpu_draws.txt");
  const std::vector<DrawTiming> timings = {{3, 1, 2, 0, 1, 0}};
  const uint64_t stamps[2] = {400, 500};
  WriteDrawTimingReport(timings, 2, stamps, 1000000,
                        (folder.path() / "gpu_draws.txt").string().c_str());
  EXPECT_TRUE(std::filesystem::is_directory(folder.path() / "gpu_draws.txt"));
}

TEST(CycleCounterClock, CountsForwardInNanoseconds) {
  const uint64_t start = ReadCycleCounter();
  // Read before the steady clock starts, so the span up to the second reading contains the whole
  // wait.
  const uint64_t first = TscNanosecondsSince(start);
  const int64_t before = SteadyNanoseconds();
  while (SteadyNanoseconds() - before < 2000000) {
  }
  const uint64_t second = TscNanosecondsSince(start);
  // The wait lasts at least 2 ms and only 1 ms is required, which leaves room for an imprecise
  // cycle rate.
  EXPECT_GE(second - first, 1000000u);
}

}  // namespace
}  // namespace qel::gpu
