// The painter favours exact, smooth pictures over speed: pictures are painted only on a miss of
// the picture cache or once for the key sheet. Every pass scans only its shape's bounding box;
// arrow heads and filled symbol parts take 4 x 4 samples a pixel; text is drawn once per label
// into a bitmap twice the box's size (room for the ink before it is centred).
#include "input/key_caps.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace qel::prompts {

namespace {

constexpr Colour kDark = {0.02f, 0.02f, 0.02f};
constexpr Colour kAccent = {1.0f, 0.62f, 0.1f};
constexpr Colour kGrey = {0.75f, 0.75f, 0.77f};
constexpr Colour kWhite = {1.0f, 1.0f, 1.0f};

// Turns the linear ramps below into coverage and gradient positions.
float Clamp01(float v) {
  return std::clamp(v, 0.0f, 1.0f);
}

// Source-over blending on pixels with straight, not premultiplied, alpha, hence the division by
// the new alpha. On an empty pixel the colour is taken as it is with alpha a; white at 0.5 over
// opaque black gives 0.5 grey, still opaque. Pixels outside the canvas are ignored, so BlendInk
// can paint over the border without clipping.
void Over(Canvas& canvas, int x, int y, Colour c, float a) {
  if (a <= 0.0f || x < 0 || y < 0 || x >= canvas.width || y >= canvas.height)
    return;
  a = std::min(a, 1.0f);
  Pixel& p = canvas.pixels[static_cast<size_t>(y) * canvas.width + x];
  float da = p[3];
  float n = a + (1.0f - a) * da;
  if (n <= 0.0f)
    return;
  p[0] = (a * c.r + (1.0f - a) * da * p[0]) / n;
  p[1] = (a * c.g + (1.0f - a) * da * p[1]) / n;
  p[2] = (a * c.b + (1.0f - a) * da * p[2]) / n;
  p[3] = n;
}

// Signed distance of the pixel centre to the rounded rectangle, negative inside.
float SignedDistance(const RoundedShape& shape, int x, int y) {
  const Rect& r = shape.rect;
  // A radius above half the shorter side is cut to that half, which makes the ends semicircles.
  float rr = std::min({shape.radius, (r[2] - r[0]) / 2, (r[3] - r[1]) / 2});
  float px = x + 0.5f, py = y + 0.5f;
  float cx = (r[0] + r[2]) / 2, cy = (r[1] + r[3]) / 2;
  // The corner circles' centres form an inner rectangle, and q is the offset from it on each axis.
  // For a 10 x 10 shape with radius 2, the centre gives q = -3 on both axes and a distance of -3 -
  // 2 = -5.
  float qx = std::fabs(px - cx) - ((r[2] - r[0]) / 2 - rr);
  float qy = std::fabs(py - cy) - ((r[3] - r[1]) / 2 - rr);
  float ox = std::max(qx, 0.0f), oy = std::max(qy, 0.0f);
  return std::sqrt(ox * ox + oy * oy) + std::min(std::max(qx, qy), 0.0f) - rr;
}

// Coverage from the distance, a ramp one pixel wide: 1 at half a pixel inside or deeper, 0.5 on
// the outline, 0 from half a pixel outside.
float Edge(const RoundedShape& shape, int x, int y) {
  return Clamp01(0.5f - SignedDistance(shape, x, y));
}

template <typename Body>
void Scan(const Rect& r, Body body) {
  // Rounded outward so that partly covered border pixels are visited: 2.3 to 5.1 scans pixels 2,
  // 3, 4 and 5. An empty or inverted range runs no step.
  int x0 = static_cast<int>(std::floor(r[0])), x1 = static_cast<int>(std::ceil(r[2]));
  int y0 = static_cast<int>(std::floor(r[1])), y1 = static_cast<int>(std::ceil(r[3]));
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x)
      body(x, y);
}

// A negative distance grows the rectangle, as the key's drop shadow uses it.
Rect Inset(const Rect& r, float d) {
  return {r[0] + d, r[1] + d, r[2] - d, r[3] - d};
}

// The area of the canvas a scan may touch; keeps a huge or far-off rectangle from scanning
// pixels that cannot be written.
Rect ClipToCanvas(const Canvas& canvas, Rect r) {
  r[0] = std::max(r[0], 0.0f);
  r[1] = std::max(r[1], 0.0f);
  r[2] = std::min(r[2], static_cast<float>(canvas.width));
  r[3] = std::min(r[3], static_cast<float>(canvas.height));
  return r;
}

