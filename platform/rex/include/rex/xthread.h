// Guest threads: XThread runs a guest function on a host thread of its own, with its own
// PPCContext, a guest stack and a processor control block; XHostThread runs a host function the
// same way, so that host code (the GPU's command and vertical-blank threads) can run guest
// routines on it and shows up in the kernel's thread list.
//
// Guest memory of a thread (the runtime's own layout):
// - the stack, allocated from 0x70000000 up; r1 starts 0x100 below its top, 16-byte aligned;
// - a 0x1000-byte block: the processor control block (PCR) at its start, which r13 points to,
//   and the thread's kernel object (KTHREAD) 0x800 further. PCR + 0x100 holds the KTHREAD's
//   guest address (big-endian; the guest kernel's "current thread"), PCR + 0x1F4 the byte of
//   the active guest CPU (0 to 5).
// Both are freed when the thread ends.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "rex/ppc_context.h"
#include "rex/xobject.h"

namespace rex::memory {
class Memory;
}

namespace rex::runtime {

// The guest register state and guest memory of one guest-visible thread.
class ThreadState {
 public:
  ThreadState(uint8_t* membase, uint32_t thread_id, uint32_t stack_base, uint32_t stack_size,
              uint32_t pcr_address);

  PPCContext* context() const { return context_.get(); }
  uint8_t* membase() const { return membase_; }
  uint32_t thread_id() const { return thread_id_; }
  uint32_t stack_base() const { return stack_base_; }
  uint32_t stack_size() const { return stack_size_; }
  uint32_t pcr_address() const { return pcr_address_; }

 private:
  std::unique_ptr<PPCContext> context_;
  uint8_t* membase_;
  uint32_t thread_id_;
  uint32_t stack_base_;
  uint32_t stack_size_;
  uint32_t pcr_address_;
};

}  // namespace rex::runtime

namespace rex::system {

inline constexpr uint32_t kPcrCurrentThreadOffset = 0x100;
inline constexpr uint32_t kPcrCurrentCpuOffset = 0x1F4;
inline constexpr uint32_t kThreadBlockKThreadOffset = 0x800;
inline constexpr uint32_t kThreadBlockSize = 0x1000;
inline constexpr uint32_t kGuestStackHeap = 0x70000000u;

class XThread : public XObject {
 public:
  // Creation flag: the thread waits for Resume before it runs.
  static constexpr uint32_t kCreateSuspended = 0x1;

  // A guest thread that runs start_address(start_context), or, when startup_routine is not 0,
  // startup_routine(start_address, start_context), as the console's thread start-up does.
  XThread(KernelState* kernel_state, uint32_t stack_size, uint32_t startup_routine,
          uint32_t start_address, uint32_t start_context, uint32_t creation_flags,
          bool guest_thread = true, bool main_thread = false);

  // The guest-visible thread this code runs on, or null on other host threads.
  static XThread* GetCurrentThread();

  uint32_t thread_id() const { return thread_id_; }
  bool is_guest_thread() const { return guest_thread_; }
  bool main_thread() const { return main_thread_; }
  // A copy in the kernel's memory (see util::KernelString).
  util::KernelString name() const;
  void set_name(std::string_view name);

  // Null until Create succeeded; stays valid as long as the object.
  runtime::ThreadState* thread_state() const { return thread_state_.get(); }

  uint8_t active_cpu() const { return active_cpu_.load(std::memory_order_relaxed); }
  // The guest CPU (0 to 5) that guest code on this thread sees as its own.
  void SetActiveCpu(uint8_t cpu);

  // Allocates the thread's guest memory, gives it a handle and starts it (suspended with
  // kCreateSuspended). X_STATUS_NO_MEMORY when guest memory is short, X_STATUS_UNSUCCESSFUL
  // for a second call.
  X_STATUS Create();
  // Lets a suspended thread run; the previous suspend count goes to out_suspend_count.
  X_STATUS Resume(uint32_t* out_suspend_count = nullptr);

  bool has_exited() const;
  uint32_t exit_code() const;

  // Waits until the thread has ended.
  X_STATUS Wait(uint32_t wait_reason, uint32_t processor_mode, uint32_t alertable,
                const int64_t* timeout) override;

 protected:
  ~XThread() override;
  // The thread's work; the result is its exit code.
  virtual uint32_t Execute();

 private:
  void Run();

  uint32_t thread_id_;
  uint32_t stack_size_;
  uint32_t startup_routine_;
  uint32_t start_address_;
  uint32_t start_context_;
  uint32_t creation_flags_;
  bool guest_thread_;
  bool main_thread_;
  std::atomic<uint8_t> active_cpu_{0};
  std::unique_ptr<runtime::ThreadState> thread_state_;
  uint32_t block_address_ = 0;

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  util::KernelString name_;
  uint32_t suspend_count_ = 0;
  bool created_ = false;
  bool exited_ = false;
  uint32_t exit_code_ = 0;
};

// A guest-visible thread whose work is a host function.
class XHostThread : public XThread {
 public:
  XHostThread(KernelState* kernel_state, uint32_t stack_size, uint32_t creation_flags,
              std::function<int()> host_fn);

 protected:
  uint32_t Execute() override;

 private:
  std::function<int()> host_fn_;
};

}  // namespace rex::system
