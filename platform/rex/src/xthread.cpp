// Each guest-visible thread is a detached host thread holding a reference to its object while it
// runs; the kernel's object table holds another until the thread ends. Waiters wait on the
// object's exit state, which is set only after the thread has given back its guest memory and
// its handle, so a waiter may tear the runtime down as soon as Wait returns.
#include "rex/xthread.h"

#include <pthread.h>
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "rex/function_dispatcher.h"
#include "rex/guest_access.h"
#include "rex/kernel_state.h"
#include "rex/logging.h"
#include "rex/memory.h"

namespace rex::runtime {

ThreadState::ThreadState(uint8_t* membase, uint32_t thread_id, uint32_t stack_base,
                         uint32_t stack_size, uint32_t pcr_address)
    : context_(std::make_unique<PPCContext>()),
      membase_(membase),
      thread_id_(thread_id),
      stack_base_(stack_base),
      stack_size_(stack_size),
      pcr_address_(pcr_address) {
  *context_ = {};
  // The stack grows down from its top, less 0x100 bytes and rounded down to 16. A base of
  // 0x70000000 and a size of 0x10000 give 0x7000FF00.
  context_->r1.u64 = (uint64_t{stack_base} + stack_size - 0x100) & ~uint64_t{15};
  context_->r13.u64 = pcr_address;
}

}  // namespace rex::runtime

