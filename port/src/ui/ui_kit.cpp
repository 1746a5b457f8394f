/*
 * Draws the port's widgets and text with ImGui at sizes that follow the viewport's height, and
 * loads the fonts for them. Text helpers take a slot number, which picks both the font and its
 * size for a 1080-line screen; Scale turns that into pixels. BuildOverlayFonts records one set of
 * fonts per atlas, and Font looks the set up by the current context's atlas, so drawers with
 * separate atlases do not mix fonts. Until a set exists, text falls back to ImGui's current font.
 * The measuring and drawing helpers come in pairs that must agree, because buttons and key caps
 * centre their labels with them.
 */
#include "ui/ui_kit.h"

#include <windows.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace qel::ui {
namespace {

// The files are tried in order until one loads, and a null entry ends the list. base_size is the
// pixel height on a 1080-line screen.
struct FontSlot {
  float base_size;
  const char* files[3];
  int oversample_h;
};
// Callers name a slot by its index here, so reordering the rows changes their text; key caps and
// buttons use slot 4.
constexpr FontSlot kSlots[kFontSlotCount] = {
    {34, {"seguisb.ttf", "segoeui.ttf", "arialbd.ttf"}, 2},
    {23, {"seguisb.ttf", "segoeui.ttf", "arialbd.ttf"}, 2},
    {18, {"segoeui.ttf", "arial.ttf", nullptr}, 2},
    {15, {"segoeui.ttf", "arial.ttf", nullptr}, 2},
    {14, {"seguisb.ttf", "segoeui.ttf", "arialbd.ttf"}, 2},
    {58, {"impact.ttf", "ariblk.ttf", "arialbd.ttf"}, 1},
    {27, {"bahnschrift.ttf", "seguisb.ttf", "arialbd.ttf"}, 2},
    {19, {"bahnschrift.ttf", "seguisb.ttf", "arialbd.ttf"}, 2},
    {21, {"segoeui.ttf", "arial.ttf", nullptr}, 2},
};
constexpr char kFontFolder[] = "C:\\Windows\\Fonts\\";
// Latin-1, Cyrillic, general punctuation and the four arrows.
constexpr ImWchar kGlyphRanges[] = {0x0020, 0x00FF, 0x0400, 0x04FF, 0x2010,
                                    0x205E, 0x2190, 0x2193, 0};

// The atlas owns the fonts; the set only points to them. A slot whose files all failed stays null.
struct FontSet {
  ImFontAtlas* atlas = nullptr;
  ImFont* fonts[kFontSlotCount] = {};
};
std::vector<FontSet>& FontSets() {
  static std::vector<FontSet> sets;
  return sets;
}

bool ValidSlot(int slot) {
  return slot >= 0 && slot < kFontSlotCount;
}

ImU32 Rgb(int r, int g, int b, float alpha) {
  auto a = static_cast<ImU32>(Saturate(alpha) * 255.0f + 0.5f);
  return IM_COL32(r, g, b, a);
}

// Rounds correctly from zero up only, as the cast cuts towards zero; the colour channels passed to
// it are positive.
int Round(float value) {
  return static_cast<int>(value + 0.5f);
}

// The length of the UTF-8 sequence at text, cut short at a NUL byte.
int StepUtf8(const char* text) {
  auto lead = static_cast<unsigned char>(text[0]);
  // A stray continuation byte counts as a four-byte lead. Callers test for the end first: at the
  // NUL itself this gives 1, which would step past it.
  int length = lead < 0x80 ? 1 : (lead & 0xE0) == 0xC0 ? 2 : (lead & 0xF0) == 0xE0 ? 3 : 4;
  for (int i = 1; i < length; ++i) {
    if (text[i] == '\0')
      return i;
  }
  return length;
}

ImVec2 Floor(ImVec2 position) {
  return ImVec2(std::floor(position.x), std::floor(position.y));
}

}  // namespace

float Scale() {
  float height = ImGui::GetMainViewport()->Size.y;
  // A 1440-line viewport gives 1.33; 720 lines would give 0.67 and is held at 0.7 to keep text
  // legible.
  return std::clamp(height / 1080.0f, 0.7f, 2.5f);
}

float FontSize(int slot) {
  return ValidSlot(slot) ? kSlots[slot].base_size * Scale() : ImGui::GetFontSize();
}

// An invalid slot, an atlas without a set and a slot without a font all end at ImGui's current
// font, so callers need no check.
ImFont* Font(int slot) {
  ImFontAtlas* atlas = ImGui::GetIO().Fonts;
  if (ValidSlot(slot)) {
    for (const FontSet& set : FontSets()) {
      if (set.atlas == atlas)
        return set.fonts[slot] ? set.fonts[slot] : ImGui::GetFont();
    }
  }
  return ImGui::GetFont();
}

