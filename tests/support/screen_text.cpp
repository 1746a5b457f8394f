/*
 * Reads labels back out of ImGui's draw data so that tests can look for them. ScreenTexts maps
 * each visible glyph's atlas rectangle to its character, walks the vertices of every draw list for
 * quads with such a rectangle, and joins neighbouring quads into runs. FindScreenText and OnScreen
 * search those runs, and CentreOf turns part of one into a point from its per-byte edges. The draw
 * data must be valid, so the calls belong after ImGui::Render and before the next frame starts.
 */
#include "support/screen_text.h"

#include <cmath>
#include <map>
#include <tuple>

namespace qel::test {

namespace {

// Texture rectangle of a glyph, compared exactly: a drawn quad is found only if its corner
// coordinates equal the atlas values.
struct GlyphKey {
  float u0, v0, u1, v1;
  bool operator<(const GlyphKey& other) const {
    return std::tie(u0, v0, u1, v1) < std::tie(other.u0, other.v0, other.u1, other.v1);
  }
};

struct GlyphInfo {
  unsigned codepoint = 0;
  const ImFont* font = nullptr;
  const ImFontGlyph* glyph = nullptr;
};

// U+00E9 takes the second branch and gives C3 A9.
void AppendUtf8(std::string& out, unsigned c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

}  // namespace

std::vector<ScreenText> ScreenTexts() {
  std::vector<ScreenText> texts;
  const ImDrawData* data = ImGui::GetDrawData();
  if (!data || !data->Valid)
    return texts;
  std::map<GlyphKey, GlyphInfo> glyphs;
  for (const ImFont* font : ImGui::GetIO().Fonts->Fonts) {
    for (const ImFontGlyph& glyph : font->Glyphs) {
      if (glyph.Visible)
        glyphs[{glyph.U0, glyph.V0, glyph.U1, glyph.V1}] = {glyph.Codepoint, font, &glyph};
    }
  }
  for (int l = 0; l < data->CmdListsCount; ++l) {
    const ImDrawList* list = data->CmdLists[l];
    const ImVector<ImDrawVert>& v = list->VtxBuffer;
    ScreenText* run = nullptr;
    float pen_end = 0.0f;  // where the run's next glyph would start without a blank
    float blank = 0.0f;
    float baseline = 0.0f;
    for (int i = 0; i + 3 < v.Size;) {
      const auto found = glyphs.find({v[i].uv.x, v[i].uv.y, v[i + 2].uv.x, v[i + 2].uv.y});
      if (found == glyphs.end() || v[i + 1].pos.y != v[i].pos.y || v[i + 3].pos.x != v[i].pos.x) {
        // Other shapes share the vertex buffer and need not use four vertices each, so a mismatch
        // moves on by one vertex, not by a quad.
        ++i;
        continue;
      }
      const GlyphInfo& info = found->second;
      const ImFontGlyph& g = *info.glyph;
      const float scale =
          (g.X1 - g.X0) != 0.0f ? (v[i + 2].pos.x - v[i].pos.x) / (g.X1 - g.X0) : 1.0f;
      // Takes the glyph's own offset away to get the pen position: with X0 1 and scale 2, a quad
      // at 102 began from 100.
      const float origin_x = v[i].pos.x - g.X0 * scale;
      const float origin_y = v[i].pos.y - g.Y0 * scale;
      const ImFontGlyph* space = info.font->FindGlyphNoFallback(' ');
      const float space_advance = (space ? space->AdvanceX : info.font->FallbackAdvanceX) * scale;
      bool joins = run && run->colour == v[i].col && std::fabs(origin_y - baseline) < 0.5f &&
                   origin_x >= pen_end - 0.5f * blank;
      int blanks = 0;
      if (joins) {
        // A pen end of 50, an origin of 58 and a blank of 4 give two blanks; a gap of more than
        // eight starts a new run.
        blanks =
            static_cast<int>(std::lround((origin_x - pen_end) / std::max(space_advance, 1.0f)));
        if (blanks > 8) {
          joins = false;
          blanks = 0;
        }
      }
      if (!joins) {
        texts.push_back({});
        run = &texts.back();
        run->colour = v[i].col;
        run->min = v[i].pos;
        run->max = v[i + 2].pos;
        baseline = origin_y;
      }
      for (int b = 0; b < blanks; ++b) {
        run->text.push_back(' ');
        run->left.push_back(pen_end + static_cast<float>(b) * space_advance);
        run->right.push_back(pen_end + static_cast<float>(b + 1) * space_advance);
      }
      AppendUtf8(run->text, info.codepoint);
      // Each byte of a multi-byte letter gets the same edges, which keeps left and right as long
      // as text.
      run->left.resize(run->text.size(), v[i].pos.x);
      run->right.resize(run->text.size(), v[i + 2].pos.x);
      run->min = ImVec2(std::min(run->min.x, v[i].pos.x), std::min(run->min.y, v[i].pos.y));
      run->max = ImVec2(std::max(run->max.x, v[i + 2].pos.x), std::max(run->max.y, v[i + 2].pos.y));
      pen_end = origin_x + g.AdvanceX * scale;
      blank = space_advance;
      i += 4;
    }
  }
  return texts;
}

ImVec2 ScreenText::CentreOf(std::string_view part) const {
  const size_t at = text.find(part);
  if (at == std::string::npos || part.empty() || left.size() != text.size())
    return Centre();
  return ImVec2((left[at] + right[at + part.size() - 1]) * 0.5f, (min.y + max.y) * 0.5f);
}

const ScreenText* FindScreenText(const std::vector<ScreenText>& texts, std::string_view text) {
  // An exact run wins even when it comes after one that merely contains the text. The result
  // points into texts, which must outlive it.
  for (const ScreenText& t : texts) {
    if (t.text == text)
      return &t;
  }
  for (const ScreenText& t : texts) {
    if (t.text.find(text) != std::string::npos)
      return &t;
  }
  return nullptr;
}

bool OnScreen(std::string_view text) {
  return FindScreenText(ScreenTexts(), text) != nullptr;
}

}  // namespace qel::test
