// The kit's scale, colour and easing functions, its fonts, spaced text, key caps, panels and the
// animated button.
#include "ui/ui_kit.h"

#include <gtest/gtest.h>
#include <standin/win32_windows.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace {

// Runs real Dear ImGui frames with no renderer and checks what the kit leaves behind: returned
// sizes, draw-list vertices, the mouse cursor and hover values in window storage. Each test gets
// its own context, so no widget state carries over. Frame wraps a callback in a full-screen window
// at 1920x1080, where the kit's scale is 1 and expected sizes are the base numbers; ScaleAt runs a
// bare frame at another height. Mouse state goes into the IO object before Frame, because NewFrame
// reads it. The font test works in a context of its own and must make the fixture's current again.
class UiKitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    context_ = ImGui::CreateContext();
    // A null name stops ImGui from loading or saving window settings, so one run cannot affect the
    // next.
    ImGui::GetIO().IniFilename = nullptr;
    ImGui::GetIO().Fonts->AddFontDefault();
    // The pixels go unused. The call is made because it builds the font atlas, which has to exist
    // before NewFrame when no backend builds it.
    unsigned char* pixels = nullptr;
    int width = 0, height = 0;
    ImGui::GetIO().Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
  }
  void TearDown() override { ImGui::DestroyContext(context_); }
  float ScaleAt(float height) {
    ImGui::GetIO().DisplaySize = ImVec2(1920.0f, height);
    ImGui::GetIO().DeltaTime = 0.5f;
    ImGui::NewFrame();
    float scale = qel::ui::Scale();
    // No draw data is needed, so the frame is closed without Render.
    ImGui::EndFrame();
    return scale;
  }
  // One frame of a 1920 x 1080 screen with draw inside a full-screen window.
  void Frame(const std::function<void()>& draw, float delta = 1.0f / 60.0f) {
    ImGui::GetIO().DisplaySize = ImVec2(1920.0f, 1080.0f);
    ImGui::GetIO().DeltaTime = delta;
    ImGui::NewFrame();
    // Position and size apply to the next Begin, so they come first. Covering the screen lets a
    // mouse at (150, 120) hover this window.
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(1920, 1080));
    ImGui::Begin("screen", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground);
    draw();
    ImGui::End();
    ImGui::Render();
  }
  ImGuiContext* context_ = nullptr;
};

// Pixel heights at scale 1, indexed by font slot: slot 4 is 14 and slot 5 is 58.
constexpr float kBaseSizes[qel::ui::kFontSlotCount] = {34, 23, 18, 15, 14, 58, 27, 19, 21};

TEST_F(UiKitTest, FontsAreRasterisedAtTheScreenHeightButNeverBelowTheirBaseSize) {
  struct Case {
    LONG screen_height;
    float raster_scale;
  };
  // The factor is height / 1080 held between 1 and 2.5: 768 gives 0.71, raised to 1, and 4320
  // gives 4, cut to 2.5. At 2160 slot 0 becomes 34 * 2 = 68.
  for (Case c : {Case{768, 1.0f}, Case{1080, 1.0f}, Case{2160, 2.0f}, Case{4320, 2.5f}}) {
    SCOPED_TRACE(c.screen_height);
    // The new context has no display size yet, so the font build has to take the height from the
    // monitor.
    win32_standin::SetMonitors({{{0, 0, 1920, c.screen_height}, {0, 0, 1920, c.screen_height}}});
    ImGuiContext* context = ImGui::CreateContext();
    // CreateContext leaves an already current context in place, so the switch must be explicit.
    ImGui::SetCurrentContext(context);
    ImGui::GetIO().IniFilename = nullptr;
    ImFontAtlas* atlas = ImGui::GetIO().Fonts;
    qel::ui::BuildOverlayFonts(atlas);
    ASSERT_TRUE(atlas->Build());
    ASSERT_FALSE(atlas->Fonts.empty());
    // The built-in font went in first and stays the default: no kit font becomes it.
    EXPECT_EQ(ImGui::GetIO().FontDefault, atlas->Fonts[0]);
    for (int slot = 0; slot < qel::ui::kFontSlotCount; ++slot) {
      ImFont* font = qel::ui::Font(slot);
      // Equality with the built-in font would mean the slot fell back instead of getting a font of
      // its own.
      ASSERT_NE(font, atlas->Fonts[0]) << slot;
      EXPECT_FLOAT_EQ(font->FontSize, kBaseSizes[slot] * c.raster_scale) << slot;
    }
    ImGui::DestroyContext(context);
    ImGui::SetCurrentContext(context_);
  }
}

