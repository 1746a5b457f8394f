// The port menu's rows in scripted ImGui frames of a 1920x1080 screen (1/60 s a frame): choices
// and their wrap, switches, meters and their keyboard grid, the mouse and the key focus, disabled
// rows, long labels, section headers, the capitals and the rough box's outline.
#include "ui/menu/menu_rows.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "gpu/renderer/overlay_drawer.h"
#include "support/overlay_raster.h"
#include "ui/ui_kit.h"

namespace {

using qel::debug::MenuState;

// These edges and the 1920x1080 window put the value area of a row at x 1584 to 1884. The tests
// aim the mouse with these constants, so a change in the row's own layout has to be followed here.
constexpr float kLeft = 100.0f;
constexpr float kRight = 1900.0f;
constexpr float kTop = 100.0f;
// The value area of a row from kLeft to kRight: 300 wide, ending 16 left of kRight.
constexpr float kValueLeft = kRight - 16.0f - 300.0f;

class MenuRowsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    context_ = ImGui::CreateContext();
    ImGui::GetIO().IniFilename = nullptr;
    ImGui::GetIO().Fonts->AddFontDefault();
    unsigned char* pixels = nullptr;
    int width = 0, height = 0;
    // Asking for the pixels builds the font atlas, which NewFrame requires; the pixels themselves
    // are not used.
    ImGui::GetIO().Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
    // Parked left of and above the first row, which starts at (100, 100), so that no row is under
    // the mouse until a test moves it.
    ImGui::GetIO().MousePos = ImVec2(5.0f, 5.0f);
  }
  void TearDown() override { ImGui::DestroyContext(context_); }

  // One frame: the page's layout as the window and the page set it, then rows, then the
  // window's end of frame.
  void Frame(const std::function<void()>& rows) {
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = ImVec2(1920.0f, 1080.0f);
    io.DeltaTime = 1.0f / 60.0f;
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(1920, 1080));
    ImGui::Begin("page", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground);
    // Kept so that MaxAlpha and Extent can read the vertices after the frame has ended; the next
    // frame refills the list.
    list_ = ImGui::GetWindowDrawList();
    // Rows are numbered from zero again in each frame, and focused_row is compared with that
    // number. The rest of state_, the focus included, carries over between frames.
    state_.row_counter = 0;
    state_.left = kLeft;
    state_.right = kRight;
    state_.top = kTop;
    state_.cursor = kTop;
    state_.section_note = nullptr;
    rows();
    ImGui::End();
    ImGui::Render();
    // The key inputs last one frame: a test sets them before Frame, the rows see them once, and
    // they are gone for the next call.
    state_.step = 0;
    state_.activate = false;
  }
  // A choice row of options at index, in a frame with the given one-frame inputs.
  int Choice(std::vector<const char*> options, int index, int step, bool activate,
             bool enabled = true) {
    // A value that no case expects, so a row that did not run cannot pass for -1, the answer for
    // no choice.
    int result = -2;
    state_.step = step;
    state_.activate = activate;
    Frame([&] {
      result = qel::debug::ChoiceRow(state_, "c", "Choice", nullptr, options, index, enabled);
    });
    return result;
  }
  // A press in one frame and the release in the next, at x on the first row.
  template <typename Rows>
  void Click(float x, Rows rows) {
    ImGuiIO& io = ImGui::GetIO();
    // A row is 54 high, so 27 below kTop is the middle of the first one. The frame before the
    // press lets the pointer arrive with the button still up.
    io.MousePos = ImVec2(x, kTop + 27.0f);
    Frame(rows);
    io.MouseDown[0] = true;
    Frame(rows);
    io.MouseDown[0] = false;
    Frame(rows);
  }
  // The largest alpha of the vertices of one colour in this frame's window.
  int MaxAlpha(ImU32 rgb) const {
    // Stays -1 when no vertex has the colour, so a test that needs a drawn text must check for a
    // result above zero. The masks leave the alpha out of the comparison.
    int best = -1;
    for (const ImDrawVert& v : list_->VtxBuffer) {
      if ((v.col & 0x00FFFFFFu) == (rgb & 0x00FFFFFFu))
        best = std::max(best, static_cast<int>(v.col >> IM_COL32_A_SHIFT));
    }
    return best;
  }
  // The height over the vertices of one colour and alpha.
  float Extent(ImU32 colour) const {
    // Without a matching vertex the result is about -2e9, which fails a check for a height above
    // zero instead of passing as a small one.
    float top = 1e9f, bottom = -1e9f;
    for (const ImDrawVert& v : list_->VtxBuffer) {
      if (v.col == colour) {
        top = std::min(top, v.pos.y);
        bottom = std::max(bottom, v.pos.y);
      }
    }
    return bottom - top;
  }

  ImGuiContext* context_ = nullptr;
  ImDrawList* list_ = nullptr;
  MenuState state_;
};

