// Zero-burst detection over published occlusion results: the burst line, its detail lines and the
// box replay of the dropped queries, the thresholds, the process limit of reported bursts, and
// guest ranges that cannot be read.
#include "gpu/renderer/occlusion_diagnostics.h"

#include <rex/cvar.h>

#include <filesystem>
#include <string>

#include "gpu/renderer/occlusion_queries.h"
#include "gpu/shaders/shader_cache.h"
#include "gpu/xenos/translator/shader.h"
#include "renderer_fixture.h"
#include "support/ucode_assembler.h"

namespace qel::gpu::test {
namespace {

// The tests feed hand-made query results to NoteCountedOcclusionResult and read back what lands in
// the log, the box replay file and the ring dump. A frame is judged only once a result of a later
// frame arrives, so Burst publishes three frames in order: the samples before, the drop to 0, and
// one result that closes the frame. The box passed with a dropped result is what the replay is
// written from. The last tests leave that path and call HashGuestRange and MakeBoxCapture
// directly, on guest memory and registers they set up themselves.
class ZeroBurstTest : public RendererTest {
 protected:
  // One counted result of query `address` in `frame` with host sum `host_sum`.
  void Publish(uint64_t frame, uint32_t address, uint64_t host_sum,
               std::shared_ptr<BoxCapture> capture = nullptr) {
    OcclusionQueryRecord r;
    r.reportAddress = address;
    r.frameEnd = frame;
    r.queryCount = 1;
    r.capture = std::move(capture);
    const uint64_t results[1] = {host_sum};
    // The five values in braces are the moment of publication that the burst line quotes. Burst 20
    // is closed by the result of frame 21, so its line reads "now frame 22, flushes 3, fence 4,
    // completed 4, epoch 5".
    NoteCountedOcclusionResult(r, host_sum, host_sum, results, {frame + 1, 3, 4, 4, 5});
  }
  // Frame `frame` sees `n` queries that had `before` samples drop to 0; frame + 1 closes it.
  void Burst(uint64_t frame, uint32_t n, uint64_t before, bool box = false) {
    // A drop is found by comparing a query with the earlier result at the same report address, so
    // both loops must walk the same addresses, 32 bytes apart.
    for (uint32_t i = 0; i < n; ++i)
      Publish(frame - 1, 0x1000 + 32 * i, before);
    for (uint32_t i = 0; i < n; ++i)
      Publish(frame, 0x1000 + 32 * i, 0, box ? Box() : nullptr);
    // The closing result has an address outside the loops' range (16 queries end at 0x11E0) and
    // samples of its own, so it is no drop itself.
    Publish(frame + 1, 0x9000, 10);
  }
  static std::shared_ptr<BoxCapture> Box() {
    auto box = std::make_shared<BoxCapture>();
    StreamCapture s;
    s.fetch_constant = 95;
    s.address = 0x00400000;
    s.size = 8;
    s.stride = 16;
    s.endian = 2;
    // Eight bytes, as many as the size says. The replay prints them in groups of four in memory
    // order, 01020304 0A0B0C0D, although the stream's endian is 2.
    s.bytes = std::make_shared<const std::vector<uint8_t>>(
        std::vector<uint8_t>{1, 2, 3, 4, 0xA, 0xB, 0xC, 0xD});
    box->streams.push_back(s);
    box->count = 36;
    box->primitive = 4;
    box->vertex_shader_hash = 0x1234;
    // Static because the box keeps a bare pointer that must outlive this call. The boxes of a
    // burst share this shader and its hash, and the replay then writes the disassembly once.
    static HostShader shader;
    box->vertex_shader = &shader;
    box->disassembly = "exec";
    box->constants.push_back({3, {1.5f, 0, 0, 1}});
    return box;
  }
  static size_t Occurrences(const std::string& text, const std::string& part) {
    size_t n = 0;
    // The search goes on one character after a match, not behind it, so overlapping matches would
    // count too.
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
      ++n;
    return n;
  }
};

TEST_F(ZeroBurstTest, SixteenDropsLogTheBurstAndItsDetailsFifteenDoNot) {
  // The first call stays one drop short of the threshold and must leave no line that the checks
  // after the second call could mistake for theirs.
  Burst(10, 15, 1000);
  EXPECT_FALSE(LogHas("occlusion zero burst")) << Log();
  Burst(20, 16, 1000);
  EXPECT_TRUE(
      LogHas("occlusion zero burst: frame 20, 16 of 16 published results dropped to 0 "
             "(now frame 22, flushes 3, fence 4, completed 4, epoch 5) | geometry "
             "changed since the draw: zeros 0 of 0, others 0 of 0\n"))
      << Log();
  // Sixteen queries dropped, but detail lines are written for twelve of them at most.
  EXPECT_EQ(Occurrences(Log(), ": had 1000 | slot 0 first 0 count 1 epoch 0"), 12u);
  // The depth pointer is null here, and C libraries print a null %p differently, as "(nil)" or as
  // zeros; either line passes.
  EXPECT_TRUE(LogHas("  00001000: had 1000 | slot 0 first 0 count 1 epoch 0 | fence 0 (first "
                     "segment at fence 0) | frames first 0 end 20 | flushes first 0 end 0 | "
                     "depth (nil) | raw 0 | vb 00000000+0 same ib 00000000+0 same\n") ||
              LogHas("  00001000: had 1000 | slot 0 first 0 count 1 epoch 0 | fence 0 (first "
                     "segment at fence 0) | frames first 0 end 20 | flushes first 0 end 0 | "
                     "depth 0000000000000000 | raw 0 | vb 00000000+0 same ib 00000000+0 same\n"))
      << Log();
}

TEST_F(ZeroBurstTest, PreviousSamplesBelow500AreNoDrop) {
  // The limit is inclusive: 499 samples before the zero are no drop, 500 are. The second burst
  // publishes its own earlier frame, so the zeros left by the first do not count as its previous
  // samples.
  Burst(10, 16, 499);
  EXPECT_FALSE(LogHas("occlusion zero burst")) << Log();
  Burst(20, 16, 500);
  EXPECT_TRUE(LogHas("occlusion zero burst: frame 20, 16 of 16")) << Log();
}

TEST_F(ZeroBurstTest, TheFortyFirstBurstIsSilent) {
  // Steps of four frames keep the three frames of one burst apart from those of the next: 9 to 11,
  // then 13 to 15. The last round, b = 40, drops in frame 170, the one that must not be reported.
  for (uint64_t b = 0; b < 41; ++b)
    Burst(10 + 4 * b, 16, 1000);
  EXPECT_EQ(Occurrences(Log(), "occlusion zero burst"), 40u);
  EXPECT_FALSE(LogHas("occlusion zero burst: frame 170,")) << Log();
}

TEST_F(ZeroBurstTest, WithDepthSnapsABurstWritesItsBoxReplay) {
  rex::cvar::SetFlagByName("qel_native_gpu_occlusion_depth_snap", "true");
  rex::cvar::SetFlagByName("qel_native_gpu_trace_ring", "2");
  Burst(20, 16, 1000, true);
  // The snap asked for is that of the frame before the burst, when the queries still had samples.
  // None was taken in this test, so the log says it is gone.
  EXPECT_TRUE(LogHas("depth snap of frame 19: no longer held\n")) << Log();
  EXPECT_TRUE(LogHas("box replay of frame 20: 6 queries -> box_replay_20.txt\n")) << Log();
  const std::string replay = qel::test::ReadFile("box_replay_20.txt");
  // rfind with position 0 matches only at the start of the text, so this checks how the replay
  // begins.
  EXPECT_EQ(replay.rfind("frame 20\n\nquery 00001000 samples 0 had 1000\n"
                         "draw prim 4 count 36 first_vertex 0 vs 0000000000001234\n"
                         "vf95 address 00400000 size 8 stride 16 endian 2\n",
                         0),
            0u)
      << replay;
  EXPECT_NE(replay.find("c3 1.5 0 0 1\nbytes 00400000 01020304 0A0B0C0D\n"
                        "disassembly begin\nexec\ndisassembly end\n"),
            std::string::npos)
      << replay;
  // Six of the sixteen dropped queries are replayed.
  EXPECT_EQ(Occurrences(replay, "\nquery "), 6u);
  EXPECT_EQ(Occurrences(replay, "disassembly begin"), 1u);
  // The dump covers the burst's frame with one frame on either side.
  EXPECT_EQ(qel::test::ReadFile("ring.dump"), "frames 19 20 21\n");
}

TEST_F(ZeroBurstTest, UnreadableGuestRangesAreNotHashed) {
  // 0x1FFFFFF0 + 0x100 runs past 0x20000000, the end of the 512 MiB of physical memory. A hash of
  // 0 stands for a range that was not read, as it does for the empty range below.
  EXPECT_EQ(HashGuestRange(0x1FFFFFF0, 0x100), 0u);
  EXPECT_EQ(HashGuestRange(0x00001000, 0), 0u);
  // Physical memory the game never allocated is not there to be read.
  EXPECT_EQ(HashGuestRange(0x1F000000, 64), 0u);
  const uint32_t allocated = env_.AllocPhysical(0x1000);
  ASSERT_NE(allocated, 0u);
  // The allocator returns a guest address; the mask keeps the low 29 bits, the physical address
  // the hash expects.
  EXPECT_NE(HashGuestRange(allocated & 0x1FFFFFFFu, 64), 0u);
}

// A vertex shader fetching through constants 30 and 31 and reading float constant 1.
std::unique_ptr<rex::graphics::Shader> TwoStreamShader() {
  using namespace qel::test::ucode;
  ProgramBuilder b(rex::graphics::ShaderType::kVertex);
  // The export reads c1 and no other constant, which is why the capture further down must hold
  // exactly one.
  b.Exec(
      {VFetch(Reg(1), R(0, "x"), 30, kFmt32Float, 4), VFetch(Reg(2), R(0, "x"), 31, kFmt32Float, 2),
       Alu(AluVectorOpcode::kMax, Export(ResultTarget::kClipPosition), {R(1), C(1)})},
      {.end = true});
  return BuildAnalyzedShader(b, 0xABCD);
}

TEST_F(ZeroBurstTest, ABoxCaptureCopiesOnlyReadableStreams) {
  const std::unique_ptr<rex::graphics::Shader> shader = TwoStreamShader();
  ASSERT_EQ(shader->vertex_bindings().size(), 2u);
  HostShader host;
  host.shader = shader.get();
  const uint32_t allocated = env_.AllocPhysical(0x1000);
  ASSERT_NE(allocated, 0u);
  const uint32_t address = allocated & 0x1FFFFFFFu;
  uint8_t* guest = env_.memory().HostAddressOfPhysical(address);
  // Byte i holds i, so finding 63 at index 63 shows that the copy reaches the end of the range.
  for (uint32_t i = 0; i < 64; ++i)
    guest[i] = static_cast<uint8_t>(i);
  GuestRegisters r{};
  // A vertex fetch constant takes two registers, so constant 30 sits at 60 and 61, constant 31 at
  // 62 and 63. The first holds the address with type 3 in its low two bits, the second the size in
  // bytes with the endian, here 2, in its low two bits.
  r[reg::SHADER_CONSTANT_FETCH_00_0 + 60] = address | 3;
  r[reg::SHADER_CONSTANT_FETCH_00_0 + 61] = 64 | 2;
  r[reg::SHADER_CONSTANT_FETCH_00_0 + 62] = 0x1F000000 | 3;  // never allocated
  r[reg::SHADER_CONSTANT_FETCH_00_0 + 63] = 64 | 2;
  r[reg::SHADER_CONSTANT_000_X + 4] = 0x3FC00000;  // c1.x = 1.5
  r[reg::VGT_INDX_OFFSET] = 7;
  PipelineKey key{};
  DrawViewport viewport;
  viewport.width = 1280;
  const std::shared_ptr<BoxCapture> box = MakeBoxCapture(r, &host, 4, 36, false, key, viewport, 8);
  ASSERT_EQ(box->streams.size(), 2u);
  EXPECT_EQ(box->streams[0].address, address);
  EXPECT_EQ(box->streams[0].size, 64u);
  EXPECT_EQ(box->streams[0].endian, 2u);
  ASSERT_TRUE(box->streams[0].bytes);
  EXPECT_EQ((*box->streams[0].bytes)[63], 63);
  EXPECT_EQ(box->streams[1].address, 0x1F000000u);
  // The unreadable stream stays in the list with its address but without bytes, so the indices of
  // the streams still follow the shader's bindings.
  EXPECT_FALSE(box->streams[1].bytes);
  EXPECT_EQ(box->first_vertex, 7u);
  EXPECT_EQ(box->vertex_shader_hash, 0xABCDu);
  ASSERT_EQ(box->constants.size(), 1u);
  EXPECT_EQ(box->constants[0].index, 1u);
  EXPECT_EQ(box->constants[0].value[0], 1.5f);
  EXPECT_EQ(box->viewport[2], 1280.0f);
  EXPECT_EQ(box->scale, 8u);

  // A second capture of the same frame shares the copied bytes.
  const std::shared_ptr<BoxCapture> again = MakeBoxCapture(r, &host, 4, 36, true, key, viewport, 8);
  // This compares the shared pointers, not the contents: the bytes must be the same allocation.
  // With the fifth argument true, the index offset of 7 no longer becomes the first vertex.
  EXPECT_EQ(again->streams[0].bytes, box->streams[0].bytes);
  EXPECT_EQ(again->first_vertex, 0u);
}

}  // namespace
}  // namespace qel::gpu::test
