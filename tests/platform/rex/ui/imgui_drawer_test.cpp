// The runtime's ImGui drawers: one ImGui frame of their dialogs handed to their immediate drawer,
// the window's input fed into their ImGui from the first dialog on, and a drawer that outlives
// its window.
#include <rex/ui/imgui_compat.h>

#include <gtest/gtest.h>
#include <rex/ui/imgui_drawer.h>
#include <rex/ui/immediate_drawer.h>
#include <rex/ui/window.h>
#include <rex/ui/windowed_app_context.h>
#include <standin/rex_ui.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace {

// Keeps what the ImGui drawer hands over.
class RecordingDrawer final : public rex::ui::ImmediateDrawer {
 public:
  // Carries only the width and height through the inherited constructor. The batch recorder in the
  // base vertex test hands out the same type.
  struct Texture final : rex::ui::ImmediateTexture {
    using rex::ui::ImmediateTexture::ImmediateTexture;
  };
  // Counts the request and returns a texture without keeping its pixels, since the tests only ask
  // whether a draw names one. Begin leaves the count alone, so it covers the recorder's whole life
  // and shows an atlas uploaded twice.
  std::unique_ptr<rex::ui::ImmediateTexture> CreateTexture(uint32_t width, uint32_t height,
                                                           rex::ui::ImmediateTextureFilter, bool,
                                                           const uint8_t* pixels) override {
    ++textures;
    EXPECT_NE(pixels, nullptr);
    return std::make_unique<Texture>(width, height);
  }
  // Starts the recording afresh, so after several frames the vertices and draws are those of the
  // last one, while the frame count goes on.
  void Begin(rex::ui::ImmediateDrawContext& context, float width, float height) override {
    ImmediateDrawer::Begin(context, width, height);
    ++frames;
    size = ImVec2(width, height);
    vertices.clear();
    draws.clear();
  }
  // Appends copies, because one frame may come in several batches and the tests look at them after
  // Draw has returned. Indices are not kept, so a draw cannot be traced to its vertices here.
  void BeginDrawBatch(const rex::ui::ImmediateDrawBatch& batch) override {
    vertices.insert(vertices.end(), batch.vertices, batch.vertices + batch.vertex_count);
    EXPECT_GE(batch.index_count, 3);
  }
  void Draw(const rex::ui::ImmediateDraw& draw) override { draws.push_back(draw); }
  void EndDrawBatch() override {}

  int textures = 0;
  int frames = 0;
  ImVec2 size;
  std::vector<rex::ui::ImmediateVertex> vertices;
  std::vector<rex::ui::ImmediateDraw> draws;
};

class FrameDialog final : public rex::ui::ImGuiDialog {
 public:
  // Constructing the dialog is what attaches it to the drawer; there is no separate call. The
  // callback is kept as long as the dialog, so whatever it captures by reference must outlive the
  // last Draw.
  FrameDialog(rex::ui::ImGuiDrawer* drawer, std::function<void()> draw)
      : rex::ui::ImGuiDialog(drawer), draw_(std::move(draw)) {}
  // Runs inside the drawer's Draw while an ImGui frame is open, which is why the callbacks may use
  // the draw lists and the IO state.
  void OnDraw(ImGuiIO&) override { draw_(); }

 private:
  std::function<void()> draw_;
};

class ImGuiDrawerTest : public ::testing::Test {
 protected:
  // The driver variable has to be set before the context is initialised. A failed ASSERT here
  // keeps the test body from running, so the tests can use window_ without checking it.
  void SetUp() override {
    setenv("REX_VIDEO_DRIVER", "offscreen", 1);
    ASSERT_TRUE(context_.Initialize());
    window_ = rex::ui::Window::Create(context_, "game", 800, 600);
    ASSERT_NE(window_, nullptr);
    ASSERT_TRUE(window_->Open());
  }
  rex::ui::SDLWindowedAppContext context_;
  // Declared after the context it was created with, so it is destroyed first.
  std::unique_ptr<rex::ui::Window> window_;
};

