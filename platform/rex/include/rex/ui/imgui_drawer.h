// The ImGui layer of a window: one ImGui context, drawn with the dialogs that belong to it, every
// paint of the window or, once its owner draws it with a UI draw context, only then. Each frame's
// draw data goes to the drawer's immediate drawer (the font atlas becomes one of its textures);
// without one the frame is built (dialogs run, input is handled) but drawn nowhere. Creating the
// first dialog makes the drawer listen to its window's input at its z order as priority; the keys,
// the mouse and the pads reach ImGui from there and from the runtime's pad state.
#pragma once

#include <imgui.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "rex/ui/window.h"

namespace rex::ui {

class Presenter;
class ImmediateDrawer;
class ImmediateTexture;
class ImGuiDialog;

// What a drawer draws for: the presenter that shows it (none for an overlay drawn by a graphics
// system) and the size of the frame in pixels.
class UIDrawContext {
 public:
  UIDrawContext(Presenter* presenter, uint32_t width, uint32_t height)
      : presenter_(presenter), width_(width), height_(height) {}
  virtual ~UIDrawContext() = default;
  Presenter* presenter() const { return presenter_; }
  uint32_t width() const { return width_; }
  uint32_t height() const { return height_; }

 private:
  Presenter* presenter_;
  uint32_t width_;
  uint32_t height_;
};

// The application's draw context.
class AppUIDrawContext final : public UIDrawContext {
 public:
  using UIDrawContext::UIDrawContext;
};

// Sizes of the runtime's ImGui look, handed to the style callback.
struct Style {
  float scale = 1.0f;
  float font_size = 13.0f;
};

class ImGuiDrawer : public WindowInputListener {
 public:
  using FontCallback = std::function<void(ImFontAtlas&)>;
  using StyleCallback = std::function<void(ImGuiStyle&, const Style&)>;

  ImGuiDrawer(Window* window, size_t z_order, FontCallback fonts = {}, StyleCallback style = {});
  ~ImGuiDrawer() override;
  ImGuiDrawer(const ImGuiDrawer&) = delete;
  ImGuiDrawer& operator=(const ImGuiDrawer&) = delete;

  Window* window() const { return window_; }
  // The window is being destroyed: the drawer draws at its context's size from now on and
  // listens to nothing.
  void ForgetWindow() { window_ = nullptr; }
  size_t z_order() const { return z_order_; }
  ImGuiContext* context() const { return context_; }

  void SetPresenter(Presenter* presenter) { presenter_ = presenter; }
  Presenter* presenter() const { return presenter_; }
  // The font texture of the previous drawer is dropped.
  void SetImmediateDrawer(ImmediateDrawer* drawer);
  ImmediateDrawer* immediate_drawer() const { return immediate_drawer_; }

  void AddDialog(ImGuiDialog* dialog);
  void RemoveDialog(ImGuiDialog* dialog);
  size_t dialog_count() const { return dialogs_.size(); }

  // ImGui's wish for the mouse after the last frame (readable from any thread).
  bool WantCaptureMouse() const { return want_capture_mouse_.load(std::memory_order_acquire); }

  // Builds one frame at the window's size: every dialog draws.
  void Draw();
  // The same at the context's size. A drawer that its owner draws this way (an overlay drawn by
  // a graphics system) is drawn that way alone from then on: the window's paints leave it out.
  void Draw(UIDrawContext& context);
  bool drawn_by_window_paint() const { return !drawn_with_context_; }

  // Input of the window, fed into this drawer's ImGui.
  void OnKeyDown(KeyEvent& event) override;
  void OnKeyUp(KeyEvent& event) override;
  void OnCharacterTyped(KeyEvent& event) override;
  void OnMouseDown(MouseEvent& event) override;
  void OnMouseMove(MouseEvent& event) override;
  void OnMouseUp(MouseEvent& event) override;
  void OnMouseWheel(MouseEvent& event) override;

 private:
  void DrawFrame(uint32_t width, uint32_t height);
  void RenderDrawData();
  void FeedPads();

  std::unique_ptr<ImmediateTexture> font_texture_;
  bool listening_ = false;
  bool drawn_with_context_ = false;
  Window* window_;
  size_t z_order_;
  ImGuiContext* context_;
  Presenter* presenter_ = nullptr;
  ImmediateDrawer* immediate_drawer_ = nullptr;
  std::vector<ImGuiDialog*> dialogs_;
  std::atomic<bool> want_capture_mouse_{false};
};

// A dialog drawn by an ImGui drawer for as long as the object exists. Close asks the drawer to
// end it: after the frame in which it was asked the drawer runs OnClose, takes the dialog off its
// list and deletes it (a dialog that Close is called on must have been made with new).
class ImGuiDialog {
 public:
  explicit ImGuiDialog(ImGuiDrawer* drawer);
  virtual ~ImGuiDialog();
  ImGuiDialog(const ImGuiDialog&) = delete;
  ImGuiDialog& operator=(const ImGuiDialog&) = delete;

  ImGuiDrawer* drawer() const { return drawer_; }
  void Close() { close_requested_ = true; }
  bool close_requested() const { return close_requested_; }

 protected:
  virtual void OnClose() {}

 public:
  virtual void OnDraw(ImGuiIO& io) = 0;

 private:
  friend class ImGuiDrawer;
  ImGuiDrawer* drawer_;
  bool close_requested_ = false;
};

}  // namespace rex::ui
