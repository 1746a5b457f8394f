// The guest kernel's critical sections, exported as the guest import thunks that translated code
// calls ("__imp__RtlEnterCriticalSection", ...). The section is the console kernel's record in
// guest memory (big-endian):
//   +0x00 dispatcher header (16 bytes; the runtime keeps its waiters on the host instead)
//   +0x10 lock count: -1 free, 0 held, n > 0 held with n more enters counted (waiters or
//         recursive enters)
//   +0x14 recursion count
//   +0x18 owning thread: the raw word at r13 + 0x100 of the owner (its "current thread")
// The lock count is changed only by atomic operations on the guest word, so host code that takes
// a free section with one compare-and-exchange of -1 to 0 (and then stores owner and recursion
// count 1) works with these routines. A waiter sleeps until a leave hands it the section.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <unordered_map>

#include "rex/byte_swap.h"
#include "rex/guest_access.h"
#include "rex/ppc_context.h"
#include "standin/rex_kernel.h"

#define REX_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

constexpr uint32_t kLockCount = 0x10;
constexpr uint32_t kRecursionCount = 0x14;
constexpr uint32_t kOwningThread = 0x18;

struct Handoffs {
  std::mutex mutex;
  std::condition_variable released;
  std::unordered_map<uint64_t, uint32_t> pending;  // host address of a section -> hand-offs
};

std::atomic<uint32_t> enter_calls{0};

Handoffs& State() {
  static auto* handoffs = new Handoffs();  // guest threads may still run at exit
  return *handoffs;
}

uint32_t* Word(uint8_t* base, uint32_t address) {
  return reinterpret_cast<uint32_t*>(rex::memory::GuestToHost(base, address));
}

// Adds delta to the big-endian lock count atomically; returns the new value.
int32_t AddLockCount(uint8_t* base, uint32_t section, int32_t delta) {
  std::atomic_ref<uint32_t> word(*Word(base, section + kLockCount));
  uint32_t raw = word.load(std::memory_order_relaxed);
  for (;;) {
    int32_t value = static_cast<int32_t>(rex::byte_swap(raw)) + delta;
    if (word.compare_exchange_weak(raw, rex::byte_swap(static_cast<uint32_t>(value)),
                                   std::memory_order_acq_rel)) {
      return value;
    }
  }
}

uint32_t CurrentThreadWord(PPCContext& ctx, uint8_t* base) {
  return *Word(base, ctx.r13.u32 + 0x100);
}

void TakeOwnership(uint8_t* base, uint32_t section, uint32_t thread) {
  std::atomic_ref<uint32_t>(*Word(base, section + kOwningThread))
      .store(thread, std::memory_order_relaxed);
  rex::memory::StoreGuest32(base, section + kRecursionCount, 1);
}

}  // namespace

namespace rex_standin {

uint32_t CriticalSectionEnterCalls() {
  return enter_calls.load();
}

}  // namespace rex_standin

REX_EXPORT void __imp__RtlInitializeCriticalSection(PPCContext& ctx, uint8_t* base) {
  uint32_t section = ctx.r3.u32;
  for (uint32_t offset = 0; offset < 16; offset += 4)
    rex::memory::StoreGuest32(base, section + offset, 0);
  rex::memory::StoreGuest32(base, section + kLockCount, 0xFFFFFFFFu);
  rex::memory::StoreGuest32(base, section + kRecursionCount, 0);
  rex::memory::StoreGuest32(base, section + kOwningThread, 0);
}

REX_EXPORT void __imp__RtlEnterCriticalSection(PPCContext& ctx, uint8_t* base) {
  uint32_t section = ctx.r3.u32;
  uint32_t thread = CurrentThreadWord(ctx, base);
  enter_calls.fetch_add(1, std::memory_order_relaxed);
  if (AddLockCount(base, section, 1) == 0) {
    TakeOwnership(base, section, thread);
  } else if (std::atomic_ref<uint32_t>(*Word(base, section + kOwningThread))
                 .load(std::memory_order_relaxed) == thread) {
    uint32_t recursion = rex::memory::LoadGuest32(base, section + kRecursionCount);
    rex::memory::StoreGuest32(base, section + kRecursionCount, recursion + 1);
  } else {
    auto& state = State();
    auto key = reinterpret_cast<uint64_t>(Word(base, section));
    std::unique_lock lock(state.mutex);
    state.released.wait(lock, [&] { return state.pending[key] > 0; });
    if (--state.pending[key] == 0)
      state.pending.erase(key);
    lock.unlock();
    TakeOwnership(base, section, thread);
  }
  ctx.r3.u64 = 0;
}

REX_EXPORT void __imp__RtlLeaveCriticalSection(PPCContext& ctx, uint8_t* base) {
  uint32_t section = ctx.r3.u32;
  uint32_t recursion = rex::memory::LoadGuest32(base, section + kRecursionCount);
  if (recursion > 1) {
    rex::memory::StoreGuest32(base, section + kRecursionCount, recursion - 1);
    AddLockCount(base, section, -1);
    return;
  }
  rex::memory::StoreGuest32(base, section + kRecursionCount, 0);
  std::atomic_ref<uint32_t>(*Word(base, section + kOwningThread))
      .store(0, std::memory_order_relaxed);
  if (AddLockCount(base, section, -1) >= 0) {
    // Someone enters behind us: hand the section over.
    auto& state = State();
    auto key = reinterpret_cast<uint64_t>(Word(base, section));
    {
      std::lock_guard lock(state.mutex);
      ++state.pending[key];
    }
    state.released.notify_all();
  }
}
