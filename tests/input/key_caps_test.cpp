#include "input/key_caps.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using qel::prompts::Canvas;
using qel::prompts::KeyCap;
using qel::prompts::PaintKeyPicture;

Canvas Blank(int w, int h, qel::prompts::Pixel fill = {0, 0, 0, 0}) {
  Canvas c;
  c.width = w;
  c.height = h;
  c.pixels.assign(static_cast<size_t>(w) * h, fill);
  return c;
}

const qel::prompts::Pixel& At(const Canvas& c, int x, int y) {
  return c.pixels[static_cast<size_t>(y) * c.width + x];
}

float Brightness(const qel::prompts::Pixel& p) {
  return std::max({p[0], p[1], p[2]});
}

float Darkest(const Canvas& c, int x0, int y0, int x1, int y1) {
  float v = 1;
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x)
      v = std::min(v, Brightness(At(c, x, y)));
  return v;
}

float Coverage(const Canvas& c, int x0, int y0, int x1, int y1) {
  float sum = 0;
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x)
      sum += At(c, x, y)[3];
  return sum;
}

struct Painter {
  HDC dc = CreateCompatibleDC(HDC{});
  ~Painter() { DeleteDC(dc); }
};

KeyCap Label(const char* text, const char* top = "") {
  KeyCap cap;
  cap.label = text;
  cap.top_label = top;
  return cap;
}

TEST(KeyCaps, CapTextsIdentifyTheLook) {
  EXPECT_EQ(qel::prompts::CapKeyText(Label("A")), "0:A::0:0:0;");
  KeyCap cluster;
  cluster.kind = 3;
  for (const char* key : {"W", "A", "S", "D"})
    cluster.children.push_back(Label(key));
  EXPECT_EQ(qel::prompts::CapKeyText(cluster),
            "3:::0:0:0{0:W::0:0:0;}{0:A::0:0:0;}{0:S::0:0:0;}{0:D::0:0:0;};");
  KeyCap mouse;
  mouse.kind = 4;
  mouse.mouse_button = 3;
  EXPECT_EQ(qel::prompts::CapKeyText(Label("PG\nUP", "NUM")), "0:PG\nUP:NUM:0:0:0;");
  EXPECT_EQ(qel::prompts::CapKeyText(mouse), "4:::0:3:0;");
}

TEST(KeyCaps, ALabelCapHasRimFaceTopShadowInkAndGloss) {
  Painter painter;
  Canvas c = Blank(96, 96);
  PaintKeyPicture(c, painter.dc, Label("A"), {8, 8, 88, 88});
  // The rim at the square's edge, dark and opaque.
  EXPECT_LT(Brightness(At(c, 9, 48)), 0.1f);
  EXPECT_GT(At(c, 9, 48)[3], 0.9f);
  // The face runs from light at the top left to dark at the bottom right.
  EXPECT_GT(Brightness(At(c, 13, 30)), Brightness(At(c, 82, 80)) + 0.3f);
  // Dark ink in the middle.
  EXPECT_LT(Darkest(c, 38, 36, 58, 60), 0.25f);
  // The shadow falls below and to the right, outside the square.
  EXPECT_GT(At(c, 60, 91)[3], 0.05f);
  EXPECT_EQ(At(c, 60, 4)[3], 0.0f);
  // The gloss lies on the upper part of the top: a point near the top edge outshines one as near
  // the left edge.
  EXPECT_GT(Brightness(At(c, 48, 20)), Brightness(At(c, 20, 48)) + 0.05f);
  // Without content, the top's middle is near 0.97.
  KeyCap plain;
  plain.kind = 6;
  Canvas d = Blank(96, 96);
  PaintKeyPicture(d, painter.dc, plain, {8, 8, 88, 88});
  EXPECT_GT(Brightness(At(d, 48, 48)), 0.95f);
}

TEST(KeyCaps, ClustersDrawTheirChildrenAsAnInvertedT) {
  Painter painter;
  Canvas c = Blank(300, 200);
  KeyCap cluster;
  cluster.kind = 3;
  cluster.children = {Label("W"), Label("A"), KeyCap{}, Label("D")};
  PaintKeyPicture(c, painter.dc, cluster, {0, 0, 300, 200});
  // m = 100: cells of side 94 at top middle, bottom left, bottom middle, bottom right.
  EXPECT_GT(At(c, 150, 50)[3], 0.9f);
  EXPECT_GT(At(c, 50, 150)[3], 0.9f);
  EXPECT_EQ(At(c, 150, 150)[3], 0.0f);  // the empty child leaves its cell blank
  EXPECT_GT(At(c, 250, 150)[3], 0.9f);
  EXPECT_EQ(At(c, 50, 50)[3], 0.0f);
}

