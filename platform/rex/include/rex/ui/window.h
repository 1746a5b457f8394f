// The application window and the events it delivers. Window listeners get the window's life
// events; input listeners get keys and the mouse, highest priority first, until one marks the
// event handled. Sizes are client-area pixels; DPI is 96 at scale 1 (0 when the display does not
// say).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace rex::ui {

class Presenter;
struct PresentedPicture;
class Window;
class WindowedAppContext;
class ImGuiDrawer;

}  // namespace rex::ui

namespace rex_standin {
std::vector<int32_t> InputListenerPriorities(const rex::ui::Window& window);
uint32_t CursorVisibilityCalls(const rex::ui::Window& window);
}  // namespace rex_standin

namespace rex::ui {

struct UIEvent {
  Window* window = nullptr;
};

struct KeyEvent {
  Window* window = nullptr;
  uint32_t virtual_key = 0;  // Windows virtual-key code
  bool is_repeat = false;
  bool shift = false;
  bool ctrl = false;
  bool alt = false;
  bool handled = false;
};

struct MouseEvent {
  Window* window = nullptr;
  int32_t x = 0;
  int32_t y = 0;
  int32_t dx = 0;
  int32_t dy = 0;
  int32_t button = 0;       // 1 left, 2 middle, 3 right
  int32_t wheel_delta = 0;  // 120 per notch, positive away from the user
  bool handled = false;
};

class WindowListener {
 public:
  virtual ~WindowListener() = default;
  virtual void OnOpened(UIEvent&) {}
  virtual void OnClosing(UIEvent&) {}
  virtual void OnClosed(UIEvent&) {}
  virtual void OnVisibilityChanged(UIEvent&) {}
  virtual void OnFullscreenChanged(UIEvent&) {}
  virtual void OnDpiChanged(UIEvent&) {}
  virtual void OnResize(UIEvent&) {}
  virtual void OnFocusGained(UIEvent&) {}
  virtual void OnFocusLost(UIEvent&) {}
  virtual void OnPainted(UIEvent&) {}
};

class WindowInputListener {
 public:
  virtual ~WindowInputListener() = default;
  virtual void OnKeyDown(KeyEvent&) {}
  virtual void OnKeyUp(KeyEvent&) {}
  virtual void OnCharacterTyped(KeyEvent&) {}
  virtual void OnMouseDown(MouseEvent&) {}
  virtual void OnMouseMove(MouseEvent&) {}
  virtual void OnMouseUp(MouseEvent&) {}
  virtual void OnMouseWheel(MouseEvent&) {}
  virtual void OnMouseMotion(MouseEvent&) {}
};

class Window {
 public:
  static constexpr uint32_t kBaseDpi = 96;

  // Open states: closed (0), opening (1), open (2), open and shown (3), closing (4).
  enum class Phase : uint32_t { kClosed = 0, kOpening, kOpen, kOpenShown, kClosing };

  // A window of the context (not open yet); null when it cannot be created.
  static std::unique_ptr<Window> Create(WindowedAppContext& context, std::string_view title,
                                        uint32_t width = 1280, uint32_t height = 720);
  ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  WindowedAppContext& context() const { return context_; }
  const std::string& title() const { return title_; }
  void SetTitle(std::string_view title);

  // Shows the window; false when it cannot be shown.
  bool Open();
  // Asks the window to close as the user's close button does: listeners get OnClosing, and
  // unless one of them ends the process the window closes (OnClosed).
  void RequestClose();
  // The phase and the focus are read from any thread (the input system's active callback).
  Phase phase() const { return phase_.load(std::memory_order_acquire); }
  bool IsOpen() const {
    const Phase phase = this->phase();
    return phase >= Phase::kOpening && phase <= Phase::kClosing;
  }
  bool HasFocus() const { return has_focus_.load(std::memory_order_acquire); }

  bool IsFullscreen() const { return fullscreen_; }
  void SetFullscreen(bool fullscreen);
  bool IsMaximized() const;

  uint32_t GetDpi() const { return dpi_; }
  uint32_t GetReferenceDpi() const { return kBaseDpi; }
  // Client size in pixels; 0 x 0 while not open.
  uint32_t GetPixelWidth() const { return IsOpen() ? width_ : 0; }
  uint32_t GetPixelHeight() const { return IsOpen() ? height_ : 0; }

  enum class CursorVisibility : uint32_t { kVisible = 0, kHidden = 1 };

  bool IsCursorVisible() const { return cursor_visible_; }
  void SetCursorVisible(bool visible);
  // The same, as the runtime's mouse look asks it (kVisible shows the cursor over the window).
  void SetCursorVisibility(CursorVisibility visibility);

  // The platform's handle of the window, never null while the window exists: the window's HWND
  // (as a pointer-sized value; (HWND)(uintptr_t)native_handle() gives it back), which is what a
  // swap chain is made for. Pictures presented to that HWND are shown in the window while it is
  // shown on a screen.
  void* native_handle() const { return native_; }
  // The SDL window behind it.
  void* sdl_window() const { return sdl_; }

  void SetPresenter(Presenter* presenter) { presenter_ = presenter; }
  Presenter* presenter() const { return presenter_; }

  void AddListener(WindowListener* listener);
  void RemoveListener(WindowListener* listener);
  // Equal priorities keep the order of adding.
  void AddInputListener(WindowInputListener* listener, int32_t priority);
  void RemoveInputListener(WindowInputListener* listener);

  // ImGui layers drawn over the window, lowest z order first.
  void AddImGuiDrawer(ImGuiDrawer* drawer, size_t z_order);
  void RemoveImGuiDrawer(ImGuiDrawer* drawer);

  // Event delivery, called by the context's loop (and by the stand-in's test controls).
  void DeliverKey(KeyEvent& event, bool down);
  // A typed character (its code point in virtual_key).
  void DeliverCharacter(KeyEvent& event);
  void DeliverMouse(MouseEvent& event, int kind);  // 0 down, 1 move, 2 up, 3 wheel, 4 raw move
  void DeliverFocus(bool focused);
  void DeliverResize(uint32_t width, uint32_t height);
  void DeliverDpi(uint32_t dpi);
  void Paint();
  // Draws the picture last presented to the window's HWND, if one is waiting (UI thread).
  void DrawPresentedPicture();

 private:
  friend std::vector<int32_t> rex_standin::InputListenerPriorities(const Window& window);
  friend uint32_t rex_standin::CursorVisibilityCalls(const Window& window);
  Window(WindowedAppContext& context, void* sdl, std::string_view title, uint32_t width,
         uint32_t height);
  template <typename F>
  void ForEachListener(F&& f);

  WindowedAppContext& context_;
  void* sdl_;
  void* native_ = nullptr;
  std::unique_ptr<PresentedPicture> presented_;
  std::string title_;
  std::atomic<Phase> phase_{Phase::kClosed};
  std::atomic<bool> has_focus_{false};
  bool fullscreen_ = false;
  bool cursor_visible_ = true;
  std::atomic<uint32_t> cursor_visibility_calls_{0};
  uint32_t dpi_;
  uint32_t width_;
  uint32_t height_;
  Presenter* presenter_ = nullptr;
  std::vector<WindowListener*> listeners_;
  std::vector<std::pair<int32_t, WindowInputListener*>> input_listeners_;
  std::vector<std::pair<size_t, ImGuiDrawer*>> drawers_;
};

}  // namespace rex::ui