float Saturate(float value) {
  return std::clamp(value, 0.0f, 1.0f);
}

// Multiplies the colour's own alpha rather than replacing it: alpha 255 with factor 0.62 becomes
// 158. The factor is clamped, so it cannot make a colour more opaque.
ImU32 WithAlpha(ImU32 colour, float factor) {
  float alpha = static_cast<float>((colour >> IM_COL32_A_SHIFT) & 0xFF);
  auto scaled = static_cast<uint32_t>(Saturate(factor) * alpha + 0.5f);
  return (colour & ~IM_COL32_A_MASK) | (scaled << IM_COL32_A_SHIFT);
}

ImU32 LerpColor(ImU32 a, ImU32 b, float t) {
  float f = Saturate(t);
  ImU32 result = 0;
  // Blends the four bytes alike, alpha included, so the packing order does not matter; 255 towards
  // 0 at 0.5 gives 128.
  for (int shift = 0; shift < 32; shift += 8) {
    float from = static_cast<float>((a >> shift) & 0xFF);
    float to = static_cast<float>((b >> shift) & 0xFF);
    auto channel = static_cast<uint32_t>(from + (to - from) * f + 0.5f);
    result |= (channel & 0xFF) << shift;
  }
  return result;
}

float EaseOutCubic(float t) {
  float u = 1.0f - Saturate(t);
  return 1.0f - u * u * u;
}

// Overshoots before it settles: at 0.5 the result is about 1.09, so it suits positions and sizes,
// while an alpha would need clamping.
float EaseOutBack(float t) {
  float u = Saturate(t) - 1.0f;
  return 1.0f + 2.70158f * u * u * u + 1.70158f * u * u;
}

// The exponential makes the motion independent of the frame rate: two half-length frames cover
// what one full frame does. With rate 20 at 60 frames per second, each frame closes about 28
// percent of the gap.
float Approach(float current, float target, float rate) {
  float dt = ImGui::GetIO().DeltaTime;
  return current + (target - current) * (1.0f - std::exp(-rate * dt));
}

ImVec2 TextSize(int slot, const char* text) {
  return Font(slot)->CalcTextSizeA(FontSize(slot), FLT_MAX, 0.0f, text ? text : "");
}

void DrawText(ImDrawList* list, int slot, ImVec2 position, ImU32 colour, const char* text) {
  if (!list || !text)
    return;
  list->AddText(Font(slot), FontSize(slot), Floor(position), colour, text);
}

ImVec2 SpacedTextSize(int slot, const char* text, float spacing) {
  if (!text)
    text = "";
  ImVec2 size = TextSize(slot, text);
  int characters = 0;
  for (const char* p = text; *p; p += StepUtf8(p))
    ++characters;
  // Spacing is a fraction of the font size and goes between characters only: three characters at
  // 14 pixels and 0.14 gain 2 * 1.96 = 3.92 pixels.
  size.x += spacing * FontSize(slot) * static_cast<float>(std::max(characters - 1, 0));
  return size;
}

void DrawSpacedText(ImDrawList* list, int slot, ImVec2 position, ImU32 colour, const char* text,
                    float spacing) {
  if (!list || !text)
    return;
  ImFont* font = Font(slot);
  const float size = FontSize(slot);
  // Only the start is set on a whole pixel; the pen keeps its fractions after that, so the gaps
  // add up to the width SpacedTextSize reports.
  ImVec2 at = Floor(position);
  for (const char* p = text; *p;) {
    const char* end = p + StepUtf8(p);
    list->AddText(font, size, at, colour, p, end);
    at.x += font->CalcTextSizeA(size, FLT_MAX, 0.0f, p, end).x + spacing * size;
    p = end;
  }
}

ImVec2 TrackedTextSize(int slot, const char* text) {
  return SpacedTextSize(slot, text, 0.14f);
}

void DrawTrackedText(ImDrawList* list, int slot, ImVec2 position, ImU32 colour, const char* text) {
  // The factor must match TrackedTextSize, or centred labels drift off centre.
  DrawSpacedText(list, slot, position, colour, text, 0.14f);
}

void DrawCornerBrackets(ImDrawList* list, ImVec2 min, ImVec2 max, float arm, float thickness,
                        ImU32 colour) {
  // Each row runs from one arm's end through the corner to the other arm's end, and is drawn as an
  // open line.
  const ImVec2 corners[4][3] = {
      {{min.x + arm, min.y}, {min.x, min.y}, {min.x, min.y + arm}},
      {{max.x - arm, min.y}, {max.x, min.y}, {max.x, min.y + arm}},
      {{min.x + arm, max.y}, {min.x, max.y}, {min.x, max.y - arm}},
      {{max.x - arm, max.y}, {max.x, max.y}, {max.x, max.y - arm}},
  };
  for (const auto& corner : corners)
    list->AddPolyline(corner, 3, colour, 0, thickness);
}

