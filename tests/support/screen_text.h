// The texts of the last ImGui frame as they were drawn: the glyph quads of every draw list read
// back through the font atlas, in drawing order, joined into runs of one colour on one line (the
// blanks between glyphs restored from the glyphs' advances). For tests of pages built from
// ImGui's own widgets, which keep no record of their labels: find a label, where it is, what
// colour and opacity it has, and click it.
#pragma once

#include <rex/ui/imgui_compat.h>

#include <string>
#include <string_view>
#include <vector>

namespace qel::test {

struct ScreenText {
  std::string text;  // UTF-8
  ImVec2 min;        // the glyphs' bounds
  ImVec2 max;
  ImU32 colour = 0;          // of its first glyph, alpha included
  std::vector<float> left;   // per byte of text: where its letter (or blank) starts
  std::vector<float> right;  // and ends
  ImVec2 Centre() const { return ImVec2((min.x + max.x) * 0.5f, (min.y + max.y) * 0.5f); }
  // The middle of the first occurrence of part in the run (the run's centre when absent).
  ImVec2 CentreOf(std::string_view part) const;
  int Alpha() const { return static_cast<int>(colour >> IM_COL32_A_SHIFT); }
};

// Every run of the frame that ImGui::Render last produced (none before a frame).
std::vector<ScreenText> ScreenTexts();

// The first run that is the text, else the first that holds it; null when none does. Labels drawn
// side by side in one colour may share a run: click them at CentreOf.
const ScreenText* FindScreenText(const std::vector<ScreenText>& texts, std::string_view text);
// Whether any run holds the text.
bool OnScreen(std::string_view text);

}  // namespace qel::test
