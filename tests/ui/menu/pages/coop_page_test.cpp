// The CO-OP page as the menu draws it: its texts in the fonts of the menu's other pages, read back
// from the port windows' drawn texts.
#include "pages_fixture.h"
#include "ui/menu/menu_rows.h"
#include "ui/ui_kit.h"

namespace {

using namespace pages_test;

struct Drawn {
  float width = 0.0f;     // of the run's glyphs
  float expected = 0.0f;  // of the text laid out in the rows' font
  bool found = false;
};

// The text's drawn width on the port windows' last frame, and the width it has in the rows' font.
Drawn Measure(std::string_view text) {
  Drawn drawn;
  ImGuiContext* previous = ImGui::GetCurrentContext();
  ImGui::SetCurrentContext(qel::perf::PortWindowDrawer()->context());
  const std::vector<qel::test::ScreenText> texts = qel::test::ScreenTexts();
  for (const qel::test::ScreenText& run : texts) {
    const size_t at = run.text.find(text);
    if (at == std::string::npos)
      continue;
    drawn.width = run.right[at + text.size() - 1] - run.left[at];
    drawn.expected = qel::ui::TextSize(qel::debug::kRowFontSlot, std::string(text).c_str()).x;
    drawn.found = true;
    break;
  }
  ImGui::SetCurrentContext(previous);
  return drawn;
}

TEST_F(DebugPagesTest, TheCoopPageDrawsItsLinesAndButtonInTheRowsFont) {
  Menu().section = qel::debug::kCoopSection;
  if (!qel::debug::MenuOpen())
    qel::debug::Toggle();
  Frames(40);
  ASSERT_TRUE(qel::debug::MenuOpen());
  for (const char* text :
       {"not in an online game", "Players in the session: 0", "Players window"}) {
    const Drawn drawn = Measure(text);
    ASSERT_TRUE(drawn.found) << text;
    EXPECT_NEAR(drawn.width, drawn.expected, 0.04f * drawn.expected) << text;
  }
  EXPECT_TRUE(ShownLetters("SESSION"));
}

}  // namespace