void DrawStripes(ImDrawList* list, ImVec2 min, ImVec2 max, float stripe_width, float offset,
                 ImU32 colour) {
  const float w = stripe_width;
  // A width of zero would never advance the loop below.
  if (w <= 0.0f)
    return;
  const float h = max.y - min.y;
  list->PushClipRect(min, max, true);
  // Stripes lean by the full height, so the first starts that far left of the box plus one period.
  // fmod wraps the offset at the period of two widths: with width 10, an offset of 25 moves the
  // stripes by 5, and a growing offset scrolls them without a jump.
  for (float x = min.x - h - 2.0f * w + std::fmod(offset, 2.0f * w); x < max.x; x += 2.0f * w) {
    list->AddQuadFilled(ImVec2(x, max.y), ImVec2(x + h, min.y), ImVec2(x + h + w, min.y),
                        ImVec2(x + w, max.y), colour);
  }
  list->PopClipRect();
}

void DrawSpinner(ImDrawList* list, ImVec2 centre, float radius, float thickness, ImU32 colour) {
  const auto t = static_cast<float>(ImGui::GetTime());
  list->PathClear();
  // An arc of 4.2 radians, about 240 degrees, that turns 6 radians a second, a little under one
  // turn.
  list->PathArcTo(centre, radius, 6.0f * t, 6.0f * t + 4.2f, 24);
  list->PathStroke(colour, 0, thickness);
}

void DrawChevron(ImDrawList* list, ImVec2 centre, float size, float thickness, ImU32 colour) {
  // With y growing downwards these points make a check mark: a short stroke down, then a long one
  // up to the right.
  const ImVec2 points[3] = {{centre.x - 0.5f * size, centre.y},
                            {centre.x - 0.15f * size, centre.y + 0.35f * size},
                            {centre.x + 0.5f * size, centre.y - 0.35f * size}};
  list->AddPolyline(points, 3, colour, 0, thickness);
}

void DrawCross(ImDrawList* list, ImVec2 centre, float size, float thickness, ImU32 colour) {
  const float a = 0.4f * size;
  list->AddLine(ImVec2(centre.x - a, centre.y - a), ImVec2(centre.x + a, centre.y + a), colour,
                thickness);
  list->AddLine(ImVec2(centre.x - a, centre.y + a), ImVec2(centre.x + a, centre.y - a), colour,
                thickness);
}

// Returns the width drawn, so the caller can place what follows. The cap is never narrower than it
// is high: at height 24, a 40-pixel text gives 59.2, while a 3-pixel one gives 24 instead of 22.2.
float DrawKeyCap(ImDrawList* list, ImVec2 top_left, float height, const char* key, float alpha) {
  const float s = Scale();
  const float h = height;
  const ImVec2 t = TrackedTextSize(4, key);
  const float w = std::max(t.x + 0.8f * h, h);
  const float x = top_left.x, y = top_left.y;
  const ImU32 frame = Rgb(206, 52, 42, 0.47f * alpha);
  list->AddRect(top_left, ImVec2(x + w, y + h), frame, 0.0f, 0, s);
  list->AddLine(ImVec2(x + s, y + h + 0.5f * s), ImVec2(x + w - s, y + h + 0.5f * s), frame, s);
  DrawTrackedText(list, 4, ImVec2(x + (w - t.x) / 2.0f, y + (h - t.y) / 2.0f),
                  Rgb(236, 226, 220, alpha), key);
  return w;
}

void DrawPanel(ImDrawList* list, ImVec2 min, ImVec2 max, float alpha) {
  list->AddRectFilled(min, max, Rgb(26, 5, 4, 0.86f * alpha));
  list->AddRect(min, max, Rgb(236, 226, 214, 0.13f * alpha), 0.0f, 0, Scale());
}

