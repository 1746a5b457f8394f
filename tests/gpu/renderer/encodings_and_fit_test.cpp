// Pure parts of the renderer: the EDRAM float encodings, the page write stamps, and the window
// fit over the Windows stand-in's window and monitor model.
#include <gtest/gtest.h>
#include <standin/win32_windows.h>

#include "gpu/renderer/float_encodings.h"
#include "gpu/renderer/guest_memory_gpu.h"
#include "gpu/renderer/window_fit.h"
#include "renderer_fixture.h"

namespace qel::gpu::test {
namespace {

// Both encodings put the exponent above the mantissa. In 20e4 the value 1.0 is exponent 15 with
// mantissa 0, hence 0xF00000. In 7e3 it is exponent 3, hence 0x180, and 0x3FF is 16 x (1 + 127 /
// 128) = 31.875. Negative input encodes as 0.
TEST(FloatEncodings, MatchTheEdramValues) {
  EXPECT_EQ(Encode20e4(1.0f), 0xF00000u);
  EXPECT_EQ(Decode20e4(0xF00000u), 1.0f);
  EXPECT_EQ(Encode20e4(0.0f), 0u);
  EXPECT_EQ(Encode20e4(-0.5f), 0u);
  EXPECT_EQ(Encode7e3(31.875f), 0x3FFu);
  EXPECT_EQ(Encode7e3(1.0f), 0x180u);
  EXPECT_EQ(Encode7e3(0.5f), 0x100u);
  EXPECT_EQ(Decode7e3(0x180u), 1.0f);
  for (uint32_t v = 0; v < 0x400; ++v)
    EXPECT_EQ(Encode7e3(Decode7e3(v)), v) << v;
  // These sit on the edges: the smallest and largest values with exponent 0, the first with
  // exponent 1, one in the middle and the maximum.
  for (uint32_t v : {0x000001u, 0x0FFFFFu, 0x100000u, 0x7A1234u, 0xFFFFFFu})
    EXPECT_EQ(Encode20e4(Decode20e4(v)), v) << v;
}

TEST(FloatEncodings, ColorsRoundTripThroughTheirRawValue) {
  // Format 4 uses 0x8001 and not 0x8000, because both decode to -1 and just one of them can come
  // back from packing.
  const uint32_t raws[][2] = {{0, 0x80FF4000u}, {2, 0xC00FFC01u}, {3, 0x40060180u},
                              {4, 0x8001FFFFu}, {6, 0x3C00BC00u}, {14, 0x3F800000u}};
  for (const auto& [format, raw] : raws)
    EXPECT_EQ(PackColor(UnpackColor(raw, format), format), raw) << format;
  EXPECT_EQ(PackColor({1.0f, 0.5f, 0.0f, 1.0f}, 0), 0xFF0080FFu);
  EXPECT_EQ(PackColor({2.0f, -1.0f, 0.5f, 1.0f}, 2), 0xC0000000u | (512u << 20) | 1023u);
  EXPECT_EQ(UnpackColor(0x8000u, 4)[0], -1.0f) << "the most negative value clamps to -1";
}

// Needs no device: SetUp resets the tracking state, so stamps start at 0 and the first recorded
// write stamps 2.
class PageStampTest : public ::testing::Test {
 protected:
  void SetUp() override { InitPageTracking(); }
  uint32_t Stamp(uint32_t page) { return State().pageStamps[page].load(); }
  // One bit per page in 64-bit words: page 70 is bit 6 of word 1.
  void MarkResolved(uint32_t page) { State().resolvedPageBits[page >> 6] |= 1ull << (page & 63); }
};

TEST_F(PageStampTest, ExactWriteAtTheTopIsClippedToTheLastPage) {
  // Page 131071 is the last one below 0x20000000. The write would run two pages past it, so the
  // returned length shrinks from 0x3000 to 0x1000.
  const auto range = OnPhysicalMemoryInvalidated(nullptr, 0x1FFFF000u, 0x3000, true);
  EXPECT_EQ(range.start, 0x1FFFF000u);
  EXPECT_EQ(range.length, 0x1000u);
  EXPECT_EQ(Stamp(131071), 2u) << "the counter starts at 1";
  EXPECT_EQ(Stamp(131070), 0u);
}

TEST_F(PageStampTest, InexactWriteStampsItsBlockButSparesResolvePages) {
  MarkResolved(70);
  State().mirrorCurrentBits[1] = ~0ull;
  State().mirrorCurrentBits[2] = ~0ull;
  // Address 0x41000 is in page 65, and an inexact write of one byte widens to the aligned block of
  // 64 pages, 64 to 127.
  const auto range = OnPhysicalMemoryInvalidated(nullptr, 0x00041000u, 1, false);
  EXPECT_EQ(range.start, 0x40000u);
  EXPECT_EQ(range.length, 0x40000u);
  for (uint32_t p = 64; p < 128; ++p)
    EXPECT_EQ(Stamp(p), p == 70 ? 0u : 2u) << p;
  EXPECT_EQ(Stamp(63), 0u);
  EXPECT_EQ(Stamp(128), 0u);
  EXPECT_EQ(State().pages_spared.load(), 1u);
  // The whole word is dropped, including the bit of page 70, whose stamp was spared. The
  // neighbouring block keeps its bits.
  EXPECT_EQ(State().mirrorCurrentBits[1].load(), 0u);
  EXPECT_EQ(State().mirrorCurrentBits[2].load(), ~0ull);
}

TEST_F(PageStampTest, ExactWriteStampsOnlyItsPagesAndOutsideWritesChangeNothing) {
  MarkResolved(65);
  // The last of the 0x1001 bytes is at 0x42000, so the write touches pages 65 and 66 and the
  // returned range is rounded up to two pages.
  const auto range = OnPhysicalMemoryInvalidated(nullptr, 0x41000u, 0x1001, true);
  EXPECT_EQ(range.start, 0x41000u);
  EXPECT_EQ(range.length, 0x2000u);
  EXPECT_EQ(Stamp(65), 2u) << "a page written exactly is stamped even when it holds a resolve";
  EXPECT_EQ(Stamp(66), 2u);
  EXPECT_EQ(Stamp(64), 0u);
  const auto outside = OnPhysicalMemoryInvalidated(nullptr, 0x20000000u, 4, true);
  // Start 0 with the largest length is the answer when no page was stamped, both for an address
  // past the end and for a zero length. Neither call advances the counter.
  EXPECT_EQ(outside.start, 0u);
  EXPECT_EQ(outside.length, 0xFFFFFFFFu);
  EXPECT_EQ(OnPhysicalMemoryInvalidated(nullptr, 0x1000, 0, true).length, 0xFFFFFFFFu);
  EXPECT_EQ(State().writeCounter.load(), 2u);
}

TEST_F(RendererTest, GuestWriteFiresAWatchOnce) {
  InitPageTracking();
  const uint32_t guest = env_.AllocPhysical(0x10000);
  ASSERT_NE(guest, 0u);
  const uint32_t physical = rex::memory::GuestToPhysical(guest);
  WatchGuestRange(physical, 0x1000);
  env_.Write32(guest + 8, 1);
  const uint32_t page = physical >> 12;
  EXPECT_EQ(State().pageStamps[page].load(), 2u);
  // The watch is gone after the first write, so this one leaves the counter at 2 until the range
  // is watched again.
  env_.Write32(guest + 12, 2);
  EXPECT_EQ(State().writeCounter.load(), 2u) << "the watch ends with the first write";
  WatchGuestRange(physical, 0x1000);
  env_.Write32(guest + 16, 3);
  EXPECT_EQ(State().pageStamps[page].load(), 3u);
}

class WindowFitTest : public RendererTest {
 protected:
  // The rectangle is the outer window and cw by ch its client area; the difference is the frame,
  // 16 x 39 in most of these tests.
  HWND MakeWindow(RECT rect, LONG cw, LONG ch, bool zoomed = false) {
    HWND window = win32_standin::RegisterWindow({});
    win32_standin::SetWindowGeometry(window, {rect, cw, ch, zoomed});
    return window;
  }
  void* Handle(HWND window) { return reinterpret_cast<void*>(static_cast<uintptr_t>(window)); }
};

TEST_F(WindowFitTest, LargeWindowShrinksTo90PercentOfTheWorkArea) {
  win32_standin::SetMonitors({{{0, 0, 1280, 720}, {0, 0, 1280, 680}}});
  // The scale is min(0.9 x 1264 / 1280, 0.9 x 641 / 720) = 0.80125. The client area becomes 1025 x
  // 576 after truncation, the frame is added back for 1041 x 615, and centring gives (1280 - 1041)
  // / 2 = 119 and (680 - 615) / 2 = 32.
  HWND window = MakeWindow({0, 0, 1296, 759}, 1280, 720);
  FitWindowToWorkArea(Handle(window));
  const auto calls = win32_standin::WindowPosCalls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].x, 119);
  EXPECT_EQ(calls[0].y, 32);
  EXPECT_EQ(calls[0].cx, 1041);
  EXPECT_EQ(calls[0].cy, 615);
  // SWP_NOZORDER, SWP_NOACTIVATE and SWP_ASYNCWINDOWPOS: the window keeps its place in the stack
  // and does not take the focus.
  EXPECT_EQ(calls[0].flags, 0x4014u);
  win32_standin::WindowGeometry g;
  ASSERT_TRUE(win32_standin::GetWindowGeometry(window, &g));
  EXPECT_EQ(g.clientWidth, 1025);
  EXPECT_EQ(g.clientHeight, 576);
  EXPECT_TRUE(LogHas("window 1296x759 does not fit the 1280x680 work area: resized to 1041x615\n"));
}