// Fills the shape with a colour that depends on the pixel centre.
template <typename Shade>
void FillShaded(Canvas& canvas, const RoundedShape& shape, Shade shade) {
  Scan(ClipToCanvas(canvas, shape.rect), [&](int x, int y) {
    float a = Edge(shape, x, y);
    if (a > 0)
      Over(canvas, x, y, shade(x + 0.5f, y + 0.5f), a);
  });
}

// Distance to the nearest point of the segment. The clamp on t stops at the end points, which
// gives strokes round ends and joints; a segment of zero length is treated as the point a.
float SegmentDistance(Point p, Point a, Point b) {
  float dx = b.x - a.x, dy = b.y - a.y;
  float len2 = dx * dx + dy * dy;
  float t = len2 > 0 ? std::clamp(((p.x - a.x) * dx + (p.y - a.y) * dy) / len2, 0.0f, 1.0f) : 0;
  float ex = a.x + t * dx - p.x, ey = a.y + t * dy - p.y;
  return std::sqrt(ex * ex + ey * ey);
}

// Casts a ray to the right and flips at each edge crossed. The strict comparison on both ends
// counts a vertex shared by two edges once and passes over horizontal edges, so the division by
// the height difference never meets zero.
bool InsideEvenOdd(const std::vector<Point>& points, float sx, float sy) {
  bool inside = false;
  size_t n = points.size();
  for (size_t i = 0, j = n - 1; i < n; j = i++) {
    Point a = points[i], b = points[j];
    if ((a.y > sy) != (b.y > sy)) {
      float cross_x = a.x + (sy - a.y) * (b.x - a.x) / (b.y - a.y);
      if (cross_x > sx)
        inside = !inside;
    }
  }
  return inside;
}

// Draws the symbol into a coverage mask of the box's size and hands it to BlendInk for shading.
// Points are given in units of h from the box centre, with y downward: in a 40 pixel box h is
// 31.2, so x = 0.34 lies about 10.6 pixels right of the centre. An unknown symbol number leaves
// the canvas as it was.
void PaintSymbol(Canvas& canvas, const KeyCap& cap, const Rect& box, float side) {
  float bw = box[2] - box[0], bh = box[3] - box[1];
  int mw = static_cast<int>(std::ceil(bw)), mh = static_cast<int>(std::ceil(bh));
  if (mw < 1 || mh < 1)
    return;
  std::vector<float> mask(static_cast<size_t>(mw) * mh, 0.0f);
  float h = 0.78f * std::min(bw, bh);
  float s = 0.12f * h;
  auto pts = [&](std::initializer_list<Point> units) {
    std::vector<Point> out;
    for (Point u : units)
      out.push_back({mw / 2.0f + u.x * h, mh / 2.0f + u.y * h});
    return out;
  };
  auto line = [&](std::initializer_list<Point> units, bool closed, float width) {
    StrokePolyline(mask, mw, mh, pts(units), closed, width);
  };
  auto fill = [&](std::initializer_list<Point> units) { FillPolygon(mask, mw, mh, pts(units)); };
  // Lines and filled parts join in the mask by the larger coverage, so an arrow head overlapping
  // its shaft leaves no darker seam when the ink is blended.
  switch (cap.symbol) {
    case 0:  // Enter
      line({{0.34f, -0.30f}, {0.34f, 0.10f}, {-0.16f, 0.10f}}, false, s);
      fill({{-0.42f, 0.10f}, {-0.12f, -0.14f}, {-0.12f, 0.34f}});
      break;
    case 1:  // Backspace
      line({{0.40f, 0}, {-0.16f, 0}}, false, s);
      fill({{-0.42f, 0}, {-0.12f, -0.24f}, {-0.12f, 0.24f}});
      break;
    case 2:  // Tab
      line({{-0.40f, 0}, {0.12f, 0}}, false, s);
      fill({{0.34f, 0}, {0.06f, -0.24f}, {0.06f, 0.24f}});
      line({{0.42f, -0.26f}, {0.42f, 0.26f}}, false, s);
      break;
    case 3:  // Shift
      line({{0, -0.40f},
            {0.38f, 0.02f},
            {0.17f, 0.02f},
            {0.17f, 0.38f},
            {-0.17f, 0.38f},
            {-0.17f, 0.02f},
            {-0.38f, 0.02f}},
           true, 0.8f * s);
      break;
    case 4:  // Caps Lock
      line({{0, -0.42f},
            {0.34f, -0.06f},
            {0.15f, -0.06f},
            {0.15f, 0.18f},
            {-0.15f, 0.18f},
            {-0.15f, -0.06f},
            {-0.34f, -0.06f}},
           true, 0.8f * s);
      fill({{-0.19f, 0.28f}, {0.19f, 0.28f}, {0.19f, 0.42f}, {-0.19f, 0.42f}});
      break;
    case 5:  // Space
      line({{-0.40f, -0.06f}, {-0.40f, 0.16f}, {0.40f, 0.16f}, {0.40f, -0.06f}}, false, s);
      break;
    default:
      return;
  }
  // A mask pixel maps to exactly one canvas pixel, so the box corner is rounded down to a whole
  // pixel.
  BlendInk(canvas, mask, static_cast<int>(std::floor(box[0])), static_cast<int>(std::floor(box[1])),
           mw, mh, side);
}