// An invisible ImGui button takes the input and the look is drawn over its area. Kind 0 is filled,
// and the other kinds are outlines in one of two reds. A disabled button still occupies its place,
// but shows no hover and reports no click.
bool Button(const char* id, ImVec2 position, ImVec2 size, const char* label, int kind, bool enabled,
            float alpha) {
  ImGui::PushID(id);
  ImGui::SetCursorScreenPos(position);
  const bool clicked = ImGui::InvisibleButton("##button", size);
  const bool hovered = enabled && ImGui::IsItemHovered();
  const bool held = enabled && ImGui::IsItemActive();
  // The hover fade has to outlive the frame, so it sits in the window's storage under an id inside
  // this button's PushID scope; two buttons with the same id in one window would share it.
  float* hover = ImGui::GetStateStorage()->GetFloatRef(ImGui::GetID("hover"), 0.0f);
  const float step = 1.0f - std::exp(-20.0f * ImGui::GetIO().DeltaTime);
  *hover += ((hovered ? 1.0f : 0.0f) - *hover) * step;
  const float hover_value = *hover;
  ImGui::PopID();
  if (hovered)
    ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);

  ImDrawList* list = ImGui::GetWindowDrawList();
  const float s = Scale();
  const float h = Saturate(hover_value);
  const float a = alpha;
  const ImVec2 max(position.x + size.x, position.y + size.y);
  ImU32 label_colour;
  if (!enabled) {
    list->AddRectFilled(position, max, Rgb(255, 255, 255, 0.05f * a));
    list->AddRect(position, max, Rgb(255, 255, 255, 0.16f * a), 0.0f, 0, s);
    label_colour = Rgb(168, 140, 134, 0.7f * a);
  } else if (kind == 0) {
    // Hover carries the fill from (178, 40, 32) to (240, 98, 80), the same red that the outlined
    // kinds' label reaches at full hover.
    ImU32 fill = held ? Rgb(206, 52, 42, a)
                      : Rgb(Round(178 + 62 * h), Round(40 + 58 * h), Round(32 + 48 * h), a);
    list->AddRectFilled(position, max, fill);
    if (hover_value > 0.01f) {
      list->AddRect(ImVec2(position.x - 3 * s, position.y - 3 * s),
                    ImVec2(max.x + 3 * s, max.y + 3 * s), Rgb(240, 98, 80, 0.35f * hover_value * a),
                    0.0f, 0, s);
    }
    label_colour = Rgb(255, 244, 240, a);
  } else {
    list->AddRectFilled(position, max,
                        Rgb(255, 255, 255, a * ((held ? 0.18f : 0.0f) + 0.1f * hover_value)));
    const float frame_alpha = a * (0.3f + 0.45f * hover_value);
    list->AddRect(position, max,
                  kind == 1 ? Rgb(206, 52, 42, frame_alpha) : Rgb(255, 116, 96, frame_alpha), 0.0f,
                  0, s);
    label_colour = Rgb(Round(236 + 4 * h), Round(226 - 128 * h), Round(220 - 140 * h), a);
  }
  const ImVec2 t = TrackedTextSize(4, label);
  DrawTrackedText(list, 4,
                  ImVec2(position.x + (size.x - t.x) / 2.0f, position.y + (size.y - t.y) / 2.0f),
                  label_colour, label);
  return clicked && enabled;
}

void BuildOverlayFonts(ImFontAtlas* atlas) {
  if (!atlas)
    return;
  const int screen_height = GetSystemMetrics(SM_CYSCREEN);
  // Fonts are rasterised for the primary screen's height, and never below their base size: 2160
  // lines give 2.0, so the 34-pixel slot is built at 68. Scale still sets the drawn size.
  const float raster_scale = std::clamp(static_cast<float>(screen_height) / 1080.0f, 1.0f, 2.5f);
  ImGuiIO& io = ImGui::GetIO();
  ImFont* default_font = io.FontDefault;
  // ImGui takes the atlas's first font when no default is set, so an empty atlas gets ImGui's own
  // font first; otherwise slot 0 would become the default.
  if (!default_font && atlas->Fonts.empty())
    default_font = atlas->AddFontDefault();
  FontSet set;
  set.atlas = atlas;
  for (int slot = 0; slot < kFontSlotCount; ++slot) {
    const FontSlot& font_slot = kSlots[slot];
    for (const char* file : font_slot.files) {
      if (!file)
        break;
      std::string path = std::string(kFontFolder) + file;
      // Tested beforehand because ImGui can assert on a font file that it cannot open; a missing
      // file just moves on to the next candidate.
      if (GetFileAttributesA(path.c_str()) == INVALID_FILE_ATTRIBUTES)
        continue;
      ImFontConfig config;
      config.OversampleH = font_slot.oversample_h;
      config.OversampleV = 1;
      // ImGui keeps the pointer to the glyph ranges until the atlas is built, so they must be
      // static data.
      ImFont* font = atlas->AddFontFromFileTTF(path.c_str(), font_slot.base_size * raster_scale,
                                               &config, kGlyphRanges);
      if (font) {
        set.fonts[slot] = font;
        break;
      }
    }
  }
  if (default_font)
    io.FontDefault = default_font;
  std::vector<FontSet>& sets = FontSets();
  // Drops the earlier set for this atlas, since Font stops at the first match and would go on
  // returning the old pointers.
  sets.erase(std::remove_if(sets.begin(), sets.end(),
                            [atlas](const FontSet& old) { return old.atlas == atlas; }),
             sets.end());
  sets.push_back(set);
}

}  // namespace qel::ui
