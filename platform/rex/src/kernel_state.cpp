/*
 * Holds state that kernel calls share: the object table, XDBF data, queued notifications, the
 * terminated flag and thread ids. XDBF data and notifications each have their own mutex, while the
 * flag and the id counter are atomic. kernel_state() finds the instance through the runtime and
 * gives null without one.
 */
#include "rex/kernel_state.h"

#include "rex/logging.h"
#include "rex/runtime.h"

namespace rex::system {

KernelState::KernelState(memory::Memory* memory, runtime::FunctionDispatcher* dispatcher)
    : memory_(memory), dispatcher_(dispatcher) {}

KernelState::~KernelState() {
  auto threads = object_table_.GetObjectsByType(XObject::Type::kThread);
  if (!threads.empty()) {
    if (auto* logger = GetLoggerRaw(RegisterLogCategory("core"))) {
      logger->warn("kernel: {} guest thread(s) still running at shutdown", threads.size());
    }
  }
  for (XObject* thread : threads)
    thread->Release();
}

util::XdbfGameData KernelState::title_xdbf() const {
  std::lock_guard lock(xdbf_mutex_);
  if (xdbf_bytes_.empty())
    return {};
  return util::XdbfGameData(xdbf_bytes_.back().data(), xdbf_bytes_.back().size());
}

void KernelState::set_title_xdbf(std::vector<uint8_t> xdbf) {
  std::lock_guard lock(xdbf_mutex_);
  // Appended, not replaced: title_xdbf() hands out a pointer into the last buffer, so earlier ones
  // must stay alive.
  xdbf_bytes_.push_back(std::move(xdbf));
}

void KernelState::BroadcastNotification(uint32_t id, uint32_t data) {
  std::lock_guard lock(notifications_mutex_);
  notifications_.push_back({id, data});
}

std::vector<Notification> KernelState::TakeNotifications() {
  std::lock_guard lock(notifications_mutex_);
  std::vector<Notification> taken;
  // The swap empties the queue under the lock, so each notification is taken once.
  taken.swap(notifications_);
  return taken;
}

void KernelState::TerminateTitle() {
  // exchange() lets just the first call log.
  if (!terminated_.exchange(true)) {
    if (auto* logger = GetLoggerRaw(RegisterLogCategory("core")))
      logger->info("kernel: title {:08X} terminated", title_id());
  }
}

uint32_t KernelState::AllocateThreadId() {
  return next_thread_id_.fetch_add(1, std::memory_order_relaxed);
}

KernelState* kernel_state() {
  Runtime* runtime = Runtime::instance();
  return runtime ? runtime->kernel_state() : nullptr;
}

}  // namespace rex::system