TEST_F(WindowFitTest, TooTallWindowShrinksByTheSmallerFactor) {
  win32_standin::SetMonitors({{{0, 0, 1920, 1080}, {0, 40, 1920, 1080}}});
  HWND window = MakeWindow({100, 0, 916, 1239}, 800, 1200);
  FitWindowToWorkArea(Handle(window));
  const auto calls = win32_standin::WindowPosCalls();
  ASSERT_EQ(calls.size(), 1u);
  // Only the height is too large: s = min(0.9 * 1904 / 800, 0.9 * 1001 / 1200) = 0.75075.
  EXPECT_EQ(calls[0].cx, 16 + 600);
  EXPECT_EQ(calls[0].cy, 39 + 900);
  EXPECT_EQ(calls[0].x, (1920 - 616) / 2);
  // Centring is relative to the work area, so its top edge of 40 is added: 40 + 50 = 90.
  EXPECT_EQ(calls[0].y, 40 + (1040 - 939) / 2);
}

TEST_F(WindowFitTest, EmptyClientAreaUsesSixteenByNine) {
  win32_standin::SetMonitors({{{0, 0, 1280, 720}, {0, 0, 1280, 680}}});
  FitWindowToWorkArea(Handle(MakeWindow({0, 0, 1400, 700}, 0, 0)));
  const auto calls = win32_standin::WindowPosCalls();
  ASSERT_EQ(calls.size(), 1u);
  // The frame is the whole window: s = min(0.9 * (1280 - 1400) / 16, 0.9 * (680 - 700) / 9)
  // = -6.75, so the window loses 16 x 6.75 and 9 x 6.75 pixels.
  EXPECT_EQ(calls[0].cx, 1400 - 108);
  // 9 x 6.75 is 60.75, and truncation toward zero makes it 60.
  EXPECT_EQ(calls[0].cy, 700 - 60);
}

TEST_F(WindowFitTest, MaximisedFullMonitorAndFittingWindowsAreLeftAlone) {
  win32_standin::SetMonitors({{{0, 0, 1280, 720}, {0, 0, 1280, 680}}});
  // The same rectangle is resized in the first window test; only the maximised flag spares it
  // here.
  FitWindowToWorkArea(Handle(MakeWindow({0, 0, 1296, 759}, 1280, 720, true)));
  // At 720 rows this window is taller than the 680-row work area, but it covers the monitor
  // exactly and so counts as full screen.
  FitWindowToWorkArea(Handle(MakeWindow({0, 0, 1280, 720}, 1280, 720)));
  FitWindowToWorkArea(Handle(MakeWindow({10, 10, 810, 610}, 784, 561)));
  FitWindowToWorkArea(nullptr);
  EXPECT_TRUE(win32_standin::WindowPosCalls().empty());
  EXPECT_EQ(Log(), "");
}

}  // namespace
}  // namespace qel::gpu::test