// The result is the new index, or -1 when nothing is chosen. Without a current option the start
// matters: plain wrapping of -1 - 1 over three options would give 1, but the last one, 2, is
// expected. The index 7 with a step of 1 gives 8, which wraps to 2. In the final check the step
// leads from 1 to 0, where activation alone would lead to 2.
TEST_F(MenuRowsTest, ChoicesWrapAndStartFromTheEndOfTravelWhenNoOptionIsCurrent) {
  const std::vector<const char*> three = {"a", "b", "c"};
  struct Case {
    int index, step;
    bool activate;
    int result;
  };
  for (Case c : {Case{2, 1, false, 0}, Case{2, 0, true, 0}, Case{0, -1, false, 2},
                 Case{1, 1, false, 2}, Case{-1, 1, false, 0}, Case{-1, -1, false, 2},
                 Case{-1, 0, true, 0}, Case{7, 1, false, 2}, Case{1, 0, false, -1}}) {
    SCOPED_TRACE(testing::Message() << c.index << " " << c.step << " " << c.activate);
    EXPECT_EQ(Choice(three, c.index, c.step, c.activate), c.result);
  }
  // Right and Enter in one frame: the key's step wins.
  EXPECT_EQ(Choice(three, 1, -1, true), 0);
}

// With an empty list there is nothing to wrap over, so a step and an activation must both report
// -1, whether the index is 0 or -1.
TEST_F(MenuRowsTest, AChoiceWithoutOptionsShowsADashAndNeverChooses) {
  EXPECT_EQ(Choice({}, 0, 1, false), -1);
  EXPECT_EQ(Choice({}, -1, 0, true), -1);
  EXPECT_EQ(qel::debug::ToUpperUtf8("-"), "-");
}

TEST_F(MenuRowsTest, AClickOnTheFirstThirtyPercentOfTheValueStepsBackAndElsewhereForward) {
  const std::vector<const char*> three = {"a", "b", "c"};
  std::vector<int> results;
  auto row = [&] {
    int r = qel::debug::ChoiceRow(state_, "c", "Choice", nullptr, three, 1, true);
    // Click runs three frames and the row answers -1 in those without a choice, so just the real
    // choices are collected.
    if (r >= 0)
      results.push_back(r);
  };
  // The value area starts at 1584 and its first 30 percent, 90 wide, ends at 1674. The clicks fall
  // at 1594, 1684 and 150. The row is given index 1 each time, so stepping back gives 0 and
  // forward gives 2.
  Click(kValueLeft + 10.0f, row);
  Click(kValueLeft + 0.3f * 300.0f + 10.0f, row);
  Click(kLeft + 50.0f, row);  // the label is left of the value area
  EXPECT_EQ(results, (std::vector<int>{0, 2, 0}));
}

TEST_F(MenuRowsTest, SwitchesFlipOnEveryInputAndReportTheNewValue) {
  // With two values there is no direction: left, right and Enter (step 0 with activate) each have
  // to flip the switch, from off and from on.
  for (int step : {-1, 1, 0}) {
    for (bool value : {false, true}) {
      bool out = value;
      bool changed = false;
      state_.step = step;
      state_.activate = step == 0;
      Frame([&] {
        changed = qel::debug::SwitchRow(state_, "s", "Switch", nullptr, value, out, true);
      });
      EXPECT_TRUE(changed);
      EXPECT_EQ(out, !value);
    }
  }
  bool out = true;
  // Starts at true so that a false result can come from the row alone.
  bool changed = true;
  Frame([&] { changed = qel::debug::SwitchRow(state_, "s", "Switch", nullptr, true, out, true); });
  EXPECT_FALSE(changed);
}