TEST_F(UiKitTest, WithoutAFontSetTheCurrentFontIsUsedAtTheKitsSize) {
  Frame([] {
    EXPECT_EQ(qel::ui::Font(5), ImGui::GetFont());
    EXPECT_FLOAT_EQ(qel::ui::FontSize(5), 58.0f);
    // 42 lies outside the nine slots and must fall back too, not index past the table.
    EXPECT_EQ(qel::ui::Font(42), ImGui::GetFont());
  });
}

TEST_F(UiKitTest, SpacedTextAddsSpacingBetweenCharactersOnly) {
  Frame([] {
    const float size = qel::ui::FontSize(4);
    const ImVec2 empty = qel::ui::SpacedTextSize(4, "", 0.5f);
    EXPECT_FLOAT_EQ(empty.x, 0.0f);
    EXPECT_FLOAT_EQ(empty.y, size);
    EXPECT_FLOAT_EQ(qel::ui::SpacedTextSize(4, "W", 0.5f).x, qel::ui::TextSize(4, "W").x);
    // Three characters have two gaps. At 14 pixels and a spacing of 0.5 that adds 2 * 0.5 * 14 =
    // 14 pixels, with none after the last character.
    EXPECT_FLOAT_EQ(qel::ui::SpacedTextSize(4, "WAX", 0.5f).x,
                    qel::ui::TextSize(4, "WAX").x + 2 * 0.5f * size);
    // A two-byte letter is one character; a sequence cut short by the end is one too.
    const char* cyrillic = "\xD0\x96\xD0\x96";
    // Four bytes but two letters, so one gap; counting bytes would add three.
    EXPECT_FLOAT_EQ(qel::ui::SpacedTextSize(4, cyrillic, 0.5f).x,
                    qel::ui::TextSize(4, cyrillic).x + 0.5f * size);
    EXPECT_FLOAT_EQ(qel::ui::TrackedTextSize(4, "AB").x, qel::ui::SpacedTextSize(4, "AB", 0.14f).x);
    // 0xE2 opens a three-byte sequence, but the terminator comes after two. The remnant counts as
    // one character, which with 'A' makes one gap.
    const char cut[] = {'A', static_cast<char>(0xE2), static_cast<char>(0x80), 0};
    EXPECT_FLOAT_EQ(qel::ui::SpacedTextSize(4, cut, 1.0f).x,
                    qel::ui::TextSize(4, cut).x + 1.0f * size);
  });
}

