/*
 * Runs one UI loop on SDL events, work queued by other threads, and periodic painting. Functions
 * handed over from elsewhere land in pending_ under mutex_, and a pushed SDL event cuts the loop's
 * wait short so that it picks them up. Each turn of the loop passes SDL's events to the window
 * they name, then drains the queue, then paints if the interval has run out. A quit request ends
 * the loop and makes the queue refuse new work. Initialize has to succeed before a wake has any
 * effect, and the window list has no lock, so it belongs to the UI thread.
 */
#include "rex/ui/windowed_app_context.h"

#include <SDL2/SDL.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "rex/ui/window.h"
#include "runtime_log.h"
#include "ui/virtual_keys.h"

namespace rex::ui {

// The constructing thread becomes the UI thread for good, so build the context on the thread that
// will run the loop.
WindowedAppContext::WindowedAppContext() : ui_thread_(std::this_thread::get_id()) {}

WindowedAppContext::~WindowedAppContext() = default;

// True means queued, not run. False means the function was dropped because a quit was requested or
// the final drain is over, so a caller that keeps state about the queued call must undo it.
bool WindowedAppContext::CallInUIThreadDeferred(std::function<void()> function) {
  {
    std::lock_guard lock(mutex_);
    if (closed_ || QuitRequested())
      return false;
    pending_.push_back(std::move(function));
  }
  // The wake comes after the lock is released, so the loop can take mutex_ at once. Without it the
  // function would sit until the loop's current wait ends.
  WakeUILoop();
  return true;
}

bool WindowedAppContext::CallInUIThread(std::function<void()> function) {
  // On the UI thread the function runs at once, ahead of anything already queued and even after a
  // quit request. From other threads this returns before the function has run, so it must not
  // capture the caller's locals by reference.
  if (RunsOnUIThread()) {
    function();
    return true;
  }
  return CallInUIThreadDeferred(std::move(function));
}

// Takes one function at a time and calls it with the lock released, so a function may itself queue
// more work; that work runs in this same call. The final drain sets closed_ under the lock that
// saw the queue empty, which leaves no gap for a late function to slip into.
void WindowedAppContext::ExecutePendingFunctionsFromUIThread(bool is_final) {
  for (;;) {
    std::function<void()> function;
    {
      std::lock_guard lock(mutex_);
      if (pending_.empty()) {
        if (is_final)
          closed_ = true;
        return;
      }
      function = std::move(pending_.front());
      pending_.pop_front();
    }
    function();
  }
}

void WindowedAppContext::QuitFromUIThread() {
  // The flag goes first, so the loop finds it set when the event ends its wait.
  quit_.store(true, std::memory_order_release);
  WakeUILoop();
}

namespace {

// The code points of SDL's UTF-8 text; a broken sequence ends it.
std::vector<uint32_t> CodePoints(const char* text) {
  std::vector<uint32_t> out;
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  while (*p) {
    uint32_t c = *p;
    int extra = c < 0x80             ? 0
                : (c & 0xE0) == 0xC0 ? 1
                : (c & 0xF0) == 0xE0 ? 2
                : (c & 0xF8) == 0xF0 ? 3
                                     : -1;
    if (extra < 0)
      break;
    // Keeps the payload bits of the lead byte: five, four or three of them for one, two or three
    // following bytes. For C3 A9, C3 & 1F is 3, and (3 << 6) | 29 gives E9.
    c &= extra == 0 ? 0x7F : (0x3F >> extra);
    ++p;
    for (int i = 0; i < extra; ++i, ++p) {
      // The terminating zero is no continuation byte either, so a sequence cut short stops here
      // and never reads past the end of the text.
      if ((*p & 0xC0) != 0x80)
        return out;
      c = (c << 6) | (*p & 0x3F);
    }
    out.push_back(c);
  }
  return out;
}

// SDL's key codes as Windows virtual keys (the runtime's key vocabulary).
uint32_t VirtualKeyOf(const SDL_Keysym& key) {
  // SDL names letter keys by their lower-case character while virtual keys use the upper-case one,
  // so SDLK_c becomes 'C'. Letters, digits and F1 to F12 are consecutive in both sets and map by
  // offset. A key without a mapping gives 0, which the loop drops.
  SDL_Keycode k = key.sym;
  if (k >= SDLK_a && k <= SDLK_z)
    return 'A' + static_cast<uint32_t>(k - SDLK_a);
  if (k >= SDLK_0 && k <= SDLK_9)
    return '0' + static_cast<uint32_t>(k - SDLK_0);
  if (k >= SDLK_F1 && k <= SDLK_F12)
    return vk::kF1 + static_cast<uint32_t>(k - SDLK_F1);
  switch (k) {
    case SDLK_RETURN:
      return vk::kReturn;
    case SDLK_ESCAPE:
      return vk::kEscape;
    case SDLK_BACKSPACE:
      return vk::kBack;
    case SDLK_TAB:
      return vk::kTab;
    case SDLK_SPACE:
      return vk::kSpace;
    case SDLK_BACKQUOTE:
      return vk::kOem3;
    case SDLK_PAGEUP:
      return vk::kPrior;
    case SDLK_PAGEDOWN:
      return vk::kNext;
    case SDLK_HOME:
      return vk::kHome;
    case SDLK_END:
      return vk::kEnd;
    case SDLK_INSERT:
      return vk::kInsert;
    case SDLK_DELETE:
      return vk::kDelete;
    case SDLK_LEFT:
      return vk::kLeft;
    case SDLK_RIGHT:
      return vk::kRight;
    case SDLK_UP:
      return vk::kUp;
    case SDLK_DOWN:
      return vk::kDown;
    case SDLK_LSHIFT:
      return vk::kLShift;
    case SDLK_RSHIFT:
      return vk::kRShift;
    case SDLK_LCTRL:
      return vk::kLControl;
    case SDLK_RCTRL:
      return vk::kRControl;
    case SDLK_LALT:
      return vk::kLMenu;
    case SDLK_RALT:
      return vk::kRMenu;
    default:
      return 0;
  }
}

}  // namespace

SDLWindowedAppContext::SDLWindowedAppContext() = default;

SDLWindowedAppContext::~SDLWindowedAppContext() {
  // SDL counts subsystem starts, so only a context that started them may give them back.
  if (initialized_)
    SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS);
}

