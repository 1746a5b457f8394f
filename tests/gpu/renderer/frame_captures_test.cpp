// The frame end's diagnostics on the Direct3D 12 stand-in: the frame stamp read back from the
// presented picture, frame traces started by "capture.trigger" with their surface captures, the
// trace ring written to "ring_dump/" on request, and the parts on their own.
#include "gpu/renderer/frame_captures.h"

#include <rex/cvar.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "base/shared_state.h"
#include "gpu/command_processor.h"
#include "gpu/native_graphics_system.h"
#include "gpu/renderer/frame_end.h"
#include "gpu/renderer/init_device.h"
#include "gpu/renderer/present_thread.h"
#include "gpu/renderer/renderer_diagnostics.h"
#include "renderer_fixture.h"
#include "standin/win32_windows.h"

namespace qel::gpu::test {
namespace {

// The software GPU under a sanitizer on a loaded machine can take seconds for a frame; the wait
// ends as soon as the queue is idle.
constexpr uint32_t kQueueIdleMs = 60000;

namespace fs = std::filesystem;

TEST(FrameStamp, CodeEndsInTheCheckDigit) {
  // Only the low 20 bits of the number are kept, as five hex digits, followed by their sum mod 16.
  // 0x123456 loses its leading 1, and 2 + 3 + 4 + 5 + 6 = 20 leaves 4, so the code is 0x234564.
  EXPECT_EQ(FrameStampCode(0x123456), 0x234564u);
  EXPECT_EQ(FrameStampCode(0), 0u);
  EXPECT_EQ(FrameStampCode(0xFFFFF), 0xFFFFFBu);  // 5 x 15 = 75, 75 mod 16 = 11
}

TEST(FrameStamp, BandAndCellsAtWidth1920) {
  // The code has only its top and bottom bits set, so there are three rectangles: the black band
  // and two white cells. The band is 26 cells of 24 pixels, 24 bits and a black cell at either
  // end, so it starts at 1920 - 624 = 1296.
  const std::vector<D3D12_RECT> rects = FrameStampRects(1920, 0x800001);
  ASSERT_EQ(rects.size(), 3u);
  EXPECT_EQ(rects[0].left, 1296);
  EXPECT_EQ(rects[0].right, 1920);
  EXPECT_EQ(rects[0].bottom, 60);
  EXPECT_EQ(rects[1].left, 1320);  // the most significant bit, one black cell in
  EXPECT_EQ(rects[1].right, 1344);
  EXPECT_EQ(rects[1].bottom, 48);
  EXPECT_EQ(rects[2].left, 1872);  // the lowest bit, one black cell before the edge
  EXPECT_EQ(rects[2].right, 1896);
}

TEST(RingDumpRequest, KeepsPlainDecimalTokensOnly) {
  // A token with anything but digits in it is dropped whole, so 13abc does not count as 13. Spaces
  // and line breaks both separate tokens.
  EXPECT_EQ(ParseRingDumpRequest("12 x 13abc\n14"), (std::vector<uint32_t>{12, 14}));
  // Requests are reduced to the 20 bits that a stamp can show: 1048577 is 2^20 + 1 and asks for
  // stamp 1.
  EXPECT_EQ(ParseRingDumpRequest(" 1048577 "), (std::vector<uint32_t>{1}));
  EXPECT_TRUE(ParseRingDumpRequest("").empty());
}

TEST(RingDumpRequest, ALongRunIsReadAsTokensOf31Characters) {
  // 31 nines overflow to all ones (stamp 0xFFFFF); the rest of the run is a token of its own.
  EXPECT_EQ(ParseRingDumpRequest(std::string(31, '9') + "12 7"),
            (std::vector<uint32_t>{0xFFFFF, 12, 7}));
  // The cut after 31 characters also applies to a token that is then dropped, which is why the 5
  // behind it survives.
  EXPECT_EQ(ParseRingDumpRequest(std::string(31, 'x') + "5"), (std::vector<uint32_t>{5}));
}

TEST(RingDumpRequest, AHugeRequestIsReadInOnePass) {
  // All 400000 numbers are below 2^20 = 1048576, so no two share a stamp and none may be dropped
  // as a repeat.
  std::string text;
  for (int i = 0; i < 400000; ++i)
    text += std::to_string(i) + " ";
  const std::vector<uint32_t> asked = ParseRingDumpRequest(text);
  ASSERT_EQ(asked.size(), 400000u);
  EXPECT_EQ(asked.back(), 399999u);
}

TEST(RingDumpRequest, EachFrameIsAskedOnce) {
  // 1048584 is 2^20 + 8, so it repeats stamp 8 although its text differs. The first mention
  // decides the order of the result.
  EXPECT_EQ(ParseRingDumpRequest("8 8 9 8 1048584"), (std::vector<uint32_t>{8, 9}));
}

TEST(RemoveFolder, RemovesALinkNotWhatItPointsAt) {
  qel::test::TempDir folder;
  const fs::path kept = folder.path() / "kept";
  fs::create_directories(kept);
  std::ofstream(kept / "precious.txt") << "keep me";
  const fs::path capture = folder.path() / "capture";
  fs::create_directories(capture / "inner");
  std::ofstream(capture / "inner" / "old.raw") << "x";
  // The link lies two levels down, so the removal has to recognise links while it descends, not
  // just at the folder it was given.
  fs::create_directory_symlink(kept, capture / "inner" / "link");
  RemoveFolderWithoutFollowingLinks(capture);
  // symlink_status looks at the link itself. A plain exists would follow it, and would report a
  // link left dangling as gone.
  EXPECT_FALSE(fs::exists(fs::symlink_status(capture)));
  EXPECT_TRUE(fs::exists(kept / "precious.txt"));

  // Now the folder to remove is itself a link. It can only be created because the first removal
  // cleared the name.
  fs::create_directory_symlink(kept, capture);
  RemoveFolderWithoutFollowingLinks(capture);
  EXPECT_FALSE(fs::exists(fs::symlink_status(capture)));
  EXPECT_TRUE(fs::exists(kept / "precious.txt"));
}

class FrameCapturesTest : public RendererTest {
 protected:
  void SetUp() override {
    RendererTest::SetUp();
    // Without pacing the tests are not held to a display rate when they end several frames in a
    // row.
    rex::cvar::SetFlagByName("qel_native_gpu_frame_pacing", "false");
    window_ = win32_standin::RegisterWindow({}, [](uint32_t* w, uint32_t* h) {
      *w = 1920;
      *h = 1080;
      return true;
    });
    win32_standin::SetWindowGeometry(window_, {{0, 0, 1920, 1080}, 1920, 1080, false});
    qel::shared::SetGameWindow(reinterpret_cast<void*>(static_cast<uintptr_t>(window_)));
    ASSERT_TRUE(InitDevice());
  }
  void TearDown() override {
    // A present may still be under way when a test returns, so it is waited for before the window
    // it uses is taken away.
    WaitForPresentedFrame();
    qel::shared::SetGameWindow(nullptr);
    RendererTest::TearDown();
  }
  // Each call moves State().frameNumber on by one, and the trace or ring entry it opens carries
  // the new number: with 29 set beforehand, the trace is that of frame 30.
  void EndFrame() { EndNativeFrame(0x01200000, 1280, 720); }
  // Two waits are needed: first for the frame to be handed to the swap chain, then for the queue
  // to finish drawing it. The result is empty if nothing was presented, which the size check in
  // the caller catches.
  std::vector<uint8_t> LastPicture() {
    WaitForPresentedFrame();
    EXPECT_TRUE(d3d12_standin::WaitForQueueIdle(State().queue.Get(), kQueueIdleMs));
    const auto presents = d3d12_standin::Presents(State().swapChain.Get());
    return presents.empty() ? std::vector<uint8_t>{} : presents.back().picture;
  }
  // The search resumes one character after each match, so overlapping matches count as well: "aa"
  // occurs twice in "aaa".
  static size_t Occurrences(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
      ++n;
    return n;
  }
  HWND window_ = 0;
};

TEST_F(FrameCapturesTest, TheFrameStampIsReadBackFromThePicture) {
  rex::cvar::SetFlagByName("qel_native_gpu_trace_ring", "1");
  EndFrame();  // the ring has a current entry from here on
  // The picture is stamped with the number set here, while the ring entry that the same call opens
  // belongs to the number after it.
  State().frameNumber = 0x123456;
  EndFrame();
  const std::vector<uint8_t> picture = LastPicture();
  ASSERT_EQ(picture.size(), size_t{1920} * 1080 * 4);
  // Returns the first byte of a pixel, which is enough to tell the stamp's black from its white.
  const auto texel = [&](uint32_t x, uint32_t y) { return picture[(size_t{y} * 1920 + x) * 4]; };
  uint32_t code = 0;
  // Reads the middle of each cell, most significant bit first. Bit 23 is sampled at 1296 + 24 + 12
  // = 1332, and y = 24 is half the cell height of 48, so an edge off by a few pixels does not
  // disturb the code.
  for (uint32_t i = 0; i < 24; ++i)
    code = (code << 1) | (texel(1296 + 24 * (i + 1) + 12, 24) == 255 ? 1 : 0);
  EXPECT_EQ(code, 0x234564u);
  EXPECT_EQ(texel(1296 + 12, 24), 0);  // the black cell on the left
  EXPECT_EQ(texel(1896 + 12, 24), 0);  // and on the right
  // The cells end at y = 48 and the band at 60, so y = 54 must be black even below a cell. The
  // next check wants the band opaque as well.
  EXPECT_EQ(texel(1296 + 36, 54), 0);  // the band below the cells
  EXPECT_EQ(picture[(size_t{54} * 1920 + 1332) * 4 + 3], 255);
}

TEST_F(FrameCapturesTest, ATriggerTracesOneFrameWithItsSurfaceCaptures) {
  // An empty trigger file asks for a single frame with surface captures. The old file in capture/
  // is there to show that starting such a trace clears the folder.
  std::ofstream("capture.trigger").close();
  fs::create_directories("capture");
  std::ofstream("capture/stale.raw") << "old";
  // Steps to frame 30. The trigger tests of this suite all end a frame whose new number is a
  // multiple of 30: 30, 60 or 90.
  State().frameNumber = 29;
  EndFrame();
  // The trace opened by this frame end stays open for the frame that follows; the next EndFrame
  // closes it and writes the captures.
  ASSERT_TRUE(FrameTraceOpen());
  EXPECT_FALSE(fs::exists("capture.trigger"));
  EXPECT_FALSE(fs::exists("capture/stale.raw"));

  // A 16 x 8 surface cleared to a known colour, captured as the draw path would.
  D3D12_HEAP_PROPERTIES heap = {};
  heap.Type = D3D12_HEAP_TYPE_DEFAULT;
  D3D12_RESOURCE_DESC desc = {};
  desc.Dimension = D3D12_RESOURCE_DIMENSION_TEXTURE2D;
  desc.Width = 16;
  desc.Height = 8;
  desc.DepthOrArraySize = 1;
  desc.MipLevels = 1;
  desc.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
  desc.SampleDesc = {1, 0};
  desc.Flags = D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET;
  ComPtr<ID3D12Resource> surface;
  ASSERT_TRUE(SUCCEEDED(State().device->CreateCommittedResource(&heap, D3D12_HEAP_FLAG_NONE, &desc,
                                                                D3D12_RESOURCE_STATE_RENDER_TARGET,
                                                                nullptr, IID_PPV_ARGS(&surface))));
  D3D12_DESCRIPTOR_HEAP_DESC heap_desc = {D3D12_DESCRIPTOR_HEAP_TYPE_RTV, 1,
                                          D3D12_DESCRIPTOR_HEAP_FLAG_NONE, 0};
  ComPtr<ID3D12DescriptorHeap> rtvHeap;
  ASSERT_TRUE(SUCCEEDED(State().device->CreateDescriptorHeap(&heap_desc, IID_PPV_ARGS(&rtvHeap))));
  const D3D12_CPU_DESCRIPTOR_HANDLE rtv = rtvHeap->GetCPUDescriptorHandleForHeapStart();
  State().device->CreateRenderTargetView(surface.Get(), nullptr, rtv);
  CompleteFrameSlot();
  const float colour[4] = {1.0f, 0.0f, 1.0f, 1.0f};
  State().commandList->ClearRenderTargetView(rtv, colour, 0, nullptr);
  D3D12_RESOURCE_STATES state = D3D12_RESOURCE_STATE_RENDER_TARGET;
  char name[32];
  // The running number keeps capture names unique and in order. This one is 000, and the presented
  // picture, captured at the frame end, follows as 001.
  std::snprintf(name, sizeof(name), "%03llu_after7_rt0_fmt6",
                static_cast<unsigned long long>(NextCaptureNumber()));
  CaptureSurface(surface.Get(), state, DXGI_FORMAT_R8G8B8A8_UNORM, name, 0);
  // The capture leaves the surface as a copy source and reports that through the state variable,
  // so the caller's next barrier can start from the right state.
  EXPECT_EQ(state, D3D12_RESOURCE_STATE_COPY_SOURCE);
  // All registers but the colour mask are zero and both shaders are null, which is why the
  // expected trace line shows zero hashes, pitch 0 and mask 000F.
  GuestRegisters registers{};
  registers[reg::RB_COLOR_MASK] = 0xF;
  DrawPacket packet;
  packet.primitive_type = 4;
  packet.index_count = 3;
  TraceDraw(registers, packet, nullptr, nullptr);
  TracePrintf("resolve line\n");
  EndFrame();

  EXPECT_FALSE(FrameTraceOpen());
  const std::string trace = qel::test::ReadFile("frame_trace.txt");
  // rfind with position 0 can match only at the start, so this demands that the trace begins with
  // its frame line.
  EXPECT_EQ(trace.rfind("frame 30\n", 0), 0u) << trace;
  EXPECT_NE(trace.find("draw 0: prim 4 count 3 vs 0000000000000000 ps 0000000000000000 | pitch 0 "
                       "msaa 0 mode 0 mask 000F\n"),
            std::string::npos)
      << trace;
  EXPECT_NE(trace.find("    vertex index offset 0 min 0 max 0 |"), std::string::npos);
  EXPECT_NE(trace.find("resolve line\n"), std::string::npos);
  EXPECT_TRUE(LogHas("frame 30 traced\n")) << Log();
  EXPECT_TRUE(LogHas("2 textures captured to capture/\n")) << Log();

  const std::string index = qel::test::ReadFile("capture/index.txt");
  // Each line gives name, width, height, row pitch and DXGI format, 28 being R8G8B8A8_UNORM.
  // Direct3D 12 aligns copied rows to 256 bytes: 16 pixels need 64 and get 256, while 1920 pixels
  // need 7680, which is already a multiple.
  EXPECT_EQ(index, "000_after7_rt0_fmt6 16 8 256 28 0\n001_presented 1920 1080 7680 28 0\n");
  const std::string raw = qel::test::ReadFile("capture/000_after7_rt0_fmt6.raw");
  // The raw file keeps the padding of its rows, so it is 2048 bytes long and a reader has to step
  // by the pitch from the index, not by width * 4.
  ASSERT_EQ(raw.size(), 256u * 8);
  for (uint32_t y = 0; y < 8; ++y) {
    for (uint32_t x = 0; x < 16; ++x) {
      const char* t = raw.data() + y * 256 + x * 4;
      EXPECT_EQ(static_cast<uint8_t>(t[0]), 255);
      EXPECT_EQ(static_cast<uint8_t>(t[1]), 0);
      EXPECT_EQ(static_cast<uint8_t>(t[2]), 255);
    }
  }
}

TEST_F(FrameCapturesTest, AFramesTriggerTracesSeparateFilesWithoutCaptures) {
  std::ofstream("capture.trigger") << " frames 1000";
  State().frameNumber = 59;
  EndFrame();
  // 1000 frames were asked for, but a run is capped at 600: the one just opened and 599 to come.
  EXPECT_EQ(State().traceFramesLeft, 599u);
  EXPECT_EQ(State().multiFrameTrace, 1);
  // This frame end closes the file of frame 60 and opens that of 61. Nothing was traced in
  // between, so the first file holds only its heading.
  EndFrame();
  EXPECT_EQ(qel::test::ReadFile("frame_trace_60.txt"), "frame 60\n");
  EXPECT_TRUE(fs::exists("frame_trace_61.txt"));
  EXPECT_FALSE(fs::exists("capture/index.txt"));
}

TEST_F(FrameCapturesTest, AProbeTriggerSetsThePixel) {
  std::ofstream("capture.trigger") << " probe 100 200";
  State().frameNumber = 89;
  EndFrame();
  EXPECT_EQ(State().probe_x, 100);
  EXPECT_EQ(State().probe_y, 200);
  // A probe takes one frame only: its trace is already open, and no further frames are waiting.
  EXPECT_EQ(State().traceFramesLeft, 0u);
  EXPECT_TRUE(FrameTraceOpen());
}

TEST_F(FrameCapturesTest, RingDumpWritesTheAskedFramesButNotTheCurrentOne) {
  rex::cvar::SetFlagByName("qel_native_gpu_trace_ring", "4");
  State().frameNumber = 11;
  for (int i = 0; i < 4; ++i) {
    EndFrame();  // frames 12 .. 15 get entries
    // The event lands in the entry that the frame end has just opened, so i = 1 puts address
    // 0x1001 into frame 13, as the dump below shows.
    TraceEvent("occlusion result", 0x1000 + i, 7, 1);
  }
  // Two tokens are not plain numbers, which leaves four requests. 13 and 14 are in the ring, 16
  // becomes the current frame and 99 was never recorded, so two files are written. Frame 16 also
  // takes the slot of frame 12, as both are 0 mod 4.
  std::ofstream("ring.dump") << "13 x 13abc 14 16 99";
  EndFrame();  // 16: the current entry is not written
  EXPECT_FALSE(fs::exists("ring.dump"));
  EXPECT_EQ(qel::test::ReadFile("ring_dump/frame_13.txt"),
            "frame 13 (stamp 13): 1 entries\n0 occlusion result 00001001: 7 1\n");
  EXPECT_TRUE(fs::exists("ring_dump/frame_14.txt"));
  EXPECT_FALSE(fs::exists("ring_dump/frame_16.txt"));
  EXPECT_TRUE(LogHas("trace ring: 4 frames asked for, 2 written to ring_dump\n")) << Log();

  // A new ring size starts an empty ring. Frame 17 goes to slot 17 mod 2 = 1, so slot 0 still
  // holds the number that marks an unused entry.
  rex::cvar::SetFlagByName("qel_native_gpu_trace_ring", "2");
  EndFrame();
  EXPECT_EQ(State().trace_ring.size(), 2u);
  EXPECT_EQ(State().trace_ring[0].frameNumber, ~0ull);
}

// However large the request file is, only its beginning is read, and a repeated stamp writes its
// frame once.
TEST_F(FrameCapturesTest, AHugeRingDumpIsReadOnlyAsFarAsItsFirstRequests) {
  rex::cvar::SetFlagByName("qel_native_gpu_trace_ring", "4");
  State().frameNumber = 11;
  for (int i = 0; i < 4; ++i)
    EndFrame();  // frames 12 .. 15 get entries
  {
    // The inner scope closes the stream, so the text is on disk before the file is resized.
    std::ofstream request("ring.dump");
    for (int i = 0; i < 1000; ++i)
      request << "13 14 ";
  }
  // The file grows to 1 GiB, with zeros behind the 6000 bytes of requests.
  fs::resize_file("ring.dump", uintmax_t{1} << 30);  // sparse: costs no disk
  EndFrame();
  EXPECT_FALSE(fs::exists("ring.dump"));
  EXPECT_TRUE(fs::exists("ring_dump/frame_13.txt"));
  EXPECT_TRUE(fs::exists("ring_dump/frame_14.txt"));
  // The two stamps are repeated a thousand times, but repeats are dropped before the count is
  // taken.
  EXPECT_TRUE(LogHas("trace ring: 2 frames asked for, 2 written to ring_dump\n")) << Log();
}

TEST_F(FrameCapturesTest, AHugeRingSettingKeepsAtMost3600Frames) {
  rex::cvar::SetFlagByName("qel_native_gpu_trace_ring", "2000000000");
  // Two frames are ended so that the count of log lines below can show that the warning comes
  // once, not with each frame.
  EndFrame();
  EndFrame();
  ASSERT_EQ(State().trace_ring.size(), 3600u);
  // The frame's entry is the one its number names in the ring of 3600, and it is this frame's.
  const uint64_t frame = State().frameNumber;
  EXPECT_EQ(State().current_trace_entry, static_cast<int32_t>(frame % 3600));
  EXPECT_EQ(State().trace_ring[frame % 3600].frameNumber, frame);
  EXPECT_EQ(Occurrences(Log(),
                        "qel_native_gpu_trace_ring 2000000000 is more than 3600 frames: "
                        "keeping 3600\n"),
            1u)
      << Log();
}

// Request files that are links are removed without reading what they point at.
TEST_F(FrameCapturesTest, RequestFilesThatAreLinksAreNotFollowed) {
  // The text would be valid for both request files: followed as a ring dump it would ask for frame
  // 13, which is in the ring, and as a trigger for five frames. Reading through either link would
  // therefore show.
  std::ofstream("elsewhere.txt") << " frames 5 13";
  rex::cvar::SetFlagByName("qel_native_gpu_trace_ring", "4");
  State().frameNumber = 11;
  for (int i = 0; i < 4; ++i)
    EndFrame();  // frames 12 .. 15
  fs::create_symlink("elsewhere.txt", "ring.dump");
  EndFrame();  // 16
  EXPECT_FALSE(fs::exists(fs::symlink_status("ring.dump")));
  EXPECT_FALSE(fs::exists("ring_dump/frame_13.txt"));
  // The link still counts as a request, but as an empty one: it is removed and answered with zero
  // frames.
  EXPECT_TRUE(LogHas("trace ring: 0 frames asked for, 0 written to ring_dump\n")) << Log();

  fs::create_symlink("elsewhere.txt", "capture.trigger");
  State().frameNumber = 29;
  EndFrame();
  EXPECT_FALSE(fs::exists(fs::symlink_status("capture.trigger")));
  // As with an empty trigger file, the mere presence of the link starts a trace of one frame.
  EXPECT_TRUE(FrameTraceOpen());
  EXPECT_EQ(State().traceFramesLeft, 0u);  // the five frames of the linked file are not read
  // Removing the links must leave their target in place with its contents unchanged.
  EXPECT_EQ(qel::test::ReadFile("elsewhere.txt"), " frames 5 13");
}

}  // namespace
}  // namespace qel::gpu::test