TEST_F(ImGuiDrawerTest, FrameGoesToTheImmediateDrawerAtTheContextsSize) {
  // Recorder, drawer and dialog are declared in this order so that they go in reverse: the dialog
  // before its drawer, and the drawer before the recorder it points to.
  RecordingDrawer recorder;
  rex::ui::ImGuiDrawer drawer(window_.get(), 64);
  drawer.SetImmediateDrawer(&recorder);
  FrameDialog dialog(&drawer, [] {
    // The rectangle lies wholly within this clip area. The clip is given as two corners, and the
    // scissor is expected in the same form: 300 and 200 are its right and bottom edges, not a
    // width of 290 and a height of 180.
    ImGui::GetForegroundDrawList()->PushClipRect(ImVec2(10, 20), ImVec2(300, 200));
    // Four different channel values, so that any two swapped on the way would show.
    ImGui::GetForegroundDrawList()->AddRectFilled(ImVec2(50, 60), ImVec2(150, 160),
                                                  IM_COL32(10, 20, 30, 40));
    ImGui::GetForegroundDrawList()->PopClipRect();
  });
  // Differs from the window's 800 by 600, so the recorded size tells which of the two was used.
  rex::ui::AppUIDrawContext context(nullptr, 1920, 1080);
  drawer.Draw(context);
  // The second frame shows that the font texture is kept and not created again.
  drawer.Draw(context);
  EXPECT_EQ(recorder.frames, 2);
  EXPECT_EQ(recorder.textures, 1);  // the font atlas, once
  EXPECT_FLOAT_EQ(recorder.size.x, 1920.0f);
  EXPECT_FLOAT_EQ(recorder.size.y, 1080.0f);
  ASSERT_FALSE(recorder.draws.empty());
  bool clipped_draw = false;
  for (const rex::ui::ImmediateDraw& draw : recorder.draws) {
    EXPECT_NE(draw.texture, nullptr);
    EXPECT_TRUE(draw.scissor);
    // Exact comparison works because these whole numbers are exact as floats. One matching draw is
    // enough, since others may carry another clip.
    clipped_draw |= draw.scissor_rect[0] == 10.0f && draw.scissor_rect[1] == 20.0f &&
                    draw.scissor_rect[2] == 300.0f && draw.scissor_rect[3] == 200.0f;
  }
  EXPECT_TRUE(clipped_draw);
  bool colour_seen = false;
  for (const rex::ui::ImmediateVertex& v : recorder.vertices) {
    colour_seen |= v.color[0] == 10 && v.color[1] == 20 && v.color[2] == 30 && v.color[3] == 40;
  }
  EXPECT_TRUE(colour_seen);  // red, green, blue, alpha in that order

  // A window that is not open gives a context of 0 by 0: the frame is built, nothing recorded.
  rex::ui::AppUIDrawContext closed(nullptr, 0, 0);
  drawer.Draw(closed);
  EXPECT_EQ(recorder.frames, 2);
}