// Paints back to front: side buttons, body outline, shaded body, marked button, dividing lines,
// wheel. Each layer covers the inner edges of the one before, so the order matters.
void PaintMouse(Canvas& canvas, const KeyCap& cap, const Rect& box) {
  float bw = box[2] - box[0], bh = box[3] - box[1];
  float bm = std::min(bw, bh);
  float bx = (box[0] + box[2]) / 2, by = (box[1] + box[3]) / 2;
  float e = 0.82f * bm;
  // 0.41 is half of the body's 0.82, which centres it vertically in the box.
  float d = by - 0.41f * bm;
  float wb = 0.66f * e;
  int button = cap.mouse_button;
  // The side buttons stick out by 0.34 of the body width on the left; moving the body right by
  // about half of that keeps the whole picture centred.
  float mx = (button == 4 || button == 5) ? bx + 0.16f * wb : bx;
  Rect body = {mx - wb / 2, d, mx + wb / 2, d + e};
  // The lower limits keep the outline and the dividing lines visible in small pictures, where the
  // proportional widths would fall below a pixel or so.
  float g = std::max(0.07f * e, 1.5f);
  float lw = std::max(0.06f * e, 1.0f);
  float ys = d + 0.46f * e;
  if (button == 4 || button == 5) {
    // The buttons reach 0.2 of the width into the body, which is painted over them later and hides
    // their inner ends.
    float xa = body[0] - 0.34f * wb, xb = body[0] + 0.2f * wb;
    Rect upper = {xa, d + 0.36f * e, xb, d + 0.56f * e};
    Rect lower = {xa, d + 0.6f * e, xb, d + 0.8f * e};
    for (int i = 0; i < 2; ++i) {
      const Rect& r = i == 0 ? upper : lower;
      // The upper button is number 5 and the lower one number 4.
      bool marked = (i == 0 && button == 5) || (i == 1 && button == 4);
      FillRoundedRect(canvas, r, 0.06f * e, kDark);
      FillRoundedRect(canvas, Inset(r, 0.8f * g), 0.03f * e, marked ? kAccent : kGrey);
    }
  }
  FillRoundedRect(canvas, body, wb / 2, kDark);
  RoundedShape inside = {Inset(body, g), wb / 2 - g};
  const float top = d + g, span = e - 2 * g;
  FillShaded(canvas, inside, [&](float, float py) {
    // With the outline's minimum of 1.5 pixels, a body 3 pixels high or less has no inner height
    // left; the test avoids dividing by it.
    float t = span > 0 ? Clamp01((py - top) / span) : 0.0f;
    return Colour{0.98f - 0.38f * t, 0.98f - 0.38f * t, 0.98f - 0.36f * t};
  });
  const Rect& in = inside.rect;
  // The marked area is a plain rectangle, but its coverage comes from the whole inner shape, so
  // the colour follows the rounded top of the body.
  if (button == 1)
    FillRoundedRectPart(inside, canvas, {in[0], in[1], mx, ys}, kAccent);
  if (button == 2)
    FillRoundedRectPart(inside, canvas, {mx, in[1], in[2], ys}, kAccent);
  FillRoundedRectPart(inside, canvas, {in[0], ys - lw / 2, in[2], ys + lw / 2}, kDark);
  FillRoundedRectPart(inside, canvas, {mx - lw / 2, in[1], mx + lw / 2, ys}, kDark);
  if (button == 3) {
    Rect wheel = {mx - 0.2f * wb, d + 0.06f * e, mx + 0.2f * wb, d + 0.4f * e};
    FillRoundedRect(canvas, wheel, 0.2f * wb, kDark);
    FillRoundedRect(canvas, Inset(wheel, lw), 0.2f * wb - lw, kAccent);
  } else {
    FillRoundedRect(canvas, {mx - 0.12f * wb, d + 0.12f * e, mx + 0.12f * wb, d + 0.34f * e},
                    0.12f * wb, kDark);
  }
}