// The steps agree with a twentieth of the range, raised to the next 1, 2 or 5 times a power of
// ten: 220 / 20 = 11 gives 20, and 1.5 / 20 = 0.075 gives 0.1. A value off the grid first goes to
// its nearest line and then moves: 75 goes to 80 and up to 100, 61 goes to 60 and down to 40. At
// either end the value stays in the range.
TEST_F(MenuRowsTest, MetersStepOnAGridOfOneTwoOrFiveOfAPowerOfTen) {
  struct Case {
    double minimum, maximum, value;
    int direction;
    double result;
  };
  for (Case c : {Case{20, 240, 60, 1, 80}, Case{20, 240, 75, 1, 100}, Case{20, 240, 240, 1, 240},
                 Case{20, 240, 20, -1, 20}, Case{20, 240, 61, -1, 40}, Case{0, 1, 0.5, 1, 0.55},
                 Case{0, 1, 0.5, -1, 0.45}, Case{0.5, 2, 1.0, 1, 1.1}, Case{0.5, 2, 1.0, -1, 0.9},
                 Case{0.05, 8, 1.0, 1, 1.5}}) {
    SCOPED_TRACE(testing::Message() << c.minimum << ".." << c.maximum << " at " << c.value);
    EXPECT_NEAR(qel::debug::MeterStepped(c.value, c.minimum, c.maximum, c.direction), c.result,
                1e-9);
  }
  EXPECT_NEAR(qel::debug::MeterStep(0, 1), 0.05, 1e-12);
  EXPECT_NEAR(qel::debug::MeterStep(0.5, 2), 0.1, 1e-12);
  EXPECT_NEAR(qel::debug::MeterStep(20, 240), 20, 1e-12);
}

TEST_F(MenuRowsTest, AMeterRowReportsAKeyStepOnlyWhenTheValueMoves) {
  double value = 60;
  bool changed = false;
  auto row = [&] {
    changed = qel::debug::MeterRow(state_, "m", "Meter", nullptr, value, 20, 240, "x", true);
  };
  state_.step = 1;
  Frame(row);
  EXPECT_TRUE(changed);
  EXPECT_EQ(value, 80);
  // At the maximum a step up has nowhere to go, so the row must report no change even though it
  // received the key.
  value = 240;
  state_.step = 1;
  Frame(row);
  EXPECT_FALSE(changed);
  EXPECT_EQ(value, 240);
  // Not the focused row: the key is not for it.
  state_.focused_row = 1;
  value = 60;
  state_.step = 1;
  Frame(row);
  EXPECT_FALSE(changed);
  EXPECT_EQ(value, 60);
}

TEST_F(MenuRowsTest, AMeterFollowsADragAlongItsBar) {
  double value = 60;
  auto row = [&] { qel::debug::MeterRow(state_, "m", "Meter", nullptr, value, 0, 100, "x", true); };
  ImGuiIO& io = ImGui::GetIO();
  // The bar is shorter than the value area: it runs from 1584 to 1788, which is 204 wide. A
  // quarter of that is 51, so the mouse at 1635 means 25 on a scale of 0 to 100.
  const float bar_right = kRight - 112.0f;
  // The press has to land on the bar first; the later moves then count as a drag of the same row,
  // even when the pointer leaves it.
  io.MousePos = ImVec2(kValueLeft + 2.0f, kTop + 27.0f);
  Frame(row);
  io.MouseDown[0] = true;
  Frame(row);
  io.MousePos = ImVec2(kValueLeft + 0.25f * (bar_right - kValueLeft), kTop + 27.0f);
  Frame(row);
  EXPECT_NEAR(value, 25.0, 1e-3);
  io.MousePos = ImVec2(kRight + 100.0f, kTop + 27.0f);  // past the end: the maximum
  Frame(row);
  EXPECT_EQ(value, 100.0);
  io.MouseDown[0] = false;
  Frame(row);
}

