/*
 * Wraps an SDL window and passes its events on to listeners. Create makes the window hidden,
 * together with the picture that present threads draw to; Open shows it and RequestClose hides it
 * again, while the SDL window lives until the destructor. The Deliver methods update the stored
 * state before calling anyone, so a listener that queries the window sees the new values. Input
 * goes down a priority list until a listener marks it handled, whereas window events reach the
 * whole listener list. Keys, mouse buttons and focus are also copied to the Windows layer.
 */
#include "rex/ui/window.h"

#include <SDL2/SDL.h>

#include <standin/rex_input.h>
#include <standin/win32_input.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <string_view>

#include "rex/ui/imgui_drawer.h"
#include "rex/ui/windowed_app_context.h"
#include "runtime_log.h"
#include "ui/window_present.h"

namespace rex::ui {

namespace {

// Null when the context is of another kind; Create then makes no window.
SDLWindowedAppContext* SdlContext(WindowedAppContext& context) {
  return dynamic_cast<SDLWindowedAppContext*>(&context);
}

// The Windows layer's idea of the window in front follows the input focus of our windows.
void NoteForeground(void* native, bool focused) {
  HWND window = static_cast<HWND>(reinterpret_cast<uintptr_t>(native));
  // A loss of focus clears the handle only while it still names this window, so a late loss cannot
  // wipe out the window that has since gained focus.
  if (focused)
    win32_standin::SetForegroundWindowHandle(window);
  else if (GetForegroundWindow() == window)
    win32_standin::SetForegroundWindowHandle(0);
}

// REX_STANDIN_WINDOW_SIZE ("320x180") puts every window's start size in place of the one asked
// for: runs that measure pacing keep the window-sized work of the software rasteriser small.
void ApplyStartSizeSwitch(uint32_t& width, uint32_t& height) {
  const char* text = std::getenv("REX_STANDIN_WINDOW_SIZE");
  if (!text || !*text)
    return;
  // Digits only, whole: no sign or space, and no number past 32 bits cut to its low bits.
  const char* const last = text + std::string_view(text).size();
  uint32_t w = 0, h = 0;
  const std::from_chars_result across = std::from_chars(text, last, w);
  // For "320x180" the first number stops at the 'x' with w = 320, and the second must then end
  // exactly at the end of the text; "320x180p" is refused.
  bool sized = across.ec == std::errc() && across.ptr != last && *across.ptr == 'x';
  if (sized) {
    const std::from_chars_result down = std::from_chars(across.ptr + 1, last, h);
    sized = down.ec == std::errc() && down.ptr == last;
  }
  // The numbers were read into locals, so a refused text leaves the caller's size as it was.
  if (!sized || w == 0 || h == 0 || w > 16384 || h > 16384) {
    rex::internal::Log(spdlog::level::warn,
                       "ui: REX_STANDIN_WINDOW_SIZE \"{}\" is not a size such as 320x180; the "
                       "window opens at {}x{}",
                       text, width, height);
    return;
  }
  width = w;
  height = h;
}

// Uses the display's diagonal DPI, rounded to nearest (95.6 gives 96); 0 when SDL cannot tell.
uint32_t DisplayDpi(SDL_Window* window) {
  float dpi = 0.0f;
  int display = SDL_GetWindowDisplayIndex(window);
  if (display < 0 || SDL_GetDisplayDPI(display, &dpi, nullptr, nullptr) != 0 || dpi <= 0.0f)
    return 0;
  return static_cast<uint32_t>(dpi + 0.5f);
}

}  // namespace

// Returns null if the context is not SDL's or SDL cannot make the window. The start size switch is
// applied before the size is used, so SDL, the Window and the picture all begin with the same one.
std::unique_ptr<Window> Window::Create(WindowedAppContext& context, std::string_view title,
                                       uint32_t width, uint32_t height) {
  SDLWindowedAppContext* sdl = SdlContext(context);
  if (!sdl)
    return nullptr;
  ApplyStartSizeSwitch(width, height);
  std::string text(title);
  SDL_Window* native =
      SDL_CreateWindow(text.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                       static_cast<int>(width), static_cast<int>(height),
                       SDL_WINDOW_HIDDEN | SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
  if (!native)
    return nullptr;
  std::unique_ptr<Window> window(new Window(context, native, title, width, height));
  window->presented_ = AttachPresentedPicture(*sdl);
  // Set before the first resize event, so the picture has a client size even while the window is
  // hidden.
  window->presented_->client_width = width;
  window->presented_->client_height = height;
  window->native_ = window->presented_->native;
  // Comes last, so the context gets a window whose picture and native handle are already in place.
  sdl->AddWindow(window.get());
  return window;
}

Window::Window(WindowedAppContext& context, void* sdl, std::string_view title, uint32_t width,
               uint32_t height)
    : context_(context), sdl_(sdl), title_(title), width_(width), height_(height) {
  dpi_ = DisplayDpi(static_cast<SDL_Window*>(sdl_));
}

// Calls no listener, even for a window still open; whoever needs OnClosing and OnClosed calls
// RequestClose first. The context is held by reference and used here, so it must outlive the
// window.
Window::~Window() {
  // Drawers that outlive the window (an overlay layer kept for the whole run) forget it.
  for (auto& [z, drawer] : drawers_)
    drawer->ForgetWindow();
  NoteForeground(native_, false);
  // First the HWND: once it is gone no present thread reaches this window's picture.
  if (presented_)
    DetachPresentedPicture(*presented_);
  if (SDLWindowedAppContext* sdl = SdlContext(context_))
    sdl->RemoveWindow(this);
  SDL_DestroyWindow(static_cast<SDL_Window*>(sdl_));
}

void Window::SetTitle(std::string_view title) {
  title_ = std::string(title);
  SDL_SetWindowTitle(static_cast<SDL_Window*>(sdl_), title_.c_str());
}

template <typename F>
void Window::ForEachListener(F&& f) {
  // A copy: a listener may remove itself (or others) while it runs.
  std::vector<WindowListener*> listeners = listeners_;
  for (WindowListener* listener : listeners) {
    // Looks in the live list, so a listener removed by an earlier one is skipped without its
    // pointer being followed; it may be gone already. One added during the loop waits for the next
    // event.
    if (std::find(listeners_.begin(), listeners_.end(), listener) != listeners_.end())
      f(*listener);
  }
}

// Listeners hear OnOpened, then OnResize, then OnFocusGained. Opening an open window succeeds
// without repeating them.
bool Window::Open() {
  if (IsOpen())
    return true;
  phase_ = Phase::kOpening;
  SDL_ShowWindow(static_cast<SDL_Window*>(sdl_));
  phase_ = Phase::kOpenShown;
  presented_->shown.store(true, std::memory_order_release);
  UIEvent event{this};
  ForEachListener([&](WindowListener& l) { l.OnOpened(event); });
  int w = 0, h = 0;
  // Measured in pixels, which on a high-DPI display can differ from the size asked for at
  // creation.
  SDL_GetWindowSizeInPixels(static_cast<SDL_Window*>(sdl_), &w, &h);
  DeliverResize(static_cast<uint32_t>(w), static_cast<uint32_t>(h));
  // The offscreen driver gives no focus events; a window opened in front has the focus.
  DeliverFocus(true);
  return true;
}

// Listeners are told but cannot refuse. The check for kClosing keeps an OnClosing listener that
// calls this again from starting a second close.
void Window::RequestClose() {
  if (!IsOpen() || phase_ == Phase::kClosing)
    return;
  phase_ = Phase::kClosing;
  UIEvent event{this};
  ForEachListener([&](WindowListener& l) { l.OnClosing(event); });
  presented_->shown.store(false, std::memory_order_release);
  SDL_HideWindow(static_cast<SDL_Window*>(sdl_));
  // Cleared directly, so closing sends no OnFocusLost. Left true, it would make DeliverFocus(true)
  // in a later Open return early.
  has_focus_ = false;
  NoteForeground(native_, false);
  phase_ = Phase::kClosed;
  ForEachListener([&](WindowListener& l) { l.OnClosed(event); });
}

void Window::SetFullscreen(bool fullscreen) {
  // Asking for the present state sends no event.
  if (fullscreen == fullscreen_)
    return;
  fullscreen_ = fullscreen;
  SDL_SetWindowFullscreen(static_cast<SDL_Window*>(sdl_),
                          fullscreen ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
  UIEvent event{this};
  ForEachListener([&](WindowListener& l) { l.OnFullscreenChanged(event); });
}

bool Window::IsMaximized() const {
  return (SDL_GetWindowFlags(static_cast<SDL_Window*>(sdl_)) & SDL_WINDOW_MAXIMIZED) != 0;
}

// SDL has one cursor for the whole application, so a window without focus only stores the wish and
// leaves the cursor alone.
void Window::SetCursorVisible(bool visible) {
  cursor_visible_ = visible;
  if (HasFocus())
    SDL_ShowCursor(visible ? SDL_ENABLE : SDL_DISABLE);
}

void Window::SetCursorVisibility(CursorVisibility visibility) {
  // Counts each call, including those that change nothing; CursorVisibilityCalls reads it.
  cursor_visibility_calls_.fetch_add(1, std::memory_order_acq_rel);
  SetCursorVisible(visibility == CursorVisibility::kVisible);
}

// Adding a listener twice has no effect, so it hears an event once. Listeners are called in the
// order they were added.
void Window::AddListener(WindowListener* listener) {
  if (std::find(listeners_.begin(), listeners_.end(), listener) == listeners_.end())
    listeners_.push_back(listener);
}

void Window::RemoveListener(WindowListener* listener) {
  listeners_.erase(std::remove(listeners_.begin(), listeners_.end(), listener), listeners_.end());
}

// Keeps the list sorted from high to low priority, with equals in the order added: a new 3 put
// into 5, 3, 1 lands between 3 and 1. Removing first means that adding again moves the listener to
// its new priority.
void Window::AddInputListener(WindowInputListener* listener, int32_t priority) {
  RemoveInputListener(listener);
  auto it = std::find_if(input_listeners_.begin(), input_listeners_.end(),
                         [priority](const auto& entry) { return entry.first < priority; });
  input_listeners_.insert(it, {priority, listener});
}

void Window::RemoveInputListener(WindowInputListener* listener) {
  input_listeners_.erase(
      std::remove_if(input_listeners_.begin(), input_listeners_.end(),
                     [listener](const auto& entry) { return entry.second == listener; }),
      input_listeners_.end());
}

// Sorted the other way from input listeners: low z_order comes first and is drawn first, so higher
// ones end up on top. An equal z_order goes after those present.
void Window::AddImGuiDrawer(ImGuiDrawer* drawer, size_t z_order) {
  RemoveImGuiDrawer(drawer);
  auto it = std::find_if(drawers_.begin(), drawers_.end(),
                         [z_order](const auto& entry) { return entry.first > z_order; });
  drawers_.insert(it, {z_order, drawer});
}

void Window::RemoveImGuiDrawer(ImGuiDrawer* drawer) {
  drawers_.erase(std::remove_if(drawers_.begin(), drawers_.end(),
                                [drawer](const auto& entry) { return entry.second == drawer; }),
                 drawers_.end());
}

void Window::DeliverKey(KeyEvent& event, bool down) {
  event.window = this;
  // The keyboard's state is the system's, whichever listener takes the event.
  win32_standin::SetKeyDown(event.virtual_key, down);
  // Releases and auto-repeats are not counted, so holding a key is one press.
  if (down && !event.is_repeat)
    rex_standin::NoteKeyPress();
  // Iterates over a copy, so a handler may change the list; the change counts from the next event.
  auto listeners = input_listeners_;
  for (auto& [priority, listener] : listeners) {
    if (down)
      listener->OnKeyDown(event);
    else
      listener->OnKeyUp(event);
    if (event.handled)
      break;
  }
}

// Follows the same priority order as keys but leaves the keyboard state alone, which DeliverKey
// maintains.
void Window::DeliverCharacter(KeyEvent& event) {
  event.window = this;
  auto listeners = input_listeners_;
  for (auto& [priority, listener] : listeners) {
    listener->OnCharacterTyped(event);
    if (event.handled)
      break;
  }
}

// The kind picks the callback: 0 down, 1 move, 2 up, 3 wheel, and any other value motion.
void Window::DeliverMouse(MouseEvent& event, int kind) {
  event.window = this;
  // Mouse buttons are virtual keys too: left 0x01, right 0x02, middle 0x04, extra 0x05, 0x06.
  static constexpr uint32_t kButtonKeys[] = {0, 0x01, 0x04, 0x02, 0x05, 0x06};
  // The range check protects the six-entry table, whose entry 0 is unused. Button 3 is the right
  // one, so kind 2 with button 3 releases key 0x02.
  if ((kind == 0 || kind == 2) && event.button > 0 && event.button < 6)
    win32_standin::SetKeyDown(kButtonKeys[event.button], kind == 0);
  auto listeners = input_listeners_;
  for (auto& [priority, listener] : listeners) {
    switch (kind) {
      case 0:
        listener->OnMouseDown(event);
        break;
      case 1:
        listener->OnMouseMove(event);
        break;
      case 2:
        listener->OnMouseUp(event);
        break;
      case 3:
        listener->OnMouseWheel(event);
        break;
      default:
        listener->OnMouseMotion(event);
        break;
    }
    if (event.handled)
      break;
  }
}

void Window::DeliverFocus(bool focused) {
  // Drops repeats: if a driver does report the focus that Open has already announced, listeners
  // hear of it once.
  if (focused == has_focus_)
    return;
  has_focus_ = focused;
  NoteForeground(native_, focused);
  UIEvent event{this};
  ForEachListener([&](WindowListener& l) {
    if (focused)
      l.OnFocusGained(event);
    else
      l.OnFocusLost(event);
  });
}

// Takes pixels, as Open passes them. Unlike focus, an unchanged size is still reported.
void Window::DeliverResize(uint32_t width, uint32_t height) {
  width_ = width;
  height_ = height;
  if (presented_) {
    presented_->client_width = width;  // what a swap chain of size 0 takes
    presented_->client_height = height;
  }
  UIEvent event{this};
  ForEachListener([&](WindowListener& l) { l.OnResize(event); });
}

void Window::DeliverDpi(uint32_t dpi) {
  dpi_ = dpi;
  UIEvent event{this};
  ForEachListener([&](WindowListener& l) { l.OnDpiChanged(event); });
}

// Does nothing unless the window is open. Drawers run from low to high z_order, those not drawn by
// window paint are passed over, and OnPainted follows once the rest have drawn.
void Window::Paint() {
  if (!IsOpen())
    return;
  auto drawers = drawers_;
  for (auto& [z, drawer] : drawers) {
    if (drawer->drawn_by_window_paint())
      drawer->Draw();
  }
  UIEvent event{this};
  ForEachListener([&](WindowListener& l) { l.OnPainted(event); });
}

}  // namespace rex::ui

namespace rex_standin {

// Gives one entry per input listener, highest first, which is the order in which they are offered
// events.
std::vector<int32_t> InputListenerPriorities(const rex::ui::Window& window) {
  std::vector<int32_t> priorities;
  for (const auto& [priority, listener] : window.input_listeners_)
    priorities.push_back(priority);
  return priorities;
}

uint32_t CursorVisibilityCalls(const rex::ui::Window& window) {
  // Pairs with the atomic increment in SetCursorVisibility, so another thread may read the count.
  return window.cursor_visibility_calls_.load(std::memory_order_acquire);
}

}  // namespace rex_standin