namespace rex::system {

namespace {

// Set only while Run is active on this host thread, so it is null on threads that no XThread
// started.
thread_local XThread* current_thread = nullptr;

void LogError(std::string_view message, uint32_t thread_id) {
  if (auto* logger = GetLoggerRaw(RegisterLogCategory("core")))
    logger->error("kernel: thread {:08X}: {}", thread_id, message);
}

}  // namespace

// Only records the settings; Create starts the thread. The stack size is rounded up to a multiple
// of 0x10000 and is never zero: 0 gives 0x10000 and 0x12345 gives 0x20000.
XThread::XThread(KernelState* kernel_state, uint32_t stack_size, uint32_t startup_routine,
                 uint32_t start_address, uint32_t start_context, uint32_t creation_flags,
                 bool guest_thread, bool main_thread)
    : XObject(kernel_state, Type::kThread),
      thread_id_(kernel_state ? kernel_state->AllocateThreadId() : 0),
      stack_size_(std::max<uint32_t>((stack_size + 0xFFFF) & ~0xFFFFu, 0x10000)),
      startup_routine_(startup_routine),
      start_address_(start_address),
      start_context_(start_context),
      creation_flags_(creation_flags),
      guest_thread_(guest_thread),
      main_thread_(main_thread) {}

XThread::~XThread() = default;

XThread* XThread::GetCurrentThread() {
  return current_thread;
}

util::KernelString XThread::name() const {
  std::lock_guard lock(mutex_);
  return name_;
}

void XThread::set_name(std::string_view name) {
  std::lock_guard lock(mutex_);
  name_.assign(name.data(), name.size());
}

void XThread::SetActiveCpu(uint8_t cpu) {
  // CPU numbers above 5 become 5. Before Create there is no guest block to write to, so only
  // active_cpu_ changes and Create copies it into the block.
  cpu = std::min<uint8_t>(cpu, 5);
  active_cpu_.store(cpu, std::memory_order_relaxed);
  if (thread_state_) {
    memory::StoreGuest8(thread_state_->membase(),
                        thread_state_->pcr_address() + kPcrCurrentCpuOffset, cpu);
  }
}

X_STATUS XThread::Create() {
  KernelState* kernel = kernel_state();
  memory::Memory* memory = kernel ? kernel->memory() : nullptr;
  {
    std::lock_guard lock(mutex_);
    // An object gets one attempt: created_ stays set even when a later step fails, so a second
    // Create is refused.
    if (created_)
      return X_STATUS_UNSUCCESSFUL;
    created_ = true;
    suspend_count_ = (creation_flags_ & kCreateSuspended) ? 1 : 0;
  }
  if (!memory || !memory->virtual_membase())
    return X_STATUS_UNSUCCESSFUL;
  uint32_t stack = memory->Alloc(kGuestStackHeap, stack_size_, 0x10000, PAGE_READWRITE);
  uint32_t block = memory->Alloc(0x40000000u, kThreadBlockSize, 0x1000, PAGE_READWRITE);
  if (!stack || !block) {
    if (stack)
      memory->Release(stack);
    if (block)
      memory->Release(block);
    LogError("no guest memory for its stack", thread_id_);
    return X_STATUS_NO_MEMORY;
  }
  uint8_t* base = memory->virtual_membase();
  block_address_ = block;
  // The block has to be filled in before the thread starts, since guest code finds it through r13.
  memory::StoreGuest32(base, block + kPcrCurrentThreadOffset, block + kThreadBlockKThreadOffset);
  memory::StoreGuest8(base, block + kPcrCurrentCpuOffset, active_cpu());
  thread_state_ =
      std::make_unique<runtime::ThreadState>(base, thread_id_, stack, stack_size_, block);
  // The handle and the thread's reference must both exist before the host thread does. A short
  // thread can remove its handle and call Release before this function returns.
  kernel->object_table()->AddHandle(this);
  Retain();  // the running thread's reference
  std::thread([this] { Run(); }).detach();
  return X_STATUS_SUCCESS;
}

X_STATUS XThread::Resume(uint32_t* out_suspend_count) {
  std::lock_guard lock(mutex_);
  // Reports the count from before this call. A thread created suspended reports 1 and starts;
  // resuming a running one reports 0 and changes nothing.
  if (out_suspend_count)
    *out_suspend_count = suspend_count_;
  if (suspend_count_ > 0 && --suspend_count_ == 0)
    changed_.notify_all();
  return X_STATUS_SUCCESS;
}

void XThread::Run() {
  current_thread = this;
  std::string host_name;
  {
    std::unique_lock lock(mutex_);
    // The condition is tested before sleeping, so a Resume that came before this point is not
    // missed. The name is read once here; a later set_name does not reach the host thread.
    changed_.wait(lock, [this] { return suspend_count_ == 0; });
    host_name = name_;
  }
  if (!host_name.empty()) {
    host_name.resize(std::min<size_t>(host_name.size(), 15));  // the host's limit
    pthread_setname_np(pthread_self(), host_name.c_str());
  }
  uint32_t code = Execute();

  KernelState* kernel = kernel_state();
  // This drops the table's reference but cannot delete the object, because the thread's own lasts
  // until the Release at the end.
  kernel->object_table()->RemoveHandle(handle());
  if (memory::Memory* memory = kernel->memory()) {
    memory->Release(thread_state_->stack_base());
    memory->Release(block_address_);
  }
  current_thread = nullptr;
  {
    // Flag and code change under one lock, so whoever sees exited_ also sees the final exit code.
    std::lock_guard lock(mutex_);
    exited_ = true;
    exit_code_ = code;
  }
  changed_.notify_all();
  // May delete this object, so no member can be used after it.
  Release();
}

uint32_t XThread::Execute() {
  runtime::FunctionDispatcher* dispatcher = kernel_state()->function_dispatcher();
  PPCContext& ctx = *thread_state_->context();
  // With a startup routine, that routine is called with the real start address in r3 and the
  // context in r4; otherwise the start address is called with the context in r3. The low 32 bits
  // of r3 on return are the exit code.
  uint32_t entry = startup_routine_ ? startup_routine_ : start_address_;
  PPCFunc* function = dispatcher ? dispatcher->GetFunction(entry) : nullptr;
  if (!function) {
    LogError("no function at its start address", thread_id_);
    // The thread still goes through the rest of Run, so its memory and handle are given back and
    // its waiters wake.
    return 0xFFFFFFFFu;
  }
  if (startup_routine_) {
    ctx.r3.u64 = start_address_;
    ctx.r4.u64 = start_context_;
  } else {
    ctx.r3.u64 = start_context_;
  }
  function(ctx, thread_state_->membase());
  return ctx.r3.u32;
}

bool XThread::has_exited() const {
  std::lock_guard lock(mutex_);
  return exited_;
}

uint32_t XThread::exit_code() const {
  std::lock_guard lock(mutex_);
  return exit_code_;
}

// Without a timeout this blocks until the thread ends. exited_ is never cleared, so later waits
// succeed at once.
X_STATUS XThread::Wait(uint32_t, uint32_t, uint32_t, const int64_t* timeout) {
  std::unique_lock lock(mutex_);
  auto ended = [this] { return exited_; };
  if (!timeout) {
    changed_.wait(lock, ended);
    return X_STATUS_SUCCESS;
  }
  int64_t units = *timeout < 0 ? -*timeout : *timeout;
  // Ten units make a microsecond: -10000000 waits up to one second, and 0 only checks the state.
  auto length = std::chrono::microseconds(units / 10);
  return changed_.wait_for(lock, length, ended) ? X_STATUS_SUCCESS : X_STATUS_TIMEOUT;
}

// The guest addresses are zero because this class's Execute calls host_fn_ and looks up no guest
// function.
XHostThread::XHostThread(KernelState* kernel_state, uint32_t stack_size, uint32_t creation_flags,
                         std::function<int()> host_fn)
    : XThread(kernel_state, stack_size, 0, 0, 0, creation_flags, true, false),
      host_fn_(std::move(host_fn)) {}

uint32_t XHostThread::Execute() {
  // A missing function counts as exit code 0, and a result of -1 becomes 0xFFFFFFFF.
  return host_fn_ ? static_cast<uint32_t>(host_fn_()) : 0;
}

}  // namespace rex::system