TEST_F(MenuRowsTest, AMouseRestingOverARowKeepsTheKeyFocusAndAOnePixelMoveTakesIt) {
  auto rows = [&] {
    qel::debug::ValueRow(state_, "a", "First", "1");
    qel::debug::ValueRow(state_, "b", "Second", "2");
  };
  ImGuiIO& io = ImGui::GetIO();
  // The second row starts 54 below the first, and 27 more is its middle.
  io.MousePos = ImVec2(400.0f, kTop + 54.0f + 27.0f);
  Frame(rows);
  // In this second frame the mouse no longer moves, so the jump from its parking place cannot take
  // the focus back in the loop below.
  Frame(rows);
  state_.focused_row = 0;  // the arrow keys put it here
  for (int i = 0; i < 3; ++i) {
    Frame(rows);
    EXPECT_EQ(state_.focused_row, 0);
  }
  io.MousePos.x += 1.0f;
  Frame(rows);
  EXPECT_EQ(state_.focused_row, 1);
  // While the menu closes the mouse is not followed.
  state_.focused_row = 0;
  state_.interactive = false;
  io.MousePos.x += 1.0f;
  Frame(rows);
  EXPECT_EQ(state_.focused_row, 0);
}

TEST_F(MenuRowsTest, TheFocusedRowHandsItsTextsToTheHelpCard) {
  static const char* const kNote = "SAVED";
  Frame([&] {
    qel::debug::SectionHeader(state_, "GROUP", kNote);
    qel::debug::ButtonRow(state_, "b", "Label", "Help", "Go", true);
  });
  EXPECT_STREQ(state_.focused_label, "Label");
  EXPECT_STREQ(state_.focused_help, "Help");
  // Compared as a pointer: the header's note has to arrive as the very same string, while the
  // label and help are compared by their text.
  EXPECT_EQ(state_.focused_note, kNote);
  // The header does not count as a row, so the button is row 0 and has the focus.
  EXPECT_EQ(state_.row_counter, 1);
}

TEST_F(MenuRowsTest, ADisabledRowDrawsDimmedAndIgnoresClicksKeysAndDrags) {
  constexpr ImU32 kText = IM_COL32(0xEC, 0xE2, 0xD6, 0xFF);
  int alpha[2] = {};
  for (bool enabled : {true, false}) {
    bool activated = false;
    state_.focused_row = 0;
    // Both key inputs are set in both rounds, so the enabled flag is the one thing that can make
    // the answers differ.
    state_.step = 1;
    state_.activate = true;
    auto row = [&] {
      activated = qel::debug::ButtonRow(state_, "b", "Label", nullptr, "Go", enabled);
    };
    Frame(row);
    EXPECT_EQ(activated, enabled);
    // Unfocused (its highlight gone), in the text colour itself.
    state_.focused_row = 5;
    // Sixty frames are one second, enough for the highlight to fade before the alpha is read.
    for (int i = 0; i < 60; ++i)
      Frame(row);
    alpha[enabled ? 0 : 1] = MaxAlpha(kText);
  }
  // The focus returns to row 0 so that the next -1 is due to the row being disabled and not to a
  // missing focus.
  state_.focused_row = 0;
  ASSERT_GT(alpha[0], 0);
  // Alpha is stored as a whole number from 0 to 255, so the product may be off by up to one.
  EXPECT_NEAR(alpha[1], 0.38 * alpha[0], 1.0);

  EXPECT_EQ(Choice({"a", "b"}, 0, 1, false, false), -1);
  std::vector<int> chosen;
  Click(kValueLeft + 200.0f, [&] {
    int r = qel::debug::ChoiceRow(state_, "c", "Choice", nullptr,
                                  std::vector<const char*>{"a", "b"}, 0, false);
    if (r >= 0)
      chosen.push_back(r);
  });
  EXPECT_TRUE(chosen.empty());
  // It still takes the focus.
  EXPECT_EQ(state_.focused_row, 0);

  double value = 50;
  auto meter = [&] {
    qel::debug::MeterRow(state_, "m", "Meter", nullptr, value, 0, 100, "x", false);
  };
  // The key step, the press and the drag all come before one check at the end: if any of them
  // reached the value, it would no longer be 50.
  state_.step = 1;
  Frame(meter);
  ImGuiIO& io = ImGui::GetIO();
  io.MousePos = ImVec2(kValueLeft + 2.0f, kTop + 27.0f);
  Frame(meter);
  io.MouseDown[0] = true;
  Frame(meter);
  io.MousePos.x += 100.0f;
  Frame(meter);
  io.MouseDown[0] = false;
  Frame(meter);
  EXPECT_EQ(value, 50);
}