void PaintLabel(Canvas& canvas, HDC& dc, const KeyCap& cap, const Rect& box, float side) {
  int lines = 1;
  size_t longest = 0, run = 0;
  for (char c : cap.label) {
    if (c == '\n') {
      ++lines;
      run = 0;
    } else {
      longest = std::max(longest, ++run);
    }
  }
  // The font size is a share of the key's side chosen by the longest line, not by the whole label;
  // several lines are capped at 0.3 so that they fit above each other.
  float scale = longest <= 1   ? 0.62f
                : longest == 2 ? 0.44f
                : longest == 3 ? 0.34f
                : longest == 4 ? 0.27f
                               : 0.22f;
  if (lines >= 2)
    scale = std::min(scale, 0.3f);
  float bm = std::min(box[2] - box[0], box[3] - box[1]);
  // 0.83 is the key top's width, the side less two insets of 0.085. A full-size box therefore
  // gives a fit of 1. On a 100 pixel key a single letter is 62 high; below a top label the box is
  // only 61.4 high, the fit 0.85 and the letter 52.
  float fit = std::min(1.0f, 1.15f * bm / std::max(0.83f * side, 1.0f));
  int height = static_cast<int>(scale * side * fit);
  DrawLabelText(canvas, dc, {box[0], box[1] + 0.02f * side, box[2], box[3]}, cap.label, height,
                side);
}

}  // namespace

// In a cluster such a cap marks a cell that is left bare.
bool IsEmptyCap(const KeyCap& cap) {
  return cap.kind == 0 && cap.label.empty() && cap.top_label.empty();
}

// Children are added in order, each in braces, so the same caps in other cells give another text.
// A new field that changes the picture has to be added here, or caps that differ only in it would
// give equal texts.
std::string CapKeyText(const KeyCap& cap) {
  std::string text = std::to_string(cap.kind) + ":" + cap.label + ":" + cap.top_label + ":" +
                     std::to_string(cap.direction) + ":" + std::to_string(cap.mouse_button) + ":" +
                     std::to_string(cap.symbol);
  for (const KeyCap& child : cap.children)
    text += "{" + CapKeyText(child) + "}";
  return text + ";";
}

void FillRoundedRect(Canvas& canvas, const Rect& rect, float radius, Colour colour) {
  RoundedShape shape = {rect, radius};
  Scan(ClipToCanvas(canvas, rect),
       [&](int x, int y) { Over(canvas, x, y, colour, Edge(shape, x, y)); });
}

void FillRoundedRectPart(const RoundedShape& shape, Canvas& canvas, const Rect& part,
                         Colour colour) {
  // Scans only the part but takes the coverage from the whole shape. The part's own edges are
  // widened to whole pixels and are not smoothed; where it reaches past the shape nothing is
  // painted.
  Scan(ClipToCanvas(canvas, part),
       [&](int x, int y) { Over(canvas, x, y, colour, Edge(shape, x, y)); });
}

// The size is the arrow's height from tip to base; the base is 1.24 times as wide.
void FillArrow(Canvas& canvas, float cx, float cy, float size, int32_t direction, Colour colour) {
  Point corners[3] = {{0, -0.5f * size}, {0.62f * size, 0.5f * size}, {-0.62f * size, 0.5f * size}};
  // Each step is a quarter turn clockwise on a canvas whose y runs downward: 0 points up, 1 right,
  // 2 down, 3 left. Only the two low bits count, so 5 points right as well.
  for (int step = 0; step < (direction & 3); ++step)
    for (Point& p : corners)
      p = {-p.y, p.x};
  float minx = 1e30f, miny = 1e30f, maxx = -1e30f, maxy = -1e30f;
  for (Point& p : corners) {
    p = {cx + p.x, cy + p.y};
    minx = std::min(minx, p.x);
    maxx = std::max(maxx, p.x);
    miny = std::min(miny, p.y);
    maxy = std::max(maxy, p.y);
  }
  auto cross = [](Point a, Point b, Point p) {
    return (b.x - a.x) * (p.y - a.y) - (b.y - a.y) * (p.x - a.x);
  };
  // A sample is inside when it lies on the same side of all three edges. Either sign is accepted,
  // so the order of the corners does not matter. Eight of the sixteen samples inside give a
  // coverage of 0.5.
  Scan(ClipToCanvas(canvas, {minx, miny, maxx, maxy}), [&](int x, int y) {
    int inside = 0;
    for (int j = 0; j < 4; ++j) {
      for (int i = 0; i < 4; ++i) {
        Point p = {x + 0.125f + 0.25f * i, y + 0.125f + 0.25f * j};
        float c0 = cross(corners[0], corners[1], p), c1 = cross(corners[1], corners[2], p),
              c2 = cross(corners[2], corners[0], p);
        bool all_plus = c0 >= 0 && c1 >= 0 && c2 >= 0;
        bool all_minus = c0 <= 0 && c1 <= 0 && c2 <= 0;
        inside += (all_plus || all_minus) ? 1 : 0;
      }
    }
    Over(canvas, x, y, colour, inside / 16.0f);
  });
}

