// The ImGui layer of a window: one ImGui context, drawn every paint of the window with the
// dialogs that belong to it. Without a presenter the frame is built (dialogs run, input is
// handled) but nothing reaches the screen.
#pragma once

#include <imgui.h>

#include <atomic>
#include <cstddef>
#include <functional>
#include <vector>

namespace rex::ui {

class Window;
class Presenter;
class ImmediateDrawer;
class ImGuiDialog;

// Sizes of the runtime's ImGui look, handed to the style callback.
struct Style {
  float scale = 1.0f;
  float font_size = 13.0f;
};

class ImGuiDrawer {
 public:
  using FontCallback = std::function<void(ImFontAtlas&)>;
  using StyleCallback = std::function<void(ImGuiStyle&, const Style&)>;

  ImGuiDrawer(Window* window, size_t z_order, FontCallback fonts = {}, StyleCallback style = {});
  ~ImGuiDrawer();
  ImGuiDrawer(const ImGuiDrawer&) = delete;
  ImGuiDrawer& operator=(const ImGuiDrawer&) = delete;

  Window* window() const { return window_; }
  size_t z_order() const { return z_order_; }
  ImGuiContext* context() const { return context_; }

  void SetPresenter(Presenter* presenter) { presenter_ = presenter; }
  Presenter* presenter() const { return presenter_; }
  void SetImmediateDrawer(ImmediateDrawer* drawer) { immediate_drawer_ = drawer; }
  ImmediateDrawer* immediate_drawer() const { return immediate_drawer_; }

  void AddDialog(ImGuiDialog* dialog);
  void RemoveDialog(ImGuiDialog* dialog);
  size_t dialog_count() const { return dialogs_.size(); }

  // ImGui's wish for the mouse after the last frame (readable from any thread).
  bool WantCaptureMouse() const { return want_capture_mouse_.load(std::memory_order_acquire); }

  // Builds one frame: every dialog draws.
  void Draw();

 private:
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