bool SDLWindowedAppContext::Initialize() {
  if (initialized_)
    return true;
  // SDL picks its driver inside SDL_InitSubSystem, so the hints have to be set before that call.
  // The offscreen driver is asked for only when no driver is named and neither display variable
  // exists.
  const char* driver = std::getenv("REX_VIDEO_DRIVER");
  if (driver && *driver) {
    SDL_SetHint(SDL_HINT_VIDEODRIVER, driver);
  } else if (!std::getenv("SDL_VIDEODRIVER") && !std::getenv("DISPLAY") &&
             !std::getenv("WAYLAND_DISPLAY")) {
    SDL_SetHint(SDL_HINT_VIDEODRIVER, "offscreen");
  }
  // Ctrl+C in the terminal asks the windows to close, as their close button does.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "0");
  if (SDL_InitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) {
    rex::internal::Log(spdlog::level::err, "ui: SDL video could not start: {}", SDL_GetError());
    return false;
  }
  // Without a display nobody sees the windows: their pictures go to plain memory instead of a
  // software OpenGL texture, which costs several times the conversion itself.
  if (const char* name = SDL_GetCurrentVideoDriver(); name && std::string_view(name) == "offscreen")
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  // If SDL has no event number left this is -1 and WakeUILoop does nothing; queued functions then
  // wait for the next turn of the loop, at most about one paint interval.
  wake_event_ = SDL_RegisterEvents(1);
  initialized_ = true;
  rex::internal::Log(spdlog::level::debug, "ui: SDL video driver {}", SDL_GetCurrentVideoDriver());
  return true;
}

void SDLWindowedAppContext::WakeUILoop() {
  if (!initialized_ || wake_event_ == static_cast<uint32_t>(-1))
    return;
  SDL_Event event{};
  event.type = wake_event_;
  SDL_PushEvent(&event);
}

void SDLWindowedAppContext::AddWindow(Window* window) {
  windows_.push_back(window);
}

void SDLWindowedAppContext::RemoveWindow(Window* window) {
  windows_.erase(std::remove(windows_.begin(), windows_.end(), window), windows_.end());
}

// Queued calls carry the native handle instead of a Window pointer, because the window may be gone
// when they run. Null tells them so.
Window* SDLWindowedAppContext::WindowByNativeHandle(void* native_handle) const {
  for (Window* w : windows_) {
    if (w->native_handle() == native_handle)
      return w;
  }
  return nullptr;
}