// A window of more than 64K vertices with 16-bit indices: its draws start at later base vertices,
// and every index still names the vertex of its own rectangle.
TEST_F(ImGuiDrawerTest, LargeWindowsReachTheImmediateDrawerThroughBaseVertices) {
  struct Batch {
    std::vector<rex::ui::ImmediateVertex> vertices;
    std::vector<uint16_t> indices;
  };
  // Keeps batches apart, because a draw's index offset and base vertex count from the start of its
  // own batch. Nothing is cleared between frames, so the recording is meant for a single Draw.
  class BatchRecorder final : public rex::ui::ImmediateDrawer {
   public:
    std::unique_ptr<rex::ui::ImmediateTexture> CreateTexture(uint32_t width, uint32_t height,
                                                             rex::ui::ImmediateTextureFilter, bool,
                                                             const uint8_t*) override {
      return std::make_unique<RecordingDrawer::Texture>(width, height);
    }
    void BeginDrawBatch(const rex::ui::ImmediateDrawBatch& batch) override {
      // Each inner pair of pointers is a begin and an end, from which the vector copies the range.
      batches.push_back({{batch.vertices, batch.vertices + batch.vertex_count},
                         {batch.indices, batch.indices + batch.index_count}});
    }
    void Draw(const rex::ui::ImmediateDraw& draw) override {
      // The draw belongs to the batch opened last, so a batch must have begun before; with none,
      // the subtraction would wrap round.
      draws.emplace_back(batches.size() - 1, draw);
    }
    void EndDrawBatch() override {}
    std::vector<Batch> batches;
    std::vector<std::pair<size_t, rex::ui::ImmediateDraw>> draws;
  };
  // That makes 80000 vertices, more than the 65536 a 16-bit index can tell apart, so a single base
  // vertex cannot serve them all.
  constexpr int kColumns = 500, kRows = 40;  // 20000 rectangles of 4 vertices each
  BatchRecorder recorder;
  rex::ui::ImGuiDrawer drawer(window_.get(), 64);
  drawer.SetImmediateDrawer(&recorder);
  FrameDialog dialog(&drawer, [] {
    ImDrawList* list = ImGui::GetForegroundDrawList();
    for (int row = 0; row < kRows; ++row) {
      for (int column = 0; column < kColumns; ++column) {
        // Squares one unit wide on a grid of two leave gaps, so halving a coordinate gives back
        // its column or row. The last square, column 499 and row 39, spans 998 to 999 by 78 to 79,
        // well inside the frame.
        const ImVec2 min(static_cast<float>(column * 2), static_cast<float>(row * 2));
        // Red holds the column modulo 256, as 499 does not fit in a byte; columns 0 and 256 share
        // a red. The row, at most 39, fits in green.
        list->AddRectFilled(min, ImVec2(min.x + 1, min.y + 1), IM_COL32(column % 256, row, 0, 255));
      }
    }
  });
  rex::ui::AppUIDrawContext context(nullptr, 1920, 1080);
  drawer.Draw(context);
  size_t triangles = 0;
  bool far_corner = false, stray = false;
  for (const auto& [batch_index, draw] : recorder.draws) {
    const Batch& batch = recorder.batches[batch_index];
    ASSERT_LE(static_cast<size_t>(draw.index_offset + draw.count), batch.indices.size());
    for (int32_t i = draw.index_offset; i < draw.index_offset + draw.count; i += 3) {
      ++triangles;
      float x = 0, y = 0;
      for (int k = 0; k < 3; ++k) {
        // Added as size_t, so the sum can pass 65535 where the 16-bit index alone could not.
        const size_t vertex = static_cast<size_t>(draw.base_vertex) + batch.indices[i + k];
        ASSERT_LT(vertex, batch.vertices.size());
        const rex::ui::ImmediateVertex& v = batch.vertices[vertex];
        // For column 3 the corners have x of 6 or 7, so the mean lies between them, is cut to 6
        // and halves to 3. Corners taken from different squares would move the centre away from
        // the colour of the first one.
        x += v.x / 3.0f;
        y += v.y / 3.0f;
      }
      // The triangle's centre lies in one rectangle, which has the colour of its column and row.
      const int column = static_cast<int>(x) / 2, row = static_cast<int>(y) / 2;
      const rex::ui::ImmediateVertex& first =
          batch.vertices[static_cast<size_t>(draw.base_vertex) + batch.indices[i]];
      stray |= first.color[0] != column % 256 || first.color[1] != row;
      // Seeing the last square proves that the draws with the highest base vertices arrived too.
      far_corner |= column == kColumns - 1 && row == kRows - 1;
    }
  }
  EXPECT_GE(triangles, size_t{2} * kColumns * kRows);
  EXPECT_TRUE(far_corner);
  EXPECT_FALSE(stray);
}

TEST_F(ImGuiDrawerTest, DrawerListensAtItsZOrderFromTheFirstDialogToTheLast) {
  rex::ui::ImGuiDrawer drawer(window_.get(), 64);
  EXPECT_TRUE(rex_standin::InputListenerPriorities(*window_).empty());
  // Plain new and delete, so that the test decides when each dialog goes.
  auto* first = new FrameDialog(&drawer, [] {});
  auto* second = new FrameDialog(&drawer, [] {});
  // Still one entry: the second dialog shares the drawer's listener and adds none.
  EXPECT_EQ(rex_standin::InputListenerPriorities(*window_), (std::vector<int32_t>{64}));
  delete first;
  EXPECT_EQ(rex_standin::InputListenerPriorities(*window_), (std::vector<int32_t>{64}));
  delete second;
  EXPECT_TRUE(rex_standin::InputListenerPriorities(*window_).empty());
}

