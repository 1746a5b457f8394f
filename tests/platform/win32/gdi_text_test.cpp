#include <windows.h>

#include <gtest/gtest.h>

#include <string>

namespace {

struct Dib {
  HBITMAP bitmap = nullptr;
  uint8_t* bits = nullptr;
  int width = 0;
  int height = 0;
};

Dib MakeDib(HDC dc, int width, int height) {
  BITMAPINFO info = {};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  Dib dib;
  void* bits = nullptr;
  dib.bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  dib.bits = static_cast<uint8_t*>(bits);
  dib.width = width;
  dib.height = height;
  return dib;
}

HFONT Font(int height, int weight, const wchar_t* face) {
  return CreateFontW(height, 0, 0, 0, weight, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_TT_PRECIS,
                     CLIP_DEFAULT_PRECIS, ANTIALIASED_QUALITY, DEFAULT_PITCH, face);
}

std::wstring FaceOf(HDC dc) {
  wchar_t name[LF_FACESIZE] = {};
  int n = GetTextFaceW(dc, LF_FACESIZE, name);
  return n > 0 ? std::wstring(name) : std::wstring();
}

struct InkBox {
  int left = 1 << 30, top = 1 << 30, right = -1, bottom = -1;
  long sum = 0;
};

InkBox Ink(const Dib& dib) {
  InkBox box;
  for (int y = 0; y < dib.height; ++y) {
    for (int x = 0; x < dib.width; ++x) {
      int v = dib.bits[(y * dib.width + x) * 4];
      box.sum += v;
      if (v > 8) {
        box.left = std::min(box.left, x);
        box.right = std::max(box.right, x);
        box.top = std::min(box.top, y);
        box.bottom = std::max(box.bottom, y);
      }
    }
  }
  return box;
}

TEST(Win32GdiText, WindowsFacesReportTheInstalledFaceUsed) {
  struct Row {
    const wchar_t* asked;
    const wchar_t* installed;
  };
  for (Row row : {Row{L"Arial Black", L"DejaVu Sans"}, Row{L"Arial", L"Liberation Sans"},
                  Row{L"Times New Roman", L"Liberation Serif"}, Row{L"Tahoma", L"DejaVu Sans"},
                  Row{L"arial black", L"DejaVu Sans"}}) {
    HDC dc = CreateCompatibleDC(HDC{});
    ASSERT_NE(dc, HDC{});
    HFONT font = Font(-20, FW_HEAVY, row.asked);
    HGDIOBJ old = SelectObject(dc, font);
    ASSERT_NE(old, nullptr);
    EXPECT_EQ(FaceOf(dc), row.installed);
    SelectObject(dc, old);
    EXPECT_TRUE(DeleteObject(font));
    EXPECT_TRUE(DeleteDC(dc));
  }
  // A face that nothing installs draws with fontconfig's nearest one, and says which.
  HDC dc = CreateCompatibleDC(HDC{});
  HFONT font = Font(-20, FW_NORMAL, L"Qel Missing Face");
  HGDIOBJ old = SelectObject(dc, font);
  std::wstring face = FaceOf(dc);
  EXPECT_FALSE(face.empty());
  EXPECT_NE(face, L"Qel Missing Face");
  SelectObject(dc, old);
  DeleteObject(font);
  DeleteDC(dc);
}

TEST(Win32GdiText, ExtentsFollowTheTextAndTheCharacterHeight) {
  HDC dc = CreateCompatibleDC(HDC{});
  HFONT font = Font(-40, FW_HEAVY, L"Arial Black");
  HGDIOBJ old = SelectObject(dc, font);
  SIZE one = {}, three = {}, empty = {};
  ASSERT_TRUE(GetTextExtentPoint32W(dc, L"W", 1, &one));
  ASSERT_TRUE(GetTextExtentPoint32W(dc, L"WWW", 3, &three));
  ASSERT_TRUE(GetTextExtentPoint32W(dc, L"", 0, &empty));
  EXPECT_GT(one.cx, 10);
  EXPECT_EQ(three.cx, 3 * one.cx);
  EXPECT_EQ(empty.cx, 0);
  TEXTMETRICW metrics = {};
  ASSERT_TRUE(GetTextMetricsW(dc, &metrics));
  EXPECT_EQ(one.cy, metrics.tmHeight);
  EXPECT_EQ(metrics.tmHeight, metrics.tmAscent + metrics.tmDescent);
  // A negative height is the em, so the cell is taller than 40 pixels.
  EXPECT_GT(metrics.tmHeight, 40);
  EXPECT_LT(metrics.tmHeight, 60);
  EXPECT_EQ(metrics.tmInternalLeading, metrics.tmHeight - 40);
  EXPECT_FALSE(GetTextExtentPoint32W(dc, L"W", -1, &one));
  SelectObject(dc, old);
  DeleteObject(font);
  DeleteDC(dc);
}

TEST(Win32GdiText, CentredTextInkLiesInTheMiddleOfATransparentBitmap) {
  HDC dc = CreateCompatibleDC(HDC{});
  Dib dib = MakeDib(dc, 120, 80);
  ASSERT_NE(dib.bitmap, nullptr);
  ASSERT_NE(dib.bits, nullptr);
  HGDIOBJ old_bitmap = SelectObject(dc, dib.bitmap);
  HFONT font = Font(-40, FW_HEAVY, L"Arial Black");
  HGDIOBJ old_font = SelectObject(dc, font);
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, RGB(255, 255, 255));
  RECT rect = {0, 0, 120, 80};
  EXPECT_GT(DrawTextW(dc, L"A", 1, &rect, DT_CENTER | DT_SINGLELINE | DT_NOPREFIX | DT_VCENTER), 0);
  GdiFlush();
  InkBox box = Ink(dib);
  ASSERT_GE(box.right, 0);
  EXPECT_NEAR((box.left + box.right) / 2.0, 60.0, 4.0);
  EXPECT_NEAR((box.top + box.bottom) / 2.0, 40.0, 8.0);
  EXPECT_GT(box.bottom - box.top, 20);
  // Transparent mode leaves the pixels beside the ink alone.
  EXPECT_EQ(dib.bits[0], 0);
  // Opaque mode fills the text's cell with the background colour.
  SetBkMode(dc, OPAQUE);
  SetBkColor(dc, RGB(0, 0, 200));
  TextOutW(dc, 0, 0, L"i", 1);
  EXPECT_EQ(dib.bits[0], 200);  // blue, green, red, reserved
  EXPECT_EQ(dib.bits[2], 0);
  SelectObject(dc, old_font);
  SelectObject(dc, old_bitmap);
  DeleteObject(font);
  DeleteObject(dib.bitmap);
  DeleteDC(dc);
}