TEST(KeyCaps, ArrowsPointTheirWay) {
  // A triangle's area lies mostly on the side of its base, away from its tip.
  struct Row {
    int direction;
    int x0, y0, x1, y1;  // the half away from the tip
  };
  for (Row row :
       {Row{0, 0, 20, 40, 40}, Row{1, 0, 0, 20, 40}, Row{2, 0, 0, 40, 20}, Row{3, 20, 0, 40, 40}}) {
    Canvas c = Blank(40, 40);
    qel::prompts::FillArrow(c, 20, 20, 30, row.direction, {0, 0, 0});
    float total = Coverage(c, 0, 0, 40, 40);
    EXPECT_GT(Coverage(c, row.x0, row.y0, row.x1, row.y1), 0.6f * total) << row.direction;
  }
}

TEST(KeyCaps, PaintingOverAnOpaquePictureKeepsItOpaque) {
  Painter painter;
  Canvas c = Blank(64, 64, {0.1f, 0.2f, 0.3f, 1.0f});
  KeyCap symbol;
  symbol.kind = 5;
  symbol.symbol = 0;
  PaintKeyPicture(c, painter.dc, symbol, {-20, -20, 40, 40});  // partly outside the canvas
  for (const auto& p : c.pixels)
    ASSERT_FLOAT_EQ(p[3], 1.0f);
  EXPECT_NE(At(c, 5, 5)[0], 0.1f);
  EXPECT_FLOAT_EQ(At(c, 60, 60)[0], 0.1f);
}

TEST(KeyCaps, WideLabelsShrinkToEightyPercentOfTheBox) {
  Painter painter;
  Canvas c = Blank(200, 60);
  qel::prompts::DrawLabelText(c, painter.dc, {0, 0, 200, 60}, "WWWWWWWW", 60, 80);
  int left = 200, right = -1;
  for (int y = 0; y < 60; ++y)
    for (int x = 0; x < 200; ++x)
      if (At(c, x, y)[3] > 0.5f) {
        left = std::min(left, x);
        right = std::max(right, x);
      }
  ASSERT_GE(right, 0);
  EXPECT_LE(right - left + 1, 164);  // 80 % of 200, and the shadow's few pixels
  EXPECT_GT(right - left + 1, 100);
  EXPECT_NEAR((left + right) / 2.0, 100.0, 4.0);
}

// Rows of the rectangle that hold dark ink.
int InkRows(const Canvas& c, int x0, int y0, int x1, int y1) {
  int rows = 0;
  for (int y = y0; y < y1; ++y)
    rows += Darkest(c, x0, y, x1, y + 1) < 0.45f ? 1 : 0;
  return rows;
}

// The letter I is as tall as the font's capitals: its ink height over the font height is the same
// for every label length, for two lines and under a top label, when the font heights follow the
// scale by the longest line (0.62, 0.44, 0.34, 0.27, 0.22 of S; at most 0.3 with two lines) and
// a top label's narrower content box (0.85 of the height on a cap of side 80).
TEST(KeyCaps, LabelFontsFollowTheLongestLineAndTheTopLabel) {
  struct Row {
    const char* label;
    const char* top;
    float font;  // expected font height on a cap of side 80
    int lines;
    int y0;  // where the main label's ink is looked for, below a top label
  };
  Painter painter;
  double first = 0;
  for (Row row : {Row{"I", "", 49, 1, 16}, Row{"II", "", 35, 1, 16}, Row{"III", "", 27, 1, 16},
                  Row{"IIII", "", 21, 1, 16}, Row{"IIIII", "", 17, 1, 16},
                  Row{"I\nI", "", 24, 2, 16}, Row{"I", "X", 42, 1, 36}}) {
    Canvas c = Blank(96, 96);
    PaintKeyPicture(c, painter.dc, Label(row.label, row.top), {8, 8, 88, 88});
    double ratio = InkRows(c, 24, row.y0, 72, 76) / (row.font * row.lines);
    if (first == 0)
      first = ratio;
    EXPECT_NEAR(ratio, first, 0.12 * first) << row.label << " / " << row.top;
  }
}

