// The runtime's input system: reads the window's keyboard and mouse and the pads for the guest's
// input services, and asks the application whether input counts right now (its active callback).
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

namespace rex::ui {
class Window;
}

namespace rex::system {

class IInputSystem {
 public:
  virtual ~IInputSystem() = default;
};

}  // namespace rex::system

namespace rex::input {

class InputSystem : public system::IInputSystem {
 public:
  void AttachWindow(ui::Window* window) { window_.store(window, std::memory_order_release); }
  ui::Window* window() const { return window_.load(std::memory_order_acquire); }

  // Replaces the callback; an empty one makes input count always.
  void SetActiveCallback(std::function<bool()> callback);
  // Asked by the guest's input services on the thread that polls (any thread).
  bool IsActive() const;

 private:
  std::atomic<ui::Window*> window_{nullptr};
  mutable std::mutex mutex_;
  std::shared_ptr<const std::function<bool()>> active_;
};

// The input system of this host: keyboard and mouse of the window (with_window) and no pads.
std::unique_ptr<system::IInputSystem> CreateDefaultInputSystem(bool with_window);

}  // namespace rex::input
