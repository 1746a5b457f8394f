// GetClientRect of a window that knows only its client size, as the runtime's windows do.
#include <gtest/gtest.h>
#include <windows.h>

#include <standin/win32_windows.h>

namespace {

TEST(Win32ClientRect, WindowsWithoutGeometryAnswerTheirClientSize) {
  uint32_t width = 1280;
  // The callback holds width by reference, so the later change to 0 shows that the size is asked
  // for at each call.
  HWND window = win32_standin::RegisterWindow({}, [&width](uint32_t* w, uint32_t* h) {
    *w = width;
    *h = 720;
    return true;
  });
  // Starts at 9 so that the zero expected in left must have been written by the call.
  RECT rect = {9, 9, 9, 9};
  ASSERT_TRUE(GetClientRect(window, &rect));
  EXPECT_EQ(rect.left, 0);
  EXPECT_EQ(rect.right, 1280);
  EXPECT_EQ(rect.bottom, 720);
  width = 0;  // minimised
  ASSERT_TRUE(GetClientRect(window, &rect));
  EXPECT_EQ(rect.right, 0);
  // The callback would still answer width 0 here, so 800 can come from the geometry alone.
  win32_standin::SetWindowGeometry(window, {{0, 0, 900, 600}, 800, 500, false});
  ASSERT_TRUE(GetClientRect(window, &rect));
  EXPECT_EQ(rect.right, 800) << "geometry, where given, holds";
  win32_standin::UnregisterWindow(window);
  EXPECT_FALSE(GetClientRect(win32_standin::RegisterWindow({}), &rect)) << "no size known";
  EXPECT_FALSE(GetClientRect(window, nullptr));
}

}  // namespace