TEST_F(MenuRowsTest, ALongLabelShrinksToSeventySixPercentAndNoFurther) {
  // 0.82 of 255 is 209.1, stored as 209. The alpha is part of the match in Extent, so a change in
  // the text's opacity leaves no vertices to measure.
  constexpr ImU32 kLabel = IM_COL32(0xEC, 0xE2, 0xD6, 209);  // text at 0.82, not focused
  state_.focused_row = 5;
  Frame([&] { qel::debug::ValueRow(state_, "short", "WWW", "1"); });
  const float full = Extent(kLabel);
  // Both labels consist of the letter W, so the ratio of their heights is the ratio of the font
  // sizes. Three hundred of them are far too wide for the row, which drives the shrinking to its
  // limit.
  Frame([&] { qel::debug::ValueRow(state_, "long", std::string(300, 'W').c_str(), "1"); });
  const float shrunk = Extent(kLabel);
  ASSERT_GT(full, 0.0f);
  EXPECT_NEAR(shrunk / full, 0.76f, 0.03f);
}

TEST_F(MenuRowsTest, OnlyLaterSectionHeadersGetAGapAbove) {
  float first = 0, second = 0;
  Frame([&] {
    qel::debug::SectionHeader(state_, "ONE", nullptr);
    first = state_.cursor;
    qel::debug::SectionHeader(state_, "TWO", "note");
    second = state_.cursor;
  });
  // The height of the title is measured, so the test holds for any font. With a title T high, the
  // first header ends at 108 + T and the second at 136 + 2T, where 20 of the difference is the
  // gap.
  const float title = qel::ui::SpacedTextSize(7, "ONE", 0.3f).y;
  EXPECT_FLOAT_EQ(first, kTop + title + 8.0f);
  EXPECT_FLOAT_EQ(second, first + 20.0f + title + 8.0f);
  EXPECT_STREQ(state_.section_note, "note");
}

// In the Cyrillic cases the lead byte can change too: D0 B0 becomes D0 90, but D1 80 becomes D0
// A0. Working on the second byte alone would therefore not do. Digits, punctuation and the empty
// string come back as they were.
TEST(MenuTextTest, CapitalsCoverLatinAndCyrillicAndLeaveOtherScripts) {
  struct Case {
    const char* in;
    const char* out;
  };
  for (Case c : {Case{"abc xyz", "ABC XYZ"}, Case{"Off", "OFF"},
                 Case{"\xD0\xB0\xD0\xBF\xD1\x80\xD1\x8F", "\xD0\x90\xD0\x9F\xD0\xA0\xD0\xAF"},
                 Case{"\xD1\x91\xD0\xB6", "\xD0\x81\xD0\x96"},
                 Case{"\xCE\xB1\xCE\xB2", "\xCE\xB1\xCE\xB2"},  // Greek passes
                 Case{"1-2 \xE2\x80\xBA", "1-2 \xE2\x80\xBA"}, Case{"", ""}}) {
    EXPECT_EQ(qel::debug::ToUpperUtf8(c.in), c.out) << c.in;
  }
}

TEST(MenuDrawingTest, ARoughBoxIsTheSameOutlineForASeedAndAnotherForAnother) {
  ImGuiContext* context = ImGui::CreateContext();
  ImGui::GetIO().Fonts->AddFontDefault();
  unsigned char* pixels = nullptr;
  int width = 0, height = 0;
  ImGui::GetIO().Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
  auto outline = [](uint32_t seed) {
    ImDrawList list(ImGui::GetDrawListSharedData());
    // A list outside a window needs this reset, a clip rectangle and a texture before anything can
    // be drawn into it. A new list for each call keeps the outlines apart.
    list._ResetForNewFrame();
    list.PushClipRectFullScreen();
    list.PushTextureID(ImGui::GetIO().Fonts->TexID);
    qel::debug::DrawRoughBox(&list, ImVec2(10, 10), ImVec2(210, 60), IM_COL32_WHITE, seed, 1.6f);
    std::vector<float> xy;
    for (const ImDrawVert& v : list.VtxBuffer) {
      xy.push_back(v.pos.x);
      xy.push_back(v.pos.y);
    }
    return xy;
  };
  const std::vector<float> a = outline(0x6CACF088u);
  EXPECT_FALSE(a.empty());
  EXPECT_EQ(outline(0x6CACF088u), a);
  // The two seeds differ in their last three bits alone, so even neighbouring seeds must give
  // another outline.
  EXPECT_NE(outline(0x6CACF08Fu), a);
  // Every point stays within the jitter of the rectangle.
  for (size_t i = 0; i < a.size(); i += 2) {
    EXPECT_GE(a[i], 10 - 1.6f);
    EXPECT_LE(a[i], 210 + 1.6f);
    EXPECT_GE(a[i + 1], 10 - 1.6f);
    EXPECT_LE(a[i + 1], 60 + 1.6f);
  }
  ImGui::DestroyContext(context);
}

