// Fonts named by their Windows paths: the Windows layer's file functions and ImGui's font loading
// find the installed Debian fonts that stand in for them; other paths are left alone.
#include <gtest/gtest.h>
#include <imgui.h>
#include <windows.h>

#include <string>

namespace {

TEST(FontFilesTest, WindowsFontPathsFindTheInstalledStandIns) {
  struct Case {
    const char* path;
    bool found;
  };
  const Case cases[] = {
      {"C:\\Windows\\Fonts\\segoeui.ttf", true},
      {"C:\\Windows\\Fonts\\SEGUISB.TTF", true},  // Windows paths ignore letter case
      {"c:/windows/fonts/arialbd.ttf", true},
      {"C:\\Windows\\Fonts\\impact.ttf", true},
      {"C:\\Windows\\Fonts\\bahnschrift.ttf", true},
      {"C:\\Windows\\Fonts\\nosuchfont.ttf", false},
      {"C:\\Windows\\Fonts\\", false},
      {"C:\\Windows\\segoeui.ttf", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const DWORD attributes = GetFileAttributesA(c.path);
    EXPECT_EQ(attributes != INVALID_FILE_ATTRIBUTES, c.found);
    if (!c.found) {
      EXPECT_NE(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
    }
  }
}

TEST(FontFilesTest, ImGuiLoadsAWindowsFontPath) {
  ImFontAtlas atlas;
  static const ImWchar kRanges[] = {0x0020, 0x00FF, 0x0400, 0x04FF, 0};
  ImFont* font =
      atlas.AddFontFromFileTTF("C:\\Windows\\Fonts\\segoeui.ttf", 18.0f, nullptr, kRanges);
  ASSERT_NE(font, nullptr);
  unsigned char* pixels = nullptr;
  int width = 0, height = 0;
  atlas.GetTexDataAsRGBA32(&pixels, &width, &height);
  EXPECT_GT(width, 0);
  EXPECT_NE(font->FindGlyphNoFallback(0x0416), nullptr);  // a Cyrillic letter
}

}  // namespace