TEST_F(UiKitTest, TextStartsOnWholePixels) {
  struct Case {
    const char* name;
    std::function<void(ImDrawList*, ImVec2)> draw;
  };
  const Case cases[] = {
      {"plain",
       [](ImDrawList* list, ImVec2 at) { qel::ui::DrawText(list, 2, at, IM_COL32_WHITE, "Iy"); }},
      {"spaced",
       [](ImDrawList* list, ImVec2 at) {
         qel::ui::DrawSpacedText(list, 2, at, IM_COL32_WHITE, "Iy", 0.14f);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Frame([&] {
      ImDrawList* list = ImGui::GetForegroundDrawList();
      // Returns only the vertices this call appended, so several draws can share one list and
      // still be compared.
      auto vertices = [&](ImVec2 at) {
        const int first = list->VtxBuffer.Size;
        c.draw(list, at);
        std::vector<ImVec2> out;
        for (int i = first; i < list->VtxBuffer.Size; ++i)
          out.push_back(list->VtxBuffer[i].pos);
        return out;
      };
      const std::vector<ImVec2> whole = vertices(ImVec2(100.0f, 50.0f));
      // The fractions must be dropped, not rounded: (100.7, 50.6) has to land on (100, 50), while
      // rounding would give (101, 51).
      const std::vector<ImVec2> fraction = vertices(ImVec2(100.7f, 50.6f));
      ASSERT_FALSE(whole.empty());
      ASSERT_EQ(whole.size(), fraction.size());
      for (size_t i = 0; i < whole.size(); ++i) {
        EXPECT_FLOAT_EQ(fraction[i].x, whole[i].x) << i;
        EXPECT_FLOAT_EQ(fraction[i].y, whole[i].y) << i;
      }
    });
  }
  Frame([] {
    ImDrawList* list = ImGui::GetForegroundDrawList();
    const int before = list->VtxBuffer.Size;
    qel::ui::DrawSpacedText(list, 2, ImVec2(0, 0), IM_COL32_WHITE, "", 0.14f);
    EXPECT_EQ(list->VtxBuffer.Size, before);
  });
}

TEST_F(UiKitTest, KeyCapIsNeverNarrowerThanItIsHigh) {
  Frame([] {
    ImDrawList* list = ImGui::GetWindowDrawList();
    EXPECT_FLOAT_EQ(qel::ui::DrawKeyCap(list, ImVec2(10, 10), 40.0f, "", 1.0f), 40.0f);
    const char* wide = "BACKSPACE";
    const float t = qel::ui::TrackedTextSize(4, wide).x;
    // Makes sure the text is wider than the minimum, so the next check tests the text width plus
    // 32 pixels of padding and not the height rule.
    ASSERT_GT(t, 40.0f);
    EXPECT_FLOAT_EQ(qel::ui::DrawKeyCap(list, ImVec2(10, 10), 40.0f, wide, 1.0f), t + 32.0f);
  });
}

TEST_F(UiKitTest, PanelFillAndFrameTakeTheirOpacities) {
  Frame([] {
    ImDrawList* list = ImGui::GetForegroundDrawList();
    const int first = list->VtxBuffer.Size;
    qel::ui::DrawPanel(list, ImVec2(10, 10), ImVec2(200, 100), 1.0f);
    ASSERT_GT(list->VtxBuffer.Size, first);
    // The first new vertex must carry the fill colour, so the fill is drawn before the frame and
    // lies beneath it.
    EXPECT_EQ(list->VtxBuffer[first].col, IM_COL32(26, 5, 4, 219));
    // The frame's place among the vertices is left open; one vertex of its colour is enough.
    bool frame_seen = false;
    for (int i = first; i < list->VtxBuffer.Size; ++i)
      frame_seen |= list->VtxBuffer[i].col == IM_COL32(236, 226, 214, 33);
    EXPECT_TRUE(frame_seen);
  });
}

// A button at (100, 100) of 200 x 50 with the mouse at a position.
struct ButtonFrame {
  bool clicked = false;
  ImGuiMouseCursor cursor = ImGuiMouseCursor_Arrow;
};

TEST_F(UiKitTest, DisabledButtonNeverAnswersAndItsHoverDecays) {
  auto press = [&](bool enabled, bool down) {
    // Inside the button, which spans 100 to 300 across and 100 to 150 down.
    ImGui::GetIO().MousePos = ImVec2(150, 120);
    ImGui::GetIO().MouseDown[0] = down;
    ButtonFrame result;
    Frame([&] {
      result.clicked =
          qel::ui::Button("go", ImVec2(100, 100), ImVec2(200, 50), "GO", 0, enabled, 1.0f);
      // Read inside the frame and after the button, since NewFrame sets the cursor back to the
      // arrow.
      result.cursor = ImGui::GetMouseCursor();
    });
    return result;
  };
  bool enabled_clicked = false;
  // A click takes a frame with the mouse down and then one with it up. ImGui finds the hovered
  // window from the previous frame's layout, so the first press can miss; one click in three tries
  // is enough.
  for (int i = 0; i < 3; ++i) {
    press(true, true);
    enabled_clicked |= press(true, false).clicked;
  }
  EXPECT_TRUE(enabled_clicked);
  EXPECT_EQ(press(true, false).cursor, ImGuiMouseCursor_Hand);

  bool disabled_clicked = false;
  // Starts as the hand, so the arrow expected below has to come from a frame.
  ImGuiMouseCursor disabled_cursor = ImGuiMouseCursor_Hand;
  // 120 frames at 1/60 s give the hover two seconds to fade, while the alternating button offers
  // 60 complete clicks.
  for (int i = 0; i < 120; ++i) {
    ButtonFrame frame = press(false, i % 2 == 0);
    disabled_clicked |= frame.clicked;
    disabled_cursor = frame.cursor;
  }
  EXPECT_FALSE(disabled_clicked);
  EXPECT_EQ(disabled_cursor, ImGuiMouseCursor_Arrow);
  float hover = -1.0f;
  Frame([&] {
    // Rebuilds the ID under which the button keeps its hover value, so it must run in the same
    // window. The default of -1 tells a missing value from a faded one.
    ImGui::PushID("go");
    hover = ImGui::GetStateStorage()->GetFloat(ImGui::GetID("hover"), -1.0f);
    ImGui::PopID();
  });
  EXPECT_NEAR(hover, 0.0f, 1e-3f);
}

TEST_F(UiKitTest, ButtonsKeepTheirOwnHoverValues) {
  ImGui::GetIO().MousePos = ImVec2(150, 120);
  float first = -1.0f, second = -1.0f;
  // Ten frames are about 0.17 s, long enough for the hovered button to pass 0.9. The other starts
  // 250 pixels below it and must stay at exactly 0.
  for (int i = 0; i < 10; ++i) {
    Frame([&] {
      qel::ui::Button("first", ImVec2(100, 100), ImVec2(200, 50), "A", 1, true, 1.0f);
      qel::ui::Button("second", ImVec2(100, 400), ImVec2(200, 50), "B", 2, true, 1.0f);
      ImGuiStorage* storage = ImGui::GetStateStorage();
      ImGui::PushID("first");
      first = storage->GetFloat(ImGui::GetID("hover"), -1.0f);
      ImGui::PopID();
      ImGui::PushID("second");
      second = storage->GetFloat(ImGui::GetID("hover"), -1.0f);
      ImGui::PopID();
    });
  }
  EXPECT_GT(first, 0.9f);
  EXPECT_FLOAT_EQ(second, 0.0f);
}

TEST_F(UiKitTest, OneIdInTwoWindowsKeepsOneHoverValuePerWindow) {
  ImGui::GetIO().MousePos = ImVec2(150, 120);
  float in_screen = -1.0f, in_side = -1.0f;
  for (int i = 0; i < 10; ++i) {
    Frame([&] {
      qel::ui::Button("same", ImVec2(100, 100), ImVec2(200, 50), "A", 0, true, 1.0f);
      ImGui::PushID("same");
      in_screen = ImGui::GetStateStorage()->GetFloat(ImGui::GetID("hover"), -1.0f);
      ImGui::PopID();
      // The side window lies away from the mouse, so only the first of the two buttons is hovered.
      ImGui::SetNextWindowPos(ImVec2(1000, 600));
      ImGui::SetNextWindowSize(ImVec2(400, 300));
      ImGui::Begin("side", nullptr, ImGuiWindowFlags_NoDecoration);
      qel::ui::Button("same", ImVec2(1100, 700), ImVec2(200, 50), "B", 0, true, 1.0f);
      ImGui::PushID("same");
      // State storage belongs to the current window, so this read must come before End to get the
      // side window's value.
      in_side = ImGui::GetStateStorage()->GetFloat(ImGui::GetID("hover"), -1.0f);
      ImGui::PopID();
      ImGui::End();
    });
  }
  EXPECT_GT(in_screen, 0.9f);
  EXPECT_FLOAT_EQ(in_side, 0.0f);
}

TEST_F(UiKitTest, ScaleFollowsTheScreenHeightWithinItsLimits) {
  struct Case {
    float height, scale;
  };
  // Height / 1080 held between 0.7 and 2.5: 720 gives 0.67, raised to 0.7, and 3240 gives 3, cut
  // to 2.5. The lower limit differs from the font raster's 1.
  for (Case c : {Case{720, 0.7f}, Case{1080, 1.0f}, Case{2160, 2.0f}, Case{3240, 2.5f}})
    EXPECT_FLOAT_EQ(ScaleAt(c.height), c.scale) << c.height;
}

TEST_F(UiKitTest, WithAlphaScalesAndClampsTheFactor) {
  ImU32 opaque = IM_COL32(10, 20, 30, 255);
  // 255 * 0.5 = 127.5 is rounded up to 128. The factors below are clamped to 0 and 1 first, so
  // alpha cannot wrap around.
  EXPECT_EQ(qel::ui::WithAlpha(opaque, 0.5f), IM_COL32(10, 20, 30, 128));
  EXPECT_EQ(qel::ui::WithAlpha(opaque, 2.0f), IM_COL32(10, 20, 30, 255));
  EXPECT_EQ(qel::ui::WithAlpha(opaque, -1.0f), IM_COL32(10, 20, 30, 0));
}

TEST_F(UiKitTest, EasingSettlesAtItsEnds) {
  // Halfway through, the curve is already past its end value and has to come back to 1. Inputs
  // outside 0 to 1 are clamped.
  EXPECT_NEAR(qel::ui::EaseOutBack(0.5f), 1.0877f, 1e-4f);
  EXPECT_FLOAT_EQ(qel::ui::EaseOutBack(1.0f), 1.0f);
  EXPECT_FLOAT_EQ(qel::ui::EaseOutBack(3.0f), 1.0f);
  EXPECT_NEAR(qel::ui::EaseOutBack(0.0f), 0.0f, 1e-6f);
  EXPECT_NEAR(qel::ui::EaseOutBack(-1.0f), 0.0f, 1e-6f);
  // 1 - (1 - 0.5)^3 = 0.875.
  EXPECT_FLOAT_EQ(qel::ui::EaseOutCubic(0.5f), 0.875f);
}

TEST_F(UiKitTest, LerpColorMixesEveryChannel) {
  // Alpha is mixed like the colours, and 127.5 rounds to 128.
  EXPECT_EQ(qel::ui::LerpColor(IM_COL32(0, 0, 0, 0), IM_COL32(255, 100, 10, 255), 0.5f),
            IM_COL32(128, 50, 5, 128));
  // A factor of 7 is clamped to 1 and gives the second colour; unclamped, red would be 1 + 8 * 7 =
  // 57.
  EXPECT_EQ(qel::ui::LerpColor(IM_COL32(1, 2, 3, 4), IM_COL32(9, 9, 9, 9), 7.0f),
            IM_COL32(9, 9, 9, 9));
}

}  // namespace