void StrokePolyline(std::vector<float>& mask, int32_t width, int32_t height,
                    const std::vector<Point>& points, bool closed, float line_width) {
  // Three open points make two segments; seven closed points make seven, the last one leading back
  // to the first through the modulo below. Fewer than two points draw nothing.
  size_t segments = points.size() < 2 ? 0 : points.size() - 1 + (closed ? 1 : 0);
  if (segments == 0 || mask.size() < static_cast<size_t>(width) * height)
    return;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      Point p = {x + 0.5f, y + 0.5f};
      float dist = 1e30f;
      for (size_t i = 0; i < segments; ++i)
        dist = std::min(dist, SegmentDistance(p, points[i], points[(i + 1) % points.size()]));
      float& m = mask[static_cast<size_t>(y) * width + x];
      // Full coverage up to half a pixel inside the stroke's edge, fading over one pixel. Taking
      // the maximum keeps what earlier calls drew and makes the order of strokes irrelevant.
      m = std::max(m, Clamp01(line_width / 2 + 0.5f - dist));
    }
  }
}

void FillPolygon(std::vector<float>& mask, int32_t width, int32_t height,
                 const std::vector<Point>& points) {
  // Fewer than three points enclose no area, and a mask smaller than the stated size would be
  // written past its end.
  if (points.size() < 3 || mask.size() < static_cast<size_t>(width) * height)
    return;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      int inside = 0;
      for (int j = 0; j < 4; ++j)
        for (int i = 0; i < 4; ++i)
          inside += InsideEvenOdd(points, x + 0.25f * (i + 0.5f), y + 0.25f * (j + 0.5f)) ? 1 : 0;
      float& m = mask[static_cast<size_t>(y) * width + x];
      m = std::max(m, inside / 16.0f);
    }
  }
}

// Each byte becomes the character of the same number, so 0xE9 gives U+00E9; without the step
// through unsigned char a signed char would be extended to a wrong code. There is at least one
// line, and a final line break adds an empty one.
std::vector<std::wstring> SplitLabelLines(const std::string& label) {
  std::vector<std::wstring> lines(1);
  for (char c : label) {
    if (c == '\n')
      lines.emplace_back();
    else
      lines.back() += static_cast<wchar_t>(static_cast<unsigned char>(c));
  }
  return lines;
}

namespace {

// A negative height asks GDI for the character height without internal leading. Plain antialiasing
// gives grey edges, which DrawLabelText relies on when it reads coverage from the colour channels.
// The caller deletes the font; the result is null when it cannot be created.
HFONT LabelFont(int height) {
  return CreateFontW(-height, 0, 0, 0, 900, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_TT_PRECIS,
                     CLIP_DEFAULT_PRECIS, ANTIALIASED_QUALITY, DEFAULT_PITCH, L"Arial Black");
}

}  // namespace

