/*
 * Exercises GDI text calls on memory contexts: face names, extents, drawn pixels, glyph outlines,
 * handle rules and drawing on several threads. MakeDib and Font build the objects a test selects
 * into its context, and Ink turns the drawn bitmap into a bounding box and a sum that can be
 * compared. Tests select the previous object back before deleting their own, because a font still
 * selected cannot be deleted. The set of installed and scripted faces outlives a single context,
 * so a test that changes it calls ResetInstalledFaces at its end.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <standin/win32_gdi.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// The caller owns the bitmap and must delete it. The bits pointer aims into the bitmap's own
// memory, so it is dead once the bitmap is deleted.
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
  // A negative height makes the bitmap top-down, so row 0 is first in memory and Ink can index y
  // from the top.
  info.bmiHeader.biHeight = -height;
  info.bmiHeader.biPlanes = 1;
  // At 32 bits a pixel fills four bytes and rows need no padding, so the stride is exactly width *
  // 4.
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

// A negative height asks for an em size in pixels, a positive one for a cell height. The
// antialiased quality gives grey edges instead of plain on and off pixels. The caller deletes the
// font.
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
  // The starting values describe an empty box: the first inked pixel replaces all four, and right
  // stays -1 when nothing was drawn.
  int left = 1 << 30, top = 1 << 30, right = -1, bottom = -1;
  long sum = 0;
};

InkBox Ink(const Dib& dib) {
  InkBox box;
  for (int y = 0; y < dib.height; ++y) {
    for (int x = 0; x < dib.width; ++x) {
      // Reads just the blue byte, which is enough for white text on black, where the colour
      // channels match. In a bitmap 120 wide, x = 3 and y = 2 give byte (240 + 3) * 4 = 972.
      int v = dib.bits[(y * dib.width + x) * 4];
      box.sum += v;
      // Faint edge pixels of 8 or less still count in the sum but do not stretch the box.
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

TEST(Win32GdiText, InstalledFacesReportTheirOwnNamesAndOthersTheirSubstitute) {
  struct Row {
    const wchar_t* asked;
    const wchar_t* reported;
  };
  // Names asked for in another letter case must come back in the face's own spelling, so the
  // lookup ignores case while the report does not echo the request.
  for (Row row : {Row{L"Arial Black", L"Arial Black"}, Row{L"Arial", L"Arial"},
                  Row{L"times new roman", L"Times New Roman"}, Row{L"TAHOMA", L"Tahoma"},
                  Row{L"Bahnschrift SemiBold SemiConden", L"Bahnschrift SemiBold SemiConden"},
                  Row{L"bahnschrift condensed", L"Bahnschrift Condensed"}}) {
    HDC dc = CreateCompatibleDC(HDC{});
    ASSERT_NE(dc, HDC{});
    // The heavy weight is asked of every row, so plain Arial also shows that a weight does not
    // change the reported name.
    HFONT font = Font(-20, FW_HEAVY, row.asked);
    HGDIOBJ old = SelectObject(dc, font);
    ASSERT_NE(old, nullptr);
    EXPECT_EQ(FaceOf(dc), row.reported);
    SelectObject(dc, old);
    EXPECT_TRUE(DeleteObject(font));
    EXPECT_TRUE(DeleteDC(dc));
  }
  // A face that is not installed draws with fontconfig's nearest one, and says which; so does a
  // removed one.
  win32_standin::RemoveInstalledFace(L"Arial Black");
  // Arial Black reported its own name in the loop above, so a different name here comes from the
  // removal.
  for (const wchar_t* asked : {L"Qel Missing Face", L"Arial Black"}) {
    HDC dc = CreateCompatibleDC(HDC{});
    HFONT font = Font(-20, FW_NORMAL, asked);
    HGDIOBJ old = SelectObject(dc, font);
    std::wstring face = FaceOf(dc);
    EXPECT_FALSE(face.empty());
    EXPECT_NE(face, asked);
    SelectObject(dc, old);
    DeleteObject(font);
    DeleteDC(dc);
  }
  // Other tests ask for Arial Black by name, so the removed face has to be put back.
  win32_standin::ResetInstalledFaces();
}

TEST(Win32GdiText, ExtentsFollowTheTextAndTheCharacterHeight) {
  HDC dc = CreateCompatibleDC(HDC{});
  HFONT font = Font(-40, FW_HEAVY, L"Arial Black");
  HGDIOBJ old = SelectObject(dc, font);
  SIZE one = {}, three = {}, empty = {};
  ASSERT_TRUE(GetTextExtentPoint32W(dc, L"W", 1, &one));
  ASSERT_TRUE(GetTextExtentPoint32W(dc, L"WWW", 3, &three));
  // A count of zero is a valid call that succeeds with no width, unlike the negative count further
  // down, which fails.
  ASSERT_TRUE(GetTextExtentPoint32W(dc, L"", 0, &empty));
  EXPECT_GT(one.cx, 10);
  // Advances add up exactly, with no kerning or rounding between the letters.
  EXPECT_EQ(three.cx, 3 * one.cx);
  EXPECT_EQ(empty.cx, 0);
  TEXTMETRICW metrics = {};
  ASSERT_TRUE(GetTextMetricsW(dc, &metrics));
  EXPECT_EQ(one.cy, metrics.tmHeight);
  EXPECT_EQ(metrics.tmHeight, metrics.tmAscent + metrics.tmDescent);
  // A negative height is the em, so the cell is taller than 40 pixels.
  EXPECT_GT(metrics.tmHeight, 40);
  EXPECT_LT(metrics.tmHeight, 60);
  // Internal leading is the part of the cell beyond the em: a cell of 56 pixels, for instance,
  // would have 16.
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
  // White text makes the blue byte that Ink reads follow the glyph's coverage, from 0 up to 255.
  SetTextColor(dc, RGB(255, 255, 255));
  RECT rect = {0, 0, 120, 80};
  EXPECT_GT(DrawTextW(dc, L"A", 1, &rect, DT_CENTER | DT_SINGLELINE | DT_NOPREFIX | DT_VCENTER), 0);
  // GDI may batch drawing calls, so they are flushed before the pixels are read straight from
  // memory.
  GdiFlush();
  InkBox box = Ink(dib);
  // Stops here if no ink was found, since the box's starting values would make the averages below
  // meaningless.
  ASSERT_GE(box.right, 0);
  EXPECT_NEAR((box.left + box.right) / 2.0, 60.0, 4.0);
  // The vertical tolerance is wider because DT_VCENTER centres the text cell, while the A has no
  // descender and so does not fill that cell evenly.
  EXPECT_NEAR((box.top + box.bottom) / 2.0, 40.0, 8.0);
  EXPECT_GT(box.bottom - box.top, 20);
  // Transparent mode leaves the pixels beside the ink alone.
  EXPECT_EQ(dib.bits[0], 0);
  // Opaque mode fills the text's cell with the background colour.
  SetBkMode(dc, OPAQUE);
  // RGB takes red first but the bitmap stores blue first, so the 200 given last here lands in byte
  // 0 and red, in byte 2, is 0.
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
  // Both passes draw the same letters at the same size and place, so the sums differ only through
  // face and weight.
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
  // The heavy face needs over one and a half times the ink: a regular sum of 1000 asks for more
  // than 1500. Multiplying before dividing matters, as 3 / 2 alone would be 1 in integers.
  EXPECT_GT(sums[1], sums[0] * 3 / 2);
}

TEST(Win32GdiText, GlyphOutlinesAreGreyBitmapsOfWholeRows) {
  HDC dc = CreateCompatibleDC(HDC{});
  HFONT font = Font(-32, FW_NORMAL, L"Arial");
  HGDIOBJ old = SelectObject(dc, font);
  // A FIXED holds its fraction first and its whole part second, so {0, 1} is 1.0 and the matrix
  // leaves the glyph unscaled.
  MAT2 identity = {{0, 1}, {0, 0}, {0, 0}, {0, 1}};
  GLYPHMETRICS metrics = {};
  // With no buffer the call returns the size needed, which the second call then has to match.
  DWORD size = GetGlyphOutlineW(dc, L'O', GGO_GRAY8_BITMAP, &metrics, 0, nullptr, &identity);
  ASSERT_NE(size, GDI_ERROR);
  // Rows are padded to a multiple of four bytes: a box 25 wide takes 28 bytes per row.
  EXPECT_EQ(size, ((metrics.gmBlackBoxX + 3) & ~3u) * metrics.gmBlackBoxY);
  EXPECT_GT(metrics.gmCellIncX, 10);
  std::vector<uint8_t> buffer(size);
  ASSERT_EQ(GetGlyphOutlineW(dc, L'O', GGO_GRAY8_BITMAP, &metrics, size, buffer.data(), &identity),
            size);
  int largest = 0;
  for (uint8_t v : buffer)
    largest = std::max<int>(largest, v);
  // This format has 65 grey levels, 0 to 64, so a stroke of the O that covers a whole pixel
  // reaches 64 and not 255.
  EXPECT_EQ(largest, 64);
  // A buffer one byte short is refused outright instead of being filled in part.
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
  // Selecting the old font back returns the test's font, which proves that the refused delete left
  // it alive and selected.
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
  // Starts as a non-null value so the check below proves that the failing call itself clears the
  // pointer.
  void* bits = reinterpret_cast<void*>(1);
  EXPECT_EQ(CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0), nullptr);
  EXPECT_EQ(bits, nullptr);
  EXPECT_TRUE(DeleteDC(dc));
  EXPECT_FALSE(DeleteDC(dc));
  // SetBkMode returns the previous mode, which is never 0 for a live context, so 0 means the
  // deleted handle was refused.
  EXPECT_EQ(SetBkMode(dc, TRANSPARENT), 0);
}

TEST(Win32GdiText, GlyphIndicesMarkTheLettersAFaceLacks) {
  HDC dc = CreateCompatibleDC(HDC{});
  HFONT font = Font(-24, FW_BOLD, L"Arial Narrow");
  HGDIOBJ old = SelectObject(dc, font);
  EXPECT_EQ(FaceOf(dc), L"Arial Narrow");
  WORD indices[5] = {};
  // Four Cyrillic letters the face must have, then a private-use character it must lack. With the
  // flag a missing letter is marked 0xFFFF.
  ASSERT_EQ(GetGlyphIndicesW(dc, L"\u0416\u042F\u0436\u044F\uE123", 5, indices,
                             GGI_MARK_NONEXISTING_GLYPHS),
            5u);
  for (int i = 0; i < 4; ++i) {
    EXPECT_NE(indices[i], 0xFFFF) << i;
    EXPECT_NE(indices[i], 0) << i;
  }
  EXPECT_EQ(indices[4], 0xFFFF);
  // Without the flag the same missing character yields glyph 0, the face's default glyph.
  ASSERT_EQ(GetGlyphIndicesW(dc, L"\uE123", 1, indices, 0), 1u);
  EXPECT_EQ(indices[0], 0);
  EXPECT_EQ(GetGlyphIndicesW(dc, nullptr, 1, indices, 0), GDI_ERROR);
  SelectObject(dc, old);
  DeleteObject(font);

  // A scripted face lacks what its script says.
  win32_standin::ScriptedFace scripted;
  scripted.name = L"Qel Scripted Face";
  // The callback supplies the glyph on request, and returning false means the face has no such
  // letter, here Q.
  scripted.glyph = [](const win32_standin::FontRequest&, wchar_t c,
                      win32_standin::ScriptedGlyph& g) {
    if (c == L'Q')
      return false;
    g.width = 2;
    g.height = 2;
    g.origin_y = 2;
    g.advance = 3;
    g.levels = {64, 32, 16, 0};
    return true;
  };
  win32_standin::AddScriptedFace(scripted);
  font = Font(-8, FW_NORMAL, L"qel scripted face");
  old = SelectObject(dc, font);
  EXPECT_EQ(FaceOf(dc), L"Qel Scripted Face");
  ASSERT_EQ(GetGlyphIndicesW(dc, L"PQ", 2, indices, GGI_MARK_NONEXISTING_GLYPHS), 2u);
  EXPECT_NE(indices[0], 0xFFFF);
  EXPECT_EQ(indices[1], 0xFFFF);
  MAT2 identity = {{0, 1}, {0, 0}, {0, 0}, {0, 1}};
  GLYPHMETRICS metrics = {};
  uint8_t buffer[8] = {};
  // The 2 by 2 glyph pads each row to four bytes, 8 in all: the levels 64 and 32 land at bytes 0
  // and 1, and the second row's 16 at byte 4.
  ASSERT_EQ(GetGlyphOutlineW(dc, L'P', GGO_GRAY8_BITMAP, &metrics, 8, buffer, &identity), 8u);
  EXPECT_EQ(metrics.gmCellIncX, 3);
  EXPECT_EQ(buffer[0], 64);
  EXPECT_EQ(buffer[1], 32);
  EXPECT_EQ(buffer[4], 16);
  EXPECT_EQ(GetGlyphOutlineW(dc, L'Q', GGO_GRAY8_BITMAP, &metrics, 8, buffer, &identity),
            GDI_ERROR);
  SelectObject(dc, old);
  DeleteObject(font);
  DeleteDC(dc);
  win32_standin::ResetInstalledFaces();
}

TEST(Win32GdiText, AWidthScalesTheLettersAndTheNearestWeightIsDrawn) {
  // Results go out through pointers because the ASSERT macros need a function that returns void. A
  // width of 0 keeps the face's natural proportions.
  auto measure = [](int width, int weight, const wchar_t* face, LONG* average, DWORD* ink) {
    HDC dc = CreateCompatibleDC(HDC{});
    HFONT font = CreateFontW(-40, width, 0, 0, weight, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                             OUT_TT_ONLY_PRECIS, CLIP_DEFAULT_PRECIS, ANTIALIASED_QUALITY,
                             DEFAULT_PITCH, face);
    HGDIOBJ old = SelectObject(dc, font);
    TEXTMETRICW metrics = {};
    ASSERT_TRUE(GetTextMetricsW(dc, &metrics));
    *average = metrics.tmAveCharWidth;
    MAT2 identity = {{0, 1}, {0, 0}, {0, 0}, {0, 1}};
    GLYPHMETRICS glyph = {};
    // The buffer starts zeroed and is larger than the glyph needs, so the unused tail adds nothing
    // to the ink sum.
    std::vector<uint8_t> buffer(1 << 16);
    GetGlyphOutlineW(dc, L'H', GGO_GRAY8_BITMAP, &glyph, static_cast<DWORD>(buffer.size()),
                     buffer.data(), &identity);
    *ink = 0;
    for (uint8_t v : buffer)
      *ink += v;
    SelectObject(dc, old);
    DeleteObject(font);
    DeleteDC(dc);
  };
  LONG natural = 0, narrow = 0, wide = 0, other = 0;
  DWORD ink_natural = 0, ink_narrow = 0, ink_wide = 0, ink_other = 0;
  measure(0, FW_NORMAL, L"Arial", &natural, &ink_natural);
  measure(12, FW_NORMAL, L"Arial", &narrow, &ink_narrow);
  measure(40, FW_NORMAL, L"Arial", &wide, &ink_wide);
  EXPECT_NEAR(narrow, 12, 1);
  EXPECT_NEAR(wide, 40, 1);
  EXPECT_LT(ink_narrow, ink_natural);
  EXPECT_GT(ink_wide, ink_natural);
  // Arial has 400 and 700: 500 draws the regular face, 900 and 650 the bold one.
  measure(0, 500, L"Arial", &other, &ink_other);
  // 500 is 100 away from 400 but 200 from 700, so exactly the regular glyph is expected.
  EXPECT_EQ(ink_other, ink_natural);
  LONG bold = 0;
  DWORD ink_bold = 0, ink_heavier = 0, ink_between = 0;
  measure(0, FW_BOLD, L"Arial", &bold, &ink_bold);
  measure(0, FW_HEAVY, L"Arial", &other, &ink_heavier);
  measure(0, 650, L"Arial", &other, &ink_between);
  EXPECT_GT(ink_bold, ink_natural);
  EXPECT_EQ(ink_heavier, ink_bold);
  // 650 is 50 away from 700 and 250 from 400. 900 lies above both, and 700 is still the nearer.
  EXPECT_EQ(ink_between, ink_bold);
}

// Each thread draws into its own context; a context drawing on one thread does not wait for
// another that is busy in the middle of a letter.
TEST(Win32GdiText, ContextsOnTwoThreadsDrawAtOnce) {
  // Guards inside and released. The slow glyph sets inside and waits for released, while the test
  // waits for inside and sets released later, both through the one condition variable.
  std::mutex mutex;
  std::condition_variable changed;
  bool inside = false, released = false;
  win32_standin::ScriptedFace slow;
  slow.name = L"Qel Slow Face";
  slow.glyph = [&](const win32_standin::FontRequest&, wchar_t, win32_standin::ScriptedGlyph& g) {
    std::unique_lock<std::mutex> lock(mutex);
    inside = true;
    changed.notify_all();
    // Waiting gives up the mutex, so the test can read inside and set released meanwhile. The time
    // limit keeps a failed run from hanging, and once released is set later letters pass straight
    // through.
    changed.wait_for(lock, std::chrono::seconds(30), [&] { return released; });
    g.width = g.height = 1;
    g.levels = {64};
    return true;
  };
  win32_standin::AddScriptedFace(slow);

  auto draw = [](const wchar_t* face, std::vector<uint8_t>* pixels) {
    HDC dc = CreateCompatibleDC(HDC{});
    Dib dib = MakeDib(dc, 160, 48);
    HGDIOBJ old_bitmap = SelectObject(dc, dib.bitmap);
    HFONT font = Font(-30, FW_BOLD, face);
    HGDIOBJ old_font = SelectObject(dc, font);
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, RGB(255, 255, 255));
    TextOutW(dc, 2, 2, L"\u0416ag", 3);
    // The pixels are copied out before the bitmap that holds them is deleted. A null pointer means
    // the caller wants only the drawing.
    if (pixels)
      pixels->assign(dib.bits, dib.bits + 160 * 48 * 4);
    SelectObject(dc, old_font);
    SelectObject(dc, old_bitmap);
    DeleteObject(font);
    DeleteObject(dib.bitmap);
    DeleteDC(dc);
  };
  std::vector<uint8_t> alone;
  // The reference image is drawn before any other thread starts, so nothing can disturb it.
  draw(L"Arial", &alone);

  std::thread blocked([&] { draw(L"Qel Slow Face", nullptr); });
  {
    std::unique_lock<std::mutex> lock(mutex);
    // Waits until the slow thread is really in the middle of a letter, so the drawing below
    // overlaps it.
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(30), [&] { return inside; }));
  }
  // Sized before the threads start and never resized, so the references they hold stay valid.
  std::vector<std::vector<uint8_t>> drawn(4);
  std::vector<std::thread> threads;
  for (auto& pixels : drawn) {
    threads.emplace_back([&draw, &pixels] {
      for (int i = 0; i < 5; ++i)
        draw(L"Arial", &pixels);
    });
  }
  for (auto& t : threads)
    t.join();
  {
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_FALSE(released);  // the slow context was still inside its letter all along
    released = true;
  }
  changed.notify_all();
  // The slow callback uses this test's locals by reference, so its thread must finish before they
  // go away and before the face is reset.
  blocked.join();
  // Each thread keeps its last of five drawings, which must match the reference byte for byte.
  for (const auto& pixels : drawn)
    EXPECT_EQ(pixels, alone);
  win32_standin::ResetInstalledFaces();
}

}  // namespace
