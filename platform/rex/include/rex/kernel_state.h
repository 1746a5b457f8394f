// The guest kernel's state: guest memory, the function dispatcher, the object table of kernel
// objects (guest threads among them), the running title's id and resources, notifications and
// the end of the title. The runtime creates it with guest memory; kernel_state() is null before.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "rex/system/achievement_manager.h"
#include "rex/system/xdbf.h"
#include "rex/xobject.h"

namespace rex::memory {
class Memory;
}
namespace rex::runtime {
class FunctionDispatcher;
}

namespace rex::system {

struct Notification {
  uint32_t id;
  uint32_t data;
};

class KernelState {
 public:
  KernelState(memory::Memory* memory, runtime::FunctionDispatcher* dispatcher);
  ~KernelState();
  KernelState(const KernelState&) = delete;
  KernelState& operator=(const KernelState&) = delete;

  memory::Memory* memory() const { return memory_; }
  runtime::FunctionDispatcher* function_dispatcher() const { return dispatcher_; }
  util::ObjectTable* object_table() { return &object_table_; }

  // The running title's id (0 until an image is loaded) and its XDBF resource (empty when the
  // image carries none).
  uint32_t title_id() const { return title_id_.load(std::memory_order_acquire); }
  void set_title_id(uint32_t title_id) { title_id_.store(title_id, std::memory_order_release); }
  // The reader stays valid while the kernel state lives (bytes once set are kept).
  util::XdbfGameData title_xdbf() const;
  void set_title_xdbf(std::vector<uint8_t> xdbf);

  // Queues a system notification for the title's notification listeners; TakeNotifications
  // hands the queue over in order and empties it.
  void BroadcastNotification(uint32_t id, uint32_t data);
  std::vector<Notification> TakeNotifications();

  // Ends the running title: from now on is_title_terminated() is true, which guest threads
  // take as their request to end (the runtime cannot stop a host thread from outside).
  void TerminateTitle();
  bool is_title_terminated() const { return terminated_.load(std::memory_order_acquire); }

  // The title's achievements and their unlock notifications.
  AchievementManager* achievement_manager() { return &achievement_manager_; }

  // Thread ids of guest-visible threads, never 0.
  uint32_t AllocateThreadId();

 private:
  memory::Memory* memory_;
  runtime::FunctionDispatcher* dispatcher_;
  util::ObjectTable object_table_;
  std::atomic<uint32_t> title_id_{0};
  mutable std::mutex xdbf_mutex_;
  std::vector<std::vector<uint8_t>> xdbf_bytes_;  // the last is the title's
  std::mutex notifications_mutex_;
  std::vector<Notification> notifications_;
  std::atomic<bool> terminated_{false};
  AchievementManager achievement_manager_;
  std::atomic<uint32_t> next_thread_id_{0x100};
};

// The running runtime's kernel state, or null.
KernelState* kernel_state();

}  // namespace rex::system