TEST(Win32GdiText, AHeavyFaceDrawsMoreInkThanARegularOne) {
  long sums[2] = {};
  int weights[2] = {FW_NORMAL, FW_HEAVY};
  const wchar_t* faces[2] = {L"Arial", L"Arial Black"};
  for (int i = 0; i < 2; ++i) {
    HDC dc = CreateCompatibleDC(HDC{});
    Dib dib = MakeDib(dc, 200, 60);
    HGDIOBJ old_bitmap = SelectObject(dc, dib.bitmap);
    HFONT font = Font(-40, weights[i], faces[i]);
    HGDIOBJ old_font = SelectObject(dc, font);
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, RGB(255, 255, 255));
    TextOutW(dc, 4, 4, L"Il1", 3);
    sums[i] = Ink(dib).sum;
    SelectObject(dc, old_font);
    SelectObject(dc, old_bitmap);
    DeleteObject(font);
    DeleteObject(dib.bitmap);
    DeleteDC(dc);
  }
  EXPECT_GT(sums[1], sums[0] * 3 / 2);
}

TEST(Win32GdiText, GlyphOutlinesAreGreyBitmapsOfWholeRows) {
  HDC dc = CreateCompatibleDC(HDC{});
  HFONT font = Font(-32, FW_NORMAL, L"Arial");
  HGDIOBJ old = SelectObject(dc, font);
  MAT2 identity = {{0, 1}, {0, 0}, {0, 0}, {0, 1}};
  GLYPHMETRICS metrics = {};
  DWORD size = GetGlyphOutlineW(dc, L'O', GGO_GRAY8_BITMAP, &metrics, 0, nullptr, &identity);
  ASSERT_NE(size, GDI_ERROR);
  EXPECT_EQ(size, ((metrics.gmBlackBoxX + 3) & ~3u) * metrics.gmBlackBoxY);
  EXPECT_GT(metrics.gmCellIncX, 10);
  std::vector<uint8_t> buffer(size);
  ASSERT_EQ(GetGlyphOutlineW(dc, L'O', GGO_GRAY8_BITMAP, &metrics, size, buffer.data(), &identity),
            size);
  int largest = 0;
  for (uint8_t v : buffer)
    largest = std::max<int>(largest, v);
  EXPECT_EQ(largest, 64);
  EXPECT_EQ(
      GetGlyphOutlineW(dc, L'O', GGO_GRAY8_BITMAP, &metrics, size - 1, buffer.data(), &identity),
      GDI_ERROR);
  EXPECT_EQ(GetGlyphOutlineW(dc, L'O', GGO_BITMAP, &metrics, size, buffer.data(), &identity),
            GDI_ERROR);
  EXPECT_EQ(GetGlyphOutlineW(dc, L'O', GGO_GRAY8_BITMAP, &metrics, size, buffer.data(), nullptr),
            GDI_ERROR);
  SelectObject(dc, old);
  DeleteObject(font);
  DeleteDC(dc);
}

TEST(Win32GdiText, ObjectsAndContextsRefuseWhatWindowsRefuses) {
  HDC dc = CreateCompatibleDC(HDC{});
  HFONT font = Font(-12, FW_NORMAL, L"Arial");
  HGDIOBJ old = SelectObject(dc, font);
  ASSERT_NE(old, nullptr);
  EXPECT_FALSE(DeleteObject(font));  // selected
  EXPECT_EQ(SelectObject(dc, old), font);
  EXPECT_TRUE(DeleteObject(font));
  EXPECT_FALSE(DeleteObject(font));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(SelectObject(dc, font), nullptr);
  BITMAPINFO info = {};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = 4;
  info.bmiHeader.biHeight = 4;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 24;
  void* bits = reinterpret_cast<void*>(1);
  EXPECT_EQ(CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0), nullptr);
  EXPECT_EQ(bits, nullptr);
  EXPECT_TRUE(DeleteDC(dc));
  EXPECT_FALSE(DeleteDC(dc));
  EXPECT_EQ(SetBkMode(dc, TRANSPARENT), 0);
}

}  // namespace