TEST_F(ImGuiDrawerTest, WindowInputReachesImGui) {
  rex::ui::ImGuiDrawer drawer(window_.get(), 64);
  std::vector<ImWchar> characters;
  ImVec2 mouse;
  bool left = false;
  float wheel = 0.0f;
  // The values are copied during the frame because ImGui empties its character queue and wheel
  // when the frame ends.
  FrameDialog dialog(&drawer, [&] {
    ImGuiIO& io = ImGui::GetIO();
    characters.assign(io.InputQueueCharacters.begin(), io.InputQueueCharacters.end());
    mouse = io.MousePos;
    left = io.MouseDown[0];
    wheel = io.MouseWheel;
  });
  // The second character does not fit in one byte, so a path that narrows characters would lose
  // it.
  for (uint32_t c : {uint32_t{'a'}, uint32_t{0x0416}}) {
    rex::ui::KeyEvent character;
    character.virtual_key = c;
    window_->DeliverCharacter(character);
  }
  rex::ui::MouseEvent move;
  move.x = 120;
  move.y = 80;
  // The second argument tells the kind of event: 0 is a press, 1 a move, 2 a release and 3 the
  // wheel.
  window_->DeliverMouse(move, 1);
  // Copying the move keeps its position, so the press and the wheel event do not shift the mouse.
  rex::ui::MouseEvent down = move;
  down.button = 1;
  window_->DeliverMouse(down, 0);
  rex::ui::MouseEvent notch = move;
  // One wheel notch is 120 units, so -240 reaches ImGui as -2.
  notch.wheel_delta = -240;
  window_->DeliverMouse(notch, 3);
  drawer.Draw();
  EXPECT_EQ(characters, (std::vector<ImWchar>{'a', 0x0416}));
  EXPECT_FLOAT_EQ(mouse.x, 120.0f);
  EXPECT_FLOAT_EQ(mouse.y, 80.0f);
  EXPECT_TRUE(left);
  EXPECT_FLOAT_EQ(wheel, -2.0f);
}

TEST_F(ImGuiDrawerTest, WindowMouseButtonsAreImGuisLeftRightAndMiddle) {
  rex::ui::ImGuiDrawer drawer(window_.get(), 64);
  bool down[3] = {};
  FrameDialog dialog(&drawer, [&] {
    for (int i = 0; i < 3; ++i)
      down[i] = ImGui::GetIO().MouseDown[i];
  });
  struct Case {
    int32_t window_button;
    int imgui_button;
  };
  // The window numbers its buttons left, middle, right from 1, ImGui left, right, middle from 0.
  // So 2 stays 2, while 3 becomes 1.
  for (Case c : {Case{1, 0}, Case{2, 2}, Case{3, 1}}) {
    SCOPED_TRACE(c.window_button);
    rex::ui::MouseEvent press;
    press.button = c.window_button;
    window_->DeliverMouse(press, 0);
    // Press and release each get a frame of their own, as the dialog sees the button state only
    // while drawing.
    drawer.Draw();
    // All three buttons are compared, so a press that also sets a neighbour fails.
    for (int i = 0; i < 3; ++i)
      EXPECT_EQ(down[i], i == c.imgui_button) << i;
    rex::ui::MouseEvent release = press;
    window_->DeliverMouse(release, 2);
    drawer.Draw();
    EXPECT_FALSE(down[c.imgui_button]);
  }
}

TEST_F(ImGuiDrawerTest, DrawerOutlivingItsWindowForgetsIt) {
  auto drawer = std::make_unique<rex::ui::ImGuiDrawer>(window_.get(), 63);
  auto dialog = std::make_unique<FrameDialog>(drawer.get(), [] {});
  // The window goes while a dialog is still attached, and so while the drawer still listens to it.
  window_.reset();
  EXPECT_EQ(drawer->window(), nullptr);
  drawer->Draw();  // at no size, draws nothing
  dialog.reset();  // a dialog is its creator's until it closes, and goes before its drawer
  drawer.reset();
}

}  // namespace