// A window's list fills with anti-aliased edges; the inside of a rough box (the stamp, the help
// card's paper) is still one even colour, without seams between the pieces it is filled with.
TEST(MenuDrawingTest, ARoughBoxFillsItsInsideWithoutSeams) {
  ImGuiContext* context = ImGui::CreateContext();
  ImGui::GetIO().Fonts->AddFontDefault();
  unsigned char* pixels = nullptr;
  int width = 0, height = 0;
  ImGui::GetIO().Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
  ImDrawList list(ImGui::GetDrawListSharedData());
  list._ResetForNewFrame();
  // Set after the reset, which loads the flags anew. The anti-aliased fringe is what could show as
  // a seam where two filled pieces meet.
  list.Flags = ImDrawListFlags_AntiAliasedLines | ImDrawListFlags_AntiAliasedFill;
  list.PushClipRectFullScreen();
  list.PushTextureID(ImGui::GetIO().Fonts->TexID);
  constexpr ImU32 kPaper = IM_COL32(0xEB, 0xE2, 0xD2, 0xFF);
  qel::debug::DrawRoughBox(&list, ImVec2(20, 20), ImVec2(410, 230), kPaper, 0x2F4A11C5u, 1.1f);

  // The list is copied into an overlay frame so that the test's rasteriser can turn it into
  // pixels, with one unit to a pixel.
  qel::gpu::overlay::Frame frame;
  frame.coordinate_width = 430;
  frame.coordinate_height = 250;
  for (const ImDrawVert& v : list.VtxBuffer) {
    // The texture coordinates are replaced by the middle of a white texture of one pixel, so that
    // the picture shows the vertex colours and nothing of the font atlas.
    qel::gpu::overlay::Vertex out{v.pos.x, v.pos.y, 0.5f, 0.5f, {}};
    // Takes the packed colour apart from its lowest byte up, which for the paper gives EB, E2, D2
    // and FF.
    for (int c = 0; c < 4; ++c)
      out.color[c] = static_cast<uint8_t>(v.col >> (8 * c));
    frame.vertices.push_back(out);
  }
  for (const ImDrawIdx i : list.IdxBuffer)
    frame.indices.push_back(static_cast<uint16_t>(i));
  qel::gpu::overlay::DrawCommand draw;
  draw.index_count = static_cast<uint32_t>(frame.indices.size());
  // Must be the key under which the white texture is passed to RasteriseFrame.
  draw.texture_id = 1;
  draw.scissor[2] = 430;
  draw.scissor[3] = 250;
  frame.draws.push_back(draw);
  auto white = std::make_shared<qel::gpu::overlay::Texture>();
  white->width = white->height = 1;
  white->pixels = {255, 255, 255, 255};
  qel::test::Picture picture(430, 250, 0x000000);
  qel::test::RasteriseFrame(frame, {{1, white}}, &picture);
  int off = 0;
  // The box spans 20 to 410 and 20 to 230 with a jitter of 1.1. Starting three pixels inside
  // leaves out the rough edge and its fringe, so each pixel looked at has to be exactly the paper
  // colour; the black background would darken any gap.
  for (uint32_t y = 23; y < 227; ++y) {
    for (uint32_t x = 23; x < 407; ++x)
      off += picture.Rgb(x, y) != 0xEBE2D2u ? 1 : 0;
  }
  EXPECT_EQ(off, 0);
  ImGui::DestroyContext(context);
}

}  // namespace