int SDLWindowedAppContext::RunMainMessageLoop() {
  using clock = std::chrono::steady_clock;
  constexpr auto kPaintInterval = std::chrono::microseconds(16667);
  auto next_paint = clock::now();
  auto find = [this](uint32_t window_id) -> Window* {
    SDL_Window* native = SDL_GetWindowFromID(window_id);
    for (Window* w : windows_) {
      if (w->sdl_window() == native)
        return w;
    }
    return nullptr;
  };
  while (!QuitRequested()) {
    // The cast drops fractions of a millisecond and the result may be negative when painting is
    // late. The floor of 1 keeps SDL from seeing -1, which would wait without limit: 16667
    // microseconds wait 16 ms, and a paint 3 ms overdue waits 1 ms.
    auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next_paint - clock::now());
    SDL_Event event;
    int got = SDL_WaitEventTimeout(&event, static_cast<int>(std::max<int64_t>(wait.count(), 1)));
    while (got) {
      switch (event.type) {
        case SDL_QUIT: {
          // The copy: a listener may end the loop or the window list may change.
          std::vector<Window*> windows = windows_;
          for (Window* w : windows)
            w->RequestClose();
          break;
        }
        case SDL_WINDOWEVENT:
          if (Window* w = find(event.window.windowID)) {
            switch (event.window.event) {
              case SDL_WINDOWEVENT_CLOSE:
                w->RequestClose();
                break;
              case SDL_WINDOWEVENT_FOCUS_GAINED:
                w->DeliverFocus(true);
                break;
              case SDL_WINDOWEVENT_FOCUS_LOST:
                w->DeliverFocus(false);
                break;
              case SDL_WINDOWEVENT_SIZE_CHANGED:
                w->DeliverResize(static_cast<uint32_t>(event.window.data1),
                                 static_cast<uint32_t>(event.window.data2));
                break;
              default:
                break;
            }
          }
          break;
        case SDL_KEYDOWN:
        case SDL_KEYUP:
          if (Window* w = find(event.key.windowID)) {
            KeyEvent key;
            key.window = w;
            key.virtual_key = VirtualKeyOf(event.key.keysym);
            key.is_repeat = event.key.repeat != 0;
            key.shift = (event.key.keysym.mod & KMOD_SHIFT) != 0;
            key.ctrl = (event.key.keysym.mod & KMOD_CTRL) != 0;
            key.alt = (event.key.keysym.mod & KMOD_ALT) != 0;
            if (key.virtual_key)
              w->DeliverKey(key, event.type == SDL_KEYDOWN);
          }
          break;
        case SDL_TEXTINPUT:
          if (Window* w = find(event.text.windowID)) {
            // One text event can hold several characters; each is delivered separately, with its
            // code point in virtual_key rather than a key code.
            for (uint32_t code_point : CodePoints(event.text.text)) {
              KeyEvent character;
              character.window = w;
              character.virtual_key = code_point;
              w->DeliverCharacter(character);
            }
          }
          break;
        case SDL_MOUSEMOTION:
          if (Window* w = find(event.motion.windowID)) {
            MouseEvent mouse{w, event.motion.x, event.motion.y, event.motion.xrel,
                             event.motion.yrel};
            // The second argument is the kind of mouse event: 0 press, 1 move, 2 release, 3 wheel.
            w->DeliverMouse(mouse, 1);
          }
          break;
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP:
          if (Window* w = find(event.button.windowID)) {
            MouseEvent mouse{w, event.button.x, event.button.y};
            mouse.button = event.button.button;
            w->DeliverMouse(mouse, event.type == SDL_MOUSEBUTTONDOWN ? 0 : 2);
          }
          break;
        case SDL_MOUSEWHEEL:
          if (Window* w = find(event.wheel.windowID)) {
            MouseEvent mouse{w};
            mouse.wheel_delta = event.wheel.y * 120;
            w->DeliverMouse(mouse, 3);
          }
          break;
        default:
          break;
      }
      // Events still in SDL's queue are left unhandled after a quit, but the functions queued
      // before it get one more drain below.
      if (QuitRequested())
        break;
      got = SDL_PollEvent(&event);
    }
    ExecutePendingFunctionsFromUIThread();
    if (QuitRequested())
      break;
    if (clock::now() >= next_paint) {
      std::vector<Window*> windows = windows_;
      for (Window* w : windows)
        w->Paint();
      // Counted from now, not from the missed due time, so a slow turn is followed by one normal
      // interval and not by a burst of catch-up paints.
      next_paint = clock::now() + kPaintInterval;
    }
  }
  return 0;
}

}  // namespace rex::ui
