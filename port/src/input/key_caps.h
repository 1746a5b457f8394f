// The key-cap painter of the keyboard prompts: one shaded, rounded key cap seen slightly from
// above, with its label, an arrow, a drawn symbol or a small mouse, composited in floating point
// onto an RGBA picture. GDI only rasterises label text. Sizes are fractions of the cap's side S,
// so the same rules draw the small caps of a button strip and the large caps of the key sheet.
// No state between calls; callable from any one thread at a time per device context.
#pragma once

#include <windows.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace qel::prompts {

// kind: 0 label, 1 arrow, 2 four arrows, 3 cluster of up to four child caps (an inverted T),
// 4 mouse, 5 symbol. direction (kind 1): 0 up, 1 right, 2 down, 3 left. mouse_button (kind 4):
// 0 none, 1 left, 2 right, 3 middle, 4 lower side, 5 upper side. symbol (kind 5): 0 Enter,
// 1 Backspace, 2 Tab, 3 Shift, 4 Caps Lock, 5 Space. Labels are ASCII, one character a byte;
// a line feed starts another line.
struct KeyCap {
  int32_t kind = 0;
  std::string label;
  std::string top_label;
  int32_t direction = 0;
  int32_t mouse_button = 0;
  int32_t symbol = 0;
  std::vector<KeyCap> children;  // kind 3: top middle, bottom left, bottom middle, bottom right
};

// An empty cap (kind 0, no labels) is not drawn as a cluster child.
bool IsEmptyCap(const KeyCap& cap);

// Straight-alpha RGBA floats in 0..1, rows from the top; the painter never resizes it and skips
// every write outside it.
using Pixel = std::array<float, 4>;
struct Canvas {
  int32_t width = 0;
  int32_t height = 0;
  std::vector<Pixel> pixels;
};

using Rect = std::array<float, 4>;  // x0, y0, x1, y1 in canvas pixels
struct Colour {
  float r, g, b;
};

struct RoundedShape {
  Rect rect;
  float radius;
};

// Draws the cap into rect: the cap takes the largest square centred in it; a cluster splits it
// into cells. dc is a memory device context the caller owns; fonts and bitmaps selected into it
// are restored before the call returns.
void PaintKeyPicture(Canvas& canvas, HDC& dc, const KeyCap& cap, const Rect& rect);

// The text that identifies a cap's look: equal texts paint equal pictures.
std::string CapKeyText(const KeyCap& cap);

// Drawing operations, each compositing with the over rule and clipped to the canvas.
void FillRoundedRect(Canvas& canvas, const Rect& rect, float radius, Colour colour);
void FillRoundedRectPart(const RoundedShape& shape, Canvas& canvas, const Rect& part,
                         Colour colour);
void FillArrow(Canvas& canvas, float cx, float cy, float size, int32_t direction, Colour colour);
struct Point {
  float x, y;
};
void StrokePolyline(std::vector<float>& mask, int32_t width, int32_t height,
                    const std::vector<Point>& points, bool closed, float line_width);
void FillPolygon(std::vector<float>& mask, int32_t width, int32_t height,
                 const std::vector<Point>& points);
// Rasterises the label in the heavy face, centres its ink in the box and blends it as ink.
void DrawLabelText(Canvas& canvas, HDC& dc, const Rect& box, const std::string& label,
                   int32_t font_height, float side);
std::vector<std::wstring> SplitLabelLines(const std::string& label);
void BlendInk(Canvas& canvas, const std::vector<float>& mask, int32_t x, int32_t y,
              int32_t mask_width, int32_t mask_height, float side);

}  // namespace qel::prompts