bool AnyAccent(const Canvas& c, int x0, int y0, int x1, int y1) {
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) {
      const auto& p = At(c, x, y);
      if (p[0] > 0.85f && p[1] > 0.5f && p[1] < 0.8f && p[2] < 0.4f)
        return true;
    }
  return false;
}

// On a cap of side 80 the mouse body spans x 30..66 and y 21..75 (buttons 4 and 5 shift it right
// and put two side buttons at x 24..36, the upper at y 40..51, the lower at y 53..64); the split
// between the buttons is at y 46. The marked button is drawn in the accent colour.
TEST(KeyCaps, TheMouseMarksItsButton) {
  struct Area {
    int x0, y0, x1, y1;
  };
  const Area left = {33, 28, 41, 43}, right = {55, 28, 63, 43}, wheel = {46, 29, 51, 38},
             upper_side = {27, 44, 34, 48}, lower_side = {27, 57, 34, 61};
  struct Row {
    int button;
    std::vector<Area> marked;
  };
  Painter painter;
  for (const Row& row : {Row{0, {}}, Row{1, {left}}, Row{2, {right}}, Row{3, {wheel}},
                         Row{4, {lower_side}}, Row{5, {upper_side}}}) {
    KeyCap mouse;
    mouse.kind = 4;
    mouse.mouse_button = row.button;
    Canvas c = Blank(96, 96);
    PaintKeyPicture(c, painter.dc, mouse, {8, 8, 88, 88});
    for (const Area& area : {left, right, wheel, upper_side, lower_side}) {
      bool expected = false;
      for (const Area& m : row.marked)
        expected = expected || (m.x0 == area.x0 && m.y0 == area.y0);
      EXPECT_EQ(AnyAccent(c, area.x0, area.y0, area.x1, area.y1), expected)
          << "button " << row.button << " area at " << area.x0 << "," << area.y0;
    }
  }
}

TEST(KeyCaps, MissingContentIsSkippedWithoutHarm) {
  Painter painter;
  Canvas c = Blank(32, 32);
  qel::prompts::DrawLabelText(c, painter.dc, {0, 0, 0.0f, 30}, "A", 20, 30);
  qel::prompts::DrawLabelText(c, painter.dc, {0, 0, 30, 30}, "", 20, 30);
  EXPECT_EQ(Coverage(c, 0, 0, 32, 32), 0.0f);
  KeyCap odd;
  odd.kind = 9;
  PaintKeyPicture(c, painter.dc, odd, {0, 0, 32, 32});  // the cap without content
  EXPECT_GT(Coverage(c, 0, 0, 32, 32), 100.0f);
  KeyCap empty_cluster;
  empty_cluster.kind = 3;
  Canvas d = Blank(32, 32);
  PaintKeyPicture(d, painter.dc, empty_cluster, {0, 0, 32, 32});
  PaintKeyPicture(d, painter.dc, Label("A"), {500, 500, 600, 600});
  PaintKeyPicture(d, painter.dc, Label("A"), {10, 10, 10, 20});
  EXPECT_EQ(Coverage(d, 0, 0, 32, 32), 0.0f);
}

TEST(KeyCaps, StrokesAndPolygonsRaiseTheMask) {
  std::vector<float> mask(10 * 10, 0.0f);
  qel::prompts::StrokePolyline(mask, 10, 10, {{5, 5}}, true, 2);  // no segment
  EXPECT_EQ(*std::max_element(mask.begin(), mask.end()), 0.0f);
  qel::prompts::StrokePolyline(mask, 10, 10, {{0, 5}, {10, 5}}, false, 2);
  EXPECT_FLOAT_EQ(mask[4 * 10 + 3], 1.0f);  // pixel centre 0.5 from the line
  EXPECT_FLOAT_EQ(mask[2 * 10 + 3], 0.0f);
  qel::prompts::FillPolygon(mask, 10, 10, {{0, 0}, {4, 0}, {4, 4}, {0, 4}});
  EXPECT_FLOAT_EQ(mask[1 * 10 + 1], 1.0f);
  EXPECT_FLOAT_EQ(mask[1 * 10 + 6], 0.0f);
  EXPECT_EQ(qel::prompts::SplitLabelLines("PG\nUP").size(), 2u);
  EXPECT_EQ(qel::prompts::SplitLabelLines("A\n").back(), L"");
}

}  // namespace
