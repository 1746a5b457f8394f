/*
 * Takes a free guest critical section with a compare-and-swap in guest memory, so that a briefly
 * held lock need not cost a kernel wait. A section this thread already owns, or one still held
 * after the configured number of tries, goes to the runtime's own enter routine. That routine is
 * looked up by name once, and the process ends if it is needed and absent.
 */
#include "guest/guest_locks.h"

#include <rex/logging.h>
#include <rex/ui/message_box.h>
#include <tarnrecomp_pch.h>
#include <windows.h>

#include <atomic>
#include <cstdlib>

#include "base/compiler.h"
#include "base/core_log.h"
#include "guest/guest_memory.h"
#include "guest/runtime_exports.h"

QEL_CVAR_SHARED(
    int32_t, qel_guest_lock_spins, 1000, "Gameplay",
    "Guest critical sections: tries (with a pause between) before a thread waits for one in "
    "the kernel (0 = the runtime's own spin count only)");

namespace qel::waits {

namespace {

constexpr uint32_t kLockCount = 0x10;
constexpr uint32_t kRecursionCount = 0x14;
constexpr uint32_t kOwningThread = 0x18;
constexpr uint32_t kPcrCurrentThread = 0x100;
constexpr char kExportName[] = "__imp__RtlEnterCriticalSection";

// A function-local static is initialized once even when threads race here, so the lookup and its
// error message happen at most once; a null result is kept too.
PPCFunc* RuntimeEnter() {
  static PPCFunc* const enter = [] {
    auto* found = exports::Find<PPCFunc*>(kExportName);
    if (!found) {
      QEL_ERROR(
          "guest_locks: the runtime does not export {}; the game's critical sections "
          "cannot be entered",
          kExportName);
    }
    return found;
  }();
  return enter;
}

// The guest words are shared with other guest threads and the runtime's kernel: raw, as stored.
std::atomic_ref<uint32_t> RawWord(uint8_t* base, uint32_t address) {
  // std::atomic_ref requires the word to be aligned to four bytes.
  return std::atomic_ref<uint32_t>(*reinterpret_cast<uint32_t*>(guest::HostAddress(base, address)));
}

inline void Pause() {
  compiler::SpinPause();
}

}  // namespace

bool CheckGuestLockExport() {
  return RuntimeEnter() != nullptr;
}

void StopWithoutGuestLockExport() {
  rex::ShowSimpleMessageBox(
      rex::SimpleMessageBoxType::kError,
      fmt::format("The runtime does not export {}; the game cannot run.", kExportName));
  // _Exit runs no destructors or exit handlers, so the log has to be flushed by hand first.
  rex::FlushLogging();
  std::_Exit(EXIT_FAILURE);
}

void HookEnterCriticalSection(PPCContext& ctx, uint8_t* base) {
  uint32_t section = ctx.r3.u32;
  // Kept in guest byte order, because it is only compared with and copied to the owner word, which
  // is raw as well.
  uint32_t thread = RawWord(base, ctx.r13.u32 + kPcrCurrentThread).load(std::memory_order_relaxed);
  int32_t spins = FLAGS_qel_guest_lock_spins_storage_().Load();
  // A recursive entry skips the loop: it takes only free sections, so it would waste every try on
  // a lock this thread holds itself.
  if (spins > 0 &&
      RawWord(base, section + kOwningThread).load(std::memory_order_relaxed) != thread) {
    auto lock_count = RawWord(base, section + kLockCount);
    for (int32_t i = 0; i < spins; ++i) {
      // -1 and 0 read the same in either byte order.
      uint32_t expected = 0xFFFFFFFFu;
      // The plain load filters out held sections without claiming the cache line for writing; the
      // exchange from -1 to 0 then decides between threads that saw it free together.
      if (lock_count.load(std::memory_order_relaxed) == expected &&
          lock_count.compare_exchange_strong(expected, 0, std::memory_order_acquire)) {
        RawWord(base, section + kOwningThread).store(thread, std::memory_order_relaxed);
        // Unlike 0 and -1, the value 1 depends on byte order, so it goes through the big-endian
        // store.
        guest::Write32(base, section + kRecursionCount, 1);
        return;
      }
      Pause();
    }
  }
  PPCFunc* enter = RuntimeEnter();
  if (!enter) {
    // Returning would let this thread run as if it held the lock; stop with the reason instead.
    QEL_ERROR("guest_locks: stopping: guest critical section {:08X} cannot be entered without {}",
              section, kExportName);
    rex::FlushLogging();
    std::_Exit(EXIT_FAILURE);
  }
  // The loop leaves ctx alone, so r3 still holds the section for the runtime.
  enter(ctx, base);
}

}  // namespace qel::waits

void sub_836D329C(PPCContext& ctx, uint8_t* base) {
  qel::waits::HookEnterCriticalSection(ctx, base);
}
