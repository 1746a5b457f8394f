// The ImGui calls of the runtime's series as the compatibility header gives them on this ImGui:
// named and gamepad keys fed by the runtime's drawers, key presses with repeat, key events with
// modifiers, child windows with child flags, concave polygon fill and PushFont with a size.
#include <rex/ui/imgui_compat.h>

#include <gtest/gtest.h>
#include <imgui_internal.h>
#include <rex/ui/imgui_drawer.h>
#include <rex/ui/window.h>
#include <standin/rex_ui.h>

#include <algorithm>
#include <functional>
#include <iterator>
#include <utility>
#include <vector>

namespace {

// Lets a lambda act as a dialog, so a test can make its ImGui calls at the point in the frame
// where the drawer calls OnDraw.
class FrameDialog final : public rex::ui::ImGuiDialog {
 public:
  FrameDialog(rex::ui::ImGuiDrawer* drawer, std::function<void()> draw)
      : rex::ui::ImGuiDialog(drawer), draw_(std::move(draw)) {}
  void OnDraw(ImGuiIO&) override { draw_(); }

 private:
  std::function<void()> draw_;
};

class ImGuiCompatTest : public ::testing::Test {
 protected:
  void SetUp() override {
    drawer_ = std::make_unique<rex::ui::ImGuiDrawer>(nullptr, 64);
    // Binary fractions keep the key timings exact.
    rex_standin::SetImGuiFrameStep(0.125f);
  }
  // The frame step and the pad buttons are held outside the fixture, so values left behind would
  // reach the next test.
  void TearDown() override {
    rex_standin::SetImGuiFrameStep(0.0f);
    rex_standin::SetImGuiPadButtons(0);
  }
  // Runs one frame of 640 x 480 with draw inside it.
  void Frame(const std::function<void()>& draw) {
    // The dialog lives for this one frame, and draw runs inside the Draw call below. Variables it
    // captures by reference are therefore filled when Frame returns, and the next frame does not
    // run it again.
    auto* dialog = new FrameDialog(drawer_.get(), draw);
    rex::ui::AppUIDrawContext context(nullptr, 640, 480);
    drawer_->Draw(context);
    delete dialog;
  }
  // Goes through the drawer as a window's key event would, so the effect shows in the next Frame,
  // not at once.
  void Key(uint32_t virtual_key, bool down, bool ctrl = false) {
    rex::ui::KeyEvent event;
    event.virtual_key = virtual_key;
    event.ctrl = ctrl;
    if (down)
      drawer_->OnKeyDown(event);
    else
      drawer_->OnKeyUp(event);
  }
  std::unique_ptr<rex::ui::ImGuiDrawer> drawer_;
};

TEST_F(ImGuiCompatTest, HeldKeyPressesOnceThenRepeatsAfterTheDelay) {
  struct Case {
    const char* name;
    uint32_t virtual_key;
    std::function<bool(bool repeat)> pressed;
  };
  const std::vector<Case> cases = {
      {"named key of both series", 0x1B,
       [](bool r) { return ImGui::IsKeyPressed(ImGuiKey_Escape, r); }},
      {"letter", 'W', [](bool r) { return ImGui::IsKeyPressed(ImGuiKey_W, r); }},
      {"function key", 0x75, [](bool r) { return ImGui::IsKeyPressed(ImGuiKey_F6, r); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<int> with_repeat, without_repeat;
    // The repeat settings belong to ImGui's IO and are set inside a frame, before the key goes
    // down.
    Frame([] {
      // Off the frame times: at exactly the delay the two series part (1.86 waits for a time
      // past it).
      ImGui::GetIO().KeyRepeatDelay = 0.3f;
      ImGui::GetIO().KeyRepeatRate = 0.125f;
    });
    Key(c.virtual_key, true);
    // Frames are 0.125 s apart, so the key has been held for 0, 0.125, 0.25, 0.375, 0.5 and 0.625
    // s. The first counts as the press, the next two fall short of the 0.3 s delay, and from 0.375
    // on each frame completes another repeat.
    for (int frame = 0; frame < 6; ++frame) {
      Frame([&] {
        with_repeat.push_back(c.pressed(true) ? 1 : 0);
        without_repeat.push_back(c.pressed(false) ? 1 : 0);
      });
    }
    // The release needs a frame of its own to take effect; otherwise the key would still count as
    // held after the case ends.
    Key(c.virtual_key, false);
    Frame([] {});
    EXPECT_EQ(with_repeat, (std::vector<int>{1, 0, 0, 1, 1, 1}));
    EXPECT_EQ(without_repeat, (std::vector<int>{1, 0, 0, 0, 0, 0}));
  }
}

TEST_F(ImGuiCompatTest, KeyEventsCarryTheModifiers) {
  // escape starts as true, so the later false must come from the frame's own answer.
  bool ctrl = false, f5 = false, escape = true;
  Frame([&] {
    rex::ui::AddKeyEvent(ImGui::GetIO(), ImGuiMod_Ctrl, true);
    rex::ui::AddKeyEvent(ImGui::GetIO(), ImGuiKey_F5, true);
  });
  // ImGui queues key events and applies them when a frame begins, so those added in the last frame
  // can be seen only in this one.
  Frame([&] {
    ctrl = ImGui::GetIO().KeyCtrl;
    f5 = ImGui::IsKeyDown(ImGuiKey_F5);
    escape = ImGui::IsKeyDown(ImGuiKey_Escape);
  });
  EXPECT_TRUE(ctrl);
  EXPECT_TRUE(f5);
  EXPECT_FALSE(escape);

  // The window's key events bring their modifier state along.
  Key(0xA2, true, true);
  // 0xA2 is the left Ctrl key. One event has to set the key itself and the Ctrl modifier while
  // Shift stays up.
  Frame([&] {
    ctrl = ImGui::GetIO().KeyCtrl && ImGui::IsKeyDown(ImGuiKey_LeftCtrl) &&
           ImGui::IsKeyDown(ImGuiMod_Ctrl) && !ImGui::IsKeyDown(ImGuiMod_Shift);
  });
  EXPECT_TRUE(ctrl);
  Key(0xA2, false, false);
  // Joined with "or", so that a single one of the three left set after the release fails the
  // check.
  Frame([&] {
    ctrl = ImGui::GetIO().KeyCtrl || ImGui::IsKeyDown(ImGuiKey_LeftCtrl) ||
           ImGui::IsKeyDown(ImGuiMod_Ctrl);
  });
  EXPECT_FALSE(ctrl);
}

TEST_F(ImGuiCompatTest, PadButtonsArriveAsGamepadKeys) {
  rex_standin::SetImGuiPadButtons(0x1000 | 0x0010);  // A and Start
  bool face_down = false, start = false, face_right = true;
  Frame([&] {
    // Pressed without repeat is true only in the frame where the button goes down; the other two
    // ask for the held state.
    face_down = ImGui::IsKeyPressed(ImGuiKey_GamepadFaceDown, false);
    start = ImGui::IsKeyDown(ImGuiKey_GamepadStart);
    face_right = ImGui::IsKeyDown(ImGuiKey_GamepadFaceRight);
  });
  EXPECT_TRUE(face_down);
  EXPECT_TRUE(start);
  EXPECT_FALSE(face_right);
  rex_standin::SetImGuiPadButtons(0);
  Frame([&] { face_down = ImGui::IsKeyDown(ImGuiKey_GamepadFaceDown); });
  EXPECT_FALSE(face_down);
}

TEST_F(ImGuiCompatTest, ChildFlagsDrawTheBorderAndKeepThePadding) {
  struct Case {
    const char* name;
    ImGuiChildFlags flags;
    bool border;
    bool padded;
  };
  const Case cases[] = {
      {"none", ImGuiChildFlags_None, false, false},
      {"borders", ImGuiChildFlags_Borders, true, true},
      {"padding", ImGuiChildFlags_AlwaysUseWindowPadding, false, true},
      {"borders and padding", ImGuiChildFlags_Borders | ImGuiChildFlags_AlwaysUseWindowPadding,
       true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ImVec2 child_pos, content_pos;
    float border_size = -1.0f;
    Frame([&] {
      ImGui::SetNextWindowPos(ImVec2(10, 10));
      ImGui::SetNextWindowSize(ImVec2(300, 300));
      ImGui::Begin("host", nullptr, ImGuiWindowFlags_NoDecoration);
      ImGui::BeginChild("child", ImVec2(200, 200), c.flags);
      child_pos = ImGui::GetWindowPos();
      content_pos = ImGui::GetCursorScreenPos();
      // Read between BeginChild and EndChild, while the child is the current window; after
      // EndChild it would be the host's border.
      border_size = ImGui::GetCurrentWindow()->WindowBorderSize;
      ImGui::EndChild();
      ImGui::End();
      ImGui::GetStyle().ChildBorderSize = 1.0f;
    });
    // Padding shows as the first cursor position lying right of the child's own corner. A border
    // brings padding with it, so the "borders" case expects both.
    EXPECT_EQ(content_pos.x > child_pos.x, c.padded);
    EXPECT_EQ(border_size > 0.0f, c.border);
  }
}

TEST_F(ImGuiCompatTest, ConcavePolygonFillCoversTheShapeAndLeavesItsNotch) {
  // An L: the notch at the top right is outside.
  const ImVec2 l_shape[] = {{0, 0}, {40, 0}, {40, 60}, {100, 60}, {100, 100}, {0, 100}};
  struct Probe {
    ImVec2 point;
    bool covered;
  };
  // The points lie at least 20 units from the outline, so softened edges cannot decide the result.
  const Probe probes[] = {
      {{20, 20}, true}, {{20, 80}, true}, {{80, 80}, true}, {{70, 30}, false}, {{95, 5}, false}};
  // Callers may list the points either way round, and the fill must cover the same area.
  for (bool reversed : {false, true}) {
    SCOPED_TRACE(reversed ? "counter-clockwise" : "clockwise");
    std::vector<ImVec2> points(std::begin(l_shape), std::end(l_shape));
    if (reversed)
      std::reverse(points.begin(), points.end());
    std::vector<ImVec2> triangles;
    Frame([&] {
      ImDrawList* list = ImGui::GetForegroundDrawList();
      // The list may already hold indices, so only those added by the call are collected. Their
      // positions are copied out for use after the frame.
      const int first_index = list->IdxBuffer.Size;
      rex::ui::AddConcavePolyFilled(list, points.data(), static_cast<int>(points.size()),
                                    IM_COL32(255, 0, 0, 255));
      for (int i = first_index; i < list->IdxBuffer.Size; ++i)
        triangles.push_back(list->VtxBuffer[list->IdxBuffer[i]].pos);
    });
    ASSERT_FALSE(triangles.empty());
    auto inside = [&](ImVec2 p) {
      for (size_t t = 0; t + 2 < triangles.size(); t += 3) {
        const ImVec2 a = triangles[t], b = triangles[t + 1], c = triangles[t + 2];
        // The sign tells on which side of the edge u-v the point lies. For the triangle (0,0),
        // (40,0), (40,60) the point (20,20) gives 800, 1200 and 400, so it is inside; (70,30)
        // gives 1200 for the first edge and -1800 for the second, so it is outside.
        auto side = [&](ImVec2 u, ImVec2 v) {
          return (v.x - u.x) * (p.y - u.y) - (v.y - u.y) * (p.x - u.x);
        };
        const float d0 = side(a, b), d1 = side(b, c), d2 = side(c, a);
        // Equal signs of either kind count, because the triangles may be wound in either
        // direction.
        if ((d0 >= 0 && d1 >= 0 && d2 >= 0) || (d0 <= 0 && d1 <= 0 && d2 <= 0))
          return true;
      }
      return false;
    };
    for (const Probe& probe : probes)
      EXPECT_EQ(inside(probe.point), probe.covered) << probe.point.x << "," << probe.point.y;
  }
}

TEST_F(ImGuiCompatTest, PushFontWithASizeSetsTheCurrentFontSizeUntilItsPop) {
  float own = 0.0f, pushed = 0.0f, kept = 0.0f, popped = 0.0f, next_frame = 0.0f;
  float text_height = 0.0f;
  Frame([&] {
    own = ImGui::GetFontSize();
    ImGui::PushFont(nullptr, 26.0f);  // the current font, at another size
    pushed = ImGui::GetFontSize();
    ImGui::PushFont(ImGui::GetIO().Fonts->Fonts[0], 0.0f);  // 0 keeps the size
    kept = ImGui::GetFontSize();
    ImGui::PopFont();
    // One pop for each push. The first returns to the 26 of the outer push, the second to the size
    // the frame began with.
    ImGui::PopFont();
    popped = ImGui::GetFontSize();
  });
  // A second frame shows that the pushed size does not leak past its own. One line of text is as
  // high as the font size, so the measured height confirms it.
  Frame([&] {
    next_frame = ImGui::GetFontSize();
    text_height = ImGui::CalcTextSize("A").y;
  });
  ASSERT_GT(own, 0.0f);
  // If the default were already 26, the push would prove nothing.
  EXPECT_NE(own, 26.0f);
  EXPECT_FLOAT_EQ(pushed, 26.0f);
  EXPECT_FLOAT_EQ(kept, 26.0f);
  EXPECT_FLOAT_EQ(popped, own);
  EXPECT_FLOAT_EQ(next_frame, own);
  EXPECT_FLOAT_EQ(text_height, own);
}

}  // namespace
