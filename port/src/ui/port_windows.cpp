/*
 * Keeps named ImGui dialogs open over the game and holds the keyboard and mouse back from it
 * meanwhile. Opening and closing are posted to the UI thread, where the map of windows changes;
 * the atomic count of open windows and the per-key swallowed flags carry the outcome to the input
 * listener, the key poll and the input-active callback. The count rises after a window is built
 * and falls once in its Release, whichever way the window ends. When it reaches zero, keys still
 * held are flagged, so the press that closed a window does not reach the game.
 */
#include "ui/port_windows.h"

#include <rex/ui/imgui_compat.h>
#include <rex/ui/imgui_drawer.h>
#include <rex/ui/window.h>
#include <rex/ui/windowed_app_context.h>
#include <windows.h>

#include <atomic>
#include <map>
#include <memory>
#include <utility>

#include "gpu/renderer/overlay_drawer.h"
#include "ui/overlay_host.h"

namespace qel {
namespace {

std::atomic<int32_t> open_count{0};
std::atomic<uint8_t> swallowed[256] = {};
// Per thread, so that one thread reading input for a window does not make the game's input active
// on the others.
thread_local bool pass_through = false;

class PortWindow;
// The open windows by name, which own them; UI thread only. A window that closes itself (false
// from its draw, Escape) is deleted by its drawer at the end of the frame, so its entry gives the
// window up first (PortWindow::OnClose).
std::map<std::string, std::unique_ptr<PortWindow>>& Windows() {
  static std::map<std::string, std::unique_ptr<PortWindow>> windows;
  return windows;
}

bool KeyIsDown(uint32_t key) {
  return (static_cast<uint16_t>(GetAsyncKeyState(static_cast<int>(key))) & 0x8000) != 0;
}

class PortWindow final : public rex::ui::ImGuiDialog {
 public:
  PortWindow(rex::ui::ImGuiDrawer* drawer, std::string name, std::function<bool()> draw,
             bool no_escape)
      : rex::ui::ImGuiDialog(drawer),
        name_(std::move(name)),
        draw_(std::move(draw)),
        no_escape_(no_escape) {}
  // Covers a window destroyed through the map, by CloseWindow or a replacement; after OnClose,
  // released_ keeps the count from falling twice.
  ~PortWindow() override { Release(); }

 protected:
  // The drawer deletes the window after this call: its entry lets go of it without deleting.
  void OnClose() override {
    Release();
    auto it = Windows().find(name_);
    // Only an entry that still owns this very window lets go. release() must come before erase,
    // which would otherwise delete the window ahead of the drawer.
    if (it != Windows().end() && it->second.get() == this) {
      it->second.release();
      Windows().erase(it);
    }
  }

 public:
  void OnDraw(ImGuiIO&) override {
    if (released_ || close_requested())
      return;
    bool keep = draw_();
    if (!keep || (!no_escape_ && ImGui::IsKeyPressed(ImGuiKey_Escape, false)))
      Close();
  }

 private:
  void Release() {
    if (released_)
      return;
    released_ = true;
    // fetch_sub returns the old count: with two windows open 2 - 1 leaves 1 and the keys are not
    // scanned; with one, 1 - 1 is 0 and they are.
    if (open_count.fetch_sub(1) - 1 == 0) {
      for (uint32_t key = 1; key < 256; ++key) {
        if (KeyIsDown(key))
          swallowed[key].exchange(1);
      }
    }
  }

  std::string name_;
  std::function<bool()> draw_;
  bool no_escape_;
  bool released_ = false;
};

class InputBlockerListener final : public rex::ui::WindowInputListener {
 public:
  void OnKeyDown(rex::ui::KeyEvent& event) override {
    uint32_t key = event.virtual_key & 0xFF;
    // After the last window closes, repeats of a held key keep its flag and stay handled; only a
    // fresh press or the release clears it.
    if (open_count.load() > 0)
      swallowed[key].exchange(1);
    else if (!event.is_repeat)
      swallowed[key].exchange(0);
    event.handled = swallowed[key].load() != 0;
  }
  void OnKeyUp(rex::ui::KeyEvent& event) override {
    swallowed[event.virtual_key & 0xFF].exchange(0);
  }
  void OnCharacterTyped(rex::ui::KeyEvent& event) override {
    event.handled = open_count.load() > 0;
  }
  void OnMouseDown(rex::ui::MouseEvent& event) override { event.handled = open_count.load() > 0; }
  void OnMouseMove(rex::ui::MouseEvent& event) override { event.handled = open_count.load() > 0; }
  void OnMouseWheel(rex::ui::MouseEvent& event) override { event.handled = open_count.load() > 0; }
};

InputBlockerListener input_blocker;

}  // namespace

namespace menu {

void OpenWindow(const std::string& name, std::function<bool()> draw, bool no_escape) {
  rex::ui::Window* window = perf::GameWindow();
  if (!window)
    return;
  window->context().CallInUIThreadDeferred(
      [name = std::string(name), draw = std::move(draw), no_escape]() mutable {
        rex::ui::ImGuiDrawer* drawer = perf::PortWindowDrawer();
        if (!drawer)
          return;
        std::unique_ptr<PortWindow>& held = Windows()[name];
        held.reset();  // the window it replaces ends first
        // When the replaced window was the only one, the count has just passed through 0, so keys
        // held now are flagged as after a real close.
        held = std::make_unique<PortWindow>(drawer, name, std::move(draw), no_escape);
        open_count.fetch_add(1);
        perf::NoteWindowCreated();
      });
}

void CloseWindow(const std::string& name) {
  rex::ui::Window* window = perf::GameWindow();
  if (!window)
    return;
  window->context().CallInUIThreadDeferred([name = std::string(name)] {
    if (Windows().erase(name) == 0)
      return;
    rex::ui::ImGuiDrawer* drawer = perf::PortWindowDrawer();
    if (drawer && drawer->dialog_count() == 0)
      gpu::overlay::ClearFrame(1);
  });
}

bool AnyWindowOpen() {
  return open_count.load() > 0;
}

// The polling counterpart of the listener, sharing its flags. The poll that finds a flagged key
// physically up clears the flag and still returns false; the next press counts.
bool KeyDown(int virtual_key) {
  uint32_t key = static_cast<uint32_t>(virtual_key) & 0xFF;
  bool down = KeyIsDown(key);
  if (open_count.load() > 0) {
    if (down)
      swallowed[key].exchange(1);
    return false;
  }
  if (swallowed[key].load() != 0) {
    if (!down)
      swallowed[key].exchange(0);
    return false;
  }
  return down;
}

void SetInputPassThrough(bool pass) {
  pass_through = pass;
}

}  // namespace menu

namespace perf {

std::function<bool()> InputActive(rex::ui::Window* window) {
  // The window is captured as a bare pointer and must outlive the callback. pass_through is read
  // on whichever thread calls it.
  return [window] {
    if (!window || !window->IsOpen() || !window->HasFocus())
      return false;
    return open_count.load() <= 0 || pass_through;
  };
}

}  // namespace perf

namespace portwindows {

rex::ui::WindowInputListener* InputBlocker() {
  return &input_blocker;
}

}  // namespace portwindows
}  // namespace qel