// Works in four steps: measure the lines and shrink the font if they are too wide, draw white text
// on a black bitmap, find the box of the ink actually drawn, then copy that ink centred into a
// mask for BlendInk. Centring by ink rather than by font metrics keeps letters without descenders
// from sitting too high.
void DrawLabelText(Canvas& canvas, HDC& dc, const Rect& box, const std::string& label,
                   int32_t font_height, float side) {
  float box_width = box[2] - box[0];
  int w = static_cast<int>(std::ceil(box_width));
  int h = static_cast<int>(std::ceil(box[3] - box[1]));
  if (w < 1 || h < 1 || label.empty())
    return;
  std::vector<std::wstring> lines = SplitLabelLines(label);
  int widest = 0;
  if (HFONT font = LabelFont(font_height)) {
    HGDIOBJ old = SelectObject(dc, font);
    for (const std::wstring& line : lines) {
      SIZE size = {};
      if (GetTextExtentPoint32W(dc, line.c_str(), static_cast<int>(line.size()), &size))
        widest = std::max(widest, static_cast<int>(size.cx));
    }
    // A font must not be deleted while it is selected into a device context, so the old one goes
    // back first.
    if (old)
      SelectObject(dc, old);
    DeleteObject(font);
  }
  int limit = static_cast<int>(0.8f * box_width);
  // Scales by the measured excess: in a box 100 wide the limit is 80, so text measured at 120 with
  // height 34 is redrawn at 22. The size is not shrunk below 4.
  if (widest > limit)
    font_height = std::max(font_height * limit / std::max(widest, 1), 4);
  std::vector<float> mask(static_cast<size_t>(w) * h, 0.0f);
  BITMAPINFO info = {};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = 2 * w;
  // A negative height makes the rows run from the top down, in the same order as the mask.
  info.bmiHeader.biHeight = -2 * h;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* raw_bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &raw_bits, nullptr, 0);
  if (bitmap && raw_bits) {
    auto* bits = static_cast<uint8_t*>(raw_bits);
    const int bw = 2 * w, bh = 2 * h;
    HGDIOBJ old_bitmap = SelectObject(dc, bitmap);
    std::memset(bits, 0, static_cast<size_t>(bw) * bh * 4);
    HFONT font = LabelFont(font_height);
    HGDIOBJ old_font = font ? SelectObject(dc, font) : nullptr;
    SetBkMode(dc, TRANSPARENT);
    // White on black turns each channel into the glyph's coverage.
    SetTextColor(dc, 0xFFFFFF);
    int advance = static_cast<int>(std::lroundf(0.82f * font_height));
    int count = static_cast<int>(lines.size());
    // Lines are set closer than the font height, and the block is centred in the bitmap. Height 50
    // gives an advance of 41; two lines in a bitmap 200 high start at 59 - 4 = 55.
    int top = (bh - advance * count) / 2 - (font_height - advance) / 2;
    for (int i = 0; i < count; ++i) {
      RECT rect = {0, top + advance * i, bw, top + advance * i + 2 * font_height};
      // Without DT_NOPREFIX an ampersand in a label would turn into an underline.
      DrawTextW(dc, lines[i].c_str(), static_cast<int>(lines[i].size()), &rect,
                DT_CENTER | DT_SINGLELINE | DT_NOPREFIX);
    }
    // GDI may still hold the drawing calls in its batch; they have to be finished before the
    // bitmap's memory is read directly.
    GdiFlush();
    int left = bw, right = -1, ink_top = bh, bottom = -1;
    for (int y = 0; y < bh; ++y) {
      for (int x = 0; x < bw; ++x) {
        // One channel is enough since the antialiasing is grey. The threshold keeps the faintest
        // edge pixels from shifting the ink box.
        if (bits[(static_cast<size_t>(y) * bw + x) * 4] > 8) {
          left = std::min(left, x);
          right = std::max(right, x);
          ink_top = std::min(ink_top, y);
          bottom = std::max(bottom, y);
        }
      }
    }
    if (right >= 0) {
      int ink_width = right - left + 1, ink_height = bottom - ink_top + 1;
      // The bitmap position that lands on mask pixel 0. With a mask 40 wide and ink 20 wide
      // starting at 30, it is 20, so the ink begins at mask column 10. Ink larger than the mask
      // gives a negative margin and loses about the same amount on both sides.
      int sx0 = left - (w - ink_width) / 2, sy0 = ink_top - (h - ink_height) / 2;
      for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
          int sx = x + sx0, sy = y + sy0;
          if (sx < 0 || sy < 0 || sx >= bw || sy >= bh)
            continue;
          const uint8_t* p = &bits[(static_cast<size_t>(sy) * bw + sx) * 4];
          mask[static_cast<size_t>(y) * w + x] = std::max({p[0], p[1], p[2]}) / 255.0f;
        }
      }
    }
    if (old_font)
      SelectObject(dc, old_font);
    if (old_bitmap)
      SelectObject(dc, old_bitmap);
    if (font)
      DeleteObject(font);
    DeleteObject(bitmap);
  }
  BlendInk(canvas, mask, static_cast<int>(std::floor(box[0])), static_cast<int>(std::floor(box[1])),
           w, h, side);
}

