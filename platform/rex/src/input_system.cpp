/*
 * Asks a replaceable callback whether input is active; with none set, the answer is yes.
 */
#include "rex/input/input_system.h"

namespace rex::input {

void InputSystem::SetActiveCallback(std::function<bool()> callback) {
  auto next =
      callback ? std::make_shared<const std::function<bool()>>(std::move(callback)) : nullptr;
  std::lock_guard lock(mutex_);
  active_ = std::move(next);
}

bool InputSystem::IsActive() const {
  std::shared_ptr<const std::function<bool()>> active;
  {
    // Copied under the lock but called outside it, so the callback may replace itself and still
    // finish.
    std::lock_guard lock(mutex_);
    active = active_;
  }
  return active ? (*active)() : true;
}

std::unique_ptr<system::IInputSystem> CreateDefaultInputSystem(bool /*with_window*/) {
  return std::make_unique<InputSystem>();
}

}  // namespace rex::input
