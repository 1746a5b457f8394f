// The application's UI thread: the thread that created the context runs the message loop, every
// window's events and the functions that other threads post to it.
//
// CallInUIThreadDeferred always queues (the function runs on a later turn of the loop, also when
// called on the UI thread); CallInUIThread runs the function at once when called on the UI thread
// and queues it otherwise. Both return false once the loop has been asked to quit (nothing runs).
// QuitFromUIThread ends the loop after the current turn.
#pragma once

#include <atomic>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace rex::ui {

class Window;

class WindowedAppContext {
 public:
  virtual ~WindowedAppContext();
  WindowedAppContext(const WindowedAppContext&) = delete;
  WindowedAppContext& operator=(const WindowedAppContext&) = delete;

  bool RunsOnUIThread() const { return std::this_thread::get_id() == ui_thread_; }

  bool CallInUIThreadDeferred(std::function<void()> function);
  bool CallInUIThread(std::function<void()> function);
  // Runs the queued functions, also those queued while they run. With is_final the queue is
  // closed afterwards: later posts are refused.
  void ExecutePendingFunctionsFromUIThread(bool is_final = false);

  void QuitFromUIThread();
  bool QuitRequested() const { return quit_.load(std::memory_order_acquire); }

 protected:
  WindowedAppContext();
  // Wakes the loop so that it runs the queue soon.
  virtual void WakeUILoop() = 0;

 private:
  std::thread::id ui_thread_;
  std::mutex mutex_;
  std::deque<std::function<void()>> pending_;
  bool closed_ = false;
  std::atomic<bool> quit_{false};
};

// The context on SDL's video and event loop. Without a display (no DISPLAY or WAYLAND_DISPLAY in
// the environment) SDL's offscreen driver is chosen, so windows exist and get events but are not
// shown; REX_VIDEO_DRIVER names another driver.
class SDLWindowedAppContext final : public WindowedAppContext {
 public:
  SDLWindowedAppContext();
  ~SDLWindowedAppContext() override;

  // Starts SDL's video and events; false (logged) when SDL cannot start.
  bool Initialize();

  // Runs until QuitFromUIThread: window events, queued functions, and one paint of every window
  // per turn (about 60 a second). Returns the exit code, 0.
  int RunMainMessageLoop();

  // Windows register themselves while they exist.
  void AddWindow(Window* window);
  void RemoveWindow(Window* window);
  // The window with this native handle, or null when it is gone.
  Window* WindowByNativeHandle(void* native_handle) const;

 protected:
  void WakeUILoop() override;

 private:
  bool initialized_ = false;
  uint32_t wake_event_ = 0;
  std::vector<Window*> windows_;
};

}  // namespace rex::ui