// Paints a mask as engraved ink in three layers: a blurred, offset shadow, the ink itself and a
// light upper edge. The side of the whole key, not the mask's size, sets the offsets, so labels
// and symbols on one key match.
void BlendInk(Canvas& canvas, const std::vector<float>& mask, int32_t x0, int32_t y0, int32_t mw,
              int32_t mh, float side) {
  if (mw < 1 || mh < 1 || mask.size() < static_cast<size_t>(mw) * mh)
    return;
  int ox = static_cast<int>(std::lroundf(0.02f * side));
  int oy = static_cast<int>(std::lroundf(0.025f * side));
  // A key side of 200 gives a shadow offset of 4 and 5 pixels and a blur radius of 3, a window of
  // 7. The minimum of 1 keeps some softness on tiny keys.
  int d = std::max(static_cast<int>(std::lroundf(0.015f * side)), 1);
  std::vector<float> blurred = mask, temp(mask.size());
  auto at = [](std::vector<float>& v, int w, int x, int y) -> float& {
    return v[static_cast<size_t>(y) * w + x];
  };
  // A box blur along rows and then columns, done twice for a smoother falloff than one pass gives.
  for (int pass = 0; pass < 2; ++pass) {
    for (int y = 0; y < mh; ++y) {
      for (int x = 0; x < mw; ++x) {
        float sum = 0;
        for (int k = std::max(0, x - d); k <= std::min(mw - 1, x + d); ++k)
          sum += at(blurred, mw, k, y);
        // Divides by the full window even at the border, as if empty pixels lay beyond the mask,
        // so the shadow fades out there.
        at(temp, mw, x, y) = sum / (2 * d + 1);
      }
    }
    for (int y = 0; y < mh; ++y) {
      for (int x = 0; x < mw; ++x) {
        float sum = 0;
        for (int k = std::max(0, y - d); k <= std::min(mh - 1, y + d); ++k)
          sum += at(temp, mw, x, k);
        at(blurred, mw, x, y) = sum / (2 * d + 1);
      }
    }
  }
  for (int y = 0; y < mh; ++y)
    for (int x = 0; x < mw; ++x)
      Over(canvas, x0 + ox + x, y0 + oy + y, kDark, 0.35f * at(blurred, mw, x, y));
  int dd = std::max(static_cast<int>(std::lroundf(0.02f * side)), 1);
  // The helper above takes a mutable reference, so the constant mask is copied.
  std::vector<float> ink = mask;
  for (int y = 0; y < mh; ++y) {
    float v = std::min(static_cast<float>(y) / mh, 1.0f);
    Colour colour = {0.22f * (1 - v), 0.22f * (1 - v), 0.23f * (1 - v)};
    for (int x = 0; x < mw; ++x) {
      float m = at(ink, mw, x, y);
      float above = y >= dd ? at(ink, mw, x, y - dd) : 0.0f;
      Over(canvas, x0 + x, y0 + y, colour, m);
      // Lights ink whose neighbour dd rows higher has less coverage: a solid pixel below an empty
      // one gets 0.35 of white, one inside a stroke gets none.
      Over(canvas, x0 + x, y0 + y, kWhite, 0.35f * std::max(m - above, 0.0f));
    }
  }
}

// Paints one key, or a cluster of up to four by calling itself for each cell. A key is built in
// layers: shadow, dark outline, bevel, glowing top, content by kind, gloss. Later layers rely on
// covering earlier ones, so their order must stay.
void PaintKeyPicture(Canvas& canvas, HDC& dc, const KeyCap& cap, const Rect& rect) {
  float width = rect[2] - rect[0], height = rect[3] - rect[1];
  float cx = (rect[0] + rect[2]) / 2, cy = (rect[1] + rect[3]) / 2;
  if (cap.kind == 3) {
    // The cluster is three cells wide and two high, with square cells: a rectangle of 300 x 180
    // gives cells of 90, centred as a group.
    float m = std::min(height / 2, width / 3);
    float g = 0.03f * m;
    float h = cx - 1.5f * m;
    // The children's order is fixed: the single upper cell, then the lower row from left to right.
    // Missing children leave their cells bare and those after the fourth are ignored.
    const Rect cells[4] = {
        {h + m + g, cy - m + g, h + 2 * m - g, cy - g},
        {h + g, cy + g, h + m - g, cy + m - g},
        {h + m + g, cy + g, h + 2 * m - g, cy + m - g},
        {h + 2 * m + g, cy + g, h + 3 * m - g, cy + m - g},
    };
    for (size_t i = 0; i < 4 && i < cap.children.size(); ++i) {
      if (!IsEmptyCap(cap.children[i]))
        PaintKeyPicture(canvas, dc, cap.children[i], cells[i]);
    }
    return;
  }
  float side = std::min(width, height);
  // Written as a negated test so that a side that is not a number returns too.
  if (!(side > 0))
    return;
  const Rect square = {cx - side / 2, cy - side / 2, cx + side / 2, cy + side / 2};
  const float r = 0.24f * side;
  // Drop shadow, soft over 0.06 S.
  RoundedShape shadow = {{square[0] + 0.02f * side, square[1] + 0.05f * side,
                          square[2] + 0.02f * side, square[3] + 0.05f * side},
                         r};
  // The shadow runs from full strength 0.03 of the side inside its outline to nothing 0.03
  // outside, so the area grown by 0.12 holds it with room to spare.
  Scan(ClipToCanvas(canvas, Inset(shadow.rect, -0.12f * side)), [&](int x, int y) {
    float sd = SignedDistance(shadow, x, y);
    Over(canvas, x, y, kDark, 0.6f * Clamp01(0.5f - sd / (0.06f * side)));
  });
  FillRoundedRect(canvas, square, r, kDark);
  FillShaded(canvas, {Inset(square, 0.045f * side), r - 0.045f * side}, [&](float px, float py) {
    // Runs along the diagonal, 0.5 at the centre, light at the upper left and dark at the lower
    // right, which makes the rim look bevelled.
    float t = Clamp01(((px - cx) + (py - cy)) / (1.1f * side) + 0.5f);
    return Colour{0.92f - 0.67f * t, 0.92f - 0.67f * t, 0.93f - 0.66f * t};
  });
  const float c = 0.085f * side;
  const RoundedShape top = {Inset(square, c), r - c};
  Scan(ClipToCanvas(canvas, top.rect), [&](int x, int y) {
    float sd = SignedDistance(top, x, y);
    float a = Clamp01(0.5f - sd);
    if (a <= 0)
      return;
    // 0.415 is the half width of the top, 0.5 less the inset of 0.085, so u goes from 0 at its
    // edge to 1 in the centre. The power below 1 makes the brightness rise quickly near the edge
    // and flatten inside.
    float u = Clamp01(-sd / (0.415f * side));
    float k = std::pow(u, 0.55f);
    float px = x + 0.5f, py = y + 0.5f;
    float gx = (px - cx) / (0.36f * side);
    float gy = (py - (cy + 0.2f * side)) / (0.22f * side);
    float glow = 0.5f * std::exp(-(gx * gx + gy * gy));
    Colour base = {0.42f + 0.55f * k, 0.43f + 0.54f * k, 0.45f + 0.52f * k};
    // The glow moves each channel part of the way to white, so the sum cannot pass 1.
    Over(canvas, x, y,
         {base.r + glow * (1 - base.r), base.g + glow * (1 - base.g), base.b + glow * (1 - base.b)},
         a);
  });
  const Rect& p = top.rect;
  Rect content = p;
  if (!cap.top_label.empty()) {
    float pw = p[2] - p[0], ph = p[3] - p[1];
    DrawLabelText(canvas, dc, {p[0], p[1] + 0.03f * side, p[2], p[1] + 0.3f * ph}, cap.top_label,
                  static_cast<int>(0.17f * side), side);
    // The main content moves below the top label's strip. It starts at 0.26 of the height while
    // the strip ends at 0.3; this small overlap leaves more room for the main label.
    content = {p[0] + 0.08f * pw, p[1] + 0.26f * ph, p[2] - 0.08f * pw, p[3]};
  }
  float bx = (content[0] + content[2]) / 2, by = (content[1] + content[3]) / 2;
  float bh = content[3] - content[1];
  switch (cap.kind) {
    case 0:
      PaintLabel(canvas, dc, cap, content, side);
      break;
    case 1:
      FillArrow(canvas, bx, by, 0.5f * bh, cap.direction, kDark);
      break;
    // Four small arrows around the centre, each in the direction it points to.
    case 2:
      FillArrow(canvas, bx, by - 0.26f * bh, 0.24f * bh, 0, kDark);
      FillArrow(canvas, bx + 0.26f * bh, by, 0.24f * bh, 1, kDark);
      FillArrow(canvas, bx, by + 0.26f * bh, 0.24f * bh, 2, kDark);
      FillArrow(canvas, bx - 0.26f * bh, by, 0.24f * bh, 3, kDark);
      break;
    case 4:
      PaintMouse(canvas, cap, content);
      break;
    case 5:
      PaintSymbol(canvas, cap, content, side);
      break;
    // An unknown kind still gets a finished but blank key.
    default:
      break;
  }
  // Gloss over the upper half, the label included.
  RoundedShape gloss = {{p[0] + 0.6f * c, cy - 0.39f * side, p[2] - 0.6f * c, cy + 0.05f * side},
                        0.8f * r};
  Scan(ClipToCanvas(canvas, gloss.rect), [&](int x, int y) {
    float f = 1 - Clamp01((y + 0.5f - square[1]) / (0.5f * side));
    // The strength falls from the key's upper edge to zero at its middle, so the lower end of the
    // gloss shape shows no border. The last factor keeps the gloss on the key's top and off the
    // rim.
    float a = Edge(gloss, x, y) * 0.55f * std::pow(f, 1.5f) * Edge(top, x, y);
    Over(canvas, x, y, kWhite, a);
  });
}

}  // namespace qel::prompts
